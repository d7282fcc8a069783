#include "loader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "report.h"
#include "tables.h"

// The loader allocates body-line copies with the nothrow form; a test can
// make the next one fail.
static bool gFailNothrowNew;

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  if (gFailNothrowNew) return nullptr;
  try {
    return ::operator new[](size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

namespace {

class Loader : public testing::Test {
 protected:
  void SetUp() override { clear_tables(); }
  void TearDown() override { clear_tables(); }

  // Loads bytes as a task file and returns its tasks as
  // "name@first_line:line|line|...".
  std::vector<std::string> load(const std::string& bytes) {
    clear_tables();
    std::string path = write_temp_file("loader_test.txt", bytes);
    EXPECT_EQ(process_file(path.c_str(), 0), 0);
    std::vector<std::string> tasks;
    for (int i = 0; i < gTasksCount; i++) {
      std::string task = std::string(gTasks[i].name) + "@" +
                         std::to_string(gTasks[i].first_line) + ":";
      for (int k = 0; k < gTasks[i].line_count; k++) {
        task += (k ? "|" : "") + std::string(gTasks[i].lines[k].get());
      }
      tasks.push_back(task);
    }
    return tasks;
  }
};

TEST_F(Loader, TaskHeaderNameKeepsTrailingBlanksAndEquals) {
  EXPECT_EQ(load("taskfoo\ntask  a=b \ntask\n"),
            (std::vector<std::string>{"foo@2:", "a=b @3:", "@4:"}));
}

TEST_F(Loader, IsTaskFindsTheFirstEqualNameOnly) {
  load("task a\ntask b\ntask a\n");
  EXPECT_EQ(is_task("a"), 0);
  EXPECT_EQ(is_task("b"), 1);
  EXPECT_EQ(is_task("A"), -1);
  EXPECT_EQ(is_task("a "), -1);
  EXPECT_EQ(is_task(""), -1);
}

TEST_F(Loader, CommentStartsAtTheFirstUnescapedHash) {
  const struct {
    const char *line, *kept;
  } kCases[] = {
      {"print a # b", "print a "},
      {"# all comment", ""},
      {"print \\# kept", "print \\# kept"},
      {"print \\##cut", "print \\#"},  // the escaped '#' escapes no other
      {"a\\#b#c", "a\\#b"},
      {"no comment", "no comment"},
      {"\\\\#x", "\\\\#x"},  // only the one character before '#' counts
      {"print a # b=c $(X)", "print a "},  // nothing of a comment is read
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(load(std::string("task t\n  ") + c.line + "\n"),
              (std::vector<std::string>{std::string("t@2:") + c.kept}));
    EXPECT_EQ(gGlobalVarsCount, 0);
  }
}

TEST_F(Loader, HashThatStartsALineIsACommentAfterABackslashLine) {
  EXPECT_EQ(load("task t\n  print a\\\n#b\n  print c\\\r\n#d\n"),
            (std::vector<std::string>{"t@2:print a\\||print c\\|"}));
}

TEST_F(Loader, LineBreaksSplitAndNumberLines) {
  const struct {
    const char *text, *tasks;
  } kCases[] = {
      {"task a\rtask b\n\ntask c", "a@2 b@3 c@5"},
      {"task a\r\ntask b\r\r\ntask c\n\rtask d", "a@2 b@3 c@5 d@7"},
      {"\n\r\r\ntask a", "a@5"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    std::string tasks;
    for (int i = 0; i < gTasksCount; i++) {
      tasks += (i ? " " : "") + std::string(gTasks[i].name) + "@" +
               std::to_string(gTasks[i].first_line);
    }
    EXPECT_EQ(tasks, c.tasks);
  }
}

TEST_F(Loader, LastLineBreakAddsNoLine) {
  const struct {
    const char* text;
    int body_lines;
  } kCases[] = {
      {"task a", 0},     {"task a\n", 0},   {"task a\r\n", 0},
      {"task a\r", 0},   {"task a\n\n", 1}, {"task a\r\n\r\n", 1},
      {"task a\n\r", 1}, {"task a\r\r", 1}, {"task a\r\r\n", 1},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    ASSERT_EQ(gTasksCount, 1);
    EXPECT_EQ(gTasks[0].line_count, c.body_lines);
  }
}

TEST_F(Loader, LineBreaksOfEveryKindNumberLinesAlike) {
  const std::vector<std::string> expected = {"t@2:print 1||print 3"};
  EXPECT_EQ(load("task t\n  print 1\n\n  print 3\n"), expected);
  EXPECT_EQ(load("task t\r\n  print 1\r\n\r\n  print 3\r\n"), expected);
  EXPECT_EQ(load("task t\r  print 1\r\r  print 3"), expected);
}

TEST_F(Loader, CtrlZAndNulEndTheText) {
  EXPECT_EQ(load(std::string("task t\n  print a\x1A\n  print b\n")),
            (std::vector<std::string>{"t@2:print a"}));
  EXPECT_EQ(load(std::string("task t\n  print a\0b\n  print c\n", 23)),
            (std::vector<std::string>{"t@2:print a"}));
  // Between the CR and the LF of a pair: the CR ends the last line, and no
  // empty line follows it.
  for (char end : {'\x1A', '\0'}) {
    load(std::string("task t\n  print a\r") + end + "\n  print b\n");
    ASSERT_EQ(gTasksCount, 1);
    EXPECT_EQ(gTasks[0].line_count, 1);
  }
  // The first of them ends the text, and a first byte leaves no text.
  EXPECT_EQ(load(std::string("task t\n  print a\0\x1A\n", 19)),
            (std::vector<std::string>{"t@2:print a"}));
  EXPECT_TRUE(load(std::string("\0task t\n", 8)).empty());
  EXPECT_TRUE(load(std::string("\x1Atask t\n")).empty());
}

TEST_F(Loader, BodyKeepsEmptyAndCommentLinesAndEndsAtFirstUnindentedLine) {
  EXPECT_EQ(load("task t\n  print a\n\n# note\n \t\n  print b\nx\n  print c\n"),
            (std::vector<std::string>{"t@2:print a||||print b"}));
}

TEST_F(Loader, VerticalTabAndFormFeedDoNotIndent) {
  EXPECT_EQ(load("task t\n  print a\n\vprint b\n  print c\n"),
            (std::vector<std::string>{"t@2:print a"}));
  EXPECT_EQ(load("task t\n\fprint b\n"), (std::vector<std::string>{"t@2:"}));
}

TEST_F(Loader, LongLinesAreCutAt1023Characters) {
  std::string exact = "  print " + std::string(1023 - 8, 'x');
  std::string longer = "  print " + std::string(1024 - 8, 'y');
  auto tasks = load("task t\n" + exact + "\n" + longer + "\n  print z\n");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0], "t@2:print " + std::string(1015, 'x') + "|print " +
                          std::string(1015, 'y') + "|print z");
}

TEST_F(Loader, CutDropsWhatFollowsThe1023rdCharacter) {
  const std::string pad = "  print " + std::string(1014, 'x');  // 1022
  // A CR LF after a full line is still one line break.
  EXPECT_EQ(load("task t\r\n" + pad + "y\r\n  print z\r\n"),
            (std::vector<std::string>{"t@2:" + pad.substr(2) + "y|print z"}));
  // A '$' kept as the last character has lost its '(': no reference.
  EXPECT_EQ(load("task t\n" + pad + "$(UNDEFINED)\n"),
            (std::vector<std::string>{"t@2:" + pad.substr(2) + "$"}));
  // A '#' past the cut cuts nothing; a '#' that is the 1023rd character
  // does.
  EXPECT_EQ(load("task t\n" + pad + "y#\n" + pad + "#\n"),
            (std::vector<std::string>{"t@2:" + pad.substr(2) + "y|" +
                                      pad.substr(2)}));

  // An '=' dropped by the cut defines nothing; the 1023rd defines.
  const std::string blanks(1021, ' ');
  load("N" + blanks + " =\nM" + blanks + "=v\n");
  ASSERT_EQ(gGlobalVarsCount, 1);
  EXPECT_STREQ(gGlobalVariables[0].name, "M");
  EXPECT_STREQ(gGlobalVariables[0].value, "");
}

TEST_F(Loader, DefinitionInABodyIsStoredCutBeforeItsEquals) {
  EXPECT_EQ(load("task t\n  print a = b\n  print $(print a)\n"),
            (std::vector<std::string>{"t@2:print a|print b"}));
}

TEST_F(Loader, EmptyFileDefinesNothing) {
  EXPECT_TRUE(load("").empty());
  EXPECT_EQ(gGlobalVarsCount, 0);
}

TEST_F(Loader, FileThatCannotBeOpenedChangesNothing) {
  gLine = 7;
  EXPECT_EQ(process_file("/nonexistent/tovi-task-file", 0), -1);
  EXPECT_EQ(process_file(testing::TempDir().c_str(), 0), -1);  // a directory
  EXPECT_EQ(gLine, 7);
  EXPECT_EQ(gTasksCount, 0);
}

TEST_F(Loader, FailedBodyLineAllocationIsARuntimeError) {
  std::string path = write_temp_file("alloc.txt", "task t\n  print a\n");
  std::string out = path + ".out";
  EXPECT_EXIT(
      {
        if (!freopen(out.c_str(), "w", stdout)) abort();
        gFailNothrowNew = true;
        process_file(path.c_str(), 0);
      },
      testing::ExitedWithCode(255), "");
  FILE* file = fopen(out.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char printed[128] = {};
  fread(printed, 1, sizeof printed - 1, file);
  fclose(file);
  EXPECT_STREQ(printed, "Runtime Error: Could not allocate task line.\n");
}

}  // namespace
