// check.h: tovi --check, a listener of the loader that names the lines that
// load but do not do what they look like: it says what tovi will do with
// each and how to write what was probably meant. It keeps its own state and
// its warnings, and changes nothing of the load.
#pragma once

#include <cstdint>

#include "loader.h"
#include "report.h"

// Forgets any check before, and returns the listener to hand the loader.
Listener* start_check();
// Once the file has loaded in full: judges what only the whole load tells
// (calls of tasks defined further down, commands expanded again as they
// run).
void finish_check();
// Once the load has failed: leaves out what only a whole load could tell.
void abandon_check();
// Frees everything the check holds.
void end_check();

// A warning, in the order of the lines it is about.
struct CheckWarning {
  const char* path;  // as the file's path was given
  int64_t line;
  const char* message;
};
int check_warning_count();
CheckWarning check_warning(int index);

// Prints each warning as "PATH:LINE: warning: MESSAGE" and returns how
// many there were.
int print_check_report();
// What tovi --check says of a failure, without its place (and without a
// final "\n"): the message, naming an undefined variable, or "Couldn't open
// PATH: REASON". From malloc, nullptr when none was had.
char* check_failure_message(const Failure& failure);
// The failure handler of tovi --check: prints the warnings made so far and
// then the failure as "PATH:LINE: error: MESSAGE" ("PATH: error: MESSAGE"
// when it is no line's), and ends the run with -1.
void say_check_failure(const Failure& failure);
