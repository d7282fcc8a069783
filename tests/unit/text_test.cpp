/*
 * Feeds tables of short strings to the helpers that trim whitespace, match keywords, classify body
 * lines and read exit codes. SCOPED_TRACE names the input in a failure, since the rows of a table
 * share the same assertions. The tests keep no state between them, so a row can be added without
 * regard to order.
 */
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
    // The cut puts a null inside the string but leaves its size as it was, so the result has to be
    // compared through c_str().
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
    // Null means no match, which differs from an empty rest: "print" matches itself and leaves "",
    // while "prin" ends too early.
    if (c.rest) {
      ASSERT_NE(rest, nullptr);
      EXPECT_STREQ(rest, c.rest);
    } else {
      EXPECT_EQ(rest, nullptr);
    }
  }
}

// The one reading of a body line that the loader, the runner and --check
// share: the command, where its operand starts, and how the keyword meets
// what follows it.
TEST(TextHelpers, ClassifyBodyLine) {
  const struct {
    const char* line;
    Command command;
    const char* operand;
    // In "cmd\vx" both are false: \v separates the operand, so nothing is glued, but it is neither
    // a space nor a tab.
    bool glued, blank_after;
  } kCases[] = {
      {"print  hi ", kPrint, "hi ", false, true},
      {"printing", kPrint, "ing", true, false},
      {"call\tx", kCall, "x", false, true},
      {"cmd", kCmd, "", false, false},
      {"cmd\vx", kCmd, "x", false, false},  // whitespace, but no blank
      {"exit 3", kExit, "3", false, true},
      {"Print x", kCommandCount, "", false, false},
      {" print x", kCommandCount, "", false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    BodyLine body = classify_body_line(c.line);
    EXPECT_EQ(body.command, c.command);
    if (c.command == kCommandCount) continue;
    // The operand is an offset into the line: 7 for "print  hi ", past the keyword and two spaces.
    EXPECT_STREQ(c.line + body.operand, c.operand);
    EXPECT_EQ(body.glued, c.glued);
    EXPECT_EQ(body.blank_after, c.blank_after);
  }
}

TEST(TextHelpers, ReadExitCodeAsAtoiWithTheEndsOfTheRangeKept) {
  // Trailing text outranks overflow: "99999999999999999999x" is held at 2147483647 yet counts as
  // kNotANumber. The lowest value is written as a subtraction because 2147483648 does not fit an
  // int.
  const struct {
    const char* text;
    int code;
    ExitCodeKind kind;
  } kCases[] = {
      {"7", 7, kWholeNumber},
      {"-3", -3, kWholeNumber},
      {"+5", 5, kWholeNumber},
      {"7x", 7, kNotANumber},
      {"abc", 0, kNotANumber},
      {"", 0, kNotANumber},
      {"-", 0, kNotANumber},
      {"2147483647", 2147483647, kWholeNumber},
      {"-2147483648", -2147483647 - 1, kWholeNumber},
      {"2147483648", 2147483647, kOutOfRange},
      {"-99999999999999999999", -2147483647 - 1, kOutOfRange},
      {"99999999999999999999x", 2147483647, kNotANumber},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    ExitCode code = read_exit_code(c.text);
    EXPECT_EQ(code.code, c.code);
    EXPECT_EQ(code.kind, c.kind);
  }
}
