// The real qmt program against the simulated plant, inside the test network,
// with time scaled down. Each test starts a plant of its own.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "platform/time_scale.h"
#include "qmt_version.h"
#include "tests/cli/case_name.h"
#include "tests/cli/expected_help.h"
#include "tests/cli/qmt_process.h"
#include "tests/support/campaign_support.h"
#include "tests/support/sim_control.h"
#include "tests/support/test_network.h"

namespace {

// Starts the qmt program against simulated devices and checks its exit status, both output
// streams, its JSON report and what the devices say they received. CliNetworkTest gives each test
// a folder with settings and a password file. A test then starts its plant, writes a firmware file
// if it needs one, and runs qmt to the end, or drives it as a QmtProcess when a signal has to land
// in the middle. JsonQuery reads the JSON with Python, so qmt's output is checked by a parser that
// is not its own. Table cases share one test body through CliTableTest.
constexpr double kScale = 0.02;
// The same factor as kScale, as text for qmt's environment. Change the two together, or the
// program's waits no longer match the plant's pace.
constexpr char kScaleText[] = "0.02";
// SetUp stores it in settings.ini and Device gives it to the simulated gateway, so the two agree
// unless a test sets wrongPassword.
constexpr char kAdminPassword[] = "plant-admin-7";
constexpr char kUpdatePassword[] = "KRW60718";  // the default: no digest is stored
// Holds two real terminal sequences, clear screen and cursor home, which would wipe the user's
// terminal if the name were printed raw. A table has to show them as the visible text \e[2J and
// \e[H.
constexpr char kEvilHostName[] = "evil\x1b[2J\x1b[Hname";

// Small numbers are devices. The tests count on nobody answering at 9, 10 and 20 to 79, so a
// device placed there would break them.
uint32_t Plant(uint32_t n) {
  return sim::PlantAddress(0, n);
}
std::string PlantText(uint32_t n) {
  return sim::FormatAddress(Plant(n));
}

sim::DeviceConfig Device(uint32_t n, uint32_t type, const std::string& serial,
                         const std::string& host = std::string()) {
  sim::DeviceConfig setup;
  setup.address = Plant(n);
  setup.hardwareType = type;
  setup.serialNumber = serial;
  // An empty host asks for the default, so Device(0, ...) is called qn-0. The restart and history
  // tests look for these default names in qmt's messages and report.
  setup.hostName = host.empty() ? "qn-" + std::to_string(n) : host;
  setup.adminPassword = kAdminPassword;
  setup.restartSilentMs = 2000;
  return setup;
}

// Drops one CR at the end of a line, so tables and CSV go through the same comparison: "a\r\nb\n"
// gives "a" and "b". A final line end adds no empty line, so the size is the number of records as
// long as no cell holds a line break.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Reads a JSON document with Python's parser and prints what the expression
// makes of it, one item per line; "PARSE ERROR" when it is no JSON.
std::string JsonQuery(const std::string& dir, const std::string& json, const std::string& expr) {
  std::string path = dir + "/query.json";
  std::string script = dir + "/query.py";
  std::ofstream(path) << json;
  // The expression is pasted between the brackets of a Python for loop, so it has to be a
  // generator or a list. With "r['endState'] for r in d['devices']" the script prints one state
  // per line. A bare string would be printed one character per line, which is why single values
  // are written as "... for _ in [0]" or put in a list.
  std::ofstream(script) << "import json, sys\n"
                           "try:\n"
                           "    d = json.load(open(sys.argv[1]))\n"
                           "except Exception:\n"
                           "    print('PARSE ERROR')\n"
                           "    sys.exit(0)\n"
                           "for x in ("
                        << expr << "):\n    print(x)\n";
  std::string command = "python3 " + script + " " + path;
  FILE* pipe = popen(command.c_str(), "r");
  // popen gives null when the pipe or the shell cannot be started. The text then appears in the
  // failed comparison and says what went wrong.
  if (pipe == nullptr) return "NO PYTHON";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  // The exit status is not looked at: a document that does not parse is reported by the printed
  // text, and the script ends with 0 in that case too.
  pclose(pipe);
  return out;
}

class CliNetworkTest : public testing::Test {
 protected:
  void SetUp() override {
    // Has to come first. When the test is skipped here nothing has been created yet, and TearDown
    // finds dir_ still empty.
    QMT_REQUIRE_TEST_NETWORK();
    char dir[] = "/tmp/qmt-cli-XXXXXX";
    // mkdtemp writes the final name over the XXXXXX, so the pattern is a local array and not a
    // string literal.
    ASSERT_NE(mkdtemp(dir), nullptr);
    dir_ = dir;
    // The folder qmt reads its settings from, below the configuration folder that the runs are
    // given. Tests that change or replace settings.ini spell out the same path.
    std::string settingsDir = dir_ + "/quintor-maintenance-tool";
    ASSERT_EQ(mkdir(settingsDir.c_str(), 0700), 0);
    // There is no [Update] section, so the default update password applies. The stream is a
    // temporary and closes at the end of the statement, which puts the text on disk before qmt can
    // read it.
    std::ofstream(settingsDir + "/settings.ini")
        << "[Device]\nDeviceAdminPassword = " << kAdminPassword << "\n";
    // With a wider mode qmt warns that the file holds a password and is readable by others, and
    // the tests that compare standard error exactly would fail.
    chmod((settingsDir + "/settings.ini").c_str(), 0600);
    std::ofstream(dir_ + "/password") << kUpdatePassword << "\n";
    // Private for the same reason as the settings: a password file that others can read gives a
    // warning line of its own.
    chmod((dir_ + "/password").c_str(), 0600);
  }

  void TearDown() override {
    simulator_.reset();
    // The check keeps rm from being run without a folder when SetUp stopped before it made one.
    if (!dir_.empty()) std::system(("rm -rf " + dir_).c_str());
  }

  // The assignment builds the new simulator before the old one is destroyed. A test that needs a
  // second plant therefore resets simulator_ itself first, so that the old devices are gone before
  // the new ones start.
  void StartPlant(const std::vector<sim::DeviceConfig>& devices) {
    simulator_ = std::make_unique<sim::Simulator>();
    // A failed assertion leaves this helper only, and the test that called it goes on unless it
    // checks for the failure.
    ASSERT_TRUE(simulator_->Start(devices, kScale));
  }

  // For runs that go to their end without interference, at the plant's time scale. Tests that send
  // signals use QmtProcess, and those that need another environment or real time call RunQmt or
  // Start themselves and have to pass the time scale on their own.
  clitest::QmtResult Qmt(const std::vector<std::string>& args, const std::string& stdinText = "") {
    return clitest::RunQmt(args, dir_, stdinText, 60000, {clitest::TimeScaleEntry(kScaleText)});
  }

  // Names no devices on purpose: the caller adds addresses, --all or --retry. Without one of them
  // qmt stops with a usage error and status 2.
  std::vector<std::string> UpdateArgs(const std::string& firmware) {
    return {"update",   "--firmware",         firmware, "--password-file", dir_ + "/password",
            "--report", dir_ + "/report.json"};
  }

  // A campaign over one device with an image big enough that a signal lands
  // during its transfer; returns once the transfer shows its progress.
  void StartLongCampaign(clitest::QmtProcess& qmt) {
    sim::DeviceConfig setup = Device(0, 12, "100");
    setup.measurementRunning = false;
    StartPlant({setup});
    campaign::FirmwareFile big;
    // At 24,000,000 bytes the transfer is still running when the test reacts to the first progress
    // text. A small file could be finished before the signal arrives.
    ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_1.qn", 24000000, &big));
    std::vector<std::string> args = UpdateArgs(big.path);
    args.push_back(PlantText(0));
    ASSERT_TRUE(qmt.Start(args, dir_, "", {clitest::TimeScaleEntry(kScaleText)}));
    // The percent sign on standard error is the proof that the transfer has begun. The assertions
    // here end only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE; otherwise they
    // would signal a qmt that never got this far.
    ASSERT_TRUE(qmt.WaitForError(" %", 30000));
  }

  // A missing report reads as an empty text, which JsonQuery turns into "PARSE ERROR", so a report
  // that was not written fails the comparison instead of passing as an empty list.
  std::string ReadReport() {
    std::ifstream in(dir_ + "/report.json");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Empty until SetUp has made the folder. Settings, password, firmware, report and history of the
  // test lie below it, so one removal clears up after the test.
  std::string dir_;
  // Null until StartPlant. It outlives the qmt runs, so a test can still ask the devices
  // afterwards what reached them.
  std::unique_ptr<sim::Simulator> simulator_;
};

// The network test over a table of named cases.
template <typename Case>
class CliTableTest : public CliNetworkTest, public testing::WithParamInterface<Case> {};

// The search plant: serials 300, 100, 150 (not supported), 200 (with an
// escape sequence in its host name), "n.a." (never listed) and a second 100
// at a higher address (listed once, from the lower one).
std::vector<sim::DeviceConfig> SearchPlant() {
  // The position in the list equals the address number, while the serial numbers are out of order.
  // A listing sorted by address would therefore differ from one sorted by serial number.
  return {Device(0, 12, "300", "hall-a"),
          Device(1, 13, "100", "hall-b"),
          Device(2, 3, "150", "profibus-1"),
          Device(3, 11, "200", kEvilHostName),
          Device(4, 12, "n.a."),
          Device(5, 14, "100", "dup")};
}

TEST_F(CliNetworkTest, SearchListsInSerialOrderInEveryFormat) {
  StartPlant(SearchPlant());
  clitest::QmtResult table = Qmt({"search"});
  ASSERT_EQ(table.status, 0) << table.err;
  std::vector<std::string> lines = Lines(table.out);
  // The header and four devices: of the six in the plant, the one without a serial number and the
  // second 100 are left out.
  ASSERT_EQ(lines.size(), 5u) << table.out;
  EXPECT_EQ(lines[0].rfind("Host Name", 0), 0u) << lines[0];
  // Serial order 100, 150, 200, 300 means the devices 1, 2, 3, 0.
  const std::vector<std::string> expected = {PlantText(1), PlantText(2), PlantText(3),
                                             PlantText(0)};
  // The space after the address keeps a short address from matching the start of a longer one, as
  // .1 would match .10.
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_NE(lines[i + 1].find(expected[i] + " "), std::string::npos) << lines[i + 1];
  EXPECT_NE(lines[2].find("No Support"), std::string::npos) << lines[2];
  // The host name cannot reach the terminal as a control sequence.
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos);
  // Serial 200 comes third, so lines[3] is the device with the escape sequences in its name.
  EXPECT_NE(lines[3].find("evil\\e[2J\\e[Hname"), std::string::npos) << lines[3];

