#include "report.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// A file can hold more than 2^31 lines; a line error shows the number in
// full, not wrapped into 32 bits.
TEST(Report, LineErrorShowsALineNumberBeyond32Bits) {
  std::string out =
      testing::TempDir() + std::to_string(getpid()) + ".report_test.line.out";
  EXPECT_EXIT(
      {
        if (!freopen(out.c_str(), "w", stdout)) abort();
        static Load load;
        load.gLine = 5000000000;  // past 2^32: no 32-bit view of it is right
        perr(&load, "bad line\n");
      },
      testing::ExitedWithCode(255), "");
  FILE* file = fopen(out.c_str(), "r");
  ASSERT_NE(file, nullptr);
  char printed[128] = {};
  fread(printed, 1, sizeof printed - 1, file);
  fclose(file);
  remove(out.c_str());
  EXPECT_STREQ(printed, "error: line 5000000000: bad line\n");
}

}  // namespace
