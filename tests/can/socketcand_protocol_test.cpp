// The socketcand text protocol: message formats, reading a byte stream into
// messages, and validation of frames received from the other side.
#include "can/socketcand_protocol.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vantle::can::socketcand {
namespace {

using namespace std::chrono_literals;

// Takes out complete messages until next() has none left. An unfinished tail stays in the reader,
// so a later feed() can still complete it.
std::vector<std::string> drain(MessageReader& reader) {
  std::vector<std::string> out;
  while (auto m = reader.next())
    out.push_back(*m);
  return out;
}

// The two formats carry data differently. A send message has a byte count and then blank-separated
// bytes; a frame message has a timestamp and then the bytes as one run of digits with no count.
// Both pad the identifier to three upper-case digits, so 0x5 becomes 005.
TEST(SocketcandFormat, SendAndFrameMessages) {
  struct Case {
    Frame frame;
    std::string send;
    std::string frame_message;
  };
  const Case cases[] = {
      {Frame(0x123, {0x11, 0x22}), "< send 123 2 11 22 >", "< frame 123 1234.000567 1122 >"},
      {Frame(0x5, {}), "< send 005 0 >", "< frame 005 1234.000567 >"},
      {Frame(0x7FF, {0, 1, 2, 3, 0xAB, 0xCD, 0xEF, 0xFF}), "< send 7FF 8 00 01 02 03 AB CD EF FF >",
       "< frame 7FF 1234.000567 00010203ABCDEFFF >"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(to_string(c.frame));
    EXPECT_EQ(format_send(c.frame), c.send);
    // 1234000567 us is 1234 s and 567 us. The fraction is padded to six digits, giving
    // 1234.000567; unpadded it would read as 0.567 s.
    EXPECT_EQ(format_frame(c.frame, 1234000567us), c.frame_message);
  }
  EXPECT_EQ(format_frame(Frame(0x80, {}), 0us), "< frame 080 0.000000 >");
}

// Brackets delimit messages, so a ">" inside the text would end the message there for a reader.
// Brackets become parentheses and the line break becomes a blank.
TEST(SocketcandFormat, ErrorTextCannotEndTheMessageEarly) {
  EXPECT_EQ(format_error("unknown command"), "< error unknown command >");
  const std::string m = format_error("bad <thing>\nhere");
  EXPECT_EQ(m, "< error bad (thing) here >");
  // Only the wrapping is taken off again; the replaced characters stay replaced.
  EXPECT_EQ(error_text(m), "bad (thing) here");
  EXPECT_EQ(format_message({"open", "can0"}), "< open can0 >");
}

TEST(SocketcandFormat, FormattedMessagesParseBackToTheSameFrame) {
  const Frame frames[] = {Frame(0, {}), Frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8}),
                          Frame(0x581, {0x43, 0x00, 0x10, 0x00, 0x92, 0x01, 0x02, 0x00}),
                          Frame(0x80, {0xFF})};
  for (const auto& f : frames) {
    SCOPED_TRACE(to_string(f));
    auto s = parse_send(format_send(f));
    // The streamed std::get runs only when the assertion fails. The variant then holds the error,
    // so reading its text does not throw.
    ASSERT_TRUE(std::holds_alternative<Frame>(s)) << std::get<ProtocolError>(s).text;
    EXPECT_EQ(std::get<Frame>(s), f);
    // The parser hands back the frame alone, so the timestamp has to be accepted but is not
    // compared.
    auto r = parse_frame(format_frame(f, 99999999us));
    ASSERT_TRUE(std::holds_alternative<Frame>(r)) << std::get<ProtocolError>(r).text;
    EXPECT_EQ(std::get<Frame>(r), f);
  }
}