  clitest::QmtResult csv = Qmt({"search", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  std::vector<std::string> csvLines = Lines(csv.out);
  ASSERT_EQ(csvLines.size(), 5u) << csv.out;
  // The header goes, because the rows rebuilt from JSON have none.
  std::vector<std::string> csvRows(csvLines.begin() + 1, csvLines.end());

  clitest::QmtResult json = Qmt({"search", "--format", "json"});
  ASSERT_EQ(json.status, 0) << json.err;
  // The name is in the document all the same, with its ESC written as a JSON escape; the Python
  // parser turns it back into the character before the comparison below.
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);
  // CSV holds the cells verbatim, JSON escaped: both read back the same.
  std::string fromJson = JsonQuery(
      dir_, json.out,
      "','.join([r['hostName'],r['protocol'],r['ipAddress'],"
      "r['serialNo'],r['hardwareRelease'],r['firmwareRelease'],r['measurement'],r['status'],"
      "'yes' if r['updatable'] else 'no']) for r in d['devices']");
  // Joining with plain commas gives the CSV rows only because no cell of this plant needs quotes
  // or the formula guard. Names that do need them are compared in
  // CsvReadsBackThroughARealCsvParser.
  EXPECT_EQ(Lines(fromJson), csvRows) << json.out;
}

// Reads qmt's CSV with Python's csv module and compares every record with
// the same search in JSON (cells verbatim, the formula guard before a cell
// that starts like a formula). Prints the host names as Python reads them,
// escaped, then "same" or what differs for each record.
std::string CsvAgainstJson(const std::string& dir, const std::string& csvText,
                           const std::string& jsonText) {
  std::ofstream(dir + "/rows.csv", std::ios::binary) << csvText;
  std::ofstream(dir + "/rows.json") << jsonText;
  // Python opens the CSV with newline='' so that a CR LF inside a cell survives; with the default
  // translation it would read as LF and the record would differ. The first line printed holds both
  // record counts, since zip stops at the shorter list and would hide a missing record. The guard
  // puts an apostrophe before a cell such as -1+2, and c[:1] also copes with an empty cell.
  std::ofstream(dir + "/compare.py")
      << "import csv, json, sys\n"
         "rows = list(csv.reader(open(sys.argv[1], newline='', encoding='utf-8')))\n"
         "devices = json.load(open(sys.argv[2]))['devices']\n"
         "keys = ['hostName', 'protocol', 'ipAddress', 'serialNo', 'hardwareRelease',\n"
         "        'firmwareRelease', 'measurement', 'status']\n"
         "def guard(c):\n"
         "    return \"'\" + c if c[:1] in ('=', '+', '-', '@', '\\t', '\\r') else c\n"
         "print(len(rows) - 1, len(devices))\n"
         "for row, device in zip(rows[1:], devices):\n"
         "    want = [guard(device[k]) for k in keys] + ['yes' if device['updatable'] else 'no']\n"
         "    print(row[0].encode('unicode_escape').decode('ascii'),\n"
         "          'same' if row == want else 'differs: %r %r' % (row, want))\n";
  std::string command = "python3 " + dir + "/compare.py " + dir + "/rows.csv " + dir + "/rows.json";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "NO PYTHON";
  std::string out;
  char buffer[4096];
  size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

TEST_F(CliNetworkTest, CsvReadsBackThroughARealCsvParser) {
  // Each name tries one difficulty: a comma, quotes, backslashes, a lone LF, a CR LF, and three
  // starts that a spreadsheet takes for a formula. The rising serial numbers fix the order of the
  // lines expected below.
  StartPlant({Device(0, 12, "100", "hall, east"), Device(1, 13, "101", "say \"hi\""),
              Device(2, 11, "102", "back\\slash\\n"), Device(3, 14, "103", "two\nlines"),
              Device(4, 12, "104", "cr\r\nlf"), Device(5, 12, "105", "=HYPERLINK(\"x\",\"y\")"),
              Device(6, 12, "106", "-1+2"), Device(7, 12, "107", "@SUM(A1)")});
  clitest::QmtResult csv = Qmt({"search", "--format", "csv"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The option stands before the command here and after it above; both orders have to work.
  clitest::QmtResult json = Qmt({"--format", "json", "search"});
  ASSERT_EQ(json.status, 0) << json.err;
  // Every record ends with CR LF; the line breaks inside cells stay as they are.
  EXPECT_EQ(csv.out.substr(csv.out.size() - 5), "yes\r\n");
  // A line break inside a cell stays a bare LF between quotes and is not turned into the CR LF
  // that ends a record.
  EXPECT_NE(csv.out.find("\"two\nlines\""), std::string::npos) << csv.out;
  // Names are printed with Python's unicode_escape, so a real line feed shows as \n and a
  // backslash followed by n as \\n, and the two cannot be confused. The C++ literal doubles each
  // of these backslashes once more.
  EXPECT_EQ(CsvAgainstJson(dir_, csv.out, json.out),
            "8 8\n"
            "hall, east same\n"
            "say \"hi\" same\n"
            "back\\\\slash\\\\n same\n"
            "two\\nlines same\n"
            "cr\\r\\nlf same\n"
            "'=HYPERLINK(\"x\",\"y\") same\n"
            "'-1+2 same\n"
            "'@SUM(A1) same\n")
      << csv.out;
}

TEST_F(CliNetworkTest, SearchWithoutDevicesSaysSoOnStandardError) {
  StartPlant({});
  clitest::QmtResult result = Qmt({"search"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  // The message goes to standard error so that a script reading standard output gets no text it
  // could take for a device.
  EXPECT_EQ(result.err, "No QUINTOR found\n");
  // The machine formats still give their document.
  clitest::QmtResult json = Qmt({"search", "--format", "json"});
  EXPECT_EQ(json.status, 1);
  // An empty list is still a complete document, so a program that parses it needs no special case.
  // Status 1 and the message stay the same as for the table.
  EXPECT_EQ(json.out, "{\n  \"devices\": []\n}\n");
  EXPECT_EQ(json.err, "No QUINTOR found\n");
}

// The check and import plant: one device the search lists, one supported
// and one unsupported device that it does not list (no serial number).
std::vector<sim::DeviceConfig> CheckPlant() {
  // A device whose serial number is "n.a." stays out of the search list but answers when its
  // address is asked directly. That makes device 1 the one to add by hand, and device 2 the one to
  // refuse for its type.
  return {Device(0, 12, "100", "listed"), Device(1, 12, "n.a.", "hidden"),
          Device(2, 3, "n.a.", "old-profibus")};
}

TEST_F(CliNetworkTest, CheckGivesEachMessageOrTheRow) {
  StartPlant(CheckPlant());
  const std::string nobody = PlantText(10);
  // One address for each outcome, with the hidden device given twice, because the second time has
  // to find what the first one added.
  clitest::QmtResult result = Qmt({"check", "--format", "csv", "10.201.1.300", PlantText(0), nobody,
                                   PlantText(2), PlantText(1), PlantText(1)});
  EXPECT_EQ(result.status, 1) << result.err;
  std::vector<std::string> lines = Lines(result.out);
  // The header and one row for each of the six addresses, in the order given.
  ASSERT_EQ(lines.size(), 7u) << result.out;
  // 300 does not fit into an address byte. The nine commas after the message are the nine device
  // columns left empty, so a refused address has as many cells as an added one.
  EXPECT_EQ(lines[1], "10.201.1.300,Invalid IP address,,,,,,,,,");
  EXPECT_EQ(lines[2], PlantText(0) + ",IP address is already in list,,,,,,,,,");
  EXPECT_EQ(lines[3], nobody + ",No response from specified IP address,,,,,,,,,");
  EXPECT_EQ(lines[4], PlantText(2) + ",Hardware type is not supported,,,,,,,,,");
  // The star before the host name marks a device that was added by hand. The empty cell before
  // "yes" is the Status column.
  EXPECT_EQ(lines[5], PlantText(1) + ",added,*hidden,ETHERNET-IP," + PlantText(1) +
                          ",n.a.,1.0,1.0.0.0,Running,,yes");
  // Once added, the device is in the list.
  EXPECT_EQ(lines[6], PlantText(1) + ",IP address is already in list,,,,,,,,,");
}

TEST_F(CliNetworkTest, ImportGivesTheExactSummary) {
  StartPlant(CheckPlant());
  // The first line ends with CR LF and the others with LF, so a file from either system is read.
  // The empty line and the line with text after the address are there to be counted as invalid.
  std::ofstream(dir_ + "/addresses.txt") << PlantText(1) << "\r\n"
                                         << PlantText(1) << "\n"
                                         << PlantText(0) << "\n"
                                         << "\n"
                                         << "10.0.0.1\n"  // outside every local subnet
                                         << PlantText(10) << "\n"
                                         << PlantText(2) << "\n"
                                         << PlantText(3) << " # hall\n";
  clitest::QmtResult result = Qmt({"import", dir_ + "/addresses.txt"});
  EXPECT_EQ(result.status, 1) << result.err;
  EXPECT_EQ(result.out.substr(0, result.out.find("\n\n")),
            "IP Addresses Import:\n"
            "         -Imported: \t1\n"
            "    -Not supported: \t1\n"
            " -Already existing: \t1\n"
            "    -Not reachable: \t2\n"
            "          -Invalid: \t2 ")
      << result.out;
  EXPECT_NE(result.out.find("*hidden"), std::string::npos) << result.out;
  // Standard error names each line that gave no row, in file order.
  const std::string err = result.err;
  // Each search starts where the last line was found, so a line that comes too early is not
  // accepted.
  size_t at = 0;
  for (const std::string& line : {
           "Line 2: " + PlantText(1) + ": duplicate of line 1\n",
           "Line 3: " + PlantText(0) + ": already in the list\n",
           std::string("Line 4: (empty line): invalid address\n"),
           std::string("Line 5: 10.0.0.1: not reachable: outside every local subnet\n"),
           "Line 6: " + PlantText(10) + ": no answer\n",
           "Line 7: " + PlantText(2) + ": not supported (hardware type ",
           "Line 8: " + PlantText(3) + " # hall: invalid address\n",
       }) {
    size_t found = err.find(line, at);
    EXPECT_NE(found, std::string::npos) << line << " in " << err;
    // After a miss the position stays where it was, so the remaining lines are still checked and
    // one missing line does not report the others as missing too.
    if (found != std::string::npos) at = found;
  }
}

// Ctrl-C, SIGTERM and SIGHUP stop a command alike; the exit status names
// the signal.
struct StopSignalCase {
  const char* name;
  int signal;
  int status;
  const char* cause;
};

// The status is 128 plus the signal number, as shells report it: SIGINT is 2 and gives 130,
// SIGTERM is 15 and gives 143, SIGHUP is 1 and gives 129.
const StopSignalCase kStopSignals[] = {
    {"CtrlC", SIGINT, 130, "Ctrl-C"},
    {"Terminate", SIGTERM, 143, "SIGTERM"},
    {"HangUp", SIGHUP, 129, "SIGHUP"},
};

class CliSignalTest : public CliTableTest<StopSignalCase> {};

TEST_P(CliSignalTest, StopsAnImportAndImportsNothing) {
  StartPlant(CheckPlant());
  std::ofstream file(dir_ + "/many.txt");
  // Local addresses where nobody answers: each probe runs its whole wait.
  for (uint32_t n = 20; n < 80; ++n) file << PlantText(n) << "\n";
  // A device that could be imported stands last. The result must still be that nothing was
  // imported, so a stop may not keep part of the list.
  file << PlantText(1) << "\n";
  // The stream is a named variable, so without the close the last lines could still be in its
  // buffer when qmt reads the file.
  file.close();
  clitest::QmtProcess qmt;
  ASSERT_TRUE(qmt.Start({"import", "--no-search", dir_ + "/many.txt"}, dir_, "",
                        {clitest::TimeScaleEntry(kScaleText)}));
  // A signal that arrives before qmt has its own handling in place would end it by the default
  // action, without the message that is compared below.
  ASSERT_TRUE(qmt.WaitUntilTakingWithSocket(GetParam().signal, 10000));
  qmt.Signal(GetParam().signal);
  clitest::QmtResult result = qmt.Finish(30000);
  EXPECT_EQ(result.status, GetParam().status) << result.out << result.err;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err,
            std::string("qmt import: stopped by ") + GetParam().cause + ", nothing imported\n");
}

TEST_P(CliSignalTest, OutsideACampaignEndsAtOnce) {
  StartPlant(CheckPlant());
  clitest::QmtProcess qmt;
  // Unscaled: the search alone waits 3 s.
  ASSERT_TRUE(qmt.Start({"search"}, dir_));
  ASSERT_TRUE(qmt.WaitUntilTakingWithSocket(GetParam().signal, 10000));
  qmt.Signal(GetParam().signal);
  uint64_t before = platform::MonotonicMs();
  clitest::QmtResult result = qmt.Finish(10000);
  EXPECT_EQ(result.status, GetParam().status);
  // 2000 ms lies well below the 3 s of the search, so a qmt that waits for the search to end
  // before it stops fails here.
  EXPECT_LT(platform::MonotonicMs() - before, 2000u);
  EXPECT_EQ(result.out, "");
  // The text starts with plain "qmt:", while an interrupted import names its command.
  EXPECT_EQ(result.err, std::string("qmt: stopped by ") + GetParam().cause + "\n");
}

// The values serve both as index into the device list and as address number, so the list has to
// keep this order and device n has to sit at Plant(n). The enum is unscoped so that the names
// convert to a number without a cast.
struct UpdatePlant {
  enum : uint32_t { kRunning, kStopped, kImproper, kFailing, kUnsupported };
};

TEST_F(CliNetworkTest, UpdateAllReportsWhatTheDevicesReceived) {
  std::vector<sim::DeviceConfig> devices = {Device(0, 12, "100"), Device(1, 13, "200"),
                                            Device(2, 11, "300"), Device(3, 14, "400"),
                                            Device(4, 3, "500")};
  // Each change leads to one outcome: a device whose measurement must stay off, one already on the
  // file's release, and one that breaks off during the transfer. Device 0 is left alone as the
  // plain success, and device 4 is of a type that is not supported.
  devices[UpdatePlant::kStopped].measurementRunning = false;
  devices[UpdatePlant::kImproper].firmwareRelease = "2.0.0.0";
  devices[UpdatePlant::kFailing].errorAtBlock = 2;
  StartPlant(devices);
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 29999, &file));

  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  clitest::QmtResult result = Qmt(args);
  // Two successes do not make the run a success: one failed or improper device is enough for
  // status 1.
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // Standard output holds the summary and nothing else; every step and the
  // progress before each device go to standard error.
  EXPECT_EQ(result.out,
            "Update finished\n"
            "   -Selected devices: \t4\n"
            "          -Succeeded: \t2\n"
            "             -Failed: \t1\n"
            "   -Improper version: \t1 \n")
      << result.out;
  EXPECT_NE(result.err.find("[" + PlantText(0) + "] Status: Upload finished"), std::string::npos)
      << result.err;
  EXPECT_NE(result.err.find("[" + PlantText(2) + "] Status: Improper version!"), std::string::npos);
  const std::vector<std::string> before = {
      "Device 1 of 4: 0 succeeded, 0 failed, elapsed ",
      "Device 2 of 4: 1 succeeded, 0 failed, elapsed ",
      "Device 3 of 4: 2 succeeded, 0 failed, elapsed ",
      "Device 4 of 4: 2 succeeded, 0 failed, 1 improper, elapsed ",
  };
  // The extra line break in front lets the search for "\n" plus the text find the very first line
  // too, so a match always starts a line.
  const std::string err = "\n" + result.err;
  size_t at = 0;
  for (const std::string& line : before) {
    at = err.find("\n" + line, at);
    // Has to stop the test: from a position of npos the next searches would fail as well and hide
    // which line was missing.
    ASSERT_NE(at, std::string::npos) << line << "\n" << result.err;
  }
  EXPECT_NE(result.err.find("left\n", result.err.find("Device 2 of 4")), std::string::npos)
      << "an estimate once a device is done";
  // Each line comes before the device's first text.
  EXPECT_LT(result.err.find("Device 2 of 4"), result.err.find("[" + PlantText(1) + "] Status:"));
  EXPECT_GT(result.err.find("Device 2 of 4"), result.err.rfind("[" + PlantText(0) + "] Status:"));

  std::string report = ReadReport();
  // firmwareAfter is null for a device that got no new release. str() turns it into "None", since
  // join takes strings only.
  std::string records = JsonQuery(
      dir_, report,
      "'|'.join([r['address'],r['serialNumber'],r['firmwareBefore'],str(r['firmwareAfter']),"
      "r['endState']]) for r in d['devices']");
  const std::string a = PlantText(0), b = PlantText(1), c = PlantText(2), f = PlantText(3);
  EXPECT_EQ(Lines(records), (std::vector<std::string>{
                                a + "|100|1.0.0.0|2.0.0.0|finished",
                                b + "|200|1.0.0.0|2.0.0.0|finished",
                                c + "|300|2.0.0.0|None|improper",
                                f + "|400|1.0.0.0|None|failed",
                            }))
      << report;
  // Each device's start and end, in the order the worker took them.
  std::string times = JsonQuery(
      dir_, report,
      "'%s|%s|%s' % (len(r['startTime']), len(r['endTime']), r['startTime'] <= r['endTime']) "
      "for r in d['devices']");
  // Start and end are compared as text, which follows the time as long as the stamps have the same
  // length and run from year to fraction. The fixed length of 24 is checked along with it.
  EXPECT_EQ(Lines(times), std::vector<std::string>(4, "24|24|True")) << report;
  // Three comparisons for four devices: each one ends before the next one starts, because the run
  // was not given --parallel.
  std::string order =
      JsonQuery(dir_, report,
                "d['devices'][i]['endTime'] <= d['devices'][i+1]['startTime'] for i in range(3)");
  EXPECT_EQ(Lines(order), std::vector<std::string>(3, "True")) << report;
  // Glues the last character of the time stamp to the text, so "ZUpload finished" shows in one
  // search that the final status is there and that its time is in UTC.
  std::string stamped = JsonQuery(
      dir_, report,
      "t['time'][-1]+t['text'] for t in d['devices'][0]['statusTexts'] if t['cell']=='Status'");
  EXPECT_NE(stamped.find("ZUpload finished\n"), std::string::npos) << stamped;

  // Asks the devices and not qmt: name, size and digest are those of the bytes that arrived, so a
  // transfer that qmt merely believes in would not pass.
  for (uint32_t n : {UpdatePlant::kRunning, UpdatePlant::kStopped}) {
    sim::DeviceReport device = simulator_->Query(Plant(n));
    EXPECT_EQ(device.uploadedFileName, "firmware2_0_0_0.qn") << n;
    EXPECT_EQ(device.byteCount, file.size) << n;
    EXPECT_EQ(device.sha256, file.sha256) << n;
    EXPECT_EQ(device.firmwareRelease, "2.0.0.0") << n;
  }
  // The update gives back the state it found: a running measurement runs again, and one that was
  // off is not switched on.
  EXPECT_TRUE(simulator_->Query(Plant(UpdatePlant::kRunning)).measurementRunning);
  EXPECT_FALSE(simulator_->Query(Plant(UpdatePlant::kStopped)).measurementRunning);
  // The improper device got no byte of firmware, the failing one applied nothing although its
  // transfer began, and the unsupported one was not even logged into.
  EXPECT_EQ(simulator_->Query(Plant(UpdatePlant::kImproper)).byteCount, 0u);
  EXPECT_EQ(simulator_->Query(Plant(UpdatePlant::kFailing)).updatesApplied, 0u);
  EXPECT_EQ(simulator_->Query(Plant(UpdatePlant::kUnsupported)).logins, 0u);
}

// The first device fails: the rollout holds back what it must, the summary
// and the report say why, and the status is 1.
struct RolloutCase {
  const char* name;
  // Added after --all. The cases write the options both as "--canary 1" and as "--max-failures=1",
  // so both spellings are covered.
  std::vector<std::string> options;
  std::string summary;
  std::vector<std::string> endStates;  // in the devices' order
  int started;                         // devices the progress lines count
};

class CliRolloutTest : public CliTableTest<RolloutCase> {};

TEST_P(CliRolloutTest, StopsForFailures) {
  std::vector<sim::DeviceConfig> devices = {Device(0, 12, "100"), Device(1, 13, "200"),
                                            Device(2, 11, "300"), Device(3, 14, "400")};
  devices[0].measurementRunning = false;
  // The first device fails at its login, before any transfer, so the failure is there early in the
  // rollout.
  devices[0].wrongPassword = true;
  StartPlant(devices);
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 29999, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  args.insert(args.end(), GetParam().options.begin(), GetParam().options.end());
  clitest::QmtResult result = Qmt(args);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_EQ(result.out,
            GetParam().summary + "Stopped for failures: no further device was started\n")
      << result.out;
  // With started = 2 the line for "Device 2 of 4" has to be there and the one for "Device 3 of 4"
  // must not, which shows where the rollout ended.
  const std::string last = "Device " + std::to_string(GetParam().started) + " of 4: ";
  const std::string beyond = "Device " + std::to_string(GetParam().started + 1) + " of 4: ";
  EXPECT_NE(result.err.find(last), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(beyond), std::string::npos) << result.err;
  std::string report = ReadReport();
  // Reads the two flags as one text. Being stopped for failures has to be told apart from being
  // stopped by the user, so exactly one of them is true.
  EXPECT_EQ(JsonQuery(dir_, report, "[str(d['stoppedForFailures'])+str(d['stoppedByUser'])]"),
            "TrueFalse\n");
  EXPECT_EQ(Lines(JsonQuery(dir_, report, "r['endState'] for r in d['devices']")),
            GetParam().endStates)
      << report;
  for (uint32_t n = 0; n < devices.size(); ++n) {
    // Only devices that were held back are asked. "Not processed" has to mean that nobody logged
    // in, not just that no firmware was sent.
    if (GetParam().endStates[n] != "not processed") continue;
    EXPECT_EQ(simulator_->Query(Plant(n)).logins, 0u) << n;
  }
}

// In the first case the canary of one device holds back the rest although four could run at once,
// so one device is started. In the second two run side by side: when the first one fails the
// second is already under way and is allowed to finish, and the limit only keeps devices 3 and 4
// from starting. The summary still counts the four selected devices.
const RolloutCase kCliRolloutCases[] = {
    {"CanaryFails",
     {"--parallel", "4", "--canary", "1"},
     "Update finished\n"
     "   -Selected devices: \t4\n"
     "          -Succeeded: \t0\n"
     "             -Failed: \t1\n"
     "   -Improper version: \t0 \n",
     {"failed", "not processed", "not processed", "not processed"},
     1},
    {"FailureLimit",
     {"--parallel=2", "--max-failures=1"},
     "Update finished\n"
     "   -Selected devices: \t4\n"
     "          -Succeeded: \t1\n"
     "             -Failed: \t1\n"
     "   -Improper version: \t0 \n",
     {"failed", "finished", "not processed", "not processed"},
     2},
};

INSTANTIATE_TEST_SUITE_P(Rollout, CliRolloutTest, testing::ValuesIn(kCliRolloutCases),
                         clitest::CaseName<RolloutCase>);

TEST_F(CliNetworkTest, UpdateByAddressAddsWhatTheSearchMissed) {
  // The device has no serial number, so the search does not list it and the address on the command
  // line is the only way to it.
  StartPlant({Device(0, 12, "n.a.", "hidden")});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 5000, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back(PlantText(0));
  args.push_back(PlantText(10));
  clitest::QmtResult result = Qmt(args);
  // The refused address makes the status 1 even though the other device was updated.
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find(PlantText(10) + ": No response from specified IP address"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(simulator_->Query(Plant(0)).sha256, file.sha256);
  // The digest shown before the campaign is the one of what the device got.
  EXPECT_NE(result.err.find("qmt update: Firmware firmware2_0_0_0.qn, 5000 bytes, SHA-256 " +
                            file.sha256 + "\n"),
            std::string::npos)
      << result.err;
  const std::string report = ReadReport();
  std::string records =
      JsonQuery(dir_, report, "r['address']+'|'+r['endState'] for r in d['devices']");
  // The refused address comes first in the report, although it was given last on the command line.
  EXPECT_EQ(Lines(records),
            (std::vector<std::string>{PlantText(10) + "|refused", PlantText(0) + "|finished"}));
  EXPECT_EQ(
      JsonQuery(dir_, report, "'%s %s' % (d['firmwareSha256'], d['firmwareSize']) for _ in [0]"),
      file.sha256 + " 5000\n");
}

// With --no-search the addresses go straight through the manual-add probe:
// the device (already on the file's release, so no transfer and no search
// after a restart) hears no search at all.
struct SearchCase {
  const char* name;
  // In the table this is the opposite of searched: the search runs unless the option is given.
  bool noSearch;
  bool searched;
};

class CliUpdateSearchTest : public CliTableTest<SearchCase> {};

TEST_P(CliUpdateSearchTest, NoSearchProbesTheAddressesOnly) {
  const SearchCase& c = GetParam();
  sim::DeviceConfig setup = Device(0, 12, "100", "listed");
  // The same release as the file, so the campaign ends with "improper" and the counters hold only
  // the requests made to find the device.
  setup.firmwareRelease = "2.0.0.0";
  StartPlant({setup});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 100, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  if (c.noSearch) args.push_back("--no-search");
  args.push_back(PlantText(0));
  clitest::QmtResult result = Qmt(args);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  EXPECT_NE(result.err.find("[" + PlantText(0) + "] Status: Improper version!"), std::string::npos)
      << result.err;
  sim::DeviceReport device = simulator_->Query(Plant(0));
  // The search goes out by multicast and the probe of an address by unicast, so the device's own
  // counters tell which way qmt took.
  EXPECT_EQ(device.multicastRequests > 0, c.searched);
  if (c.noSearch) {
    EXPECT_GT(device.unicastRequests, 0u) << "the probe";
  }
  std::string records =
      JsonQuery(dir_, ReadReport(), "r['address']+'|'+r['endState'] for r in d['devices']");
  EXPECT_EQ(records, PlantText(0) + "|improper\n");
}

INSTANTIATE_TEST_SUITE_P(Update, CliUpdateSearchTest,
                         testing::Values(SearchCase{"WithTheSearch", false, true},
                                         SearchCase{"NoSearch", true, false}),
                         clitest::CaseName<SearchCase>);

// A dry run marks as the campaign does and says what would happen to each
// device; no device is logged into or sent a byte of firmware.
TEST_F(CliNetworkTest, DryRunListsWhatTheCampaignWouldDoAndTouchesNoDevice) {
  std::vector<sim::DeviceConfig> devices = {Device(0, 12, "100"), Device(1, 13, "200"),
                                            Device(2, 3, "300")};
  // Equal to the file's release, so this device is selected but would not be updated.
  devices[1].firmwareRelease = "2.0.0.0";
  StartPlant(devices);
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 5000, &file));
  // No password: a dry run logs into nothing.
  clitest::QmtResult result =
      Qmt({"update", "--dry-run", "--format", "json", "--firmware", file.path, PlantText(0),
           PlantText(1), PlantText(2), PlantText(10)});
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // Without a password option qmt must neither ask for one nor complain that it is missing.
  EXPECT_EQ(result.err.find("password"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(PlantText(10) + ": No response from specified IP address"),
            std::string::npos)
      << result.err;
  std::string entries =
      JsonQuery(dir_, result.out,
                "'|'.join([r['address'],r['serialNumber'],r['firmwareRelease'],r['action'],"
                "r['reason']]) for r in d['devices']");
  // Devices that cannot be updated come first, then the selected ones, so the order is 2, 10, 0, 1
  // for the arguments 0, 1, 2, 10. Device 2 has the serial number 300, but an unsupported device
  // is listed without serial number and release.
  EXPECT_EQ(Lines(entries), (std::vector<std::string>{
                                PlantText(2) + "|||not supported|No Support",
                                PlantText(10) + "|||refused|No response from specified IP address",
                                PlantText(0) + "|100|1.0.0.0|would update|",
                                PlantText(1) + "|200|2.0.0.0|improper version|Improper version!",
                            }))
      << result.out;
  std::string summary = JsonQuery(
      dir_, result.out,
      "'%s %s %s %s %s %s %s %s' % (d['firmwareVersion'], d['firmwareSize'], "
      "d['firmwareSha256'], d['summary']['selected'], "
      "d['summary']['wouldUpdate'], d['summary']['improper'], d['summary']['notSupported'], "
      "d['summary']['refused']) for _ in [0]");
  // Two devices are selected, and they split into one to update and one improper. The unsupported
  // and the refused address are counted apart from the selection, so the four addresses are 2 + 1
  // + 1.
  EXPECT_EQ(summary, "2.0.0.0 5000 " + file.sha256 + " 2 1 1 1 1\n") << result.out;
  for (uint32_t n : {0u, 1u, 2u}) {
    sim::DeviceReport device = simulator_->Query(Plant(n));
    // Adds accepted and refused logins, so that an attempt with a wrong password would show up as
    // well.
    EXPECT_EQ(device.logins + device.refusedLogins, 0u) << n;
    EXPECT_EQ(device.webRequests, 0u) << n;
    EXPECT_EQ(device.byteCount, 0u) << n;
    EXPECT_EQ(device.firmwareRelease, n == 1 ? "2.0.0.0" : "1.0.0.0") << n;
  }
  // Without this the zeros above would also hold if qmt had never reached the plant.
  EXPECT_GT(simulator_->Query(Plant(0)).multicastRequests, 0u) << "the search ran";
}

// A host name is whatever a device sends: escaped in the table, verbatim in
// CSV, where only a formula start is guarded.
TEST_F(CliNetworkTest, DryRunTableEscapesWhatTheDeviceSent) {
  StartPlant({Device(0, 12, "100", kEvilHostName)});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 100, &file));
  clitest::QmtResult table = Qmt({"update", "--dry-run", "--firmware", file.path, "--all"});
  EXPECT_EQ(table.status, 0) << table.out << table.err;
  // Looks at the whole output for a raw ESC, so it covers any column and not just the host name.
  EXPECT_EQ(table.out.find('\x1b'), std::string::npos) << table.out;
  EXPECT_NE(table.out.find("evil\\e[2J\\e[Hname"), std::string::npos) << table.out;
  clitest::QmtResult csv =
      Qmt({"update", "--dry-run", "--format", "csv", "--firmware", file.path, "--all"});
  // ESC does not start a formula, so the name goes into the CSV unchanged. The protection of the
  // terminal belongs to the table only.
  EXPECT_NE(csv.out.find(kEvilHostName), std::string::npos) << csv.out;
}

// The dry run's status: 0 only when every selected device would be updated.
struct DryRunStatusCase {
  const char* name;
  const char* firmwareRelease;  // the device's
  const char* fileName;
  // The exit status expected of the dry run: 0 for a file newer than the device's release, 1
  // otherwise.
  int status;
};

class CliDryRunStatusTest : public CliTableTest<DryRunStatusCase> {};

TEST_P(CliDryRunStatusTest, SucceedsOnlyWhenEveryDeviceWouldBeUpdated) {
  const DryRunStatusCase& c = GetParam();
  sim::DeviceConfig setup = Device(0, 12, "100");
  setup.firmwareRelease = c.firmwareRelease;
  StartPlant({setup});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, c.fileName, 100, &file));
  clitest::QmtResult result =
      Qmt({"update", "--dry-run", "--format", "csv", "--firmware", file.path, "--all"});
  EXPECT_EQ(result.status, c.status) << result.out << result.err;
  // The header and one row: a device that would not be updated is still listed, with its reason.
  EXPECT_EQ(Lines(result.out).size(), 2u) << result.out;
  EXPECT_EQ(simulator_->Query(Plant(0)).logins, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    DryRun, CliDryRunStatusTest,
    testing::Values(DryRunStatusCase{"OlderRelease", "1.0.0.0", "firmware2_0_0_0.qn", 0},
                    DryRunStatusCase{"SameRelease", "2.0.0.0", "firmware2_0_0_0.qn", 1},
                    // Four numbers compare as numbers, never as text.
                    DryRunStatusCase{"OlderByNumber", "1.9.0.0", "firmware1_10_0_0.qn", 0},
                    DryRunStatusCase{"NewerByNumber", "1.10.0.0", "firmware1_9_0_0.qn", 1}),
    clitest::CaseName<DryRunStatusCase>);

TEST_F(CliNetworkTest, RefusedFirmwareFileAndWrongPasswordStopBeforeAnyDevice) {
  StartPlant({Device(0, 12, "100")});
  campaign::FirmwareFile good;
  campaign::FirmwareFile bad;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 100, &good));
  // Differs from the good file in its capital F alone. The name is part of what qmt checks, so the
  // same content under this name is refused.
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "Firmware2_0_0_0.qn", 100, &bad));
  clitest::QmtResult refused = Qmt(UpdateArgs(bad.path));
  // Usage check first: no devices given.
  EXPECT_EQ(refused.status, 2);
  std::vector<std::string> args = UpdateArgs(bad.path);
  // Now the command line is complete, so the check of the file name is reached and its message can
  // be compared.
  args.push_back("--all");
  refused = Qmt(args);
  EXPECT_EQ(refused.status, 2);
  EXPECT_EQ(refused.err, "qmt update: Improper firmware selected!\n");

  // A password file of "-" means standard input, which is where the next run gets its entry. The
  // file is the good one, so the password is the only thing left to refuse.
  args = {"update", "--firmware", good.path, "--password-file", "-", "--all"};
  clitest::QmtResult wrong = Qmt(args, "krw60718\n");
  EXPECT_EQ(wrong.status, 2);
  EXPECT_NE(wrong.err.find("Wrong password!"), std::string::npos) << wrong.err;
  // Covers the three runs above together, since the counters were not reset in between.
  EXPECT_EQ(simulator_->Query(Plant(0)).logins, 0u);
}

