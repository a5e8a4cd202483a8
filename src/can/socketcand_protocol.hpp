// The text protocol of the socketcand daemon, raw mode, for classic frames
// with 11-bit identifiers. Every message is one "< ... >" group of blank-
// separated words:
//   "< hi >"  "< open can0 >"  "< ok >"  "< rawmode >"  "< error TEXT >"
//   "< send 123 2 11 22 >"            client to server: id, dlc, bytes
//   "< frame 123 1234.000567 1122 >"  server to client: id, time, data
// An identifier written with exactly eight hex digits marks an extended
// (29-bit) frame, whatever its value.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "can/frame.hpp"

namespace vantle::can::socketcand {

/// The port socketcand listens on unless told otherwise.
inline constexpr std::uint16_t kDefaultPort = 29536;

/// "< send 123 2 11 22 >": identifier in three hex digits, dlc in decimal,
/// each byte as two hex digits.
std::string format_send(const Frame& frame);

/// "< frame 123 1234.000567 1122 >": identifier in three hex digits, the
/// receive time as seconds.microseconds, the data bytes as one hex string.
/// A negative `timestamp` is written as zero.
std::string format_frame(const Frame& frame, std::chrono::microseconds timestamp);

/// "< error TEXT >"; angle brackets in `text` become parentheses so that the
/// message stays one message.
std::string format_error(std::string_view text);

/// "< WORD WORD ... >" from the given words.
std::string format_message(std::initializer_list<std::string_view> words);

/// The blank-separated words between "<" and ">"; empty when `message` is not
/// of that form.
std::vector<std::string_view> message_words(std::string_view message);

/// Everything after the first word of an "< error ... >" message, e.g.
/// "unknown command" from "< error unknown command >".
std::string error_text(std::string_view message);

/// Cuts a TCP byte stream into complete "< ... >" messages. A message may
/// arrive split over several reads and several may arrive in one; bytes
/// outside messages are dropped, as is an unfinished message when a new "<"
/// starts or when it grows beyond kMaxMessage bytes without its ">".
class MessageReader {
 public:
  static constexpr std::size_t kMaxMessage = 512;

  /// Takes the next bytes received.
  void feed(std::string_view bytes);
  /// The oldest complete message not yet taken, "<" and ">" included.
  std::optional<std::string> next();

 private:
  std::string partial_;
  bool in_message_ = false;
  std::deque<std::string> complete_;
};

enum class ProtocolErrorKind {
  malformed,            ///< not "< WORD ... >", wrong command or missing fields
  bad_identifier,       ///< not 1 to 8 hex digits, or above 0x7FF in a short form
  extended_identifier,  ///< an extended (29-bit) frame, which this system does not use
  bad_length,           ///< dlc not a number from 0 to 8, or not the number of bytes given
  bad_data,             ///< a data byte or the data string is not hex
  bad_timestamp,        ///< not SECONDS.MICROSECONDS
};

/// Why a message could not be read as a frame; `text` is meant for a log line
/// or an "< error ... >" answer.
struct ProtocolError {
  ProtocolErrorKind kind;
  std::string text;
};

using FrameOrError = std::variant<Frame, ProtocolError>;

/// Reads "< send ID DLC B0 ... >" as sent by a client.
FrameOrError parse_send(std::string_view message);

/// Reads "< frame ID SECS.USECS DATA >" as sent by the server. DATA may also
/// be given as blank-separated bytes, as socketcand does in some modes.
FrameOrError parse_frame(std::string_view message);

}  // namespace vantle::can::socketcand
