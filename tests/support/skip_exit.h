#pragma once

// ctest runs a network test binary as one test: a case skipped inside it
// must make the whole binary report skipped, or the run would count it as
// passed. 77 is the skip code its registration names.

#include <gtest/gtest.h>

#include <cstdio>

namespace testsupport {

constexpr int kSkipExitCode = 77;

// RUN_ALL_TESTS()'s result, turned into the skip code when nothing failed
// but some case did not run.
inline int ExitCodeWithSkips(int result) {
  if (result != 0) return result;
  const int skipped = testing::UnitTest::GetInstance()->skipped_test_count();
  if (skipped == 0) return 0;
  std::fprintf(stderr, "%d test%s skipped, so the binary reports skipped\n", skipped,
               skipped == 1 ? "" : "s");
  return kSkipExitCode;
}

}  // namespace testsupport
