#include "runner/csv.hpp"

#include <iterator>

#include "runner/text.hpp"

namespace canopen_runner {
namespace {

// A state machine over the characters of one record; each line of the text
// is fed with its line end as one '\n', then an end-of-line event. A record
// is complete when an end-of-line event leaves the machine ready for a new
// record; a quoted field open at the end of a line continues on the next.
class RecordParser {
 public:
  bool in_quoted_field() const { return state_ == State::InQuotedField; }

  void feed(char c) {
    switch (state_) {
      case State::StartRecord:
        if (c == '\n') {
          state_ = State::EatLineEnd;
          return;
        }
        state_ = State::StartField;
        [[fallthrough]];
      case State::StartField:
        if (c == '\n') {
          save_field();
          state_ = State::EatLineEnd;
        } else if (c == '"') {
          state_ = State::InQuotedField;
        } else if (c == ',') {
          save_field();
        } else {
          field_ += c;
          state_ = State::InField;
        }
        return;
      case State::InField:
        if (c == '\n') {
          save_field();
          state_ = State::EatLineEnd;
        } else if (c == ',') {
          save_field();
          state_ = State::StartField;
        } else {
          field_ += c;
        }
        return;
      case State::InQuotedField:
        if (c == '"') {
          state_ = State::QuoteInQuotedField;
        } else {
          field_ += c;
        }
        return;
      case State::QuoteInQuotedField:
        if (c == '"') {
          field_ += c;
          state_ = State::InQuotedField;
        } else if (c == ',') {
          save_field();
          state_ = State::StartField;
        } else if (c == '\n') {
          save_field();
          state_ = State::EatLineEnd;
        } else {
          field_ += c;
          state_ = State::InField;
        }
        return;
      case State::EatLineEnd:
        // Only the end-of-line event follows a line end.
        return;
    }
  }

  // End of a line; true when that completes the record.
  bool end_of_line() {
    switch (state_) {
      case State::StartRecord:
      case State::EatLineEnd:
        state_ = State::StartRecord;
        return true;
      case State::StartField:
      case State::InField:
      case State::QuoteInQuotedField:
        save_field();
        state_ = State::StartRecord;
        return true;
      case State::InQuotedField:
        return false;
    }
    return true;
  }

  // End of the text inside a quoted field: the field ends there.
  void end_of_text() { save_field(); }

  Record take_record() {
    Record r = std::move(record_);
    record_.clear();
    return r;
  }

 private:
  enum class State {
    StartRecord,
    StartField,
    InField,
    InQuotedField,
    QuoteInQuotedField,
    EatLineEnd
  };

  void save_field() {
    record_.push_back(std::move(field_));
    field_.clear();
  }

  State state_ = State::StartRecord;
  std::string field_;
  Record record_;
};

}  // namespace

std::vector<Record> parse_records(std::string_view bytes) {
  std::string text = repair_utf8(bytes);
  std::string_view rest = text;
  if (rest.substr(0, 3) == "\xEF\xBB\xBF")
    rest.remove_prefix(3);

  std::vector<Record> records;
  RecordParser parser;
  while (!rest.empty()) {
    // One line and its line end, if it has one.
    const std::size_t end = rest.find_first_of("\r\n");
    const std::string_view line = rest.substr(0, end);
    for (const char c : line)
      parser.feed(c);
    if (end == std::string_view::npos) {
      rest = {};
    } else {
      parser.feed('\n');
      const bool crlf = rest[end] == '\r' && end + 1 < rest.size() && rest[end + 1] == '\n';
      rest.remove_prefix(end + (crlf ? 2 : 1));
    }
    if (parser.end_of_line())
      records.push_back(parser.take_record());
  }
  if (parser.in_quoted_field()) {
    parser.end_of_text();
    records.push_back(parser.take_record());
  }
  return records;
}

std::vector<Record> read_records(std::istream& in) {
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return parse_records(bytes);
}

}  // namespace canopen_runner
