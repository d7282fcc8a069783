// The check's warnings as an editor takes them: each with its row of the
// table of traps, and, where the row says so, an edit that mends it.
// Applying an edit and checking again must take that warning away and add
// none.
#include "check.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "loader.h"
#include "platform.h"
#include "tables.h"

namespace {

struct Said {
  int64_t line;
  Trap trap;
  bool has_fix;
  int column, length;
  std::string fix;
  std::string message;
};

class CheckFixes : public testing::Test {
 protected:
  void SetUp() override { clear_tables(); }
  void TearDown() override {
    clear_tables();
    remove_temp_files();
  }

  // What --check says of the file at path, errors left out.
  std::vector<Said> check(const std::string& path) {
    clear_tables();
    Load& load = test_load();
    load.keep_going = true;
    Check* check = start_check(&load);
    load.listener = check_listener(check);
    LoadFailure failure;
    bool loaded = load_protected(&load, path.c_str(), &failure);
    if (loaded) {
      finish_check(check);
    } else {
      abandon_check(check);
      free_load_failure(&failure);
    }
    std::vector<Said> said;
    for (int i = 0; i < check_warning_count(check); i++) {
      CheckWarning w = check_warning(check, i);
      if (w.error) continue;
      said.push_back({w.line, w.trap, w.has_fix, w.fix_column, w.fix_length,
                      w.has_fix ? w.fix_text : "", w.message});
    }
    end_check(check);
    load.listener = nullptr;
    load.keep_going = false;
    clear_tables();
    return said;
  }
};

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (size_t i = 0; i < lines.size(); i++) {
    text += lines[i];
    if (i + 1 < lines.size()) text += "\n";
  }
  return text;
}

std::multiset<std::pair<int64_t, int>> places(const std::vector<Said>& said) {
  std::multiset<std::pair<int64_t, int>> at;
  for (const Said& s : said) at.insert({s.line, s.trap});
  return at;
}

// Task files that fall into the traps whose rows have a fix; the file
// written at "main" is checked, the others are there for it to include.
struct Fixture {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  bool sh_only;
};

const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"headers",
       {{"main",
         "task all\n    call build\n    call test\n    call lint\n"
         "    call fmt \ntask build:\n    print b\ntask test: build\n"
         "    print t\ntask lint - style checks\n    print l\n"
         "task fmt (format it)\n    print f\ntask ok \n    print o\n"}},
       false},
      {"misspelt keywords",
       {{"main",
         "Task all\n    print a\ntask b\n    prnt b\n    Cmd true\n"
         "inclde x.tovi\n"}},
       false},
      {"other tools' includes",
       {{"main", "-include x.tovi\nsinclude y.tovi\ntask all\n    print a\n"}},
       false},
      {"a command at the margin",
       {{"main", "task all\n    print a\nprint b\n"}},
       false},
      {"no-break spaces",
       {{"main", "task all\n    print a\n\xC2\xA0\xC2\xA0print c\n"}},
       false},
      {"a byte-order mark inside",
       {{"main", "task all\n    print a\n\xEF\xBB\xBFtask d\n    print d\n"}},
       false},
      {"definitions",
       {{"main",
         "CC := gcc\nCFLAGS ?= -O2\nexport LD=ld\nset CONFIG=Debug\n"
         "PAD = x   \nNAME = n\ntask all\n    print ${NAME}\n"
         "    cmd echo ${NAME}\n"}},
       false},
      {"exit from a called task",
       {{"main",
         "task all\n    call tools\n    print built\ntask tools\n"
         "    cmd true\n    exit 0\n"}},
       false},
      {"print as echo",
       {{"main", "task all\n    print 1.2 > out/v.txt\n"}},
       false},
      {"sh habits",
       {{"main",
         "task all\n    cmd for f in *.o; do strip $$f; done\n"
         "    cmd source env.sh && make\n    cmd mkdir -p s/{bin,lib}\n"
         "    cmd echo \"issue \\#42\"\n    cmd echo a#b\n"
         "    cmd grep '#x' f\n"}},
       true},
      {"include from the file's folder",
       {{"sub/main", "include common.tovi\ntask all\n    print $(V)\n"},
        {"sub/common.tovi", "V = near\n"},
        {"common.tovi", "V = far\n"}},
       false},
  };
  return all;
}