// Parsing is looser than formatting: these messages vary in case, padding and blanks, yet each
// must give the exact frame.
TEST(SocketcandParse, GoodMessages) {
  struct Case {
    const char* message;
    Frame expected;
  };
  const Case sends[] = {
      {"< send 123 2 11 22 >", Frame(0x123, {0x11, 0x22})}, {"< send 0 0 >", Frame(0, {})},
      {"< send 7ff 1 a >", Frame(0x7FF, {0x0A})},   // lower case, one-digit byte
      {"<send 0123 1 FF>", Frame(0x123, {0xFF})},   // blanks at the ends are optional
      {"<  send\t1 1  02  >", Frame(0x1, {0x02})},  // any run of blanks separates
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(c.message);
    auto r = parse_send(c.message);
    ASSERT_TRUE(std::holds_alternative<Frame>(r)) << std::get<ProtocolError>(r).text;
    EXPECT_EQ(std::get<Frame>(r), c.expected);
  }
  // A frame message has no count, so the length follows from the digits. "1122" is two bytes, "11
  // 22 33" is three, and nothing after the timestamp is an empty frame.
  const Case frames[] = {
      {"< frame 123 1234.000567 1122 >", Frame(0x123, {0x11, 0x22})},
      {"< frame 123 1234.000567  >", Frame(0x123, {})},
      {"< frame 0701 1.5 05 >", Frame(0x701, {0x05})},
      {"< frame 181 23.424242 11 22 33 >", Frame(0x181, {0x11, 0x22, 0x33})},  // spaced bytes
      {"< frame 7FF 0.0 0102030405060708 >", Frame(0x7FF, {1, 2, 3, 4, 5, 6, 7, 8})},
  };
  for (const auto& c : frames) {
    SCOPED_TRACE(c.message);
    auto r = parse_frame(c.message);
    ASSERT_TRUE(std::holds_alternative<Frame>(r)) << std::get<ProtocolError>(r).text;
    EXPECT_EQ(std::get<Frame>(r), c.expected);
  }
}

// Callers can tell errors apart by kind, so each case has to fail for its own reason and not
// merely fail.
TEST(SocketcandParse, BadMessagesGiveTheirKind) {
  using K = ProtocolErrorKind;
  struct Case {
    const char* message;
    K kind;
  };
  // The highest accepted identifier is 7FF, so 800 already counts as extended, while nine digits
  // are no identifier at all. The count is checked against both the limit of eight and the bytes
  // present: 9 with nine bytes fails, and so does 2 with one byte.
  const Case sends[] = {
      {"send 123 0", K::malformed},
      {"< send 123 >", K::malformed},
      {"< frame 123 0 >", K::malformed},
      {"<>", K::malformed},
      {"< send 12G 0 >", K::bad_identifier},
      {"< send 123456789 0 >", K::bad_identifier},
      {"< send -1 0 >", K::bad_identifier},
      {"< send 800 0 >", K::extended_identifier},
      {"< send 1FFFFFFF 0 >", K::extended_identifier},
      {"< send 00000123 0 >", K::extended_identifier},  // eight digits: an extended frame
      {"< send 123 9 1 2 3 4 5 6 7 8 9 >", K::bad_length},
      {"< send 123 x >", K::bad_length},
      {"< send 123 -1 >", K::bad_length},
      {"< send 123 2 11 >", K::bad_length},
      {"< send 123 1 11 22 >", K::bad_length},
      {"< send 123 1 123 >", K::bad_data},
      {"< send 123 1 zz >", K::bad_data},
  };
  for (const auto& c : sends) {
    SCOPED_TRACE(c.message);
    auto r = parse_send(c.message);
    // This has to stop the test on failure, because std::get below would throw if a frame had been
    // accepted.
    ASSERT_TRUE(std::holds_alternative<ProtocolError>(r));
    EXPECT_EQ(std::get<ProtocolError>(r).kind, c.kind);
    EXPECT_FALSE(std::get<ProtocolError>(r).text.empty());
  }
  // The timestamp needs digits on both sides of the point. Each blank-separated group must hold
  // whole bytes: "1 122" has four digits in total but is still bad data. Eighteen digits make nine
  // bytes, one too many.
  const Case frames[] = {
      {"< send 123 0 >", K::malformed},
      {"< frame 123 >", K::malformed},
      {"< frame xyz 1.0 >", K::bad_identifier},
      {"< frame 12345678 1.0 11 >", K::extended_identifier},
      {"< frame 00000123 1.0 11 >", K::extended_identifier},
      {"< frame 123 1 11 >", K::bad_timestamp},
      {"< frame 123 .5 11 >", K::bad_timestamp},
      {"< frame 123 1.x 11 >", K::bad_timestamp},
      {"< frame 123 1.0 112 >", K::bad_data},
      {"< frame 123 1.0 1 122 >", K::bad_data},
      {"< frame 123 1.0 11GG >", K::bad_data},
      {"< frame 123 1.0 010203040506070809 >", K::bad_length},
  };
  for (const auto& c : frames) {
    SCOPED_TRACE(c.message);
    auto r = parse_frame(c.message);
    ASSERT_TRUE(std::holds_alternative<ProtocolError>(r));
    EXPECT_EQ(std::get<ProtocolError>(r).kind, c.kind);
  }
}

