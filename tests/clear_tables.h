// clear_tables.h: puts a load back as a fresh process has it, and the run's
// own state, for programs that load and run many task files in one process
// (the unit tests and the fuzz target).
#pragma once

#include "check.h"
#include "loader.h"
#include "reader.h"
#include "report.h"
#include "runner.h"
#include "variables.h"

inline void clear_load(Load* load) {
  release_task_lines(load);
  start_load(load);
  gRunFailed = false;
  clear_call_stack();
}
