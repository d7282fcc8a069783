#include "format.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tables.h"

namespace {

struct Formatted {
  FormatOutcome outcome;
  std::string text;     // the formatted text, or the old one when unchanged
  std::string message;  // what the command would say
};

Formatted format(const std::string& text, Resolver* includes = nullptr) {
  FormatBuffer formatted;
  FormatReport report;
  FormatOutcome outcome = format_text("t.tovi", text.data(), text.size(),
                                      includes, &formatted, &report);
  Formatted result = {outcome, text, ""};
  if (outcome == kFormatChanged) {
    result.text.assign(formatted.bytes, formatted.length);
  }
  char* message = format_outcome_message("t.tovi", report);
  if (message) result.message = message;
  free(message);
  free_format_buffer(&formatted);
  free_format_report(&report);
  return result;
}

Formatted prove(const std::string& old_text, const std::string& new_text) {
  FormatReport report;
  FormatOutcome outcome =
      prove_formatting("t.tovi", old_text.data(), old_text.size(),
                       new_text.data(), new_text.size(), nullptr, &report);
  Formatted result = {outcome, "", ""};
  char* message = format_outcome_message("t.tovi", report);
  if (message) result.message = message;
  free(message);
  free_format_report(&report);
  return result;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Checks that text formats to want, that a second pass changes nothing, and
// that the result loads as the text did.
void expect_layout(const std::string& text, const std::string& want) {
  Formatted once = format(text);
  ASSERT_NE(once.outcome, kFormatLoadError) << once.message;
  ASSERT_NE(once.outcome, kFormatNotProven) << once.message;
  EXPECT_EQ(once.outcome == kFormatChanged, text != want);
  EXPECT_EQ(once.text, want);
  Formatted twice = format(once.text);
  EXPECT_EQ(twice.outcome, kFormatUnchanged) << twice.text;
}

TEST(Format, LaysOutEachKindOfLine) {
  const struct {
    const char *text, *want;
  } kCases[] = {
      // Definitions: one blank around the first '='; the value's blanks
      // before a comment are its own.
      {"X=1\n", "X = 1\n"},
      {"  Y   =   two  # c\n", "Y = two  # c\n"},
      {"E =   \n", "E =\n"},
      {"E=# nothing\n", "E = # nothing\n"},
      {"A = b = c\n", "A = b = c\n"},
      // A reference before the '=' could bring one in: as it stands.
      {"N = x\n$(N)=1\n", "N = x\n$(N)=1\n"},
      // Headers: one blank after the keyword; the name keeps its blanks.
      {"task   build\n", "task build\n"},
      {"taskbuild\n", "task build\n"},
      {"   task a  # c\n", "task a  # c\n"},
      {"task a# c\n", "task a# c\n"},
      {"task   # empty name\n", "task # empty name\n"},
      // Bodies: four blanks; the line as stored, its trailing blanks too.
      {"task a\n\tprint  hi   \n", "task a\n    print  hi   \n"},
      {"task a\n  cmd echo x    # why\n", "task a\n    cmd echo x    # why\n"},
      {"task a\n        X=1\n", "task a\n    X = 1\n"},
      // "print = 1" would be a command where "print=1" defines print.
      {"task a\n    print=1\n", "task a\n    print=1\n"},
      // Comments: at the margin, or indented inside a body.
      {"    # top\n", "# top\n"},
      {"task a\n  # in the body\n    print x\n",
       "task a\n    # in the body\n    print x\n"},
      {"task a\n    print x\n# about b   \ntask b\n",
       "task a\n    print x\n# about b\ntask b\n"},
      // Other lines: trailing blanks go, indentation is four blanks.
      {"Some prose   \n", "Some prose\n"},
      {"Prose  # c\n", "Prose # c\n"},
      {"task a\nEnd.\n\t stray line\n", "task a\nEnd.\n    stray line\n"},
      // Blank lines: runs become one; none at the ends; one before a
      // header after content.
      {"\n\nX = 1\n\n\n\nY = 2\n\n\n", "X = 1\n\nY = 2\n"},
      {"task a\n    print x\ntask b\n", "task a\n    print x\n\ntask b\n"},
      {"X = 1\ntask b\n", "X = 1\n\ntask b\n"},
      {"task a\ntask b\n", "task a\n\ntask b\n"},
      {"task a\n    print x\n\n\n    print y\n",
       "task a\n    print x\n\n    print y\n"},
      // The last line gets a line break.
      {"task a\n    print x", "task a\n    print x\n"},
      {"", ""},
      {"\n\n", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    expect_layout(c.text, c.want);
  }
}

TEST(Format, LeavesWhatTheLoaderWouldReadDifferently) {
  std::string long_text(1100, 'v');
  std::string huge(200 * 1024, 'h');  // longer than a stretch of reading
  const struct {
    std::string text, want;
  } kCases[] = {
      // A line the loader cuts, or would cut once formatted.
      {"task a\n\t# " + long_text + "  \n",
       "task a\n\t# " + long_text + "  \n"},
      {"task a\n\t" + std::string(1021, 'p') + "\n",
       "task a\n\t" + std::string(1021, 'p') + "\n"},
      {"  " + huge + "  \ntask a\n", "  " + huge + "  \n\ntask a\n"},
      // A VT first ends the body where a blank line would not.
      {"task a\n    print x\n\v\n    print y\n",
       "task a\n    print x\n\v\n    print y\n"},
      // Past a NUL or a Ctrl-Z, nothing is read: kept byte for byte.
      {"X=1\n\x1a  junk  \n\n", "X = 1\n\x1a  junk  \n\n"},
      {std::string("task a\n  print x\0 more", 23),
       std::string("task a\n    print x\0 more", 25)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40));
    expect_layout(c.text, c.want);
  }
}

TEST(Format, KeepsLineBreaksByteOrderMarksAndEncodings) {
  expect_layout("X=1\r\n\r\n\r\ntask a\r\n\tprint x\r\n",
                "X = 1\r\n\r\ntask a\r\n    print x\r\n");
  // Each line keeps its own; an added one copies the last read.
  expect_layout("X=1\rY=2\r\ntask a\n\tprint x",
                "X = 1\rY = 2\r\n\r\ntask a\n    print x\n");
  expect_layout("\xEF\xBB\xBFX=1\n", "\xEF\xBB\xBFX = 1\n");
  expect_layout("\xEF\xBB\xBF\n\nX = 1\n", "\xEF\xBB\xBFX = 1\n");

  // UTF-16, both byte orders, with a character beyond ASCII in a comment.
  auto utf16 = [](const std::string& ascii, bool big_endian) {
    std::string out = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
      char unit[2] = {c, 0};
      if (c == '@') unit[0] = '\xE9';  // U+00E9
      if (big_endian) std::swap(unit[0], unit[1]);
      out.append(unit, 2);
    }
    return out;
  };
  for (bool big_endian : {false, true}) {
    SCOPED_TRACE(big_endian ? "UTF-16BE" : "UTF-16LE");
    expect_layout(
        utf16("X=1 # caf@\r\ntask  a\r\n\tprint x\r\n", big_endian),
        utf16("X = 1 # caf@\r\n\r\ntask a\r\n    print x\r\n", big_endian));
  }
}

// A text far longer than what the formatter reads at a time: lines, CR LF
// pairs and comments fall across the ends of its stretches at every offset.
TEST(Format, LaysOutATextLongerThanOneRead) {
  const std::string block =
      "Prose at the margin.\n"
      "# a comment\n"
      "Prose with blanks after it.  \n"
      "\n\n\n"
      "    # indented, outside any task\n"
      "Text   # and a comment\n"
      "A line that ends in CR LF.\r\n"
      "\r\n"
      "A line that ends in CR.\r"
      "Last prose of the block.\n";
  const std::string laid_out =
      "Prose at the margin.\n"
      "# a comment\n"
      "Prose with blanks after it.\n"
      "\n"
      "# indented, outside any task\n"
      "Text # and a comment\n"
      "A line that ends in CR LF.\r\n"
      "\r\n"
      "A line that ends in CR.\r"
      "Last prose of the block.\n";
  std::string text, want;
  while (text.size() < 3 * 1024 * 1024) {
    text += block;
    want += laid_out;
  }
  // What follows a NUL is kept as it is.
  text += std::string("\0  rest  \n\n", 11);
  want += std::string("\0  rest  \n\n", 11);
  // Where the texts part, rather than a diff of megabytes.
  auto first_difference = [](const std::string& a, const std::string& b) {
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) at++;
    return at == a.size() && at == b.size() ? std::string::npos : at;
  };
  Formatted once = format(text);
  EXPECT_EQ(once.outcome, kFormatChanged) << once.message;
  EXPECT_EQ(first_difference(once.text, want), std::string::npos);
  Formatted twice = format(want);
  EXPECT_EQ(twice.outcome, kFormatUnchanged) << twice.message;
}