TEST_P(CliSignalTest, DuringTransferStopsTheCampaignAndWritesTheReport) {
  clitest::QmtProcess qmt;
  // Without the wrapper a failed start would only leave the helper, and the test would go on to
  // signal a process that may not exist.
  ASSERT_NO_FATAL_FAILURE(StartLongCampaign(qmt));
  qmt.Signal(GetParam().signal);
  clitest::QmtResult result = qmt.Finish(30000);
  EXPECT_EQ(result.status, GetParam().status) << result.out << result.err;
  // The summary may be in either stream, so the two are searched together, while the status lines
  // are checked in the stream they belong to.
  const std::string all = result.out + result.err;
  EXPECT_NE(result.err.find("Cancelled by user!"), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("qmt update: stopping the update"), std::string::npos) << result.err;
  EXPECT_EQ(result.out.find("Cancelled"), std::string::npos) << result.out;
  EXPECT_NE(all.find("Update stopped by user\n"
                     "   -Selected devices: \t1\n"
                     "          -Succeeded: \t0\n"
                     "             -Failed: \t1\n"
                     "   -Improper version: \t0 \n"),
            std::string::npos)
      << all;
  EXPECT_EQ(simulator_->Query(Plant(0)).updatesApplied, 0u);
  std::string records = JsonQuery(
      dir_, ReadReport(), "str(d['stoppedByUser'])+'|'+r['endState'] for r in d['devices']");
  // The report calls the device "stopped", while the summary above counts it under Failed, because
  // the summary has no line for stopped devices.
  EXPECT_EQ(records, "True|stopped\n");
}

