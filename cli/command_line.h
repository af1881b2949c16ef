#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class CliCommand { None, Search, Check, Import, Update, Notify, Keys, History };
enum class OutputFormat { Table, Json, Csv };

// What one run of qmt was asked to do.
struct CommandLine {
  CliCommand command = CliCommand::None;
  bool help = false;     // --help, -h or "help [COMMAND]"
  bool version = false;  // --version, -V
  bool debug = false;    // --debug: the engine's debug lines on standard error
  OutputFormat format = OutputFormat::Table;
  bool noSearch = false;  // check, import, update: skip the search that comes first
  bool all = false;       // update --all
  bool dryRun = false;    // update --dry-run: what the campaign would do, no login
  bool formatGiven = false;
  std::string firmware;
  std::string passwordFile;  // "-": standard input
  std::string reportPath;
  std::string configPath;
  int kind = -1;  // notify --kind
  // update --parallel, --canary, --max-failures; 0: not given (the setting
  // DevicesAtOnce, no canary, no failure limit).
  int parallel = 0;
  int canary = 0;
  int maxFailures = 0;
  // update --retry ID: the devices of that campaign that did not end
  // finished; --other-firmware allows a file other than that campaign's.
  long long retry = 0;
  bool otherFirmware = false;
  // history --since/--until: ISO 8601 UTC bounds of the start time, since
  // inclusive, until exclusive (a date alone means the whole day).
  std::string since;
  std::string until;
  // update --max-rate in bytes per second (0: no cap) and --start-interval
  // in ms; -1: not given (the settings MaxRate and StartIntervalMs).
  int64_t maxRate = -1;
  int startIntervalMs = -1;
  std::string sha256;             // update --sha256: the sum the file must have
  bool requireSignature = false;  // update --require-signature
  std::vector<std::string> operands;
};

// Options may stand before or after the command. False for a usage error,
// with its cause in one line in error; out.command is then the command named
// on the line, when one is, so the error can point to its help.
bool ParseCommandLine(int argc, const char* const argv[], CommandLine& out, std::string& error);

// The line a usage error gets on standard error: "qmt COMMAND: cause; see
// 'qmt COMMAND --help'" ('qmt --help' without a command).
std::string UsageErrorText(CliCommand command, const std::string& cause);

const char* CommandName(CliCommand command);
// A campaign number: decimal, above 0.
bool ParseCampaignIdText(const std::string& text, long long& out);
// A UTC date or time as the history's start times are written; a date as
// the until bound becomes the start of the next day.
bool ParseTimeBoundText(const std::string& text, bool until, std::string& out);
// The --help text of a command, or of qmt itself for CliCommand::None.
std::string HelpText(CliCommand command);
