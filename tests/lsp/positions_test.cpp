#include "positions.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr auto kUtf16 = PositionEncoding::kUtf16;
constexpr auto kUtf8 = PositionEncoding::kUtf8;

// U+1D11E, four bytes of UTF-8 and a surrogate pair in UTF-16, then é, two
// bytes and one unit.
const std::string kWide = "print \xF0\x9D\x84\x9E\xC3\xA9 $(CC)\n";

}  // namespace

TEST(Positions, AReferenceAfterNonAsciiTextIsWhereTheEditorPoints) {
  const std::string text = "X = 1\n" + kWide;
  const size_t reference = text.find("$(CC)");
  // UTF-16: "print " 6, the pair 2, é 1, the blank 1.
  EXPECT_EQ(position_to_offset(text, {1, 10}, kUtf16), reference);
  // UTF-8: 6 + 4 + 2 + 1 bytes.
  EXPECT_EQ(position_to_offset(text, {1, 13}, kUtf8), reference);
  const Position utf16 = offset_to_position(text, reference, kUtf16);
  EXPECT_EQ(utf16.line, 1);
  EXPECT_EQ(utf16.character, 10);
  EXPECT_EQ(offset_to_position(text, reference, kUtf8).character, 13);
  EXPECT_EQ(client_column(line_text(text, 1), 13, kUtf16), 10);
  EXPECT_EQ(client_column(line_text(text, 1), 13, kUtf8), 13);
}

TEST(Positions, LinesEndAtLfCrLfAndALoneCr) {
  const std::string text = "a\r\nbb\rccc\nd\r";
  const char* kLines[] = {"a", "bb", "ccc", "d", ""};
  for (int line = 0; line < 5; line++) {
    SCOPED_TRACE(line);
    EXPECT_EQ(line_text(text, line), kLines[line]);
  }
  EXPECT_EQ(line_start(text, 1), 3u);
  EXPECT_EQ(line_start(text, 2), 6u);
  EXPECT_EQ(line_start(text, 4), text.size());
  EXPECT_EQ(line_start(text, 99), text.size());
}

TEST(Positions, ColumnsOutsideTheTextAreClamped) {
  const std::string text = "ab\r\n" + kWide;
  const struct {
    Position position;
    PositionEncoding encoding;
    size_t offset;
  } kCases[] = {
      {{0, 2}, kUtf16, 2},       // the end of a line: before its CR LF
      {{0, 50}, kUtf16, 2},      // past it: the same
      {{1, 7}, kUtf16, 4 + 6},   // between the halves of the pair: before it
      {{1, 8}, kUtf16, 4 + 10},  // after the pair
      {{1, 8}, kUtf8, 4 + 6},    // inside its four bytes: before them
      {{2, 0}, kUtf16, text.size()},
      {{7, 3}, kUtf16, text.size()},  // past the last line: the end
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message()
                 << c.position.line << ":" << c.position.character);
    EXPECT_EQ(position_to_offset(text, c.position, c.encoding), c.offset);
  }
}

TEST(Positions, BytesThatAreNotUtf8CountAsTheReplacementCharacter) {
  const struct {
    const char* line;
    size_t byte_column;
    int64_t utf16, utf8;
  } kCases[] = {
      {"\xFFx", 1, 1, 3},               // a byte that starts nothing
      {"\xE2\x82x", 2, 1, 3},           // a truncated sequence is one U+FFFD
      {"\xED\xA0\x80x", 3, 3, 9},       // a surrogate's encoding: three
      {"\xC0\xAFx", 2, 2, 6},           // an overlong form: two
      {"\xF4\x90\x80\x80x", 4, 4, 12},  // above U+10FFFF: four
      {"\xE2\x82\xACx", 3, 1, 3},       // U+20AC itself
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(client_column(c.line, c.byte_column, kUtf16), c.utf16);
    EXPECT_EQ(client_column(c.line, c.byte_column, kUtf8), c.utf8);
    EXPECT_EQ(byte_column(c.line, c.utf16, kUtf16), c.byte_column);
    EXPECT_EQ(byte_column(c.line, c.utf8, kUtf8), c.byte_column);
  }
}

TEST(Positions, EveryCharacterBoundaryRoundTrips) {
  const std::string text =
      "task \xC3\xA9t\xC3\xA9\r\n\tprint \xF0\x9F\x98\x80 x\rcall y\n\xFFz";
  for (const auto encoding : {kUtf16, kUtf8}) {
    for (size_t offset = 0; offset <= text.size(); offset++) {
      const auto byte =
          static_cast<unsigned char>(offset < text.size() ? text[offset] : 'x');
      const bool inside_character = byte >= 0x80 && byte < 0xC0;
      const bool inside_crlf = offset > 0 && text[offset - 1] == '\r' &&
                               offset < text.size() && text[offset] == '\n';
      if (inside_character || inside_crlf) continue;
      SCOPED_TRACE(offset);
      const Position position = offset_to_position(text, offset, encoding);
      EXPECT_EQ(position_to_offset(text, position, encoding), offset);
    }
  }
}

TEST(Positions, AnOffsetBetweenCrAndLfIsTheEndOfItsLine) {
  const Position position = offset_to_position("ab\r\ncd", 3, kUtf16);
  EXPECT_EQ(position.line, 0);
  EXPECT_EQ(position.character, 2);
}
