/*
 * Turns the argument vector into a CommandLine, or into one error text that names the cause, and
 * holds the help texts. Parsing takes two passes: the first only finds the command word and a
 * leading "help", the second reads the options against that command and collects the other words
 * as operands. Then options and operands are checked together, unless help or the version was
 * asked for. A table of commands and a table of options serve both passes. Nothing is printed
 * here, and UsageErrorText adds the command's name and a hint to an error.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/token_bucket.h"

namespace {

struct CommandInfo {
  CliCommand command;
  const char* name;
};

// None has no row: CommandNamed returns it for a word that matches nothing, and CommandName
// answers it with the program's name. A new command needs a row here to be recognised, besides its
// cases in CheckComplete and HelpText.
constexpr CommandInfo kCommands[] = {
    {CliCommand::Search, "search"},   {CliCommand::Check, "check"},
    {CliCommand::Import, "import"},   {CliCommand::Update, "update"},
    {CliCommand::Notify, "notify"},   {CliCommand::Keys, "keys"},
    {CliCommand::History, "history"},
};

}  // namespace

// Takes digits only, so a sign, a space or a trailing letter is refused before atoll could skip it
// or stop there. "0012" reads as 12; "0" passes the digit test and fails the last one, with 0
// already written to out.
bool ParseCampaignIdText(const std::string& text, long long& out) {
  // The largest long long has 19 digits, so any 18 digits fit and atoll cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::atoll(text.c_str());
  return out > 0;
}

// Brings both accepted forms to one kind of UTC stamp. The length picks the form: 10 characters
// are a date, 20 with a final Z are a date and time. out is written only on success.
bool ParseTimeBoundText(const std::string& text, bool until, std::string& out) {
  // Zeroed, so a date without a time means midnight at the start of that day.
  tm parts{};
  const char* end = nullptr;
  const bool dateOnly = text.size() == 10;
  if (dateOnly) {
    end = strptime(text.c_str(), "%Y-%m-%d", &parts);
  } else if (text.size() == 20 && text.back() == 'Z') {
    end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &parts);
  }
  // end is still null when neither length fitted, and null again when strptime refused the text,
  // so one test covers both. Text left over after the last field is refused too.
  if (end == nullptr || *end != '\0') return false;
  // timegm reads the fields as UTC; mktime would shift the bound by this computer's time zone.
  time_t when = timegm(&parts);
  // A date given as until means up to the end of that day.
  if (dateOnly && until) when += 24 * 60 * 60;
  // The extra day of an until date was added in seconds, so converting back rolls over months and
  // years: the last day of December becomes midnight of the first of January.
  tm back{};
  gmtime_r(&when, &back);
  char stamp[32];
  // The input has whole seconds only, so the milliseconds are a fixed .000. With a four-digit year
  // the stamp is 24 characters, which fits the buffer with its end.
  strftime(stamp, sizeof(stamp), "%Y-%m-%dT%H:%M:%S.000Z", &back);
  out = stamp;
  return true;
}

const char* CommandName(CliCommand command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return info.name;
  }
  return "qmt";
}

namespace {

// Options and the commands that take them; a value option consumes the next
// argument (or the text after '=').
enum class Option {
  Help,
  Version,
  Debug,
  Format,
  NoSearch,
  Firmware,
  All,
  DryRun,
  PasswordFile,
  Report,
  Kind,
  Config,
  Parallel,
  Canary,
  MaxFailures,
  Retry,
  OtherFirmware,
  Since,
  Until,
  MaxRate,
  StartInterval,
  Sha256,
  RequireSignature,
};

// One spelling of an option. Both passes read takesValue, so they agree on which argument is a
// value and which is a word of its own.
struct OptionInfo {
  Option option;
  const char* name;
  bool takesValue;
  // Commands that accept it; empty: every command.
  std::vector<CliCommand> commands;
};

// Built on the first call and constant from then on, so the pointers FindOption hands out stay
// valid. An option with two spellings has two rows, as --help and -h do. A new option needs a row
// here and a case in ApplyOption; without the case it is refused with no error text.
const std::vector<OptionInfo>& Options() {
  static const std::vector<OptionInfo> options = {
      {Option::Help, "--help", false, {}},
      {Option::Help, "-h", false, {}},
      {Option::Version, "--version", false, {}},
      {Option::Version, "-V", false, {}},
      {Option::Debug, "--debug", false, {}},
      {Option::Format,
       "--format",
       true,
       {CliCommand::Search, CliCommand::Check, CliCommand::Import, CliCommand::Update,
        CliCommand::Keys, CliCommand::History}},
      {Option::NoSearch,
       "--no-search",
       false,
       {CliCommand::Check, CliCommand::Import, CliCommand::Update}},
      {Option::Firmware, "--firmware", true, {CliCommand::Update}},
      {Option::All, "--all", false, {CliCommand::Update}},
      {Option::DryRun, "--dry-run", false, {CliCommand::Update}},
      {Option::PasswordFile, "--password-file", true, {CliCommand::Update}},
      {Option::Report, "--report", true, {CliCommand::Update}},
      {Option::Kind, "--kind", true, {CliCommand::Notify}},
      {Option::Config, "--config", true, {CliCommand::Notify}},
      {Option::Parallel, "--parallel", true, {CliCommand::Update}},
      {Option::Canary, "--canary", true, {CliCommand::Update}},
      {Option::MaxFailures, "--max-failures", true, {CliCommand::Update}},
      {Option::Retry, "--retry", true, {CliCommand::Update}},
      {Option::OtherFirmware, "--other-firmware", false, {CliCommand::Update}},
      {Option::Since, "--since", true, {CliCommand::History}},
      {Option::Until, "--until", true, {CliCommand::History}},
      {Option::MaxRate, "--max-rate", true, {CliCommand::Update}},
      {Option::StartInterval, "--start-interval", true, {CliCommand::Update}},
      {Option::Sha256, "--sha256", true, {CliCommand::Update}},
      {Option::RequireSignature, "--require-signature", false, {CliCommand::Update}},
  };
  return options;
}

// Matches the whole name: a shortened --form or joined letters such as -hV are unknown options.
const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& info : Options()) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

// An empty list accepts None as well, which is what lets "qmt --version" through without a
// command.
bool Accepts(const OptionInfo& info, CliCommand command) {
  if (info.commands.empty()) return true;
  for (CliCommand accepted : info.commands) {
    if (accepted == command) return true;
  }
  return false;
}

// "update", "check and import", "search, check and import".
std::string CommandList(const std::vector<CliCommand>& commands) {
  std::string text;
  for (size_t i = 0; i < commands.size(); ++i) {
    if (i > 0) text += i + 1 == commands.size() ? " and " : ", ";
    text += CommandName(commands[i]);
  }
  return text;
}

// A lone "-" and an empty argument are ordinary words. Anything longer that starts with '-' counts
// as an option, so an operand of that shape has to come after "--".
bool IsOptionWord(const std::string& argument) {
  return argument.size() > 1 && argument[0] == '-';
}

// "--name=value" splits at the '='; anything else is all name.
std::string OptionName(const std::string& argument, bool* inlineValue) {
  // The first '=' splits, so a value may hold more of them: "--report=a=b" is the name "--report"
  // with the value "a=b". A single-dash word is not split, so "-h=1" stays whole and is unknown.
  size_t equals = argument.find('=');
  *inlineValue = argument.compare(0, 2, "--") == 0 && equals != std::string::npos;
  return *inlineValue ? argument.substr(0, equals) : argument;
}

// The comparison is exact, so "Search" with a capital gives None.
CliCommand CommandNamed(const std::string& word) {
  for (const CommandInfo& command : kCommands) {
    if (word == command.name) return command.command;
  }
  return CliCommand::None;
}

// Where the words "help" and COMMAND stand (-1: absent). Found before the
// options are read, so an option before the command is checked against it.
struct CommandWords {
  int help = -1;
  int command = -1;
  int unknownOption = -1;  // the first unknown option before COMMAND
};

// The first pass. It stops at the first word that is neither an option, an option's value nor the
// first "help", and takes that word as the command without checking that it exists. Whatever
// follows is left to the second pass. It reports no errors itself.
CommandWords FindCommandWords(int argc, const char* const argv[]) {
  CommandWords words;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // Only the first "--" ends the options; a second one is a word like any other. "help" is still
    // recognised after it.
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && IsOptionWord(argument)) {
      bool inlineValue = false;
      const OptionInfo* info = FindOption(OptionName(argument, &inlineValue));
      // An unknown option is only remembered, since it cannot be told here whether the next word
      // is its value. ParseCommandLine uses the position to name the right culprit.
      if (info == nullptr && words.unknownOption < 0) words.unknownOption = i;
      // Skips the value, so that in "--format json search" the command is search and not json.
      // ReadOption must step over the same argument, or the positions found here would not fit the
      // second pass.
      if (info != nullptr && info->takesValue && !inlineValue) ++i;
      continue;
    }
    // Counts only before the command: "help update" asks for the help of update, while in "update
    // help" the scan has ended at update and "help" becomes an operand. In "help help" the second
    // word is taken as the command and is unknown.
    if (argument == "help" && words.help < 0) {
      words.help = i;
      continue;
    }
    words.command = i;
    return words;
  }
  return words;
}

// Tests the form only: one to three digits, so 0 to 999. The bound of 8 is applied in
// CheckComplete with the same message, and so is not applied when help was asked for.
bool ParseKind(const std::string& text, int& out) {
  if (text.empty() || text.size() > 3) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  out = std::atoi(text.c_str());
  return true;
}

// A decimal count from low to high; the bound goes into the error.
bool ParseCount(const std::string& name, const std::string& text, int low, int high, int& out,
                std::string& error) {
  bool digits = !text.empty() && text.size() <= 5;
  for (char c : text) digits = digits && c >= '0' && c <= '9';
  // -1 marks text that is no plain number. The lower bounds in use are 0 and 1, so the range test
  // refuses it as well, and one message serves both mistakes: "--parallel needs a number from 1 to
  // 256, not '257'", or with 'x' in its place. out is left alone on failure.
  const int value = digits ? std::atoi(text.c_str()) : -1;
  if (value >= low && value <= high) {
    out = value;
    return true;
  }
  error = name + " needs a number from " + std::to_string(low) + " to " + std::to_string(high) +
          ", not '" + text + "'";
  return false;
}

// The check itself compares; here only the form, so a typo is a usage error.
bool IsSha256Text(const std::string& text) {
  // Spaces are skipped and not counted, so a digest written in groups passes; a tab is refused. 64
  // hex digits of 4 bits each make the 256 bits.
  size_t digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
    ++digits;
  }
  return digits == 64;
}

// keys import FILE, keys list, keys remove FINGERPRINT.
bool CheckKeysOperands(const CommandLine& out, std::string& error) {
  const std::vector<std::string>& words = out.operands;
  if (words.empty()) {
    error = "needs import FILE, list or remove FINGERPRINT";
    return false;
  }
  const std::string& action = words[0];
  // An unknown action gets 2 here as well; it is refused below before the count is compared.
  const size_t wanted = action == "list" ? 1 : 2;
  if (action != "import" && action != "list" && action != "remove") {
    error = "unknown action '" + action + "': import, list or remove";
    return false;
  }
  if (words.size() != wanted) {
    error = action == "list"     ? std::string("list takes no operands")
            : action == "import" ? std::string("import takes one FILE")
                                 : std::string("remove takes one FINGERPRINT");
    return false;
  }
  // The option table accepts --format for keys as a whole. Which action it goes with can be judged
  // only now that the operands are known.
  if (out.formatGiven && action != "list") {
    error = "--format goes with list";
    return false;
  }
  return true;
}

bool ParseCampaignId(const std::string& name, const std::string& text, long long& out,
                     std::string& error) {
  // Wraps the plain parser to put the option's name into the message. CheckHistoryOperands calls
  // that parser directly, because its ID is an operand and needs other words.
  if (ParseCampaignIdText(text, out)) return true;
  error = name + " needs a campaign number, not '" + text + "'";
  return false;
}

bool ParseTimeBound(const std::string& name, const std::string& text, bool until, std::string& out,
                    std::string& error) {
  // until is passed on, so the same date gives the start of its day for --since and the start of
  // the next day for --until.
  if (ParseTimeBoundText(text, until, out)) return true;
  error = name + " needs a date YYYY-MM-DD or a UTC time YYYY-MM-DDTHH:MM:SSZ, not '" + text + "'";
  return false;
}

// HelpText repeats this bound as plain text, so both must change together.
constexpr int kMaxParallel = 256;
constexpr int kMaxStartIntervalMs = 600000;
constexpr int kMaxRolloutCount = 10000;

// Handles the options that ApplyOption sends on: counts within a range, and the byte rate. The two
// switches must list the same options, because the default here refuses without setting an error.
bool ApplyRolloutOption(const OptionInfo& info, const std::string& value, CommandLine& out,
                        std::string& error) {
  switch (info.option) {
    case Option::Parallel:
      return ParseCount(info.name, value, 1, kMaxParallel, out.parallel, error);
    case Option::Canary:
      return ParseCount(info.name, value, 1, kMaxRolloutCount, out.canary, error);
    case Option::MaxFailures:
      return ParseCount(info.name, value, 1, kMaxRolloutCount, out.maxFailures, error);
    case Option::StartInterval:
      return ParseCount(info.name, value, 0, kMaxStartIntervalMs, out.startIntervalMs, error);
    case Option::MaxRate: {
      uint64_t rate = 0;
      if (!platform::ParseByteRate(value, rate, error)) {
        // The parser is not given the option's name, so it is put in front of the parser's own
        // message here.
        error = std::string(info.name) + ": " + error;
        return false;
      }
      out.maxRate = static_cast<int64_t>(rate);
      return true;
    }
    default:
      return false;
  }
}

// Stores one option after ReadOption has checked its name, its command and whether it has a value.
// A repeated option overwrites the earlier one, so the last value counts. Rules between options
// wait for CheckComplete, because the others may not have been read yet.
bool ApplyOption(const OptionInfo& info, const std::string& value, CommandLine& out,
                 std::string& error) {
  switch (info.option) {
    case Option::Help:
      out.help = true;
      return true;
    case Option::Version:
      out.version = true;
      return true;
    case Option::Debug:
      out.debug = true;
      return true;
    case Option::Format:
      // Kept apart from the format itself, since CheckDryRun and CheckKeysOperands must tell a
      // typed "--format table" from no --format.
      out.formatGiven = true;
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
    case Option::DryRun:
      out.dryRun = true;
      return true;
    case Option::PasswordFile:
      out.passwordFile = value;
      return true;
    case Option::Report:
      out.reportPath = value;
      return true;
    case Option::Kind:
      // Without a sign in the accepted text, a stored kind is 0 or more. CheckComplete relies on
      // that to see whether --kind was given.
      if (ParseKind(value, out.kind)) return true;
      error = "--kind needs a number from 0 to 8, not '" + value + "'";
      return false;
    case Option::Config:
      out.configPath = value;
      return true;
    case Option::Parallel:
    case Option::Canary:
    case Option::MaxFailures:
    case Option::MaxRate:
    case Option::StartInterval:
      return ApplyRolloutOption(info, value, out, error);
    case Option::Retry:
      return ParseCampaignId(info.name, value, out.retry, error);
    case Option::OtherFirmware:
      out.otherFirmware = true;
      return true;
    case Option::Since:
      return ParseTimeBound(info.name, value, false, out.since, error);
    case Option::Until:
      return ParseTimeBound(info.name, value, true, out.until, error);
    case Option::Sha256:
      // Stored as typed, with its spaces and letter case, so a comparison has to allow for both.
      out.sha256 = value;
      if (IsSha256Text(value)) return true;
      error = "--sha256 needs the file's SHA-256 (64 hex digits), not '" + value + "'";
      return false;
    case Option::RequireSignature:
      out.requireSignature = true;
      return true;
  }
  return false;
}

// A dry run prints its list in a format and writes no report; a campaign
// prints its summary only.
bool CheckDryRun(const CommandLine& out, std::string& error) {
  // The option table lets update take both --format and --report. Which of them fits depends on
  // --dry-run, which may come last on the line, so this can be tested only after the options are
  // read.
  if (!out.dryRun && out.formatGiven) {
    error = "--format goes with --dry-run";
    return false;
  }
  if (out.dryRun && !out.reportPath.empty()) {
    error = "--report goes with a campaign; a dry run prints its list";
    return false;
  }
  return true;
}

bool CheckHistoryOperands(const CommandLine& out, std::string& error) {
  const auto& words = out.operands;
  // Plain "history" lists the campaigns. Otherwise the first operand picks the form: show and
  // device need exactly one more word, export and verify none.
  if (words.empty()) return true;
  const std::string& verb = words[0];
  long long id = 0;
  if (verb == "show" || verb == "device") {
    if (words.size() != 2) {
      error =
          verb == "show" ? "history show needs one campaign ID" : "history device needs one SERIAL";
      return false;
    }
    // Parsed only to refuse a bad number as a usage error; the value is dropped and the text stays
    // in the operands. A serial number is not checked here.
    if (verb == "show" && !ParseCampaignIdText(words[1], id)) {
      error = "history show needs a campaign number, not '" + words[1] + "'";
      return false;
    }
    return true;
  }
  if (verb == "export" || verb == "verify") {
    if (words.size() == 1) return true;
    error = "history " + verb + " takes no operands, got '" + words[1] + "'";
    return false;
  }
  error = "unknown history command '" + verb + "' (show, device, export or verify)";
  return false;
}

// What the operands and options of a command must add up to.
bool CheckComplete(CommandLine& out, std::string& error) {
  // Runs once the whole line has been read, so the order of options does not matter. The first
  // broken rule sets the error, so the order of the tests decides which message a line with
  // several mistakes gets.
  const size_t operands = out.operands.size();
  switch (out.command) {
    case CliCommand::None:
      error = "no command given";
      return false;
    case CliCommand::Search:
      if (operands == 0) return true;
      error = "takes no operands, got '" + out.operands[0] + "'";
      return false;
    case CliCommand::Check:
      if (operands > 0) return true;
      error = "needs at least one ADDRESS";
      return false;
    case CliCommand::Import:
      if (operands == 1) return true;
      error = operands == 0 ? "needs a FILE" : "takes one FILE";
      return false;
    case CliCommand::History:
      return CheckHistoryOperands(out, error);
    case CliCommand::Update:
      // Tested first because each form of update needs the file, the dry run and the retry
      // included. An empty value, as in "--firmware=", counts as missing too.
      if (out.firmware.empty()) {
        error = "needs --firmware PATH";
        return false;
      }
      // The parser refuses a campaign number of 0, so a value above 0 means --retry was given.
      // This branch has to return before the tests below, which would otherwise ask for --all or
      // an address, while a retry takes its devices from the campaign.
      if (out.retry > 0) {
        if (out.all || operands > 0) {
          error = "--retry takes the devices of its campaign, not --all or addresses";
          return false;
        }
        if (out.noSearch) {
          error = "--retry finds its devices by serial number in a search; not with --no-search";
          return false;
        }
        return CheckDryRun(out, error);
      }
      // A line with --retry has left by now, so there is no campaign whose firmware could differ.
      if (out.otherFirmware) {
        error = "--other-firmware goes with --retry";
        return false;
      }
      if (out.all && operands > 0) {
        error = "takes --all or addresses, not both";
        return false;
      }
      // --all means the devices a search finds, so without a search there would be nothing to
      // select.
      if (out.all && out.noSearch) {
        error = "--all needs the search; --no-search goes with addresses";
        return false;
      }
      // Neither --all nor an address is refused rather than read as --all, so forgetting the
      // operands cannot start an update of the whole network.
      if (!out.all && operands == 0) {
        error = "needs --all or at least one ADDRESS";
        return false;
      }
      return CheckDryRun(out, error);
    case CliCommand::Notify:
      if (operands > 0) {
        error = "takes no operands, got '" + out.operands[0] + "'";
        return false;
      }
      if (out.kind < 0) {
        error = "needs --kind N";
        return false;
      }
      // Catches 9 to 999, which ParseKind lets through.
      if (out.kind > 8) {
        error = "--kind needs a number from 0 to 8, not '" + std::to_string(out.kind) + "'";
        return false;
      }
      return true;
    case CliCommand::Keys:
      return CheckKeysOperands(out, error);
  }
  return false;
}

// i is the index of the caller's loop. It moves on by one when the value is the next argument, so
// the caller does not read that value again as an option or operand.
bool ReadOption(int argc, const char* const argv[], int& i, CommandLine& out, std::string& error) {
  const std::string argument = argv[i];
  bool inlineValue = false;
  const std::string name = OptionName(argument, &inlineValue);
  const OptionInfo* info = FindOption(name);
  if (info == nullptr) {
    error = "unknown option '" + name + "'";
    return false;
  }
  // Must come before Accepts, which would refuse None as well but blame the option instead of the
  // missing command. An unknown command word has already ended the parse, so None here means that
  // no command was typed.
  if (out.command == CliCommand::None && !info->commands.empty()) {
    error = "no command given for " + name;
    return false;
  }
  // Accepts takes an option with an empty list, so one refused here has at least one command to
  // name: "--firmware is an option of update only".
  if (!Accepts(*info, out.command)) {
    error = name + " is an option of " + CommandList(info->commands) + " only";
    return false;
  }
  // Skips the name and the '=': "--format=json" has a name of 8 characters, so the value starts at
  // position 9. Nothing after the '=' gives an empty value, which still counts as given.
  std::string value = inlineValue ? argument.substr(name.size() + 1) : std::string();
  if (info->takesValue && !inlineValue) {
    if (i + 1 >= argc) {
      error = name + " needs a value";
      return false;
    }
    // Taken whatever it looks like, so a value may start with '-', such as the lone "-" that makes
    // --password-file read standard input. It also means that "--firmware --all" reads "--all" as
    // the path.
    value = argv[++i];
  } else if (!info->takesValue && inlineValue) {
    error = name + " takes no value";
    return false;
  }
  return ApplyOption(*info, value, out, error);
}

}  // namespace

// The command is stored before any option is read, so out.command can be passed to UsageErrorText
// even when this returns false. The other fields may then be only partly filled.
bool ParseCommandLine(int argc, const char* const argv[], CommandLine& out, std::string& error) {
  // Clears whatever an earlier parse left in out, operands included, since they are only appended
  // below.
  out = CommandLine{};
  const CommandWords words = FindCommandWords(argc, argv);
  out.help = words.help >= 0;
  if (words.command >= 0) {
    out.command = CommandNamed(argv[words.command]);
    if (out.command == CliCommand::None) {
      // An unknown option's value may be what reads as the command here.
      bool inlineValue = false;
      // In "qmt --colour red search" the first pass cannot know that red belongs to --colour and
      // takes it for the command. Naming the unknown option points at the real mistake. If the
      // next word is a valid command, ReadOption reports the option instead.
      error = words.unknownOption >= 0
                  ? "unknown option '" + OptionName(argv[words.unknownOption], &inlineValue) + "'"
                  : std::string("unknown command '") + argv[words.command] + "'";
      return false;
    }
  }
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    // Both words were dealt with above; without this they would end up among the operands.
    // Positions are compared, not texts, so a later operand spelled "help" or like the command is
    // kept.
    if (i == words.help || i == words.command) continue;
    const std::string argument = argv[i];
    if (!optionsEnded && argument == "--") {
      // Words after this are operands even with a leading '-': "search -- --format" fails with
      // "takes no operands, got '--format'".
      optionsEnded = true;
      continue;
    }
    if (!optionsEnded && IsOptionWord(argument)) {
      if (!ReadOption(argc, argv, i, out, error)) return false;
      continue;
    }
    out.operands.push_back(argument);
  }
  // Lets "qmt update --help" through without --firmware. Mistakes in single options have been
  // reported by now, so "qmt update --bogus --help" is still an error.
  if (out.help || out.version) return true;
  return CheckComplete(out, error);
}

// Gives, for example, "qmt update: needs --firmware PATH; see 'qmt update --help'". With no
// command, or an unknown one, the hint leads to the general help. The text has no line break at
// its end.
std::string UsageErrorText(CliCommand command, const std::string& cause) {
  if (command == CliCommand::None) return "qmt: " + cause + "; see 'qmt --help'";
  const std::string name = CommandName(command);
  return "qmt " + name + ": " + cause + "; see 'qmt " + name + " --help'";
}

// The texts repeat option names, bounds and operand rules as literals, so a change to the option
// table or to CheckComplete must be made here by hand. Each text ends with a line break.
std::string HelpText(CliCommand command) {
  switch (command) {
    case CliCommand::None:
      return "usage: qmt [--debug] COMMAND [OPTIONS]\n"
             "       qmt --version\n"
             "\n"
             "Finds, adds and updates QUINTOR gateways from the command line.\n"
             "\n"
             "commands:\n"
             "  search   search every local network and list the devices\n"
             "  check    check addresses as the manual add does\n"
             "  import   import the addresses of a text file\n"
             "  update   update the firmware of devices\n"
             "  notify   send one notification e-mail\n"
             "  keys     the keys whose signatures firmware files may carry\n"
             "  history  list the recorded campaigns, a campaign's devices or a device's\n"
             "           updates; export or verify the history\n"
             "\n"
             "Options may stand before or after the command. --debug copies the\n"
             "engine's debug lines to standard error; --version (-V) prints the\n"
             "version. Results go to standard output; progress, notes and errors to\n"
             "standard error.\n"
             "\n"
             "'qmt COMMAND --help' describes a command. Exit status: 0 done, 1 a\n"
             "device failed or was refused, 2 usage error or refused file, 130\n"
             "stopped by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP.\n";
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
             "and prints the device's row, or why it cannot be added. An address that\n"
             "can never be a device (loopback, multicast, a broadcast, this PC's own)\n"
             "is asked nothing and refused with why. A search runs first (devices it\n"
             "lists are already in the list); --no-search skips it.\n"
             "Exit status 1 when any address was refused.\n";
    case CliCommand::Import:
      return "usage: qmt import [--format table|json|csv] [--no-search] FILE\n"
             "\n"
             "Imports a text file of IPv4 addresses, one per line, with the rules and\n"
             "counts of the import, prints the summary and the imported devices. A\n"
             "search runs first; --no-search skips it. Exit status 1 when any address\n"
             "was not imported, 2 when FILE is no readable regular file, 130 when\n"
             "stopped by Ctrl-C (nothing is imported).\n";
    // The three usage forms follow the branches for update in CheckComplete: addresses or --all,
    // --retry, and --dry-run with --format.
    case CliCommand::Update:
      return "usage: qmt update --firmware PATH (--all | [--no-search] ADDRESS...)\n"
             "                  [--password-file FILE] [--report FILE.json]\n"
             "                  [--parallel N] [--canary K] [--max-failures F]\n"
             "                  [--max-rate RATE] [--start-interval MS]\n"
             "                  [--sha256 HEX] [--require-signature]\n"
             "       qmt update --firmware PATH --retry ID [--other-firmware] ...\n"
             "       qmt update --dry-run [--format table|json|csv] --firmware PATH ...\n"
             "\n"
             "Updates the firmware of every supported device found (--all) or of the\n"
             "given addresses (a search first; addresses it does not find are checked\n"
             "and added as the manual add does; --no-search checks every address that\n"
             "way without a search). The update password is asked on the terminal, or\n"
             "read from the first line of FILE ('-': standard input); password,\n"
             "firmware file and report path are checked before anything else.\n"
             "Shows every step per device on standard error and the summary on standard\n"
             "output; --report writes one JSON record per device. Ctrl-C, SIGTERM and\n"
             "SIGHUP stop the campaign as \"Stop Update\" does.\n"
             "--dry-run checks, searches, selects and marks as the campaign does, then\n"
             "lists what would happen to each device and logs into none; it asks for\n"
             "no password, but checks the one of --password-file. Exit status 0 when\n"
             "every selected device would be updated.\n"
             "--parallel N updates up to N devices (1 to 256) at the same time (default:\n"
             "the setting DevicesAtOnce, else 1); --canary K updates the first K devices\n"
             "that need it alone and starts the rest only when all of them succeeded;\n"
             "--max-failures F starts no further device once F have failed. A campaign\n"
             "stopped for failures says so below its summary and exits with 1.\n"
             "--retry ID updates the devices of campaign ID that did not end finished,\n"
             "found by serial number in a new search; one not found is named and\n"
             "counts as failed. The firmware file must have that campaign's SHA-256\n"
             "unless --other-firmware is given.\n"
             "Every campaign is recorded in the history (see 'qmt history --help').\n"
             "--max-rate RATE caps the sum of all transfers at RATE bytes per second\n"
             "(k: 1000, M: 1000000; 2M, 500k, 1.5M; 0: no cap; default: the setting\n"
             "MaxRate, else no cap); --start-interval MS starts the devices at least MS\n"
             "milliseconds apart (0 to 600000; default: the setting StartIntervalMs,\n"
             "else 0).\n"
             "Before the search the file is checked against FILE.sha256 and SHA256SUMS\n"
             "beside it and against --sha256 HEX (each that lists it must match), and\n"
             "every OpenPGP signature beside it or beside SHA256SUMS (.sig, .asc, .gpg)\n"
             "must be good, by a key of the tool's keyring ('qmt keys'); the line on\n"
             "standard error says what was found, or \"not signed\". --require-signature\n"
             "(or the setting RequireSignature=1) refuses a file no such key signed.\n"
             "Exit status: 0 every selected device finished, 1 any failed, was\n"
             "improper or refused, 2 usage error, refused file or wrong password,\n"
             "130 stopped by Ctrl-C, 143 by SIGTERM, 129 by SIGHUP.\n";
    // show, device, export and verify are the words CheckHistoryOperands accepts; a new one has to
    // be added there and in its error text as well.
    case CliCommand::History:
      return "usage: qmt history [--format table|json|csv] [--since DATE] [--until DATE]\n"
             "       qmt history show ID [--format table|json|csv]\n"
             "       qmt history device SERIAL [--format table|json|csv] [--since DATE] ...\n"
             "       qmt history export [--since DATE] [--until DATE]\n"
             "       qmt history verify\n"
             "\n"
             "Lists the recorded campaigns, newest first: id, start, firmware, devices,\n"
             "succeeded, failed, how it ended and the operator. 'show ID' lists the\n"
             "devices of one campaign with their end states; 'device SERIAL' one\n"
             "gateway's updates across campaigns; 'export' writes every campaign with\n"
             "its devices and texts as JSON lines; 'verify' walks the hash chain and\n"
             "names the first campaign whose record does not match. --since and --until\n"
             "take a UTC date (YYYY-MM-DD, until: to the end of that day) or time\n"
             "(YYYY-MM-DDTHH:MM:SSZ). The history is\n"
             "$XDG_DATA_HOME/quintor-maintenance-tool/history.sqlite (else under\n"
             "~/.local/share). Exit status 1 when verify finds a mismatch or show finds\n"
             "no such campaign, 2 usage error or unreadable history.\n";
    // The list ends at kind 8, the bound that CheckComplete tests and that the two --kind messages
    // name.
    case CliCommand::Notify:
      return "usage: qmt notify --kind N [--config FILE]\n"
             "\n"
             "Sends one notification e-mail of kind N with the e-mail settings of FILE\n"
             "(default: the settings file):\n"
             "  0 measurement started     5 device failure\n"
             "  1 measurement stopped     6 controller failure\n"
             "  2 test e-mail             7 changed settings\n"
             "  3 all clear               8 network device failure\n"
             "  4 diagnostics\n"
             "The mail goes over TLS (tls = starttls, the default, or implicit); a\n"
             "server without STARTTLS gets no password and no mail unless the file\n"
             "says tls = none. Exit status 1 when it was not sent, 2 for a bad file.\n";
    case CliCommand::Keys:
      return "usage: qmt keys import FILE\n"
             "       qmt keys list [--format table|json|csv]\n"
             "       qmt keys remove FINGERPRINT\n"
             "\n"
             "The tool's own OpenPGP keyring, the folder firmware-keys beside the\n"
             "settings file (mode 0700): a firmware file signed by one of its keys counts\n"
             "as signed. import adds the public keys and revocations of FILE, list shows\n"
             "them, remove takes out the key of a full fingerprint. Your own GnuPG\n"
             "keyring is never read or changed. Exit status 2 when FILE holds no key,\n"
             "the fingerprint is not in the keyring or the folder may be used by others.\n";
  }
  return std::string();
}
