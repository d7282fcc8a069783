// clear_tables.h: puts the process-wide tables back as a fresh process has
// them, for programs that load and run many task files in one process (the
// unit tests and the fuzz target).
#pragma once

#include <cstring>

#include "loader.h"
#include "reader.h"
#include "report.h"
#include "runner.h"
#include "variables.h"

inline void clear_tables() {
  release_task_lines();
  close_all_texts();
  for (Task& task : gTasks) {
    memset(task.name, 0, sizeof task.name);
    task.line_count = 0;
    task.first_line = 0;
  }
  gTasksCount = 0;
  gCurrentTask = nullptr;
  gInsideTask = 0;
  gLine = 0;
  gRunFailed = false;
  gChecking = false;
  gCheckedPath = nullptr;
  clear_variables();
  clear_call_stack();
}