// A file qmt must refuse, made at path, and the reason qmt gives.
struct RefusedFileCase {
  const char* name;
  // A plain function pointer, which works because the lambdas in the tables capture nothing. It
  // returns false when the file could not be made, so the test ends before it runs qmt.
  bool (*make)(const std::string& path);
  // Part of the message, not the whole of it, since the full text also names the path.
  const char* reason;
};

// Settings that cannot be used stop every command at once with the reason;
// a FIFO must not hold qmt.
class CliSettingsTest : public CliTableTest<RefusedFileCase> {};

TEST_P(CliSettingsTest, RefusedWithTheReason) {
  std::string path = dir_ + "/quintor-maintenance-tool/settings.ini";
  // The settings written by SetUp have to go first: mkfifo and mkdir fail when the path already
  // exists.
  ASSERT_EQ(unlink(path.c_str()), 0);
  ASSERT_TRUE(GetParam().make(path));
  // Calls RunQmt directly with a shorter limit than Qmt uses. Opening a FIFO that has no writer
  // normally blocks, so a qmt that simply opened the path would hang here instead of giving its
  // reason.
  clitest::QmtResult result = clitest::RunQmt({"search"}, dir_, "", 10000);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliSettingsTest,
    testing::Values(
        RefusedFileCase{"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0600) == 0; },
                        "is not a regular file"},
        RefusedFileCase{"Folder", [](const std::string& p) { return mkdir(p.c_str(), 0700) == 0; },
                        "is not a regular file"}),
    clitest::CaseName<RefusedFileCase>);

