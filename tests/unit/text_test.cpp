#include "text.h"

#include <gtest/gtest.h>

#include <string>

TEST(TextHelpers, TrimLeftSkipsTheSixWhitespaceCharacters) {
  char text[] = " \t\n\v\f\rx \t";
  char* pos = text;
  trim_left(&pos);
  EXPECT_STREQ(pos, "x \t");
}

TEST(TextHelpers, TrimRightCutsTrailingWhitespaceInPlace) {
  const struct {
    const char *text, *trimmed;
  } kCases[] = {
      {"abc \t\v\f", "abc"},
      {"a b  ", "a b"},
      {"   ", ""},
      {"", ""},
      {"x", "x"},
      {"\xA0", "\xA0"},  // bytes above 0x7F are text
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    trim_right(&buffer[0]);
    EXPECT_STREQ(buffer.c_str(), c.trimmed);
  }
}

TEST(TextHelpers, StartWithWordIsAPlainCaseSensitivePrefix) {
  const struct {
    const char *text, *word, *rest;
  } kCases[] = {
      {"printing", "print", "ing"}, {"taskbuild", "task", "build"},
      {"print", "print", ""},       {"Print x", "print", nullptr},
      {"prin", "print", nullptr},   {" print", "print", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    std::string buffer = c.text;
    char* rest = start_with_word(&buffer[0], c.word);
    if (c.rest) {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(rest, c.rest);
    } else {
      EXPECT_EQ(rest, nullptr);
    }
  }
}
