/*
 * Turns CAN frames and replies into "< ... >" text, and such text back into frames or typed
 * errors. Bytes from a stream go through MessageReader, which cuts out whole messages;
 * message_words() splits one into words, and parse_send() or parse_frame() checks these field by
 * field, stopping at the first that is wrong. Malformed input comes back as a ProtocolError value,
 * not as an exception. Apart from MessageReader, which keeps partial input between calls, the
 * functions hold no state.
 */
#include "can/socketcand_protocol.hpp"

#include <cstdio>

namespace vantle::can::socketcand {

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Reads 1 to `max_digits` hex digits; empty on anything else.
std::optional<std::uint32_t> parse_hex(std::string_view s, std::size_t max_digits) {
  if (s.empty() || s.size() > max_digits)
    return std::nullopt;
  // Eight digits fill the 32 bits exactly, so a `max_digits` above 8 would lose the top ones.
  // "7FF" runs 7, 127, 2047.
  std::uint32_t v = 0;
  for (char c : s) {
    int d = hex_value(c);
    if (d < 0)
      return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

bool all_digits(std::string_view s) {
  if (s.empty())
    return false;
  for (char c : s) {
    if (c < '0' || c > '9')
      return false;
  }
  return true;
}

ProtocolError error(ProtocolErrorKind kind, std::string text) {
  return {kind, std::move(text)};
}

std::string quoted(std::string_view s) {
  return "\"" + std::string(s) + "\"";
}

// An identifier of a classic frame. Eight digits is socketcand's mark of an
// extended frame; refusing it, rather than reading the low bits, keeps an
// extended frame from passing for a standard one.
std::variant<std::uint16_t, ProtocolError> parse_identifier(std::string_view word) {
  auto v = parse_hex(word, 8);
  if (!v)
    return error(ProtocolErrorKind::bad_identifier, "bad CAN identifier " + quoted(word));
  // The length test catches small values too: "00000123" is refused although it is only 0x123,
  // while "0000123" with seven digits passes as 0x123.
  if (word.size() == 8 || *v > 0x7FF) {
    return error(ProtocolErrorKind::extended_identifier,
                 "extended CAN identifier " + std::string(word) + " is not supported");
  }
  return static_cast<std::uint16_t>(*v);
}

}  // namespace

std::string format_send(const Frame& frame) {
  char buf[64];
  // snprintf returns the length of the text, so n is where the next piece goes. This holds while
  // everything fits: eight data bytes take 24 of the 64 characters.
  int n = std::snprintf(buf, sizeof buf, "< send %03X %u ", static_cast<unsigned>(frame.id),
                        static_cast<unsigned>(frame.dlc));
  for (std::uint8_t b : frame.payload()) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%02X ", b);
  }
  // Each part ends in a blank, so the bracket stands apart even with no data: "< send 123 0 >".
  return std::string(buf, static_cast<std::size_t>(n)) + ">";
}

std::string format_frame(const Frame& frame, std::chrono::microseconds timestamp) {
  // A negative count could put a minus sign into the fraction as well. 1234000567 gives 1234 and
  // 567, padded to "1234.000567".
  const long long us = timestamp.count() < 0 ? 0 : static_cast<long long>(timestamp.count());
  char buf[96];
  int n = std::snprintf(buf, sizeof buf, "< frame %03X %lld.%06lld ",
                        static_cast<unsigned>(frame.id), us / 1000000, us % 1000000);
  for (std::uint8_t b : frame.payload()) {
    n += std::snprintf(buf + n, sizeof buf - static_cast<std::size_t>(n), "%02X", b);
  }
  if (frame.dlc > 0)
    buf[n++] = ' ';
  return std::string(buf, static_cast<std::size_t>(n)) + ">";
}

std::string format_error(std::string_view text) {
  std::string safe(text);
  // A "<" left in the text would make MessageReader start over, and a ">" would end the message
  // early.
  for (char& c : safe) {
    if (c == '<')
      c = '(';
    if (c == '>')
      c = ')';
    if (c == '\n' || c == '\r')
      c = ' ';
  }
  return "< error " + safe + " >";
}

std::string format_message(std::initializer_list<std::string_view> words) {
  std::string out = "<";
  for (auto w : words) {
    out += ' ';
    out += w;
  }
  return out + " >";
}

// The words are views into `message` and hold only while its characters do.
std::vector<std::string_view> message_words(std::string_view message) {
  if (message.size() < 2 || message.front() != '<' || message.back() != '>')
    return {};
  std::string_view inner = message.substr(1, message.size() - 2);
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < inner.size()) {
    while (i < inner.size() && is_blank(inner[i]))
      ++i;
    std::size_t start = i;
    while (i < inner.size() && !is_blank(inner[i]))
      ++i;
    if (i > start)
      words.push_back(inner.substr(start, i - start));
  }
  return words;
}