TEST(Format, IncludesAreLoadedButNotFormatted) {
  std::string inc = write_temp_file("inc.tovi", "V=1\ntask lib\n  print lib\n");
  std::string text = "include " + inc + "\n    print more\nX=$(V)\n";
  // The included file ends inside a body: that task stores the include
  // line and the indented line after it, which keep their blanks.
  std::string spaced = "include   " + inc + "\n    print more\nX=$(V)\n";
  expect_layout(text, "include " + inc + "\n    print more\nX = $(V)\n");
  expect_layout(spaced, "include   " + inc + "\n    print more\nX = $(V)\n");
  EXPECT_EQ(read_file(inc), "V=1\ntask lib\n  print lib\n");

  Formatted missing = format("include /no/such/file.tovi\n");
  EXPECT_EQ(missing.outcome, kFormatLoadError);
  EXPECT_NE(missing.message.find("t.tovi:1: error: "), std::string::npos)
      << missing.message;
}

TEST(Format, LeavesAFileThatDoesNotLoad) {
  Formatted failed = format("X=1\n\ntask a\n  cmd $(Y)\n");
  EXPECT_EQ(failed.outcome, kFormatLoadError);
  EXPECT_EQ(failed.text, "X=1\n\ntask a\n  cmd $(Y)\n");
  EXPECT_EQ(failed.message.rfind("t.tovi:4: error: ", 0), 0u) << failed.message;
}

