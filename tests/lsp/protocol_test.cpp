/*
 * Tests the message framing and the JSON-RPC layer in memory, with no real stream. The framing
 * tests build a whole input as one string and feed it to read_message through a reader that hands
 * out a limited number of bytes per call, then compare the bodies and skips that came out with the
 * expected list. They repeat this for several chunk sizes, since the result must not depend on
 * where a read happens to end. The JSON-RPC tests call the parsing, writing and member lookup
 * functions directly.
 */
#include "protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What read_message gave, in order: a body, "(skipped)", then "(end)".
std::vector<std::string> read_all(const std::string& input, size_t chunk) {
  // The read position, captured by reference below, so it has to live as long as the reader.
  size_t at = 0;
  MessageReader reader;
  reader.read = [&](char* buffer, size_t capacity) {
    // The smallest of three limits: the chunk under test, the room in the buffer and what is left
    // of the input. Once the input is used up this gives 0, which is how the end is reported.
    const size_t n = std::min({chunk, capacity, input.size() - at});
    std::memcpy(buffer, input.data() + at, n);
    at += n;
    return n;
  };
  std::vector<std::string> results;
  for (;;) {
    std::string_view body;
    std::string why;
    const ReadResult result = read_message(&reader, &body, &why);
    if (result == ReadResult::kEnd) break;
    if (result == ReadResult::kSkipped) {
      // A skip must come with a reason.
      EXPECT_FALSE(why.empty());
      results.push_back("(skipped)");
    } else {
      // Copied into a string, since body is just a view and the loop goes on reading.
      results.emplace_back(body);
    }
    if (results.size() > 100) break;  // a reader that no longer advances
  }
  // Added after the cap above as well, so a reader that is stuck fails the comparison with a long
  // list instead of hanging the test.
  results.push_back("(end)");
  return results;
}

// The sizes of read that every framing test is run with: whole bytes one at
// a time, a few, and everything at once.
const size_t kChunks[] = {1, 2, 7, READ_SIZE};

// 44 bytes long; the wrong-length test below counts from this size.
const std::string kGood = R"({"jsonrpc":"2.0","id":1,"method":"shutdown"})";

}  // namespace

TEST(Framing, MessagesAreReadWhateverTheReadsSplitThemInto) {
  // Longer than three of the largest reads and no multiple of one, so the body has to be gathered
  // from several reads and ends in the middle of one.
  const std::string big(3 * READ_SIZE + 17, 'x');
  // Header names match in any case, other headers may stand before or after the length, and blanks
  // or a tab round the number are ignored. The third body is "null " with its blank, 5 bytes, and
  // the last one is empty but still a message.
  const std::string input =
      frame_message("{}") +
      "content-length: 2\r\nContent-Type: application/vscode-jsonrpc; "
      "charset=utf-8\r\n\r\n[]" +
      "Content-Type: x\r\nCONTENT-LENGTH:\t5 \r\n\r\nnull " +
      frame_message(big) + frame_message("");
  const std::vector<std::string> expected = {"{}", "[]", "null ",
                                             big,  "",   "(end)"};
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(read_all(input, chunk), expected);
  }
}

TEST(Framing, ABadHeaderBlockIsSkippedUpToTheNextMessage) {
  const struct {
    const char* what;
    // A std::string because the binary case starts with a zero byte, where a C string would end.
    std::string input;
  } kCases[] = {
      {"no Content-Length", "Content-Type: x\r\n\r\n{}"},
      {"an empty header block", "\r\n{}"},
      {"not a number", "Content-Length: 12a\r\n\r\n{}"},
      {"negative", "Content-Length: -2\r\n\r\n{}"},
      {"empty", "Content-Length: \r\n\r\n{}"},
      {"too large for 64 bits", "Content-Length: 99999999999999999999\r\n\r\n"},
      {"above the limit", "Content-Length: 536870913\r\n\r\n{}"},
      {"two lengths", "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}"},
      {"no colon", "Content-Length 2\r\n\r\n{}"},
      {"a blank before the colon", "Content-Length : 2\r\n\r\n{}"},
      {"LF alone", "Content-Length: 2\n\n{}"},
      {"CR alone", "Content-Length: 2\r\r{}"},
      {"no header at all", R"({"jsonrpc":"2.0","method":"exit"})"},
      {"binary", std::string("\0\xFF\xFE\r\n\r\n\x01", 7)},
      {"a long line", std::string(200000, 'x')},
      {"a header block over 64 KiB",
       "X: " + std::string(MAX_HEADER_BLOCK, 'y') + "\r\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    for (size_t chunk : kChunks) {
      SCOPED_TRACE(chunk);
      // Each bad block gives exactly one skip, however many lines or reads it spans. The junk
      // often runs straight into the good message, as in "{}Content-Length: 44", so the next
      // header has to be found in the middle of a line too.
      EXPECT_EQ(read_all(c.input + frame_message(kGood), chunk),
                (std::vector<std::string>{"(skipped)", kGood, "(end)"}));
    }
  }
}

