// check.h: tovi --check, a listener of the loader that names the lines that
// load but do not do what they look like: it says what tovi will do with
// each and how to write what was probably meant. It keeps its own state and
// its warnings, and changes nothing of the load.
#pragma once

#include <cstdint>

#include "loader.h"
#include "report.h"
#include "traps.h"

// One check of one load: made for the load it listens to (nullptr when no
// memory was had for it), and freed by end_check.
struct Check;
Check* start_check(Load* load);
// The listener to hand the loader (the load's listener field).
Listener* check_listener(Check* check);
// Once the file has loaded in full: judges what only the whole load tells
// (calls of tasks defined further down, commands expanded again as they
// run).
void finish_check(Check* check);
// Once the load has failed: leaves out what only a whole load could tell.
void abandon_check(Check* check);
// Frees everything the check holds, and the check. nullptr is none.
void end_check(Check* check);

// A warning, or a line error that the load went past, in the order of the
// lines they are about. Once the check is finished or abandoned, each is
// had by its index at once.
struct CheckWarning {
  const char* path;  // as the file's path was given
  int64_t line;
  const char* message;
  bool error;
  Trap trap;  // its row in the table of traps; kTrapCount for an error
  // The edit that mends it, when it is mechanical: the bytes [fix_column,
  // fix_column + fix_length) of its line, as read, become fix_text.
  bool has_fix;
  int fix_column, fix_length;
  const char* fix_text;
};
int check_warning_count(const Check* check);
CheckWarning check_warning(const Check* check, int index);

// The folder relative include paths are read from, as messages name it
// (a load with a resolver has its own); nullptr, the default: the working
// folder. The text is the caller's, and must outlast the check.
void set_check_folder(Check* check, const char* folder);

// Prints each warning as "PATH:LINE: warning: MESSAGE [ID]" and each error
// gone past as "PATH:LINE: error: MESSAGE", and returns how many there were.
int print_check_report(const Check* check);
// What tovi --check says of a failure, without its place (and without a
// final "\n"): the message, naming an undefined variable or the include
// that could not be opened and why, or "Couldn't open PATH: REASON". From
// malloc, nullptr when none was had.
char* check_failure_message(const Failure& failure);
// The same, as the check of a load says it: an include that could not be
// opened with the folder it was tried from, and the path that reads it from
// the including file's folder when it is there. check may be nullptr.
char* check_failure_message(const Check* check, const Failure& failure);
// The failure handler of tovi --check, for what ends the load (the file
// cannot be opened or read, no memory): prints what the check found so far
// (the load's listener is the check's) and then the failure as
// "PATH:LINE: error: MESSAGE" ("PATH: error: MESSAGE" when it is no
// line's), and ends the run with -1.
void say_check_failure(Load* load, const Failure& failure);