TEST(Format, ProofRefusesAChangeOfMeaning) {
  const struct {
    const char *old_text, *new_text, *said;
  } kCases[] = {
      {"task a\n    print x\n", "task a\n    print  x\n",
       "line 2, the body line \"print x\" of task \"a\"; formatted, line 2, "
       "the body line \"print  x\" of task \"a\""},
      {"task a # c\n", "task a# c\n",
       "the header of task \"a \"; formatted, line 1, the header of task "
       "\"a\""},
      {"X = 1  \n", "X = 1\n", "a definition of \"X\" as \"1  \""},
      {"include /dev/null\n", "include /dev/./null\n",
       "an include of \"/dev/null\""},
      {"task a\n    print x\nprint y\n", "task a\n    print x\n    print y\n",
       "line 3, the line \"print y\", no statement"},
      // The new text does not load at all: a body of 65 lines.
      {"task a\n    print x\n", nullptr, "would fail: too many lines"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.old_text);
    std::string new_text = c.new_text ? c.new_text : "task a\n";
    if (!c.new_text) {
      for (int i = 0; i < 65; i++) new_text += "    print x\n";
    }
    Formatted refused = prove(c.old_text, new_text);
    EXPECT_EQ(refused.outcome, kFormatNotProven);
    EXPECT_NE(refused.message.find(c.said), std::string::npos)
        << refused.message;
  }
  // What the layout changes is no change of meaning.
  EXPECT_EQ(prove("task a\n\tprint x\n\n\n\tprint y\nX=1\n",
                  "task a\n    print x\n    print y\n\nX = 1\n")
                .outcome,
            kFormatChanged);
}

class FormatFile : public testing::Test {
 protected:
  void TearDown() override { remove_temp_files(); }

  FormatOutcome format_path(const std::string& path, std::string* said) {
    FormatReport report;
    FormatOutcome outcome = format_file(path.c_str(), nullptr, &report);
    char* message = format_outcome_message(path.c_str(), report);
    *said = message ? message : "";
    free(message);
    free_format_report(&report);
    return outcome;
  }

  // Whether the folder of path holds anything but the test's own files.
  static bool leftovers(const std::string& path) {
    std::string folder = path.substr(0, path.rfind('/'));
    std::string pattern = path.substr(path.rfind('/') + 1) + ".tovi-fmt-";
    FILE* list = popen(("ls -a " + folder).c_str(), "r");
    char name[4096];
    bool found = false;
    while (list && fgets(name, sizeof name, list)) {
      if (std::string(name).find(pattern) != std::string::npos) found = true;
    }
    if (list) pclose(list);
    return found;
  }
};