// Feeding one character at a time puts a read boundary at every possible place, including inside
// the brackets and the data.
TEST(SocketcandReader, MessagesSplitAcrossReadsAreJoined) {
  const std::string stream = "< hi >< ok >< frame 123 1.000000 1122 >";
  MessageReader reader;
  std::vector<std::string> got;
  for (char c : stream) {
    // The view points at the loop variable, which changes on each turn, so the messages come out
    // whole only if the reader keeps its own copy.
    reader.feed(std::string_view(&c, 1));
    for (auto& m : drain(reader))
      got.push_back(m);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"< hi >", "< ok >", "< frame 123 1.000000 1122 >"}));
}

TEST(SocketcandReader, SeveralMessagesInOneReadComeOutInOrder) {
  MessageReader reader;
  // The line break between messages is dropped, "<frame 3 1.0>" comes out exactly as written, and
  // "< fr" waits for its rest.
  reader.feed("< frame 1 1.0 >\r\n< frame 2 1.0 ><frame 3 1.0>< fr");
  EXPECT_EQ(drain(reader),
            (std::vector<std::string>{"< frame 1 1.0 >", "< frame 2 1.0 >", "<frame 3 1.0>"}));
  reader.feed("ame 4 1.0 >");
  EXPECT_EQ(drain(reader), std::vector<std::string>{"< frame 4 1.0 >"});
  EXPECT_FALSE(reader.next());
}

TEST(SocketcandReader, GarbageIsSkipped) {
  MessageReader reader;
  // Text before a message, a stray ">", an unfinished message cut off by a
  // new "<", and a run-away message without its ">".
  reader.feed("junk > more < hal< ok >tail");
  // These follow "tail" with no "<" before them, so they belong to no message and must not hide a
  // later one.
  reader.feed(std::string(MessageReader::kMaxMessage + 10, 'x'));
  reader.feed("<");
  // This takes the message opened just above past kMaxMessage, so the reader gives it up. The ">"
  // fed next then closes nothing.
  reader.feed(std::string(MessageReader::kMaxMessage + 10, 'y'));
  reader.feed(">< hi >");
  // Nothing is taken out before this point, so the reader has to recover from all the noise by
  // itself.
  EXPECT_EQ(drain(reader), (std::vector<std::string>{"< ok >", "< hi >"}));
}

// The brackets are not among the words. Text lacking either bracket gives an empty list, just as
// an empty message does, so an empty result alone does not tell the two apart.
TEST(SocketcandParse, MessageWords) {
  EXPECT_EQ(message_words("< open  can0 >"), (std::vector<std::string_view>{"open", "can0"}));
  EXPECT_TRUE(message_words("open can0").empty());
  EXPECT_TRUE(message_words("< open").empty());
  EXPECT_TRUE(message_words("< >").empty());
}

}  // namespace
}  // namespace vantle::can::socketcand