TEST(Framing, AWrongLengthCostsOnlyItsOwnMessage) {
  // Declares 34 of the 44 bytes, which leaves shutdown"} to be read as the start of a header
  // block.
  const std::string short_by_ten =
      "Content-Length: " + std::to_string(kGood.size() - 10) + "\r\n\r\n" +
      kGood;
  // Declares 1044 bytes, far more than the whole input holds even with the short message after it.
  const std::string long_by_a_thousand =
      "Content-Length: " + std::to_string(kGood.size() + 1000) + "\r\n\r\n" +
      kGood;
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    // Too short: the message is cut, and its rest is no header block.
    EXPECT_EQ(read_all(short_by_ten + frame_message("[1]"), chunk),
              (std::vector<std::string>{kGood.substr(0, kGood.size() - 10),
                                        "(skipped)", "[1]", "(end)"}));
    // Too long: the body ends where the next message's header starts.
    EXPECT_EQ(read_all(long_by_a_thousand + frame_message("[1]"), chunk),
              (std::vector<std::string>{kGood, "[1]", "(end)"}));
    // Too long, and nothing follows: the input ends inside the message.
    EXPECT_EQ(read_all(long_by_a_thousand, chunk),
              (std::vector<std::string>{"(skipped)", "(end)"}));
  }
}

TEST(Framing, InputThatEndsInsideAHeaderBlockIsSkipped) {
  for (size_t chunk : kChunks) {
    SCOPED_TRACE(chunk);
    // No input at all is a plain end, not a skipped message.
    EXPECT_EQ(read_all("", chunk), std::vector<std::string>{"(end)"});
    EXPECT_EQ(read_all(frame_message("{}") + "Content-Len", chunk),
              (std::vector<std::string>{"{}", "(skipped)", "(end)"}));
  }
}

