// runner.h: running a task's body lines and starting commands.
// Owns the call stack of running tasks and the way commands are run.
#pragma once

#include "load.h"

constexpr int MAX_CALL_DEPTH = 10000;

enum RunMode {
  kRunCommands,
  // Everything as in a run, each command echoed and expanded as there, but
  // none started: each counts as ended at once with status 0.
  kDryRun,
};

// Runs the named task to the end of its body. Returns -1 (after saying so)
// when no task bears the name, else 0. An exit line, a failing command or a
// signal that ends the run ends the process instead of returning.
int run_task(Load* load, const char* name, RunMode mode);

// Forgets the tasks being run, as at the start of a process. Only a program
// that starts several runs in one process needs it (the fuzz target).
void clear_call_stack();
