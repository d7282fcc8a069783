/*
 * Checks how definitions are read, stored, looked up and expanded, against the one load that
 * test_load() returns. Text gets into the table by two routes: define() expands a line and then
 * parses it, while define_argument() stores its text unexpanded. Lookups and expand() then show
 * what the table holds. Because define() expands first, references in a value are resolved against
 * the entries already there, so the order of definitions within a test matters.
 */
#include "variables.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tables.h"
#include "text.h"

namespace {

// The load outlives each test, so entries left behind would add to the next test's count and, as
// the first definition wins, hide its values. Clearing afterwards as well keeps them from tests
// outside this fixture that use the same load.
class Variables : public testing::Test {
 protected:
  void SetUp() override { clear_tables(); }
  void TearDown() override { clear_tables(); }

  // As the loader does: expand the line, then define.
  void define(const char* line) {
    // Expansion rewrites the buffer in place and can make the text longer, so it gets a whole
    // LINE_SIZE array rather than one cut to the length of the input.
    char buffer[LINE_SIZE];
    snprintf(buffer, sizeof buffer, "%s", line);
    process_variable_substitution(&test_load(), buffer);
    // A failed ASSERT returns from this helper only: the failure is recorded, but the calling test
    // runs on.
    ASSERT_EQ(parse_variable_definition(&test_load(), buffer), 1);
  }