TEST_F(CliNetworkTest, BrokenUpdatePasswordSettingAcceptsNoPassword) {
  StartPlant({Device(0, 12, "100")});
  std::string path = dir_ + "/quintor-maintenance-tool/settings.ini";
  // A password in clear must not bring the default password back.
  std::ofstream(path, std::ios::app) << "[Update]\nUpdatePassword = " << kUpdatePassword << "\n";
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 100, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  clitest::QmtResult result = Qmt(args);
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  EXPECT_NE(result.err.find("--set-update-password"), std::string::npos) << result.err;
  EXPECT_EQ(simulator_->Query(Plant(0)).logins, 0u);
}

TEST_F(CliNetworkTest, ReadableSettingsGiveOneWarning) {
  StartPlant({Device(0, 12, "100")});
  // Undoes the private mode that SetUp set, and that alone, so the warning can have no other
  // cause.
  chmod((dir_ + "/quintor-maintenance-tool/settings.ini").c_str(), 0644);
  clitest::QmtResult result = Qmt({"search", "--format", "csv"});
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string warning = "holds a password and is readable by others";
  size_t first = result.err.find(warning);
  ASSERT_NE(first, std::string::npos) << result.err;
  // Searches again one character after the first match, so a second warning would be found. The
  // search itself still ends with status 0, so the warning does not stop the command.
  EXPECT_EQ(result.err.find(warning, first + 1), std::string::npos) << result.err;
}

// The firmware file itself is checked before any device is touched.
class CliFirmwareTest : public CliTableTest<RefusedFileCase> {};

TEST_P(CliFirmwareTest, RefusedBeforeAnyDevice) {
  StartPlant({Device(0, 12, "100")});
  std::string path = dir_ + "/firmware2_0_0_0.qn";
  // The name is a valid firmware name, so the refusal comes from what lies at the path and not
  // from the name check.
  ASSERT_TRUE(GetParam().make(path));
  std::vector<std::string> args = UpdateArgs(path);
  args.push_back("--all");
  clitest::QmtResult result = Qmt(args);
  EXPECT_EQ(result.status, 2) << result.out << result.err;
  // One line that names the file and why it is refused.
  EXPECT_EQ(result.err.rfind("qmt update: ", 0), 0u) << result.err;
  EXPECT_NE(result.err.find(path), std::string::npos) << result.err;
  EXPECT_NE(result.err.find(GetParam().reason), std::string::npos) << result.err;
  sim::DeviceReport device = simulator_->Query(Plant(0));
  EXPECT_EQ(device.logins, 0u);
  // The device started with its measurement on, so this shows that no campaign step has switched
  // it off.
  EXPECT_TRUE(device.measurementRunning);
}

INSTANTIATE_TEST_SUITE_P(
    Files, CliFirmwareTest,
    testing::Values(
        RefusedFileCase{"Folder", [](const std::string& p) { return mkdir(p.c_str(), 0755) == 0; },
                        "is a folder"},
        RefusedFileCase{"Fifo", [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; },
                        "it is a FIFO"},
        RefusedFileCase{"Empty",
                        [](const std::string& p) {
                          std::ofstream(p).close();
                          return true;
                        },
                        "is empty"},
        RefusedFileCase{"OverTheBlockLimit",
                        [](const std::string& p) {
                          std::ofstream(p).close();
                          // truncate extends the empty file to 78,638,401 bytes without writing
                          // them, so the case needs hardly any disk space or time on common file
                          // systems.
                          return truncate(p.c_str(), 78638401) == 0;
                        },
                        "larger than"}),
    clitest::CaseName<RefusedFileCase>);

// A first Ctrl-C while a device restarts lets it come back and be verified;
// a second gives up on it, and qmt lists it as left.
struct RestartStopCase {
  const char* name;
  // The simulated device does not answer again after its restart, so without a second signal the
  // campaign would have to wait for it.
  bool neverBack;
  // Whether the test sends the second Ctrl-C.
  bool giveUp;
  const char* endState;
  bool listed;  // among the devices left
};

class CliRestartStopTest : public CliTableTest<RestartStopCase> {};

TEST_P(CliRestartStopTest, BringsTheDeviceBackOrSaysItWasLeft) {
  const RestartStopCase& c = GetParam();
  sim::DeviceConfig device = Device(0, 12, "100");
  device.neverBack = c.neverBack;
  StartPlant({device});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 2500, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  clitest::QmtProcess qmt;
  ASSERT_TRUE(qmt.Start(args, dir_, "", {clitest::TimeScaleEntry(kScaleText)}));
  // This text shows that the transfer is over and the device is restarting, which is the only
  // phase in which a first stop is answered with further waiting.
  ASSERT_TRUE(qmt.WaitForError("Waiting for device...", 30000));
  qmt.Signal(SIGINT);
  ASSERT_TRUE(qmt.WaitForError("Stopping: 1 device is restarting", 10000));
  // Sent only after qmt has announced that it is stopping. Two signals of the same kind that are
  // pending together merge into one, so without that wait the second could be lost.
  if (c.giveUp) qmt.Signal(SIGINT);
  clitest::QmtResult result = qmt.Finish(60000);
  // 130 in both cases: a stopped campaign reports the signal even when its one device came back
  // and was verified.
  EXPECT_EQ(result.status, 130) << result.out << result.err;
  const std::string left = "qn-0 (" + PlantText(0) + "): firmware not verified, measurement off";
  // Compares the presence of the line with the expectation, so one statement covers the device
  // that is named and the one that must not be. The line is looked for in both streams.
  EXPECT_EQ(result.err.find(left) != std::string::npos, c.listed) << result.err;
  EXPECT_EQ(result.out.find(left) != std::string::npos, c.listed) << result.out;
  EXPECT_EQ(JsonQuery(dir_, ReadReport(), "r['endState'] for r in d['devices']"),
            std::string(c.endState) + "\n");
  // When no device was left the list is empty, the script prints nothing, and the expected text is
  // empty too.
  EXPECT_EQ(
      JsonQuery(dir_, ReadReport(), "x['hostName']+' '+x['address'] for x in d['devicesLeft']"),
      c.listed ? "qn-0 " + PlantText(0) + "\n" : "");
  // Measurement was on before the campaign. A device that came back is measuring again, and one
  // that was given up stays off, just as the message about it says.
  EXPECT_EQ(simulator_->Query(Plant(0)).measurementRunning, !c.listed);
}

