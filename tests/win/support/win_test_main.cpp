// Entry of every Windows test program. Wine keeps only the low 8 bits of an exit code, so the
// real result is also printed on a line of its own for scripts/wine-tests.sh to read.
#include <gtest/gtest.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::printf("vimo-win-test-result: %d\n", result);
  std::fflush(stdout);
  return result;
}