  std::string expand(const std::string& text) {
    char buffer[LINE_SIZE];
    snprintf(buffer, sizeof buffer, "%s", text.c_str());
    process_variable_substitution(&test_load(), buffer);
    return buffer;
  }
};

TEST_F(Variables, DefinitionSplitsAtFirstEqualsAndTrimsTheName) {
  const struct {
    // cut_line is what parsing leaves in the caller's buffer. The line is ended right after the
    // name, so "  A  =  1  " becomes "  A", with its leading blanks still in place.
    const char *line, *name, *value, *cut_line;
  } kCases[] = {
      {"A=1", "A", "1", "A"},
      {"  A  =  1  ", "A", "1  ", "  A"},  // the value keeps trailing blanks
      {"my name = x=y=z", "my name", "x=y=z", "my name"},
      {"E =", "E", "", "E"},
      {"E = \t ", "E", "", "E"},
      {"print a=b", "print a", "b", "print a"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    // The fixture clears once per test, not per row; without this the count of 1 and the look at
    // entry 0 would hold for the first row only.
    clear_tables();
    std::string buffer = c.line;
    ASSERT_EQ(parse_variable_definition(&test_load(), &buffer[0]), 1);
    ASSERT_EQ(test_load().gGlobalVarsCount, 1);
    EXPECT_STREQ(test_load().gGlobalVariables[0].name, c.name);
    EXPECT_STREQ(test_load().gGlobalVariables[0].value, c.value);
    EXPECT_STREQ(buffer.c_str(), c.cut_line);
  }
}

// A definition line and a definition on the command line are read by the
// same code: the parts it finds, and what is wrong, by the first fault.
TEST_F(Variables, ReadDefinitionFindsThePartsAndTheFirstFault) {
  // The size constants count the terminating null, so the longest text that fits is one character
  // shorter. Rows that add one more character land just past the limit.
  const std::string name127(VAR_NAME_SIZE - 1, 'n');
  const std::string value255(VAR_VALUE_SIZE - 1, 'v');
  const struct {
    std::string text, name, value;
    // Faults rank in order: an empty name comes before a value that is too long, and so does a
    // name that is too long. The parts are filled in for faulty rows too, at their full length.
    DefinitionFault fault;
  } kCases[] = {
      {"A=1", "A", "1", kDefinitionRead},
      {" \t A b \v= \f x=y  ", "A b", "x=y  ", kDefinitionRead},
      {"A=", "A", "", kDefinitionRead},
      {"A=\r\n", "A", "", kDefinitionRead},  // all whitespace: empty
      {name127 + "=" + value255, name127, value255, kDefinitionRead},
      {"=1", "", "1", kEmptyName},
      {" \t =1", "", "1", kEmptyName},
      {"  " + name127 + "n  = x", name127 + "n", "x", kNameTooLong},
      {"A = " + value255 + "v", "A", value255 + "v", kValueTooLong},
      {name127 + "n=" + value255 + "v", name127 + "n", value255 + "v",
       kNameTooLong},
      {" = " + value255 + "v", "", value255 + "v", kEmptyName},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    Definition definition;
    const char* text = c.text.c_str();
    EXPECT_EQ(read_definition(text, strchr(text, '='), &definition), c.fault);
    // Each part is a start and a length, so the string is built from both and does not count on a
    // null after the part.
    EXPECT_EQ(std::string(definition.name, definition.name_length), c.name);
    EXPECT_EQ(std::string(definition.value, definition.value_length), c.value);
  }
}

// A definition given as an argument goes in as it stands: no comment cut,
// no expansion; it takes an entry, and a bad one defines nothing.
TEST_F(Variables, ArgumentDefinesAsALineWouldButTakesTheTextAsItStands) {
  std::string argument = " CC = clang # not a comment ";
  ASSERT_TRUE(define_argument(&test_load(), argument.c_str()));
  EXPECT_EQ(argument, " CC = clang # not a comment ");  // left as it was
  ASSERT_TRUE(define_argument(&test_load(), "R=$(UNDEFINED)"));
  // CC is already defined, so this line takes a third entry without changing what a lookup
  // returns. Three is then the count that the refused arguments below must leave alone.
  define("CC = gcc");
  EXPECT_STREQ(get_variable_value(&test_load(), "CC"),
               "clang # not a comment ");
  EXPECT_STREQ(get_variable_value(&test_load(), "R"), "$(UNDEFINED)");
  EXPECT_EQ(test_load().gGlobalVarsCount, 3);

  const std::string too_long_name(VAR_NAME_SIZE, 'n');
  const std::string too_long_value(VAR_VALUE_SIZE, 'v');
  for (const std::string& bad :
       {std::string("=x"), std::string(" \t= x"), too_long_name + "=x",
        "X=" + too_long_value, std::string("no equals")}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(define_argument(&test_load(), bad.c_str()));
    EXPECT_EQ(test_load().gGlobalVarsCount, 3);
  }
}

TEST_F(Variables, ArgumentIsRefusedWhenTheTableIsFull) {
  // Stops one entry short of full, so the next two calls fall on either side of the limit: the
  // first takes the last entry, the second is refused and leaves the count as it was.
  for (int i = 0; i < MAX_VARIABLES - 1; i++) {
    ASSERT_TRUE(define_argument(&test_load(),
                                ("V" + std::to_string(i) + "=x").c_str()));
  }
  EXPECT_TRUE(define_argument(&test_load(), "LAST=200th"));
  EXPECT_FALSE(define_argument(&test_load(), "MORE=201st"));
  EXPECT_EQ(test_load().gGlobalVarsCount, MAX_VARIABLES);
  EXPECT_STREQ(get_variable_value(&test_load(), "LAST"), "200th");
  EXPECT_EQ(get_variable_value(&test_load(), "MORE"), nullptr);
}

TEST_F(Variables, LineWithoutEqualsIsLeftAlone) {
  std::string buffer = "print hello";
  EXPECT_EQ(parse_variable_definition(&test_load(), &buffer[0]), 0);
  // Comparing the std::string itself covers its full length, so a null written anywhere inside it
  // would show.
  EXPECT_EQ(buffer, "print hello");
  EXPECT_EQ(test_load().gGlobalVarsCount, 0);
}

TEST_F(Variables, FirstDefinitionWinsButEveryOneTakesAnEntry) {
  define("A = first");
  define("A = second");
  EXPECT_EQ(test_load().gGlobalVarsCount, 2);
  EXPECT_STREQ(get_variable_value(&test_load(), "A"), "first");
  EXPECT_EQ(get_variable_value(&test_load(), "a"), nullptr);
  EXPECT_EQ(get_variable_value(&test_load(), ""), nullptr);
}

// A full table, many names defined twice: every lookup still finds its
// name's first definition, and a cleared table finds nothing it held.
TEST_F(Variables, FullTableFindsEveryFirstDefinition) {
  for (int i = 0; i < MAX_VARIABLES; i++) {
    // Entries 150 to 199 reuse name0, name3 and so on up to name147, which leaves 150 distinct
    // names and no name150. The value carries i, so a wrong pick shows: name3 is v3 at first and
    // v151 later.
    int n = i < 150 ? i : (i - 150) * 3;  // the last 50 define names again
    define(("name" + std::to_string(n) + " = v" + std::to_string(i)).c_str());
  }
  for (int n = 0; n < 150; n++) {
    SCOPED_TRACE(n);
    const char* value =
        get_variable_value(&test_load(), ("name" + std::to_string(n)).c_str());
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value, "v" + std::to_string(n));
  }
  for (const char* missing : {"name150", "name1 ", "Name1", "name", ""}) {
    EXPECT_EQ(get_variable_value(&test_load(), missing), nullptr) << missing;
  }
  clear_tables();
  EXPECT_EQ(get_variable_value(&test_load(), "name0"), nullptr);
  // Using the table again after a clear must not bring old entries back: name7 gives the new
  // value, not v7, and name0 stays missing.
  define("name7 = again");
  EXPECT_STREQ(get_variable_value(&test_load(), "name7"), "again");
  EXPECT_EQ(get_variable_value(&test_load(), "name0"), nullptr);
}

TEST_F(Variables, LongestNameAndValueFit) {
  std::string name(VAR_NAME_SIZE - 1, 'n');
  std::string value(VAR_VALUE_SIZE - 1, 'v');
  define((name + "=" + value).c_str());
  EXPECT_EQ(get_variable_value(&test_load(), name.c_str()), value);
  EXPECT_EQ(expand("$(" + name + ")"), value);
}

TEST_F(Variables, ExpansionIsOneLeftToRightPass) {
  define("A = 1");
  // A $ with no parenthesis after it is plain text, so D holds the character itself. That lets
  // "$(D)(A)" produce something that looks like a reference without being one in the input.
  define("D = $");
  define("R = $(A)");  // a value holding a reference is expanded when defined
  define("P = ($(A))");
  define("T = x ");
  const struct {
    const char *text, *expanded;
  } kCases[] = {
      {"no references", "no references"},
      {"$(A)$(A)", "11"},
      {"[$(T)]", "[x ]"},
      {"$$(A)", "$1"},
      {"cost: 5$ $", "cost: 5$ $"},
      {"$(D)(A)", "$(A)"},  // an inserted value is not scanned again
      {"$(R)", "1"},
      {"$(P)", "(1)"},
      {"a#b $(A)", "a#b 1"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(expand(c.text), c.expanded);
  }
}

TEST_F(Variables, ExpansionFillsAWholeLine) {
  std::string value(250, 'v');
  define(("V = " + value).c_str());
  // Four values of 250 make 1000 characters and the 23 x's bring the result to 1023, which with
  // its null fills 1024 bytes. The input is only 39 characters, so it is the growth that is
  // tested.
  std::string text = "$(V)$(V)$(V)$(V)" + std::string(1023 - 1000, 'x');
  EXPECT_EQ(expand(text), value + value + value + value + std::string(23, 'x'));
}

}  // namespace