// The end states tell the two apart: "finished" was verified after the restart, while "uploaded"
// has the whole file but nobody saw the device come back.
const RestartStopCase kRestartStops[] = {
    {"FirstStopBringsItBack", false, false, "finished", false},
    {"SecondStopGivesUp", true, true, "uploaded", true},
};

INSTANTIATE_TEST_SUITE_P(Stops, CliRestartStopTest, testing::ValuesIn(kRestartStops),
                         clitest::CaseName<RestartStopCase>);

// A device that restarts on its old release is no success: qmt says why,
// exits with 1 and the report names it unverified.
TEST_F(CliNetworkTest, DeviceBackOnItsOldReleaseIsNotCountedAsUpdated) {
  sim::DeviceConfig stuck = Device(0, 12, "100");
  // The device takes the file and restarts, but still reports 1.0.0.0. Only a look at the release
  // after the restart can tell this from a success.
  stuck.keepsOldRelease = true;
  StartPlant({stuck, Device(1, 13, "200")});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 2500, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  clitest::QmtResult result = Qmt(args);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  // The unverified device is counted under Failed, next to the one that was updated.
  EXPECT_NE(result.out.find("         -Succeeded: \t1\n             -Failed: \t1"),
            std::string::npos)
      << result.out;
  EXPECT_NE(result.err.find("Not verified: firmware release after the update is 1.0.0.0, "
                            "expected 2.0.0.0"),
            std::string::npos)
      << result.err;
  // Unlike a failed device, whose firmwareAfter is null, the unverified one carries the release it
  // was found with.
  EXPECT_EQ(Lines(JsonQuery(dir_, ReadReport(),
                            "r['endState']+'|'+str(r['firmwareAfter']) for r in d['devices']")),
            (std::vector<std::string>{"unverified|1.0.0.0", "finished|2.0.0.0"}));
}

TEST_F(CliNetworkTest, ReportReplacesALinkAndIsPrivate) {
  sim::DeviceConfig improper = Device(0, 12, "100");
  // The device is already on the file's release, so the campaign ends without a transfer but still
  // writes its report.
  improper.firmwareRelease = "2.0.0.0";
  StartPlant({improper});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 100, &file));
  std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "victim";
  chmod(victim.c_str(), 0644);
  // Puts a link where the report goes. A program that simply opened the path for writing would
  // follow the link and overwrite the victim's text.
  ASSERT_EQ(symlink(victim.c_str(), (dir_ + "/report.json").c_str()), 0);
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  clitest::QmtResult result = Qmt(args);
  EXPECT_EQ(result.status, 1) << result.out << result.err;
  std::ifstream in(victim);
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(content, "victim");
  struct stat info {};
  // lstat looks at the path itself, where stat would follow a link and describe the victim. A
  // regular file here means the link was replaced.
  ASSERT_EQ(lstat((dir_ + "/report.json").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(JsonQuery(dir_, ReadReport(), "r['endState'] for r in d['devices']"), "improper\n");
}

// Three signals run through three test bodies, which makes nine tests. The bodies stand apart from
// each other above.
INSTANTIATE_TEST_SUITE_P(Signals, CliSignalTest, testing::ValuesIn(kStopSignals),
                         clitest::CaseName<StopSignalCase>);

// One table of command lines against a small plant: the exit status and
// both output streams. In the texts, {A0} and {A1} stand for the addresses of
// the listed and of the hidden device, {A9} for a local address nobody
// answers at, {DIR} for the test's folder. An expected stream that starts
// with '~' is to be found in the output; "*" is any output.
struct LineCase {
  const char* name;
  std::vector<std::string> args;
  // The exit status; the usage errors in the table expect 2, which keeps them apart from runs that
  // worked but refused an address.
  int status;
  std::string out;
  std::string err;
  std::string stdinText = "";
  // An update refused before its search: no device hears of it.
  bool untouched = false;
};

std::string Expand(std::string text, const std::string& dir) {
  const std::pair<std::string, std::string> names[] = {
      {"{A0}", PlantText(0)}, {"{A1}", PlantText(1)}, {"{A9}", PlantText(9)}, {"{DIR}", dir}};
  // After a replacement the search goes on at the same position, so a value must not contain its
  // own placeholder, or the loop would not end. Addresses and the temporary folder do not.
  // "{A0},{A0}" has both places replaced.
  for (const auto& [name, value] : names) {
    for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at))
      text.replace(at, name.size(), value);
  }
  return text;
}

void ExpectStream(const std::string& actual, const std::string& expected, const char* stream) {
  if (expected == "*") return;
  // An expectation that is empty does not get here: it goes to the exact comparison, so "" demands
  // that the stream stays silent.
  if (!expected.empty() && expected[0] == '~') {
    EXPECT_NE(actual.find(expected.substr(1)), std::string::npos) << stream << ":\n" << actual;
    return;
  }
  EXPECT_EQ(actual, expected) << stream;
}

class CliLineTest : public CliTableTest<LineCase> {
 protected:
  void SetUp() override {
    CliNetworkTest::SetUp();
    // A skip or a failed assertion inside the base SetUp returns from that function only. Without
    // this check the lines below would work with an empty dir_ and create their files in the root
    // folder.
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(mkdir((dir_ + "/folder").c_str(), 0700), 0);
    // A folder with a valid firmware name: it passes the name check, so the case reaches the
    // refusal for being a folder. The FIFO firmware3_0_0_0.qn below serves the same purpose.
    ASSERT_EQ(mkdir((dir_ + "/firmware2_0_0_0.qn").c_str(), 0700), 0);
    ASSERT_EQ(mkfifo((dir_ + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir_ + "/firmware3_0_0_0.qn").c_str(), 0600), 0);
    campaign::FirmwareFile file;
    // The results go into one variable that is overwritten, because the table refers to the files
    // by name and holds the expected digest as text.
    ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_1.qn", 1000, &file));
    ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "Firmware2_0_0_0.qn", 1000, &file));
    // The default password in the wrong case, in a private file, so the refusal comes without a
    // warning before it.
    std::ofstream(dir_ + "/wrong") << "krw60718\n";
    chmod((dir_ + "/wrong").c_str(), 0600);
    std::ofstream(dir_ + "/shared") << "krw60718\n";
    // Readable by others, unlike the file above, so this one gives the warning and then the same
    // refusal.
    chmod((dir_ + "/shared").c_str(), 0644);
    std::ofstream(dir_ + "/hidden.txt") << PlantText(1) << "\n";
    // Device 0 is what the search lists as {A0}. Device 1 has no serial number, so {A1} is reached
    // only by its address. The exact tables expected below depend on these host names.
    StartPlant({Device(0, 12, "100", "hall-a"), Device(1, 12, "n.a.", "hidden")});
  }
};

TEST_P(CliLineTest, GivesStatusAndBothStreams) {
  const LineCase& line = GetParam();
  std::vector<std::string> args;
  // The table is built before the test's folder exists, so the placeholders are filled in here, in
  // the arguments and in both expected streams.
  for (const std::string& arg : line.args) args.push_back(Expand(arg, dir_));
  clitest::QmtResult result = Qmt(args, line.stdinText);
  EXPECT_EQ(result.status, line.status) << result.out << result.err;
  ExpectStream(result.out, Expand(line.out, dir_), "standard output");
  ExpectStream(result.err, Expand(line.err, dir_), "standard error");
  if (line.untouched) {
    sim::DeviceReport device = simulator_->Query(Plant(0));
    // Catches a refusal that comes too late: the message would be the same, but the device would
    // already have heard the search.
    EXPECT_EQ(device.multicastRequests, 0u) << "the search ran";
    EXPECT_EQ(device.logins, 0u);
  }
}

const char kVersionLine[] = "qmt " QMT_VERSION_TEXT "\n";
// The expected rows fit this spacing because the address behind {A0} is ten characters wide, the
// same as the heading "IP Address". A longer plant address would widen the column and change both
// lines.
const char kTableHead[] =
    "Host Name  Protocol     IP Address  Serial No.  HW Rel.  FW Rel.  Measurement  Status  "
    "Update\n";
const char kCsvHead[] =
    "Host Name,Protocol,IP Address,Serial No.,HW Rel.,FW Rel.,Measurement,Status,Update\r\n";
// The ending for errors outside a known command. Once a command is recognised, the hint names it,
// as in 'qmt check --help', and the cases write it out.
const char kUsage[] = "; see 'qmt --help'\n";

// An update line: qmt update --firmware FILE --password-file FILE, then more.
std::vector<std::string> UpdateLine(const std::string& firmware, const std::string& passwordFile,
                                    std::vector<std::string> more) {
  std::vector<std::string> args = {"update", "--firmware", firmware, "--password-file",
                                   passwordFile};
  args.insert(args.end(), more.begin(), more.end());
  return args;
}

// Still has its placeholder, which the test expands. The folder's name is different on each run
// and cannot be part of a constant.
constexpr char kGoodFirmware[] = "{DIR}/firmware2_0_0_1.qn";
constexpr char kPasswordFile[] = "{DIR}/password";

// With a good firmware file and the update password.
std::vector<std::string> Update(std::vector<std::string> more) {
  return UpdateLine(kGoodFirmware, kPasswordFile, std::move(more));
}

