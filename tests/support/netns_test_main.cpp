// The main of the binaries that run inside the test network.
#include <gtest/gtest.h>

#include "tests/support/skip_exit.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  return testsupport::ExitCodeWithSkips(RUN_ALL_TESTS());
}
