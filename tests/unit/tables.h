// tables.h: what the unit tests share: clearing the tables between tests,
// writing task files, and making the C library's reads and allocations
// fail (the unit tests link with -Wl,--wrap=read,--wrap=malloc).
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "../clear_tables.h"

// The load the tests load into, one for the whole test program, as a run
// has one.
inline Load& test_load() {
  static Load load;
  return load;
}

inline void clear_tables() { clear_load(&test_load()); }

// The files the running test wrote, removed by remove_temp_files: the
// temporary directory is shared, and a test leaves nothing in it.
inline std::vector<std::string>& temp_files() {
  static std::vector<std::string> files;
  return files;
}

inline void remove_temp_files() {
  for (const auto& path : temp_files()) std::remove(path.c_str());
  temp_files().clear();
}

// A path under the temporary directory named after the process and the
// running test, removed by remove_temp_files: CTest runs the tests in
// parallel processes, and another build's suite may run the same test at
// the same time.
inline std::string temp_path(const std::string& name) {
  const testing::TestInfo* test =
      testing::UnitTest::GetInstance()->current_test_info();
  std::string path = testing::TempDir() + std::to_string(getpid()) + "." +
                     test->test_suite_name() + "." + test->name() + "." + name;
  temp_files().push_back(path);
  return path;
}

// Writes bytes to a fresh file at temp_path(name).
inline std::string write_temp_file(const std::string& name,
                                   const std::string& bytes) {
  std::string path = temp_path(name);
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return path;
}

// The count of reads, and of mallocs, to let through before one fails (EIO
// for a read); -1: none fails. Only the program's own objects and the tests
// call the wrapped functions: the C library's calls inside itself pass them
// by.
extern int gReadsBeforeFailure;
extern int gMallocsBeforeFailure;
