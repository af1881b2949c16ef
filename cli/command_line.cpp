#include "cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

struct CommandInfo {
  CliCommand command;
  const char* name;
};

constexpr CommandInfo kCommands[] = {
    {CliCommand::Search, "search"}, {CliCommand::Check, "check"},   {CliCommand::Import, "import"},
    {CliCommand::Update, "update"}, {CliCommand::Notify, "notify"},
};

// Options and the commands that take them; a value option consumes the next
// argument (or the text after '=').
enum class Option {
  Help,
  TimeScale,
  Debug,
  Format,
  NoSearch,
  Firmware,
  All,
  PasswordFile,
  Report,
  Kind,
  Config,
};

struct OptionInfo {
  Option option;
  const char* name;
  bool takesValue;
  // Commands that accept it; empty: every command.
  std::vector<CliCommand> commands;
};

const std::vector<OptionInfo>& Options() {
  static const std::vector<OptionInfo> options = {
      {Option::Help, "--help", false, {}},
      {Option::Help, "-h", false, {}},
      {Option::TimeScale, "--time-scale", true, {}},
      {Option::Debug, "--debug", false, {}},
      {Option::Format,
       "--format",
       true,
       {CliCommand::Search, CliCommand::Check, CliCommand::Import}},
      {Option::NoSearch,
       "--no-search",
       false,
       {CliCommand::Check, CliCommand::Import, CliCommand::Update}},
      {Option::Firmware, "--firmware", true, {CliCommand::Update}},
      {Option::All, "--all", false, {CliCommand::Update}},
      {Option::PasswordFile, "--password-file", true, {CliCommand::Update}},
      {Option::Report, "--report", true, {CliCommand::Update}},
      {Option::Kind, "--kind", true, {CliCommand::Notify}},
      {Option::Config, "--config", true, {CliCommand::Notify}},
  };
  return options;
}

const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& info : Options()) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

bool Accepts(const OptionInfo& info, CliCommand command) {
  if (info.commands.empty()) return true;
  for (CliCommand accepted : info.commands) {
    if (accepted == command) return true;
  }
  return false;
}

bool ParseTimeScale(const std::string& text, double& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  double value = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(value) || value <= 0.0) return false;
  out = value;
  return true;
}

bool ParseKind(const std::string& text, int& out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::atoi(text.c_str());
  return true;
}

bool ApplyOption(const OptionInfo& info, const std::string& value, CommandLine& out,
                 std::string& error) {
  switch (info.option) {
    case Option::Help:
      out.help = true;
      return true;
    case Option::TimeScale:
      if (ParseTimeScale(value, out.timeScale)) return true;
      error = "--time-scale needs a positive number, not '" + value + "'";
      return false;
    case Option::Debug:
      out.debug = true;
      return true;
    case Option::Format:
      if (value == "table") {
        out.format = OutputFormat::Table;
      } else if (value == "json") {
        out.format = OutputFormat::Json;
      } else if (value == "csv") {
        out.format = OutputFormat::Csv;
      } else {
        error = "--format must be table, json or csv, not '" + value + "'";
        return false;
      }
      return true;
    case Option::NoSearch:
      out.noSearch = true;
      return true;
    case Option::Firmware:
      out.firmware = value;
      return true;
    case Option::All:
      out.all = true;
      return true;
    case Option::PasswordFile:
      out.passwordFile = value;
      return true;
    case Option::Report:
      out.reportPath = value;
      return true;
    case Option::Kind:
      if (ParseKind(value, out.kind)) return true;
      error = "--kind needs a number from 0 to 8, not '" + value + "'";
      return false;
    case Option::Config:
      out.configPath = value;
      return true;
  }
  return false;
}

// What the operands and options of a command must add up to.
bool CheckComplete(CommandLine& out, std::string& error) {
  const size_t operands = out.operands.size();
  switch (out.command) {
    case CliCommand::None:
      error = "no command given (try 'qmt --help')";
      return false;
    case CliCommand::Search:
      if (operands == 0) return true;
      error = "search takes no operands, got '" + out.operands[0] + "'";
      return false;
    case CliCommand::Check:
      if (operands > 0) return true;
      error = "check needs at least one ADDRESS";
      return false;
    case CliCommand::Import:
      if (operands == 1) return true;
      error = operands == 0 ? "import needs a FILE" : "import takes one FILE";
      return false;
    case CliCommand::Update:
      if (out.firmware.empty()) {
        error = "update needs --firmware PATH";
        return false;
      }
      if (out.all && operands > 0) {
        error = "update takes --all or addresses, not both";
        return false;
      }
      if (!out.all && operands == 0) {
        error = "update needs --all or at least one ADDRESS";
        return false;
      }
      if (out.all && out.noSearch) {
        error = "update --all needs the search; --no-search takes addresses";
        return false;
      }
      return true;
    case CliCommand::Notify:
      if (operands > 0) {
        error = "notify takes no operands, got '" + out.operands[0] + "'";
        return false;
      }
      if (out.kind < 0) {
        error = "notify needs --kind N";
        return false;
      }
      if (out.kind > 8) {
        error = "--kind needs a number from 0 to 8, not '" + std::to_string(out.kind) + "'";
        return false;
      }
      return true;
  }
  return false;
}

}  // namespace

