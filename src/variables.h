// variables.h: the variable table of a load and $(NAME) expansion.
// Writes a Load's gGlobalVariables and gGlobalVarsCount; no other unit does.
#pragma once

#include <cstddef>

#include "load.h"

// The parts of a definition, NAME = VALUE, in its text: the name is the
// text before the first '=' without the whitespace around it, the value the
// text after it without the whitespace that starts it (its trailing
// whitespace belongs to it). A definition line of a task file and one
// given on the command line are read alike, by read_definition.
struct Definition {
  const char* name;
  size_t name_length;
  const char* value;
  size_t value_length;
};
enum DefinitionFault {
  kDefinitionRead,
  kEmptyName,     // nothing but whitespace before the '='
  kNameTooLong,   // more than VAR_NAME_SIZE - 1 characters
  kValueTooLong,  // more than VAR_VALUE_SIZE - 1 characters
};
// Reads the definition in text, whose first '=' is at equals, into
// *definition (pointers into text), and says what is wrong with it: the
// first fault in the order above.
DefinitionFault read_definition(const char* text, const char* equals,
                                Definition* definition);

// NAME = VALUE. Returns 0 for a line without '=', else defines the variable
// and cuts the line after the name. Errors end the run.
int parse_variable_definition(Load* load, char* line);

// A definition given as an argument, NAME=VALUE: read as a definition line
// is, but taken as it stands (no comment cut, no expansion); made before a
// file loads, it is the first definition of its name. Returns false,
// defining nothing, for an argument without '=' and for one that a line
// would fail on: an empty name, a name or value too long, or a full table.
bool define_argument(Load* load, const char* argument);

// The value of name's first definition, or nullptr.
const char* get_variable_value(const Load* load, const char* name);

// Empties the table.
void clear_variables(Load* load);

// Where the first "$(" of text is, or nullptr.
const char* find_reference(const char* text);

// Where a reference of an expanded text stood, [from, from_end) in the
// text before, and what it became, [to, to_end) after: a listener maps the
// columns of the expanded text back to the text as read. Offsets count
// from the start of the text.
struct ReferenceNote {
  int from, from_end, to, to_end;
};
// "$(x)" is the shortest reference a line can hold.
constexpr int MAX_REFERENCES = 1024 / 4;
struct ReferenceNotes {
  int count;
  ReferenceNote notes[MAX_REFERENCES];
};

// What the expansion of a text came to.
enum Expanded {
  kExpandedWell,
  kUnclosedReference,   // "missing closing ')' in variable"
  kUndefinedReference,  // "referenced an undefined variable"
  kExpandedTooLong,     // more than LINE_SIZE - 1 characters
};
// Expands every $(NAME) of text into out, which holds LINE_SIZE bytes, and
// says how it went: *length is the length of what out holds, or *failed_at
// where the reference that failed starts in text (or the text that did not
// fit). notes, when given, are filled. The run's own expansion and --check's
// view of a run share it.
struct Expansion {
  size_t length;
  const char* failed_at;
};
Expanded expand_text(const Load* load, const char* text, char* out,
                     Expansion* expansion, ReferenceNotes* notes);

// Replaces every $(NAME) in text, in place. The caller gives text room for
// LINE_SIZE bytes; a result longer than LINE_SIZE - 1 ends the run, and so
// does an undefined or unclosed reference.
void process_variable_substitution(Load* load, char* text);
// The same, noting where each reference stood (see ReferenceNote).
void expand_noting(Load* load, char* text, ReferenceNotes* notes);
