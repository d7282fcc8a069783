// variables.h: the variable table and $(NAME) expansion.
// Owns gGlobalVariables and gGlobalVarsCount; no other unit writes them.
#pragma once

constexpr int MAX_VARIABLES = 200;
constexpr int VAR_NAME_SIZE = 128;   // 127 characters and the terminator
constexpr int VAR_VALUE_SIZE = 256;  // 255 characters and the terminator

struct Variable {
  char name[VAR_NAME_SIZE];
  char value[VAR_VALUE_SIZE];
};

extern Variable gGlobalVariables[MAX_VARIABLES];
extern int gGlobalVarsCount;

// NAME = VALUE. Returns 0 for a line without '=', else defines the variable
// and cuts the line after the name. Errors end the run.
int parse_variable_definition(char* line);

// The value of name's first definition, or nullptr.
const char* get_variable_value(const char* name);

// Empties the table, as at the start of a process. Only a program that
// loads several files in one process needs it (the tests, the fuzz target).
void clear_variables();

// Where the first "$(" of text is, or nullptr.
const char* find_reference(const char* text);

// Replaces every $(NAME) in text, in place. The caller gives text room for
// LINE_SIZE bytes; a result longer than LINE_SIZE - 1 ends the run, and so
// does an undefined or unclosed reference.
void process_variable_substitution(char* text);