const char* CommandName(CliCommand command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return info.name;
  }
  return "qmt";
}

bool ParseCommandLine(int argc, const char* const argv[], CommandLine& out, std::string& error) {
  out = CommandLine{};
  bool optionsEnded = false;
  bool helpWord = false;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-') {
      std::string name = argument;
      std::string value;
      size_t equals = argument.find('=');
      bool inlineValue = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
      if (inlineValue) {
        name = argument.substr(0, equals);
        value = argument.substr(equals + 1);
      }
      const OptionInfo* info = FindOption(name);
      if (info == nullptr) {
        error = "unknown option '" + name + "'";
        return false;
      }
      if (!Accepts(*info, out.command)) {
        error = std::string(CommandName(out.command)) + " does not take " + name;
        return false;
      }
      if (info->takesValue && !inlineValue) {
        if (i + 1 >= argc) {
          error = name + " needs a value";
          return false;
        }
        value = argv[++i];
      } else if (!info->takesValue && inlineValue) {
        error = name + " takes no value";
        return false;
      }
      if (!ApplyOption(*info, value, out, error)) return false;
      continue;
    }
    if (out.command == CliCommand::None) {
      if (argument == "help" && !helpWord) {
        helpWord = true;
        out.help = true;
        continue;
      }
      for (const CommandInfo& command : kCommands) {
        if (argument == command.name) out.command = command.command;
      }
      if (out.command == CliCommand::None) {
        error = "unknown command '" + argument + "'";
        return false;
      }
      continue;
    }
    out.operands.push_back(argument);
  }
  if (out.help) return true;
  return CheckComplete(out, error);
}

std::string HelpText(CliCommand command) {
  switch (command) {
    case CliCommand::None:
      return "usage: qmt COMMAND [OPTIONS]\n"
             "\n"
             "Finds, adds and updates QUINTOR gateways from the command line.\n"
             "\n"
             "commands:\n"
             "  search   search every local network and list the devices\n"
             "  check    check addresses as the manual add does\n"
             "  import   import the addresses of a text file\n"
             "  update   update the firmware of devices\n"
             "  notify   send one notification e-mail\n"
             "\n"
             "--debug before or after the command copies the engine's debug lines to\n"
             "standard error.\n"
             "\n"
             "'qmt COMMAND --help' describes a command. Exit status: 0 done, 1 a\n"
             "device failed or was refused, 2 usage error or refused firmware file,\n"
             "130 stopped by Ctrl-C.\n";
    case CliCommand::Search:
      return "usage: qmt search [--format table|json|csv]\n"
             "\n"
             "Searches every Ethernet and wireless network of this computer for 3 s and\n"
             "lists the devices in local subnets, in ascending order of serial number,\n"
             "with the columns of the device table and whether each can be updated.\n"
             "Exit status 1 when no device was found.\n";
    case CliCommand::Check:
      return "usage: qmt check [--format table|json|csv] [--no-search] ADDRESS...\n"
             "\n"
             "Checks each address as the manual add does: asks the device for its state\n"
             "and prints the device's row, or why it cannot be added. A search runs\n"
             "first (devices it lists are already in the list); --no-search skips it.\n"
             "Exit status 1 when any address was refused.\n";
    case CliCommand::Import:
      return "usage: qmt import [--format table|json|csv] [--no-search] FILE\n"
             "\n"
             "Imports a text file of IPv4 addresses, one per line, with the rules and\n"
             "counts of the import, prints the summary and the imported devices. A\n"
             "search runs first; --no-search skips it. Exit status 1 when any address\n"
             "was not imported, 130 when stopped by Ctrl-C (nothing is imported).\n";
    case CliCommand::Update:
      return "usage: qmt update --firmware PATH (--all | [--no-search] ADDRESS...)\n"
             "                  [--password-file FILE] [--report FILE.json]\n"
             "\n"
             "Updates the firmware of every supported device found (--all) or of the\n"
             "given addresses (a search first; addresses it does not find are checked\n"
             "and added as the manual add does; --no-search checks them all without\n"
             "the search). The update password is asked on the terminal, or read from\n"
             "the first line of FILE ('-': standard input). Shows every step per device\n"
             "on standard error and the summary on standard output; --report writes\n"
             "one JSON record per device. Ctrl-C stops the campaign as \"Stop Update\" does.\n"
             "Exit status: 0 every selected device finished, 1 any failed, was\n"
             "improper or refused, 2 usage error, refused firmware file or wrong\n"
             "password, 130 stopped by Ctrl-C.\n";
    case CliCommand::Notify:
      return "usage: qmt notify --kind N [--config FILE]\n"
             "\n"
             "Sends one notification e-mail of kind N (0 to 8) with the e-mail settings\n"
             "of FILE (default: the settings file). Exit status 1 when it was not sent.\n";
  }
  return std::string();
}
