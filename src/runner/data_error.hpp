// The failure of a numeric data field: its syntax, its evaluation or its
// encoding. parse_data turns it into a diagnostic line and no value.
#pragma once

#include <stdexcept>
#include <string>

namespace canopen_runner {

class DataError : public std::runtime_error {
 public:
  enum class Kind {
    Syntax,          ///< not an expression of the language
    Unsupported,     ///< a construct outside the language (name, call, unary plus, ...)
    DivisionByZero,  ///< x / 0, or zero to a negative power
    NegativeShift,   ///< a shift by a negative count
    NotInteger,      ///< a real where an integer is needed, or text where a number is
    TooLarge,        ///< beyond the integer size bound or the range of a double
    Domain,          ///< a negative number to a fractional power
    OutOfRange,      ///< a result that the data type cannot hold
  };

  /// `what` is one line of text; `position` is the byte offset in the field
  /// where the problem was found, when known.
  DataError(Kind kind, const std::string& what, std::size_t position = npos)
      : std::runtime_error(what), kind_(kind), position_(position) {}

  Kind kind() const { return kind_; }
  std::size_t position() const { return position_; }

  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

 private:
  Kind kind_;
  std::size_t position_;
};

}  // namespace canopen_runner
