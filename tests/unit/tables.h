// tables.h: puts the process-wide tables back to their start state between
// unit tests.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "loader.h"
#include "variables.h"

inline void clear_tables() {
  release_task_lines();
  release_file_texts();
  for (Task& task : gTasks) {
    memset(task.name, 0, sizeof task.name);
    task.line_count = 0;
    task.first_line = 0;
  }
  gTasksCount = 0;
  gCurrentTask = nullptr;
  gInsideTask = 0;
  gLine = 0;
  gLineStackIndex = 0;
  gGlobalVarsCount = 0;
}

// Writes bytes to a fresh file under the temporary directory, named after
// the running test: CTest runs the tests in parallel processes.
inline std::string write_temp_file(const std::string& name,
                                   const std::string& bytes) {
  const testing::TestInfo* test =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string path = testing::TempDir() + test->test_suite_name() + "." +
                     test->name() + "." + name;
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}