// The order of the checks is part of what is tested: usage first, then the firmware file, the
// report path and the password, all before the search, which is what the final true demands. The
// digest in the dry-run cases is fixed text, so it holds only while WriteFirmwareFile makes the
// same 1000 bytes for this name. A case without the final true makes no statement about the
// search.
const LineCase kLineCases[] = {
    // Version and help.
    {"Version", {"--version"}, 0, kVersionLine, ""},
    {"ShortVersionAfterCommand", {"search", "-V"}, 0, kVersionLine, ""},
    {"Help", {"--help"}, 0, clitest::ExpectedHelp("qmt"), ""},
    {"HelpWord", {"help", "check"}, 0, clitest::ExpectedHelp("check"), ""},
    {"HelpAfterCommand", {"import", "-h"}, 0, clitest::ExpectedHelp("import"), ""},
    // Usage errors point to the help.
    {"NoCommand", {}, 2, "", std::string("qmt: no command given") + kUsage},
    {"UnknownCommand", {"serch"}, 2, "", std::string("qmt: unknown command 'serch'") + kUsage},
    {"TimeScaleIsNoOption",
     {"--time-scale", "0.02", "search"},
     2,
     "",
     std::string("qmt: unknown option '--time-scale'") + kUsage},
    {"UnknownOption",
     {"check", "--fast", "{A1}"},
     2,
     "",
     "qmt check: unknown option '--fast'; see 'qmt check --help'\n"},
    {"OptionOfOtherCommand",
     {"--all", "search"},
     2,
     "",
     "qmt search: --all is an option of update only; see 'qmt search --help'\n"},
    {"MissingOperand",
     {"import", "--no-search"},
     2,
     "",
     "qmt import: needs a FILE; see 'qmt import --help'\n"},
    {"FormatForUpdate", Update({"--format", "csv", "--all"}), 2, "",
     "qmt update: --format goes with --dry-run; see 'qmt update --help'\n", "", true},
    {"DryRunWithReport", Update({"--dry-run", "--report", "{DIR}/report.json", "--all"}), 2, "",
     "qmt update: --report goes with a campaign; a dry run prints its list; see 'qmt update "
     "--help'\n",
     "", true},
    // The search in each format, the options on either side.
    {"SearchTable",
     {"search"},
     0,
     std::string(kTableHead) + "hall-a     ETHERNET-IP  {A0}  100         1.0      1.0.0.0  Running"
                               "              yes\n",
     ""},
    {"SearchCsvFormatFirst",
     {"--format", "csv", "search"},
     0,
     std::string(kCsvHead) + "hall-a,ETHERNET-IP,{A0},100,1.0,1.0.0.0,Running,,yes\r\n",
     ""},
    {"SearchJsonDebugLast",
     {"search", "--format=json", "--debug"},
     0,
     "{\n  \"devices\": [\n    {\n      \"hostName\": \"hall-a\",\n      \"protocol\": "
     "\"ETHERNET-IP\",\n      \"ipAddress\": \"{A0}\",\n      \"serialNo\": \"100\",\n      "
     "\"hardwareRelease\": \"1.0\",\n      \"firmwareRelease\": \"1.0.0.0\",\n      "
     "\"measurement\": \"Running\",\n      \"status\": \"\",\n      \"updatable\": true\n    }\n  "
     "]\n}\n",
     "*"},
    // The manual-add check.
    {"CheckListedAndAdded", {"check", "{A0}", "{A1}"}, 1, "~IP address is already in list", ""},
    {"CheckJsonSaysAdded",
     {"--no-search", "--format", "json", "check", "{A1}", "{A9}"},
     1,
     "~\"result\": 0,\n      \"message\": \"added\",\n      \"device\": {\n        \"hostName\": "
     "\"*hidden\"",
     ""},
    {"CheckCsv",
     {"check", "--no-search", "--format", "csv", "{A9}"},
     1,
     "Address,Result," + std::string(kCsvHead) +
         "{A9},No response from specified IP address,,,,,,,,,\r\n",
     ""},
    // What the address rule refuses for this PC's subnets is named as such
    // (the tool's own address, the subnet's broadcast) and asked nothing.
    {"CheckSaysWhyTheRuleRefuses",
     {"check", "--no-search", "--format", "csv", "10.201.0.1", "10.201.255.255"},
     1,
     "Address,Result," + std::string(kCsvHead) +
         "10.201.0.1,Invalid IP address: this PC's own address,,,,,,,,,\r\n"
         "10.201.255.255,Invalid IP address: a broadcast address,,,,,,,,,\r\n",
     "",
     "",
     true},
    {"UpdateSaysWhyTheRuleRefuses",
     {"update", "--dry-run", "--no-search", "--firmware", "{DIR}/firmware2_0_0_1.qn", "10.201.0.1",
      "10.201.255.255"},
     1,
     "IP Address      Host Name  Serial No.  FW Rel.  Action   Reason\n"
     "10.201.0.1                                      refused  Invalid IP address: this PC's "
     "own address\n"
     "10.201.255.255                                  refused  Invalid IP address: a broadcast "
     "address\n",
     "~qmt update: 10.201.0.1: Invalid IP address: this PC's own address\n"
     "qmt update: 10.201.255.255: Invalid IP address: a broadcast address\n",
     "",
     true},
    // The import: data on standard output, the summary beside CSV on standard error.
    {"ImportCsv",
     {"import", "--format", "csv", "{DIR}/hidden.txt"},
     0,
     std::string(kCsvHead) + "*hidden,ETHERNET-IP,{A1},n.a.,1.0,1.0.0.0,Running,,yes\r\n",
     "IP Addresses Import:\n         -Imported: \t1\n    -Not supported: \t0\n -Already existing: "
     "\t0\n    -Not reachable: \t0\n          -Invalid: \t0 \n"},
    {"ImportFolder",
     {"import", "{DIR}/folder"},
     2,
     "",
     "qmt import: cannot read {DIR}/folder: it is a folder\n"},
    {"ImportFifo",
     {"import", "{DIR}/fifo"},
     2,
     "",
     "qmt import: cannot read {DIR}/fifo: it is a FIFO\n"},
    {"ImportPathWithEscapeSequence",
     {"import", "{DIR}/a\x1b[2Jb"},
     2,
     "",
     "qmt import: cannot read {DIR}/a\\e[2Jb: No such file or directory\n"},
    {"ImportMissing",
     {"import", "{DIR}/none.txt"},
     2,
     "",
     "qmt import: cannot read {DIR}/none.txt: No such file or directory\n"},
    // An update refuses what it was given before its search.
    {"UpdateFirmwareFolder", UpdateLine("{DIR}/firmware2_0_0_0.qn", kPasswordFile, {"--all"}), 2,
     "", "qmt update: cannot read {DIR}/firmware2_0_0_0.qn: it is a folder\n", "", true},
    {"UpdateFirmwareFifo", UpdateLine("{DIR}/firmware3_0_0_0.qn", kPasswordFile, {"{A0}"}), 2, "",
     "qmt update: cannot read {DIR}/firmware3_0_0_0.qn: it is a FIFO\n", "", true},
    {"UpdateFirmwareName",
     {"update", "--firmware", "{DIR}/Firmware2_0_0_0.qn", "--all", "--password-file",
      "{DIR}/password"},
     2,
     "",
     "qmt update: Improper firmware selected!\n",
     "",
     true},
    {"UpdateReportIsFolder", Update({"--report", "{DIR}/folder", "--all"}), 2, "",
     "qmt update: cannot write {DIR}/folder: it is a folder\n", "", true},
    {"UpdateReportFolderMissing", Update({"--report", "{DIR}/none/report.json", "--all"}), 2, "",
     "qmt update: cannot write into {DIR}/none: No such file or directory\n", "", true},
    {"UpdatePasswordFileMissing", UpdateLine(kGoodFirmware, "{DIR}/none", {"--all"}), 2, "",
     "qmt update: cannot read {DIR}/none: No such file or directory\n", "", true},
    {"UpdatePasswordFileFifo", UpdateLine(kGoodFirmware, "{DIR}/fifo", {"--all"}), 2, "",
     "qmt update: cannot read {DIR}/fifo: it is a FIFO\n", "", true},
    {"UpdateWrongPassword", UpdateLine(kGoodFirmware, "{DIR}/wrong", {"--all"}), 2, "",
     "qmt update: Wrong password!\n", "", true},
    {"UpdatePasswordFileReadableByOthers", UpdateLine(kGoodFirmware, "{DIR}/shared", {"{A0}"}), 2,
     "",
     "qmt update: warning: {DIR}/shared holds a password and is readable by others\n"
     "qmt update: Wrong password!\n",
     "", true},
    // A dry run checks what it was given as the campaign does; a password
    // given is checked, none is asked for.
    {"DryRunTable",
     {"update", "--dry-run", "--firmware", "{DIR}/firmware2_0_0_1.qn", "{A0}", "{A1}"},
     0,
     "IP Address  Host Name  Serial No.  FW Rel.  Action        Reason\n"
     "{A0}  hall-a     100         1.0.0.0  would update\n"
     "{A1}  hidden     n.a.        1.0.0.0  would update\n",
     // What a campaign would send, named by its digest.
     "qmt update: Firmware firmware2_0_0_1.qn, 1000 bytes, SHA-256 "
     "a68f03865dd8fd86de33fed21dcfeebf4654996d67cda4c3a3b3ca6544366490\n"
     // And what vouches for it.
     "qmt update: firmware2_0_0_1.qn: no published sum beside it, not signed: anyone could have "
     "made this file\n"},
    {"DryRunCsvWithPassword", Update({"--dry-run", "--format", "csv", "--all"}), 0,
     "IP Address,Host Name,Serial No.,FW Rel.,Action,Reason\r\n"
     "{A0},hall-a,100,1.0.0.0,would update,\r\n",
     "~ 1000 bytes, SHA-256 a68f03865dd8fd86de33fed21dcfeebf4654996d67cda4c3a3b3ca6544366490\n"},
    {"DryRunWrongPassword",
     {"update", "--dry-run", "--firmware", "{DIR}/firmware2_0_0_1.qn", "--password-file",
      "{DIR}/wrong", "--all"},
     2,
     "",
     "qmt update: Wrong password!\n",
     "",
     true},
    {"DryRunFirmwareName",
     {"update", "--dry-run", "--firmware", "{DIR}/Firmware2_0_0_0.qn", "--all"},
     2,
     "",
     "qmt update: Improper firmware selected!\n",
     "",
     true},
    {"UpdateWrongPasswordOnStandardInput", UpdateLine(kGoodFirmware, "-", {"--all"}), 2, "",
     "~qmt update: Wrong password!\n", "krw60718\n", true},
};

INSTANTIATE_TEST_SUITE_P(Lines, CliLineTest, testing::ValuesIn(kLineCases),
                         clitest::CaseName<LineCase>);

// The history of qmt's campaigns and a retry of what did not finish.
class CliHistoryTest : public CliNetworkTest {
 protected:
  // The database below the data folder of the test's own directory, so the campaigns of other
  // tests are not in it and the first one has the number 1.
  std::string HistoryFile() const { return dir_ + "/data/quintor-maintenance-tool/history.sqlite"; }
};

