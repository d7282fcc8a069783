#include "loader.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "check.h"
#include "reader.h"
#include "report.h"
#include "tables.h"

namespace {

class Loader : public testing::Test {
 protected:
  void SetUp() override { clear_tables(); }
  void TearDown() override {
    clear_tables();
    set_read_piece_size(0);
    remove_temp_files();
  }

  // Loads bytes as a task file and returns its tasks as
  // "name@first_line:line|line|...".
  std::vector<std::string> load(const std::string& bytes) {
    clear_tables();
    std::string path = write_temp_file("loader_test.txt", bytes);
    EXPECT_EQ(process_file(&test_load(), path.c_str(), 0), 0);
    std::vector<std::string> tasks;
    for (int i = 0; i < test_load().gTasksCount; i++) {
      std::string task = std::string(test_load().gTasks[i].name) + "@" +
                         std::to_string(test_load().gTasks[i].first_line) + ":";
      for (int k = 0; k < test_load().gTasks[i].line_count; k++) {
        task += (k ? "|" : "") + std::string(test_load().gTasks[i].lines[k]);
      }
      tasks.push_back(task);
    }
    return tasks;
  }

  // Everything a load leaves: the tasks, as load() gives them, the
  // variables and the last line number.
  std::string load_all(const std::string& bytes) {
    std::string all;
    for (const auto& task : load(bytes)) all += task + "\n";
    for (int i = 0; i < test_load().gGlobalVarsCount; i++) {
      all += std::string(test_load().gGlobalVariables[i].name) + "=" +
             test_load().gGlobalVariables[i].value + "\n";
    }
    return all + "lines " + std::to_string(test_load().gLine);
  }
};

// What a load prints and how its process ends, for loads that a line error
// ends: the load runs in a child process, with a given piece size.
struct Ending {
  std::string printed;
  int status;
};

Ending load_in_child(const std::string& path, size_t piece,
                     int reads_before_failure = -1,
                     int mallocs_before_failure = -1, bool checking = false) {
  std::string out = temp_path("load.out");
  fflush(stdout);
  pid_t child = fork();
  if (child == 0) {
    if (!freopen(out.c_str(), "w", stdout)) _exit(99);
    set_read_piece_size(piece);
    gReadsBeforeFailure = reads_before_failure;
    if (checking) {
      test_load().listener = check_listener(start_check(&test_load()));
      test_load().failure_handler = say_check_failure;
    }
    gMallocsBeforeFailure = mallocs_before_failure;
    process_file(&test_load(), path.c_str(), 0);
    gReadsBeforeFailure = -1;
    fflush(stdout);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  Ending ending = {"", WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  if (FILE* file = fopen(out.c_str(), "r")) {
    char buffer[256];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, file)) > 0) {
      ending.printed.append(buffer, got);
    }
    fclose(file);
  }
  return ending;
}

TEST_F(Loader, TaskHeaderNameKeepsTrailingBlanksAndEquals) {
  EXPECT_EQ(load("taskfoo\ntask  a=b \ntask\n"),
            (std::vector<std::string>{"foo@2:", "a=b @3:", "@4:"}));
}

// Outside a body indentation changes nothing: an indented line is a
// statement like any other, and other lines are passed over.
TEST_F(Loader, TopLevelStatementsMayBeIndented) {
  std::string inc = write_temp_file("inc.txt", "task included\nend\n");
  EXPECT_EQ(load("  \ttask a\nx\n\v\finclude " + inc + "\n \tV = 1\n" +
                 " the prose\n\ttask $(V)\n"),
            (std::vector<std::string>{"a@2:", "included@2:", "1@7:"}));
  ASSERT_EQ(test_load().gGlobalVarsCount, 1);
  EXPECT_STREQ(test_load().gGlobalVariables[0].name, "V");
}

