#pragma once

// The test name of a row of a parameterised table: the row's name.

#include <gtest/gtest.h>

#include <string>

namespace clitest {

template <typename Case>
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return std::string(info.param.name);
}

}  // namespace clitest
