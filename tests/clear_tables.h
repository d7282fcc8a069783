// clear_tables.h: puts the process-wide tables back as a fresh process has
// them, for programs that load and run many task files in one process (the
// unit tests and the fuzz target).
#pragma once

#include <cstring>

#include "check.h"
#include "loader.h"
#include "reader.h"
#include "report.h"
#include "runner.h"
#include "variables.h"

inline void clear_tables() {
  close_all_texts();
  set_text_source(nullptr);
  unload();
  end_check();
  set_listener(nullptr);
  set_failure_handler(nullptr);
  gLine = 0;
  gLinePath = nullptr;
  gRunFailed = false;
  clear_call_stack();
}
