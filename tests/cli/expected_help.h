#pragma once

// The help texts qmt must print, as written in tests/cli/help/<name>.txt:
// the one place to update when a help text changes on purpose.

#include <fstream>
#include <sstream>
#include <string>

namespace clitest {

// name: "qmt" for the overview, else the command's name. Empty when the
// file is missing, which no help text equals.
inline std::string ExpectedHelp(const std::string& name) {
  std::ifstream file(std::string(QMT_CLI_HELP_DIR) + "/" + name + ".txt", std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace clitest
