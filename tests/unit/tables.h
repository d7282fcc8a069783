// tables.h: what the unit tests share: clearing the tables between tests
// and writing task files.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "../clear_tables.h"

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