TEST_F(FormatFile, ReplacesTheFileKeepingItsPermissions) {
  std::string path = write_temp_file("build.tovi", "X=1\ntask a\n\tprint x\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  std::string said;
  EXPECT_EQ(format_path(path, &said), kFormatChanged) << said;
  EXPECT_EQ(read_file(path), "X = 1\n\ntask a\n    print x\n");
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);
  EXPECT_FALSE(leftovers(path));
}

TEST_F(FormatFile, FollowsASymbolicLinkAndKeepsIt) {
  std::string target = write_temp_file("target.tovi", "X=1\n");
  std::string link = temp_path("link.tovi");
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  std::string said;
  EXPECT_EQ(format_path(link, &said), kFormatChanged) << said;
  struct stat info;
  ASSERT_EQ(lstat(link.c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(read_file(target), "X = 1\n");
  EXPECT_FALSE(leftovers(target));
}

TEST_F(FormatFile, WritesNothingWhenNothingChanges) {
  std::string path = write_temp_file("done.tovi", "X = 1\n\ntask a\n");
  struct timeval old_times[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(path.c_str(), old_times), 0);
  // Not writable, but nothing is to be written.
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  std::string said;
  EXPECT_EQ(format_path(path, &said), kFormatUnchanged) << said;
  struct stat info;
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mtime, 1000000000);
  EXPECT_FALSE(leftovers(path));
}

TEST_F(FormatFile, LeavesAFileItCannotLoadAsItWas) {
  std::string broken = write_temp_file("broken.tovi", "X=1\ncmd $(Y)\n");
  std::string said;
  EXPECT_EQ(format_path(broken, &said), kFormatLoadError);
  EXPECT_EQ(read_file(broken), "X=1\ncmd $(Y)\n");
  EXPECT_NE(said.find(":2: error: "), std::string::npos) << said;

  EXPECT_EQ(format_path(testing::TempDir(), &said), kFormatFailed);
  EXPECT_NE(said.find("not a regular file"), std::string::npos) << said;
}

TEST_F(FormatFile, LeavesAnUnwritableFileAsItWas) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes a read-only file";
  std::string said;
  std::string locked = write_temp_file("locked.tovi", "X=1\n");
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  EXPECT_EQ(format_path(locked, &said), kFormatFailed);
  EXPECT_EQ(read_file(locked), "X=1\n");
  EXPECT_NE(said.find("Permission denied"), std::string::npos) << said;
  EXPECT_FALSE(leftovers(locked));
}

std::string diff(const std::string& a, const std::string& b) {
  FormatBuffer out = {};
  EXPECT_TRUE(
      unified_diff("t.tovi", a.data(), a.size(), b.data(), b.size(), &out));
  std::string text(out.bytes ? out.bytes : "", out.length);
  free_format_buffer(&out);
  return text;
}

TEST(UnifiedDiff, ShowsEachChangeWithThreeLinesOfContext) {
  EXPECT_EQ(diff("a\nb\n", "a\nb\n"), "");
  EXPECT_EQ(
      diff("1\n2\n3\n4\n5\n6\n7\n8\n9\n", "1\n2\n3\n4\nfive\n6\n7\n8\n9\n"),
      "--- a/t.tovi\n+++ b/t.tovi\n@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n"
      "+five\n 6\n 7\n 8\n");
  // Changes further apart than twice the context make two hunks.
  EXPECT_EQ(diff("a\n1\n2\n3\n4\n5\n6\n7\nb\n", "A\n1\n2\n3\n4\n5\n6\n7\nB\n"),
            "--- a/t.tovi\n+++ b/t.tovi\n@@ -1,4 +1,4 @@\n-a\n+A\n 1\n 2\n 3\n"
            "@@ -6,4 +6,4 @@\n 5\n 6\n 7\n-b\n+B\n");
  EXPECT_EQ(diff("x", "x\n"),
            "--- a/t.tovi\n+++ b/t.tovi\n@@ -1 +1 @@\n-x\n\\ No newline at "
            "end of file\n+x\n");
  EXPECT_EQ(diff("", "new\n"),
            "--- a/t.tovi\n+++ b/t.tovi\n@@ -0,0 +1 @@\n+new\n");
}

}  // namespace