TEST_F(CliHistoryTest, RecordsTheCampaignAndRetriesWhatFailed) {
  std::vector<sim::DeviceConfig> devices = {Device(0, 12, "100"), Device(1, 13, "200"),
                                            Device(2, 11, "300"), Device(3, 14, "400")};
  // Devices 1 and 3 fail during the transfer and device 2 is already on the release. That leaves
  // one success, two failures and one improper device, and only the two failures are to be
  // retried.
  devices[1].errorAtBlock = 2;
  devices[2].firmwareRelease = "2.0.0.0";
  devices[3].errorAtBlock = 2;
  StartPlant(devices);
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 29999, &file));
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back("--all");
  clitest::QmtResult first = Qmt(args);
  ASSERT_EQ(first.status, 1) << first.out << first.err;
  // A campaign that could not be recorded would give a warning with this word, so its absence
  // shows that the recording worked.
  EXPECT_EQ(first.err.find("history"), std::string::npos) << first.err;

  clitest::QmtResult list = Qmt({"history", "--format", "json"});
  ASSERT_EQ(list.status, 0) << list.err;
  // Each field goes through str() because join takes strings only; this is how the missing retryOf
  // becomes "None".
  EXPECT_EQ(JsonQuery(dir_, list.out,
                      "'|'.join(str(x) for x in [c['id'], c['ending'], c['devices'],"
                      " c['summary']['succeeded'], c['summary']['failed'], c['firmwareSha256'],"
                      " c['firmwareSize'], c['program'], c['retryOf']]) for c in d"),
            "1|finished|4|1|2|" + file.sha256 + "|29999|qmt|None\n")
      << list.out;
  clitest::QmtResult show = Qmt({"history", "show", "1", "--format", "csv"});
  ASSERT_EQ(show.status, 0) << show.err;
  std::vector<std::string> rows = Lines(show.out);
  ASSERT_EQ(rows.size(), 5u) << show.out;
  // The header is row 0, so device n stands in row n + 1. The commas around the values make sure a
  // whole cell matches and not a part of a longer one.
  for (const auto& [row, serial, state] :
       std::vector<std::tuple<int, std::string, std::string>>{{1, "100", "finished"},
                                                              {2, "200", "failed"},
                                                              {3, "300", "improper"},
                                                              {4, "400", "failed"}}) {
    EXPECT_NE(rows[row].find("," + serial + ","), std::string::npos) << rows[row];
    EXPECT_NE(rows[row].find("," + state + ","), std::string::npos) << rows[row];
  }

  // The failed 200 now answers at another address and without the fault;
  // 400 is gone.
  simulator_.reset();
  // Serial 200 moves from address 1 to address 5 and has lost its fault. The retry can find it
  // only by its serial number, as nobody is at the old address any more.
  std::vector<sim::DeviceConfig> later = {Device(0, 12, "100"), Device(5, 13, "200"),
                                          Device(2, 11, "300")};
  later[0].firmwareRelease = "2.0.0.0";
  later[2].firmwareRelease = "2.0.0.0";
  StartPlant(later);

  campaign::FirmwareFile other;
  // Another file with a good name and a newer release. A retry is tied to the digest of the first
  // campaign, so it is refused before any login, and the message names both digests.
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_1.qn", 30001, &other));
  std::vector<std::string> retry = UpdateArgs(other.path);
  retry.insert(retry.end(), {"--retry", "1"});
  clitest::QmtResult refused = Qmt(retry);
  EXPECT_EQ(refused.status, 2) << refused.err;
  EXPECT_NE(refused.err.find(other.sha256), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find(file.sha256), std::string::npos) << refused.err;
  EXPECT_EQ(simulator_->Query(Plant(5)).logins, 0u);

  // The same file as the first time, so the retry is accepted. No device is named: the selection
  // comes from the recorded campaign.
  retry = UpdateArgs(file.path);
  retry.insert(retry.end(), {"--retry", "1"});
  clitest::QmtResult again = Qmt(retry);
  // Status 1, because serial 400 cannot be found and counts as failed once more.
  EXPECT_EQ(again.status, 1) << again.out << again.err;
  EXPECT_NE(again.err.find("qmt update: 400 (qn-3, " + PlantText(3) + "): Not found in the search"),
            std::string::npos)
      << again.err;
  EXPECT_EQ(simulator_->Query(Plant(5)).updatesApplied, 1u);
  EXPECT_EQ(simulator_->Query(Plant(0)).logins, 0u) << "it finished the first time";
  EXPECT_EQ(simulator_->Query(Plant(2)).logins, 0u) << "improper the first time";
  // The missing device keeps the address it had in the first campaign, while 200 is reported at
  // its new one. The devices that finished or were improper the first time are not in the report
  // at all.
  EXPECT_EQ(JsonQuery(dir_, ReadReport(),
                      "r['serialNumber']+'|'+r['address']+'|'+r['endState'] for r in d['devices']"),
            "400|" + PlantText(3) + "|failed\n200|" + PlantText(5) + "|finished\n");

  clitest::QmtResult second = Qmt({"history", "show", "2", "--format", "json"});
  ASSERT_EQ(second.status, 0) << second.err;
  // Two lists are joined so that the campaign's own values and its devices come out as one item
  // per line.
  EXPECT_EQ(JsonQuery(dir_, second.out,
                      "[str(d['retryOf']), str(d['summary']['failed'])] + [r['serialNumber']+'|'+"
                      "r['endState'] for r in d['devices']]"),
            "1\n1\n400|failed\n200|finished\n")
      << second.out;
  clitest::QmtResult gateway = Qmt({"history", "device", "200"});
  ASSERT_EQ(gateway.status, 0) << gateway.err;
  rows = Lines(gateway.out);
  ASSERT_EQ(rows.size(), 3u) << gateway.out;
  // The newest campaign comes first, so row 1 is the successful retry at the new address and row 2
  // the failure from the first campaign.
  EXPECT_EQ(rows[1].rfind("2 ", 0), 0u) << rows[1];
  EXPECT_NE(rows[1].find(PlantText(5)), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find("failed"), std::string::npos) << rows[2];

  clitest::QmtResult exported = Qmt({"history", "export"});
  ASSERT_EQ(exported.status, 0) << exported.err;
  rows = Lines(exported.out);
  // The export has one JSON document on each line, oldest first, so each line is parsed by itself.
  // The second one points back to the first through retryOf.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(JsonQuery(dir_, rows[0], "[d['id'], len(d['devices'])]"), "1\n4\n");
  EXPECT_EQ(JsonQuery(dir_, rows[1], "[d['id'], d['retryOf']]"), "2\n1\n");
  clitest::QmtResult verify = Qmt({"history", "verify"});
  EXPECT_EQ(verify.status, 0) << verify.err;
  EXPECT_EQ(verify.out, "history intact: 2 campaigns checked\n");
}

TEST_F(CliHistoryTest, KilledCampaignIsListedAsInterrupted) {
  clitest::QmtProcess qmt;
  ASSERT_NO_FATAL_FAILURE(StartLongCampaign(qmt));
  // SIGKILL cannot be caught, so qmt gets no chance to write how the campaign ended. The later run
  // has to conclude from the open record that it was interrupted.
  qmt.Signal(SIGKILL);
  qmt.Finish(30000);

  clitest::QmtResult list = Qmt({"history", "--format", "csv"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::vector<std::string> rows = Lines(list.out);
  ASSERT_EQ(rows.size(), 2u) << list.out;
  EXPECT_NE(rows[1].find(",interrupted,"), std::string::npos) << rows[1];
  std::string check =
      "python3 -c \"import sqlite3,sys; print(sqlite3.connect(sys.argv[1])"
      ".execute('PRAGMA integrity_check').fetchone()[0])\" " +
      HistoryFile();
  FILE* pipe = popen(check.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char answer[64] = {};
  ASSERT_NE(fgets(answer, sizeof(answer), pipe), nullptr);
  pclose(pipe);
  // fgets keeps the line end, so it is part of the expected text.
  EXPECT_STREQ(answer, "ok\n");
  EXPECT_EQ(Qmt({"history", "verify"}).out, "history intact: 1 campaign checked\n");
}

// A history that cannot be written: the campaign runs, one warning, the
// report is written; with [History] Required=1 nothing starts (exit 2).
TEST_F(CliHistoryTest, UnwritableHistoryWarnsOnceOrRefusesWhenRequired) {
  StartPlant({Device(0, 12, "100")});
  campaign::FirmwareFile file;
  ASSERT_TRUE(campaign::WriteFirmwareFile(dir_, "firmware2_0_0_0.qn", 29999, &file));
  // A regular file in the place of a folder makes creating anything below it fail, also for root,
  // whom a read-only folder would not stop.
  std::ofstream(dir_ + "/blocked") << "a file where the data folder goes";
  std::vector<std::string> args = UpdateArgs(file.path);
  args.push_back(PlantText(0));
  // Qmt cannot be used here because it passes the time scale only. Both entries are given, or the
  // run would lose the plant's pace.
  const std::vector<std::string> env = {clitest::TimeScaleEntry(kScaleText),
                                        "XDG_DATA_HOME=" + dir_ + "/blocked"};
  clitest::QmtResult result = clitest::RunQmt(args, dir_, "", 60000, env);
  // Without the setting the history is optional: the campaign succeeds and the exit status does
  // not mention the missing record.
  EXPECT_EQ(result.status, 0) << result.err;
  const std::string warning = "qmt update: warning: the campaign is not being recorded";
  const size_t at = result.err.find(warning);
  EXPECT_NE(at, std::string::npos) << result.err;
  EXPECT_EQ(result.err.find(warning, at + 1), std::string::npos) << result.err;
  EXPECT_EQ(JsonQuery(dir_, ReadReport(), "r['endState'] for r in d['devices']"), "finished\n");

  std::ofstream(dir_ + "/quintor-maintenance-tool/settings.ini", std::ios::app)
      << "[History]\nRequired = 1\n";
  // The first run logged into the device, so its counters are cleared. Otherwise the zero expected
  // at the end could not be told from the logins of that run.
  simulator_->ResetCounters();
  result = clitest::RunQmt(args, dir_, "", 60000, env);
  EXPECT_EQ(result.status, 2) << result.err;
  EXPECT_NE(result.err.find("qmt update: the history is required and cannot record the campaign: "
                            "cannot make " +
                            dir_ + "/blocked/quintor-maintenance-tool"),
            std::string::npos)
      << result.err;
  EXPECT_EQ(simulator_->Query(Plant(0)).logins, 0u);
}

}  // namespace