// Writes a fixture's files under a folder of its own, made the working
// folder, and returns the main file's path within it.
std::string write_fixture(const Fixture& fixture, const std::string& folder) {
  mkdir(folder.c_str(), 0700);
  EXPECT_EQ(chdir(folder.c_str()), 0);
  std::string main;
  for (const auto& [name, text] : fixture.files) {
    size_t slash = name.find('/');
    if (slash != std::string::npos) mkdir(name.substr(0, slash).c_str(), 0700);
    FILE* file = fopen(name.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    if (name.size() >= 4 && name.compare(name.size() - 4, 4, "main") == 0) {
      main = name;
    }
  }
  return main;
}

TEST_F(CheckFixes, EachFixTakesItsWarningAwayAndAddsNone) {
  char start[4096];
  ASSERT_TRUE(working_folder(start, sizeof start));
  std::set<int> fixed;
  int count = 0;
  for (const Fixture& fixture : fixtures()) {
    if (fixture.sh_only && !interpreter_is_sh()) continue;
    SCOPED_TRACE(fixture.name);
    std::string folder = temp_path("fixture" + std::to_string(count++));
    std::string main = write_fixture(fixture, folder);
    std::string text;
    for (const auto& [name, bytes] : fixture.files) {
      if (name == main) text = bytes;
    }
    std::vector<Said> before = check(main);
    bool any = false;
    for (const Said& said : before) {
      if (!said.has_fix) continue;
      any = true;
      SCOPED_TRACE(said.message);
      EXPECT_TRUE(kTrapRows[said.trap].fixable) << kTrapRows[said.trap].id;
      std::vector<std::string> lines = lines_of(text);
      ASSERT_LE(said.line, static_cast<int64_t>(lines.size()));
      std::string& line = lines[said.line - 1];
      ASSERT_LE(static_cast<size_t>(said.column + said.length), line.size());
      line.replace(said.column, said.length, said.fix);
      FILE* file = fopen(main.c_str(), "wb");
      std::string mended = joined(lines);
      fwrite(mended.data(), 1, mended.size(), file);
      fclose(file);
      // A fix may mend more than its own warning (a header's name mended,
      // its calls find it), never less, and brings none.
      std::multiset<std::pair<int64_t, int>> left = places(before);
      left.erase(left.find({said.line, said.trap}));
      std::multiset<std::pair<int64_t, int>> after = places(check(main));
      EXPECT_TRUE(
          std::includes(left.begin(), left.end(), after.begin(), after.end()))
          << "after: " << mended;
      EXPECT_EQ(after.count({said.line, said.trap}), 0u) << mended;
      fixed.insert(said.trap);
    }
    EXPECT_TRUE(any) << "no fix offered";
    // The file as it was, for the next warning's fix.
    FILE* file = fopen(main.c_str(), "wb");
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
    ASSERT_EQ(chdir(start), 0);
  }
  // Every row that says it has a fix had it tried (those of sh only on sh,
  // cmd's quotes only where cmd runs the commands).
  for (int trap = 0; trap < kTrapCount; trap++) {
    if (!kTrapRows[trap].fixable) continue;
    if (trap == kCmdOuterQuotes && interpreter_is_sh()) continue;
    if (!interpreter_is_sh() &&
        (trap == kMakeDollar || trap == kBashOnly || trap == kBraceExpansion ||
         trap == kQuotedBackslashHash || trap == kHashInCmd)) {
      continue;
    }
    EXPECT_TRUE(fixed.count(trap)) << kTrapRows[trap].id << " never fixed";
  }
}

// An allow comment holds off the warnings it names: above a line for that
// line, before the first statement for the whole file; a name that is no
// trap's is a warning of its own.
TEST_F(CheckFixes, AllowCommentsHoldWarningsOff) {
  std::string path = write_temp_file(
      "allow.tovi",
      "# tovi-check: allow value-blanks\nA = x \ntask all\n"
      "    # tovi-check: allow shell-state\n    cmd cd a\n    cmd cd b\n"
      "    # tovi-check: allow nothing-such\n    cmd cd c\nB = y \n");
  std::vector<std::pair<int64_t, std::string>> said;
  for (const Said& s : check(path))
    said.push_back({s.line, kTrapRows[s.trap].id});
  std::vector<std::pair<int64_t, std::string>> expected = {
      {6, "shell-state"}, {7, "allow-unknown"}, {8, "shell-state"}};
  EXPECT_EQ(said, expected);
}

// Every id is written in the manual, where users look one up.
TEST(TrapTable, EveryIdIsInTheManual) {
  FILE* manual = fopen(TOVI_MANUAL, "rb");
  ASSERT_NE(manual, nullptr) << TOVI_MANUAL;
  std::string text;
  char buffer[4096];
  for (size_t got; (got = fread(buffer, 1, sizeof buffer, manual)) > 0;) {
    text.append(buffer, got);
  }
  fclose(manual);
  std::set<std::string> ids;
  for (const TrapRow& row : kTrapRows) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id << " twice";
    // roff writes a '-' as "\-".
    std::string written;
    for (const char* c = row.id; *c; c++) {
      written += *c == '-' ? std::string("\\-") : std::string(1, *c);
    }
    EXPECT_NE(text.find(".B " + written + "\n"), std::string::npos)
        << row.id << " is not in the manual";
    EXPECT_EQ(trap_by_id(row.id, strlen(row.id)), &row - kTrapRows);
  }
}

}  // namespace