TEST(JsonRpc, MessagesAreToldApart) {
  const struct {
    const char* body;
    Incoming::Kind kind;
    // 0 for every kind but kInvalid.
    int error;
    const char* id;  // as JSON
  } kCases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"m","params":{}})",
       Incoming::kRequest, 0, "1"},
      {R"({"jsonrpc":"2.0","id":"a","method":"m","params":[]})",
       Incoming::kRequest, 0, "\"a\""},
      {R"({"jsonrpc":"2.0","method":"m"})", Incoming::kNotification, 0, "null"},
      // As some clients send shutdown and exit.
      {R"({"jsonrpc":"2.0","method":"m","params":null})",
       Incoming::kNotification, 0, "null"},
      {R"({"jsonrpc":"2.0","id":2,"method":"m","params":null})",
       Incoming::kRequest, 0, "2"},
      {R"({"jsonrpc":"2.0","id":4,"result":null})", Incoming::kResponse, 0,
       "4"},
      {"not json", Incoming::kInvalid, PARSE_ERROR, "null"},
      {R"({"jsonrpc":"2.0","method":"x)", Incoming::kInvalid, PARSE_ERROR,
       "null"},
      {"{\"jsonrpc\":\"2.0\",\"method\":\"\xFF\"}", Incoming::kInvalid,
       PARSE_ERROR, "null"},  // JSON text is UTF-8
      {"", Incoming::kInvalid, PARSE_ERROR, "null"},
      {R"([{"jsonrpc":"2.0","id":1,"method":"m"}])", Incoming::kInvalid,
       INVALID_REQUEST, "null"},  // LSP sends no batches
      {R"({"jsonrpc":"2.0","id":1.5,"method":"m"})", Incoming::kInvalid,
       INVALID_REQUEST, "null"},
      {R"({"jsonrpc":"2.0","id":null,"method":"m"})", Incoming::kInvalid,
       INVALID_REQUEST, "null"},
      {R"({"id":3,"method":"m"})", Incoming::kInvalid, INVALID_REQUEST, "3"},
      {R"({"jsonrpc":"1.0","id":3,"method":"m"})", Incoming::kInvalid,
       INVALID_REQUEST, "3"},
      {R"({"jsonrpc":"2.0","id":3,"method":7})", Incoming::kInvalid,
       INVALID_REQUEST, "3"},
      {R"({"jsonrpc":"2.0","id":3,"method":"m","params":"p"})",
       Incoming::kInvalid, INVALID_REQUEST, "3"},
      {R"({"jsonrpc":"2.0","id":3})", Incoming::kInvalid, INVALID_REQUEST, "3"},
  };
  // An invalid message keeps its id where that is usable, so the error can be answered under it:
  // the bodies with id 3 give "3", while 1.5 and null are no valid ids here and give "null".
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.body);
    const Incoming in = parse_incoming(c.body);
    EXPECT_EQ(in.kind, c.kind);
    EXPECT_EQ(in.error, c.error);
    // Compared as JSON text, which keeps the number 1 apart from the string "1".
    EXPECT_EQ(in.id.dump(), c.id);
    EXPECT_EQ(in.why.empty(), c.kind != Incoming::kInvalid);
    const bool has_method =
        c.kind == Incoming::kRequest || c.kind == Incoming::kNotification;
    // The method stays empty for an invalid message even if its body names one, as
    // {"id":3,"method":"m"} does.
    EXPECT_EQ(in.method, has_method ? "m" : "");
  }
}

TEST(JsonRpc, TextThatIsNotUtf8IsWrittenAsReplacementCharacters) {
  std::string written;
  const WriteFn write = [&](std::string_view bytes) {
    written += bytes;
    return true;
  };
  // The literal is split after \xFF because a hex escape takes in every hex digit that follows,
  // and b is one.
  ASSERT_TRUE(write_message(write, make_notification("m", {{"text",
                                                            "a\xFF"
                                                            "b"}})));
  const std::string body =
      R"({"jsonrpc":"2.0","method":"m","params":{"text":"a)"
      "\xEF\xBF\xBD"
      R"(b"}})";
  // The length counts bytes after the replacement: the single byte FF has become the three bytes
  // EF BF BD.
  EXPECT_EQ(written, "Content-Length: " + std::to_string(body.size()) +
                         "\r\n\r\n" + body);
}

TEST(JsonRpc, MembersAreReadWithoutThrowing) {
  // The value of u is 2^64 - 1, which fits an unsigned 64-bit integer but no signed one.
  const json value = json::parse(
      R"({"s":"x","i":-3,"u":18446744073709551615,"f":1.0,"o":{}})");
  EXPECT_EQ(*string_member(value, "s"), "x");
  EXPECT_EQ(string_member(value, "i"), nullptr);
  EXPECT_EQ(integer_member(value, "i"), -3);
  EXPECT_EQ(integer_member(value, "u"), std::nullopt);  // above 2^63 - 1
  // 1.0 is parsed as a floating-point number, so it is no integer here although its value is
  // whole.
  EXPECT_EQ(integer_member(value, "f"), std::nullopt);
  EXPECT_EQ(integer_member(value, "missing"), std::nullopt);
  EXPECT_NE(member(value, "o"), nullptr);
  // Looking up a member in an array or in null gives nullptr, not an exception.
  EXPECT_EQ(member(json::array({1}), "o"), nullptr);
  EXPECT_EQ(member(json(), "o"), nullptr);
}