// Each task knows its file, as its path was given, and its header line
// (first_line - 1), also when the path came from an expanded include line,
// whose text is gone once the next line is read; a file included twice
// names both tasks alike.
TEST_F(Loader, TasksKeepTheirFileAndHeaderLine) {
  std::string inc = write_temp_file("inc.txt", "\ntask included\n");
  std::string main = write_temp_file(
      "main.txt",
      "LIB = " + inc + "\ninclude $(LIB)\ntask after\n" + "include $(LIB)\n");
  clear_tables();
  ASSERT_EQ(process_file(&test_load(), main.c_str(), 0), 0);
  const struct {
    const char* path;
    int64_t header;
  } kPlaces[] = {{inc.c_str(), 2}, {main.c_str(), 3}, {inc.c_str(), 2}};
  ASSERT_EQ(test_load().gTasksCount, 3);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const Task& task = test_load().gTasks[i];
    ASSERT_NE(task.path, nullptr);
    EXPECT_STREQ(task.path, kPlaces[i].path);
    EXPECT_EQ(task.first_line - 1, kPlaces[i].header);
  }
  EXPECT_EQ(test_load().task_path_count, 3);
}

TEST_F(Loader, IsTaskFindsTheFirstEqualNameOnly) {
  load("task a\ntask b\ntask a\n");
  EXPECT_EQ(is_task(&test_load(), "a"), 0);
  EXPECT_EQ(is_task(&test_load(), "b"), 1);
  EXPECT_EQ(is_task(&test_load(), "A"), -1);
  EXPECT_EQ(is_task(&test_load(), "a "), -1);
  EXPECT_EQ(is_task(&test_load(), ""), -1);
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
    EXPECT_EQ(test_load().gGlobalVarsCount, 0);
  }
}

TEST_F(Loader, HashThatStartsALineIsACommentAfterABackslashLine) {
  EXPECT_EQ(load("task t\n  print a\\\n#b\n  print c\\\r\n#d\n"),
            (std::vector<std::string>{"t@2:print a\\||print c\\|"}));
}