std::string error_text(std::string_view message) {
  auto words = message_words(message);
  std::string text;
  for (std::size_t i = 1; i < words.size(); ++i) {
    if (!text.empty())
      text += ' ';
    text += words[i];
  }
  return text;
}

void MessageReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    // A "<" starts afresh even inside a message: "< se< hi >" yields only "< hi >".
    if (c == '<') {
      partial_.assign(1, c);
      in_message_ = true;
      continue;
    }
    if (!in_message_)
      continue;
    partial_ += c;
    if (c == '>') {
      complete_.push_back(std::move(partial_));
      partial_.clear();
      in_message_ = false;
    } else if (partial_.size() >= kMaxMessage) {
      // The limit counts the "<". Once 512 characters are held without a ">", the rest is skipped
      // up to the next "<", which bounds what partial_ can hold.
      partial_.clear();
      in_message_ = false;
    }
  }
}

std::optional<std::string> MessageReader::next() {
  if (complete_.empty())
    return std::nullopt;
  std::string m = std::move(complete_.front());
  complete_.pop_front();
  return m;
}

FrameOrError parse_send(std::string_view message) {
  auto w = message_words(message);
  if (w.size() < 3 || w[0] != "send") {
    return error(ProtocolErrorKind::malformed, "not a send command: " + quoted(message));
  }
  auto id = parse_identifier(w[1]);
  if (auto* e = std::get_if<ProtocolError>(&id))
    return *e;

  // At most two digits keeps std::stoul within range; "08" passes as 8, and "12" gets the more
  // exact message below.
  if (!all_digits(w[2]) || w[2].size() > 2) {
    return error(ProtocolErrorKind::bad_length, "bad data length " + quoted(w[2]));
  }
  const std::size_t dlc = std::stoul(std::string(w[2]));
  const std::size_t given = w.size() - 3;
  if (dlc > 8) {
    return error(ProtocolErrorKind::bad_length, "data length " + std::to_string(dlc) + " above 8");
  }
  // This equality also keeps w[3 + i] below within the list.
  if (given != dlc) {
    return error(ProtocolErrorKind::bad_length, "data length " + std::to_string(dlc) + " but " +
                                                    std::to_string(given) + " bytes given");
  }
  Frame f;
  f.id = std::get<std::uint16_t>(id);
  f.dlc = static_cast<std::uint8_t>(dlc);
  for (std::size_t i = 0; i < dlc; ++i) {
    auto b = parse_hex(w[3 + i], 2);
    if (!b)
      return error(ProtocolErrorKind::bad_data, "bad data byte " + quoted(w[3 + i]));
    f.data[i] = static_cast<std::uint8_t>(*b);
  }
  return f;
}

FrameOrError parse_frame(std::string_view message) {
  auto w = message_words(message);
  if (w.size() < 3 || w[0] != "frame") {
    return error(ProtocolErrorKind::malformed, "not a frame message: " + quoted(message));
  }
  auto id = parse_identifier(w[1]);
  if (auto* e = std::get_if<ProtocolError>(&id))
    return *e;

  const std::string_view ts = w[2];
  const auto dot = ts.find('.');
  // all_digits() refuses an empty part or a second dot, so ".5" and "1.2.3" both fail. The time is
  // only checked; the returned frame does not carry it.
  if (dot == std::string_view::npos || !all_digits(ts.substr(0, dot)) ||
      !all_digits(ts.substr(dot + 1))) {
    return error(ProtocolErrorKind::bad_timestamp, "bad time stamp " + quoted(ts));
  }

  Frame f;
  f.id = std::get<std::uint16_t>(id);
  std::size_t count = 0;
  for (std::size_t i = 3; i < w.size(); ++i) {
    const std::string_view hex = w[i];
    if (hex.size() % 2 != 0) {
      return error(ProtocolErrorKind::bad_data, "odd number of hex digits in " + quoted(hex));
    }
    // Both data layouts end here: "1122" gives 0x11 and 0x22, as do the separate words "11" and
    // "22".
    for (std::size_t k = 0; k < hex.size(); k += 2) {
      auto b = parse_hex(hex.substr(k, 2), 2);
      if (!b)
        return error(ProtocolErrorKind::bad_data, "bad data " + quoted(hex));
      // Tested before the write, so a ninth byte never reaches data[].
      if (count == 8) {
        return error(ProtocolErrorKind::bad_length, "more than 8 data bytes in a frame");
      }
      f.data[count++] = static_cast<std::uint8_t>(*b);
    }
  }
  f.dlc = static_cast<std::uint8_t>(count);
  return f;
}

}  // namespace vantle::can::socketcand