// CR, LF and CR LF each end a line, a line break at the very end adds no
// line, and two in a row enclose an empty one, which counts. Each task shows
// as NAME@FIRST_LINE/BODY_LINES:LINE|LINE...
TEST_F(Loader, LineBreaksSplitAndNumberLines) {
  const struct {
    const char *text, *tasks;
  } kCases[] = {
      {"task a\rtask b\n\ntask c", "a@2/0: b@3/1: c@5/0:"},
      {"task a\r\ntask b\r\r\ntask c\n\rtask d", "a@2/0: b@3/1: c@5/1: d@7/0:"},
      {"\n\r\r\ntask a", "a@5/0:"},
      {"task t\n  print 1\n\n  print 3\n", "t@2/3:print 1||print 3"},
      {"task t\r\n  print 1\r\n\r\n  print 3\r\n", "t@2/3:print 1||print 3"},
      {"task t\r  print 1\r\r  print 3", "t@2/3:print 1||print 3"},
      {"task a", "a@2/0:"},
      {"task a\n", "a@2/0:"},
      {"task a\r\n", "a@2/0:"},
      {"task a\r", "a@2/0:"},
      {"task a\n\n", "a@2/1:"},
      {"task a\r\n\r\n", "a@2/1:"},
      {"task a\n\r", "a@2/1:"},
      {"task a\r\r", "a@2/1:"},
      {"task a\r\r\n", "a@2/1:"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    load(c.text);
    std::string tasks;
    for (int i = 0; i < test_load().gTasksCount; i++) {
      const Task& task = test_load().gTasks[i];
      tasks += std::string(i ? " " : "") + task.name + "@" +
               std::to_string(task.first_line) + "/" +
               std::to_string(task.line_count) + ":";
      for (int k = 0; k < task.line_count; k++) {
        tasks += std::string(k ? "|" : "") + task.lines[k];
      }
    }
    EXPECT_EQ(tasks, c.tasks);
  }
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
    ASSERT_EQ(test_load().gTasksCount, 1);
    EXPECT_EQ(test_load().gTasks[0].line_count, 1);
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
  std::string exact = "  note " + std::string(1023 - 7, 'x');
  std::string longer = "  note " + std::string(1024 - 7, 'y');
  auto tasks = load("task t\n" + exact + "\n" + longer + "\n  print z\n");
  ASSERT_EQ(tasks.size(), 1u);
  EXPECT_EQ(tasks[0], "t@2:note " + std::string(1016, 'x') + "|note " +
                          std::string(1016, 'y') + "|print z");
}

TEST_F(Loader, CutDropsWhatFollowsThe1023rdCharacter) {
  const std::string pad = "  note " + std::string(1015, 'x');  // 1022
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
  ASSERT_EQ(test_load().gGlobalVarsCount, 1);
  EXPECT_STREQ(test_load().gGlobalVariables[0].name, "M");
  EXPECT_STREQ(test_load().gGlobalVariables[0].value, "");
}

TEST_F(Loader, CommandLinesKeepTheirEqualsAndOtherBodyLinesDefine) {
  const struct {
    const char *line, *stored, *defined;
  } kCases[] = {
      {"print a = b", "print a = b", ""},
      {"call x=y", "call x=y", ""},
      {"cmd make CC=clang", "cmd make CC=clang", ""},
      {"exit\t1=2", "exit\t1=2", ""},
      {"$(P) a=b", "print a=b", ""},  // a command line once expanded
      {"cmd echo $(E)", "cmd echo a=b", ""},
      {"CC = gcc", "CC", "CC=gcc"},
      {"printer = hp", "printer", "printer=hp"},  // no blank after the word
      {"print=x", "print", "print=x"},
      {"cmd= x", "cmd", "cmd=x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    load(std::string("P = print\nE = a=b\ntask t\n  ") + c.line + "\n");
    ASSERT_EQ(test_load().gTasksCount, 1);
    ASSERT_EQ(test_load().gTasks[0].line_count, 1);
    EXPECT_STREQ(test_load().gTasks[0].lines[0], c.stored);
    std::string defined;
    for (int i = 2; i < test_load().gGlobalVarsCount; i++) {
      defined += std::string(test_load().gGlobalVariables[i].name) + "=" +
                 test_load().gGlobalVariables[i].value;
    }
    EXPECT_EQ(defined, c.defined);
  }
  // Outside a body a command word is no command: the line defines.
  load("cmd x = 1\n");
  ASSERT_EQ(test_load().gGlobalVarsCount, 1);
  EXPECT_STREQ(test_load().gGlobalVariables[0].name, "cmd x");
}

// Text as UTF-16 bytes with its byte-order mark, little- or big-endian.
std::string utf16(const std::u16string& text, bool big_endian) {
  std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
  for (char16_t unit : text) {
    char high = static_cast<char>(unit >> 8), low = static_cast<char>(unit);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// A UTF-8 byte-order mark is skipped at the start of a file and is text
// anywhere else; FF FE and FE FF start UTF-16, which becomes UTF-8 before
// any other rule: CR LF, NUL and Ctrl-Z, line numbers and the cut work on
// the UTF-8 text. An unpaired surrogate and a lone last byte are U+FFFD.
TEST_F(Loader, ByteOrderMarksAndUtf16) {
  const std::u16string body = u"task caf\u00e9\r\n    print \u0416\r\n";
  const struct {
    std::string bytes;
    const char* all;
  } kCases[] = {
      {"\xEF\xBB\xBFtask a\n  print b\n", "a@2:print b\nlines 2"},
      {"\xEF\xBB\xBFX = 1\n", "X=1\nlines 1"},
      {"task a\n\xEF\xBB\xBFtask b\n", "a@2:\nlines 2"},  // not at the start
      {"\xEF\xBB\xBF\xEF\xBB\xBFtask a\n", "lines 1"},    // the second is text
      {"\xEF\xBB", "lines 1"},
      {"\xEF\xBB\xBF", "lines 0"},
      {utf16(body, false), "caf\xC3\xA9@2:print \xD0\x96\nlines 2"},
      {utf16(body, true), "caf\xC3\xA9@2:print \xD0\x96\nlines 2"},
      {utf16(u"", false), "lines 0"},
      {utf16(u"X = \U0001F600\U0010FFFD\n", false),
       "X=\xF0\x9F\x98\x80\xF4\x8F\xBF\xBD\nlines 1"},
      {utf16(u"X = a\xD800"
             u"b\n",
             true),
       "X=a\xEF\xBF\xBD"
       "b\nlines 1"},
      {utf16(u"X = a\xDC00\xD800\n", false),
       "X=a\xEF\xBF\xBD\xEF\xBF\xBD\nlines 1"},
      {utf16(u"X = a\xD83D", false), "X=a\xEF\xBF\xBD\nlines 1"},
      {utf16(u"X = a", false) + "b", "X=a\xEF\xBF\xBD\nlines 1"},
      {utf16(u"X = a\xD83D", true) + "\xDE",
       "X=a\xEF\xBF\xBD\xEF\xBF\xBD\nlines 1"},
      {utf16(u"X = 1\r\nY = 2\x1A\r\nZ = 3", false), "X=1\nY=2\nlines 2"},
      {utf16(u"X = 1\nY = 2", true) + std::string("\0\0Z = 3", 7),
       "X=1\nY=2\nlines 2"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.all);
    for (size_t piece : {1, 2, 3, 4, 5, 7, 0}) {
      SCOPED_TRACE(piece);
      set_read_piece_size(piece);
      EXPECT_EQ(load_all(c.bytes), c.all);
    }
  }
}

// Lines and the bytes the loader treats specially, each met at every place
// in a piece: a piece size of n puts a piece boundary before every n-th
// byte. A load in tiny pieces must give what a load in one piece gives.
TEST_F(Loader, EveryPieceSizeLoadsAlike) {
  const std::string x1100(1100, 'x');
  const std::string b3000(3000, ' ');
  const std::string kTexts[] = {
      "task t\r\n  print a\r\n\r\n  print b\r\n\r\rtask u\r\n  exit 1\r",
      "task t\n  print a\\#b # c\n  print \\#\\##d\n#e\n  print f\\\n#g\n",
      "A = 1\nB = $(A)$(A) # c\ntask $(B)\n  print $(A)=$(B)\n  x = $(A)\n",
      "task t\n  note " + x1100 + "\n  note " + x1100 + "\r\n  " + x1100 +
          "\r  print z\n",
      "task t\n  " + std::string(1021, 'y') + "\\#dropped\n" +
          std::string(1022, 'z') + "#\n  print after\n",
      "L" + b3000 + "= dropped\nM" + std::string(1021, ' ') + "= v\n",
      "task t\n  print " + std::string(1015, 'w') + b3000 + "# c\r\n  exit 2\n",
      "task t\n  print a\r\n" + x1100 + "\r\n\ntask u\n",
      std::string("task t\n  print a\n  print b\x1A\n  print c\n"),
      std::string("task t\n  print a\r\0\n  print b\n", 23),
      "task t\n  print last line without a line break",
      "task t\n  print last line in a CR\r",
      utf16(u"A = \u00e9\r\ntask $(A)\r\n  print \U0001F600 x\r\n  n " +
                std::u16string(400, u'\u0416') + u"\r\n",
            false),
      utf16(u"task t\n  print \xD800\r\n  exit 4", true) + "\x01",
  };
  std::vector<size_t> pieces;
  for (size_t n = 1; n <= 40; n++) pieces.push_back(n);
  for (size_t n : {1022, 1023, 1024, 1025, 1026, 2047, 2048, 2049}) {
    pieces.push_back(n);
  }
  for (const auto& text : kTexts) {
    SCOPED_TRACE(text.substr(0, 40));
    set_read_piece_size(0);
    const std::string whole = load_all(text);
    for (size_t piece : pieces) {
      SCOPED_TRACE(piece);
      set_read_piece_size(piece);
      ASSERT_EQ(load_all(text), whole);
    }
  }
}

// A command line cut at 1023 characters would run as a shorter command: it
// is an error when the cut dropped more than blanks and a comment. The
// dropped text starts with the 1024th character, and the escape rule holds
// across the cut: a backslash kept last makes a '#' dropped first text.
TEST_F(Loader, CommandLineThatLosesTextIsALineError) {
  const std::string body = "task t\n  print ";  // the line's first 8
  const std::string kept(1015, 'k');            // then up to 1023
  const std::string too_long = "error: line 2: line too long.\n";
  const struct {
    std::string text;
    const char* printed;
  } kCases[] = {
      {body + kept + "dropped\n", too_long.c_str()},
      {body + kept + "\n", ""},  // exactly 1023: nothing dropped
      {body + kept + "   \t \r\n", ""},
      {body + kept + "  # a comment\n", ""},
      {body + kept + "#a comment\n", ""},
      {body + kept.substr(1) + "\\#escaped\n", too_long.c_str()},
      {body + kept.substr(1) + "\\ #x\n", ""},  // the kept '\' escapes no blank
      {body + kept + "\\#x\n", too_long.c_str()},
      {body + "a # c" + kept + "dropped\n", ""},  // all of it a comment
      {body + "a \\# c" + kept + "dropped\n", too_long.c_str()},
      {body + kept + std::string(5000, ' ') + "x\n", too_long.c_str()},
      {body + kept + std::string(5000, ' ') + "#x" + std::string(3000, 'y') +
           "\n",
       ""},
      {body + kept + std::string(5000, ' ') + "\n  print next\n", ""},
      {"task t\n  cmd\t" + kept + "xxxx" + "dropped", too_long.c_str()},
      {"task t\n  printing" + kept + "dropped\n", ""},  // no command line
      {"task t\n  note " + kept + "dropped\n", ""},
      {"print " + kept + "xx" + "dropped\n", ""},  // at top level
      {"P = print\ntask t\n  $(P) " + kept + "dropped\n",
       "error: line 3: line too long.\n"},
      {body + "$(NOPE)" + kept + "dropped\n",
       "error: line 2: referenced an undefined variable\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text.substr(0, 40) + "..." +
                 c.text.substr(c.text.size() - 20));
    std::string path = write_temp_file("long.txt", c.text);
    for (size_t piece : {1, 2, 3, 7, 1023, 1024, 1025, 0}) {
      SCOPED_TRACE(piece);
      Ending ending = load_in_child(path, piece);
      EXPECT_EQ(ending.printed, c.printed);
      EXPECT_EQ(ending.status, *c.printed ? 255 : 0);
    }
  }
}

TEST_F(Loader, EmptyFileDefinesNothing) {
  EXPECT_TRUE(load("").empty());
  EXPECT_EQ(test_load().gGlobalVarsCount, 0);
}

TEST_F(Loader, FileThatCannotBeOpenedChangesNothing) {
  test_load().gLine = 7;
  EXPECT_EQ(process_file(&test_load(), "/nonexistent/tovi-task-file", 0), -1);
  EXPECT_EQ(process_file(&test_load(), testing::TempDir().c_str(), 0),
            -1);  // a directory
  EXPECT_EQ(test_load().gLine, 7);
  EXPECT_EQ(test_load().gTasksCount, 0);
}

TEST_F(Loader, FailedAllocationIsARuntimeError) {
  std::string path = write_temp_file("alloc.txt", "task t\n  print a\n");
  const struct {
    int mallocs_before;
    const char* printed;
  } kCases[] = {
      {0, "Runtime Error: Could not allocate input file data.\n"},
      {1, "Runtime Error: Could not allocate input file data.\n"},
      {2, "Runtime Error: Could not allocate task line.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.mallocs_before);
    Ending ending = load_in_child(path, 0, -1, c.mallocs_before);
    EXPECT_EQ(ending.printed, c.printed);
    EXPECT_EQ(ending.status, 255);
  }
}

// A read that fails ends the load at once, wherever it comes: the first
// read of a file, any of its pieces, or a file it includes. The report
// names the file as it was given and the system's reason; whatever was
// read before never counts as the whole file.
TEST_F(Loader, ReadErrorEndsTheLoadWhereverItComes) {
  std::string inc =
      write_temp_file("inc.txt", "task included\n  print from inc\n");
  std::string main = write_temp_file(
      "main.txt", "task t\n  print a\ninclude " + inc + "\n  print b\n");
  const std::string main_error =
      "error: Couldn't read " + main + ": Input/output error\n";
  const std::string inc_error =
      "error: Couldn't read " + inc + ": Input/output error\n";
  for (size_t piece : {5, 0}) {
    SCOPED_TRACE(piece);
    int reads = 0;
    bool main_failed = false, inc_failed = false;
    for (;; reads++) {
      SCOPED_TRACE(reads);
      Ending ending = load_in_child(main, piece, reads);
      if (ending.printed.empty() && ending.status == 0) break;
      main_failed |= ending.printed == main_error;
      inc_failed |= ending.printed == inc_error;
      ASSERT_TRUE(ending.printed == main_error || ending.printed == inc_error)
          << ending.printed;
      EXPECT_EQ(ending.status, 255);
    }
    // Every read of both files failed once: the first, the pieces, and the
    // one that finds the end.
    EXPECT_TRUE(main_failed && inc_failed);
    EXPECT_GE(reads, piece ? 20 : 6);
  }
}

// The first allocations of a load are the main file's: --check names that
// file when they fail, at no line.
TEST_F(Loader, CheckNamesTheFileWhoseAllocationFailed) {
  std::string path = write_temp_file("alloc.tovi", "task t\n  print a\n");
  for (int mallocs_before : {0, 1}) {
    SCOPED_TRACE(mallocs_before);
    Ending ending = load_in_child(path, 0, -1, mallocs_before, true);
    EXPECT_EQ(ending.printed,
              path + ": error: Could not allocate input file data.\n");
    EXPECT_EQ(ending.status, 255);
  }
}

// A protected load hands its failure back instead of ending the process,
// and closes the files it was reading; its caller releases the body lines
// with the load, so a process can load again and again (an editor's server
// does, with --check's listener). Run under AddressSanitizer and valgrind,
// a leak of any of it shows a thousandfold.
TEST_F(Loader, ProtectedLoadHandsTheFailureBackAndReleasesItsHold) {
  std::string inc = write_temp_file(
      "inc.tovi", "task lib\n  print in lib\n  print $(NOPE)\n");
  std::string fails_inside = write_temp_file(
      "inside.tovi", "task all\n  print a\ninclude " + inc + "\n");
  std::string passes = write_temp_file(
      "passes.tovi", "NOPE = x\ntask all\n  print a\ninclude " + inc + "\n");
  std::string missing = temp_path("missing.tovi");
  Load& load = test_load();
  for (int i = 0; i < 1000; i++) {
    Check* check = start_check(&load);
    load.listener = check_listener(check);
    LoadFailure failure;
    ASSERT_FALSE(load_protected(&load, fails_inside.c_str(), &failure));
    abandon_check(check);
    end_check(check);
    EXPECT_EQ(failure.kind, Failure::kLineError);
    EXPECT_STREQ(failure.message, "referenced an undefined variable\n");
    ASSERT_NE(failure.path, nullptr);
    EXPECT_EQ(failure.path, inc);
    EXPECT_EQ(failure.line, 3);
    EXPECT_EQ(failure.depth, 1);
    EXPECT_STREQ(failure.detail, "NOPE");
    free_load_failure(&failure);
    EXPECT_EQ(open_text_count(&load), 0);
    EXPECT_EQ(load.protection, nullptr);
    clear_tables();

    check = start_check(&load);
    load.listener = check_listener(check);
    ASSERT_TRUE(load_protected(&load, passes.c_str(), &failure));
    finish_check(check);
    EXPECT_EQ(load.gTasksCount, 2);
    EXPECT_STREQ(load.gTasks[1].lines[1], "print x");
    EXPECT_EQ(check_warning_count(check), 0);
    end_check(check);
    clear_tables();

    ASSERT_FALSE(load_protected(&load, missing.c_str(), &failure));
    EXPECT_EQ(failure.kind, Failure::kCannotOpen);
    EXPECT_EQ(failure.error, ENOENT);
    free_load_failure(&failure);
    clear_tables();
  }
}

// A load that keeps going gives up each line that fails, hears of it, and
// goes on with the next line, in the same file and in the one that included
// it; a protection of the whole load around it still catches what is no
// line's. Nothing of the failed lines outlives them: no file stays open, and
// the place is the line's own again.
struct Failed {
  Listener listener;
  std::vector<std::string> said;
};

void hear_nothing(Listener*, const LoadedFile&) {}
void hear_no_line(Listener*, const LoadedLine&) {}
void hear_failure(Listener* self, const Failure& failure) {
  reinterpret_cast<Failed*>(self)->said.push_back(
      std::string(failure.path) + ":" + std::to_string(failure.line) + ":" +
      std::to_string(failure.depth) + " " + failure.message);
}

TEST_F(Loader, LoadThatKeepsGoingGoesPastEachLineError) {
  std::string inc = write_temp_file("inc.tovi",
                                    "task lib\n"
                                    "  print $(NOPE)\n"
                                    "  print ok\n"
                                    "include nowhere/at/all.tovi\n");
  std::string main =
      write_temp_file("main.tovi", "task " + std::string(40, 'x') +
                                       "\n"
                                       "  print gone with its header\n"
                                       "task all\n"
                                       "  print $(OU\n"
                                       "include " +
                                       inc +
                                       "\n"
                                       "  print in no task\n"
                                       "V = $(UNDEFINED)\n"
                                       "task last\n"
                                       "  print end\n");
  Failed failed = {
      {nullptr, hear_nothing, hear_no_line, hear_nothing, hear_failure}, {}};
  Load& load = test_load();
  load.listener = &failed.listener;
  load.keep_going = true;
  LoadFailure failure;
  ASSERT_TRUE(load_protected(&load, main.c_str(), &failure));
  const std::vector<std::string> kSaid = {
      main + ":1:0 task name too long.\n",
      main + ":4:0 missing closing ')' in variable\n",
      inc + ":2:1 referenced an undefined variable\n",
      inc + ":4:1 problem while opening included file.\n",
      main + ":7:0 referenced an undefined variable\n",
  };
  EXPECT_EQ(failed.said, kSaid);
  EXPECT_EQ(load.error_count, 5);
  EXPECT_EQ(open_text_count(&load), 0);
  EXPECT_EQ(load.protection, nullptr);
  ASSERT_EQ(load.gTasksCount, 3);
  EXPECT_STREQ(load.gTasks[0].name, "all");
  EXPECT_EQ(load.gTasks[0].line_count, 0);
  EXPECT_STREQ(load.gTasks[1].name, "lib");
  ASSERT_EQ(load.gTasks[1].line_count, 1);
  EXPECT_STREQ(load.gTasks[1].lines[0], "print ok");
  EXPECT_STREQ(load.gTasks[2].lines[0], "print end");
}

// The listener hears where the names and references of a line stand in the
// line as read, in bytes; a name that expansion made is the span of the
// references that made it.
struct Heard {
  Listener listener;
  std::vector<std::string> lines;
};

void hear_file(Listener*, const LoadedFile&) {}
void hear_line(Listener* self, const LoadedLine& line) {
  static const char* const kKinds[] = {"blank", "header", "include", "define",
                                       "body",  "stray",  "margin"};
  std::string said = std::to_string(line.number) + " " + kKinds[line.kind];
  if (line.name.end > line.name.start) {
    said += " name=" +
            std::string(line.read + line.name.start, line.read + line.name.end);
  }
  for (int i = 0; i < line.reference_count; i++) {
    said += " ref=" + std::to_string(line.references[i].start) + "-" +
            std::to_string(line.references[i].end);
  }
  if (line.ended_body >= 0) said += " ends=" + std::to_string(line.ended_body);
  reinterpret_cast<Heard*>(self)->lines.push_back(said);
}

TEST_F(Loader, ListenerHearsNamesAndReferencesWhereTheyStand) {
  Heard heard = {{nullptr, hear_file, hear_line, hear_file, nullptr}, {}};
  std::string path = write_temp_file("heard.tovi",
                                     "T = x\n"
                                     "task build   # blanks belong to it\n"
                                     "  call build  \n"
                                     "   NAME  = v $(T)\n"
                                     "task pre$(T)post\n"
                                     "\xC3\xA9 $(T) = 1\n"
                                     "    call $(T)\n"
                                     "\n"
                                     "include  $(T)/../$(T)\n");
  write_temp_file("x", "");  // a file, so that x/../x is no path
  test_load().listener = &heard.listener;
  LoadFailure failure;
  EXPECT_FALSE(load_protected(&test_load(), path.c_str(), &failure));
  free_load_failure(&failure);
  const std::vector<std::string> kExpected = {
      "1 define name=T",
      "2 header name=build   ",
      "3 body name=build  ",
      "4 body name=NAME ref=13-17",
      "5 header name=pre$(T)post ref=8-12 ends=0",
      "6 define name=\xC3\xA9 $(T) ref=3-7 ends=1",
      "7 stray ref=9-13",
      "8 blank",
      "9 include name=$(T)/../$(T) ref=9-13 ref=17-21",
  };
  EXPECT_EQ(heard.lines, kExpected);
}

// The loader asks its resolver for each file: an editor's buffer stands in
// for its file (read in pieces as a file is), a file is read from where the
// resolver says, and a refusal is the include statement's line error, with
// the resolver's reason.
struct Buffers {
  Resolver resolver;
  std::string main_path, buffer, folder;
  std::vector<std::string> asked;
};

Resolved resolve_buffer(Resolver* self, const char* path,
                        const char* including) {
  Buffers& buffers = *reinterpret_cast<Buffers*>(self);
  buffers.asked.push_back(std::string(path) + " from " +
                          (including ? including : "-"));
  if (path == buffers.main_path) {
    return {Resolved::kText,       nullptr, buffers.buffer.data(),
            buffers.buffer.size(), nullptr, "main-key"};
  }
  if (std::string(path) == "refused.tovi") {
    return {Resolved::kRefused,   nullptr, nullptr, 0,
            "not a regular file", nullptr};
  }
  static std::string at;
  at = buffers.folder + path;
  return {Resolved::kReadPath, at.c_str(), nullptr, 0, nullptr, "inc-key"};
}

TEST_F(Loader, ResolverGivesEachFile) {
  std::string inc = write_temp_file("inc.tovi", "task lib\n  print on disk\n");
  std::string folder = inc.substr(0, inc.rfind('/') + 1);
  std::string inc_name = inc.substr(folder.size());
  Buffers buffers = {
      {resolve_buffer},
      write_temp_file("main.tovi", "task saved\n"),
      "\xEF\xBB\xBFtask unsaved\n  print in the buffer\ninclude " + inc_name +
          "\ninclude refused.tovi\n",
      folder,
      {}};
  Failed failed = {
      {nullptr, hear_nothing, hear_no_line, hear_nothing, hear_failure}, {}};
  for (size_t piece : {3, 0}) {
    SCOPED_TRACE(piece);
    set_read_piece_size(piece);
    clear_tables();
    buffers.asked.clear();
    failed.said.clear();
    Load& load = test_load();
    load.resolver = &buffers.resolver;
    load.listener = &failed.listener;
    load.keep_going = true;
    ASSERT_EQ(process_file(&load, buffers.main_path.c_str(), 0), 0);
    ASSERT_EQ(load.gTasksCount, 2);
    EXPECT_STREQ(load.gTasks[0].name, "unsaved");
    EXPECT_STREQ(load.gTasks[0].lines[0], "print in the buffer");
    EXPECT_STREQ(load.gTasks[1].lines[0], "print on disk");
    const std::vector<std::string> kAsked = {buffers.main_path + " from -",
                                             inc_name + " from main-key",
                                             "refused.tovi from main-key"};
    EXPECT_EQ(buffers.asked, kAsked);
    ASSERT_EQ(failed.said.size(), 1u);
    EXPECT_EQ(
        failed.said[0],
        buffers.main_path + ":4:0 problem while opening included file.\n");
    EXPECT_STREQ(load.caught.reason, "not a regular file");
    EXPECT_STREQ(load.caught.detail, "refused.tovi");
  }
}

}  // namespace
