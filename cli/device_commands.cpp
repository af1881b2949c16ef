/*
 * Carries out qmt's search, check and import commands. Each takes the updater from
 * GetFirmwareUpdater, fills a device table local to the call and prints rows from it as a table,
 * CSV or JSON. Check and import first fill that table through SearchInto unless the line says
 * noSearch, then add their own rows behind the found ones. Rows are passed around as indices into
 * the table, so printing comes after the last row is added. Results go to standard output and
 * notices and errors to standard error, which keeps a redirected document clear of them.
 */
#include <unistd.h>

#include <cstdio>

#include "cli/cli_window_link.h"
#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/file_checks.h"
#include "cli/interrupt_watch.h"
#include "discovery/unicast_ip_checker.h"
#include "frontend/address_import.h"
#include "frontend/device_search.h"
#include "frontend/device_table.h"
#include "frontend/import_controller.h"
#include "frontend/json_writer.h"
#include "frontend/manual_add.h"
#include "frontend/row_output.h"
#include "frontend/text_escape.h"
#include "frontend/update_commands.h"
#include "platform/event.h"
#include "platform/window_messages.h"
#include "update/fw_updater.h"

namespace {

// The entries of rows are indices into table, printed in the order given. With no rows, JSON still
// gives a whole document with an empty "devices" array.
void PrintRows(const CommandLine& line, const CDeviceTable& table, const std::vector<int>& rows) {
  switch (line.format) {
    case OutputFormat::Table:
      std::fputs(FormatRowsTable(table, rows).c_str(), stdout);
      return;
    case OutputFormat::Csv:
      std::fputs(FormatRowsCsv(table, rows).c_str(), stdout);
      return;
    case OutputFormat::Json: {
      CJsonWriter json(2);
      json.BeginObject().Key("devices").BeginArray();
      for (int row : rows) WriteRowJson(json, table.Row(row));
      json.EndArray().EndObject();
      std::printf("%s\n", json.Text().c_str());
      return;
    }
  }
}

// The dialog's message for a refused address, with the address rule's
// reason; "added" for an accepted one, whose message is empty.
std::string CheckResultText(IPCheckResult result, const std::string& typed) {
  return result == IPCheckResult::Ok ? "added" : IPCheckMessageFor(result, typed);
}

// Draws the import's bar on standard error while a terminal shows it.
void ShowImportProgress(int position) {
  // A redirected standard error gets neither the bar nor its control sequences.
  if (!isatty(STDERR_FILENO)) return;
  // The carriage return and the erase sequence redraw the bar in place. No newline follows, so the
  // caller must clear the line before other output.
  std::fprintf(stderr, "\r\x1b[KImport %3d %%", position);
  std::fflush(stderr);
}

}  // namespace

void PrintError(const CommandLine& line, const std::string& cause) {
  // Causes quote paths, arguments and texts of servers: escaped, so none of
  // them can steer the terminal.
  const std::string text = EscapeForTerminal(cause);
  if (line.command == CliCommand::None) {
    std::fprintf(stderr, "qmt: %s\n", text.c_str());
    return;
  }
  std::fprintf(stderr, "qmt %s: %s\n", CommandName(line.command), text.c_str());
}

// Drops whatever rows the table held, so row indices taken before this call no longer count.
SearchOutcome SearchInto(CDeviceTable& table, CFWUpdater& updater) {
  table.ClearDeviceTable();
  CUnicastIPChecker checker(&updater);
  return RunDeviceSearch(table, updater, checker);
}

int RunSearch(const CommandLine& line) {
  CFWUpdater& updater = *GetFirmwareUpdater();
  CDeviceTable table;
  SearchOutcome outcome = SearchInto(table, updater);
  // As the window: the notice only when no local device answered at all. It
  // is no data: JSON and CSV still give their (empty) document.
  if (outcome.repliesKept == 0) {
    std::fprintf(stderr, "%s\n", kNoDeviceFound);
    if (line.format == OutputFormat::Table) return kExitFailed;
  }
  PrintRows(line, table, RowsFrom(table, 0));
  // The status follows the rows, not the replies: a search that kept replies but gave no row also
  // ends in 1.
  return table.RowCount() == 0 ? kExitFailed : kExitOk;
}

// Checks every operand first and prints afterwards, so a refused address does not keep the later
// ones from being checked or the accepted ones from being shown.
int RunCheck(const CommandLine& line) {
  CFWUpdater& updater = *GetFirmwareUpdater();
  CDeviceTable table;
  if (!line.noSearch) SearchInto(table, updater);
  struct Outcome {
    std::string address;
    IPCheckResult result;
    std::string message;
    // Index of the added row, or -1 for a refused address; the output below tells the two apart by
    // this.
    int row;
  };
  std::vector<Outcome> outcomes;
  for (const std::string& text : line.operands) {
    // A checker of its own per address, as the dialog makes one per OK.
    CUnicastIPChecker checker(&updater);
    uint32_t address = 0;
    DeviceStateRecord record{};
    IPCheckResult result = checker.CheckIPText(text.c_str(), address, record);
    int row = -1;
    if (result == IPCheckResult::Ok) {
      uint32_t key = kRowKeyNotSet;
      // Read before the add, counting on the new row going to the end: with 3 rows present, the
      // new one is row 3.
      row = table.RowCount();
      table.AddDeviceRow(updater, key, address, record, true);
    }
    outcomes.push_back({text, result, CheckResultText(result, text), row});
  }

  bool refused = false;
  // One refusal is enough for status 1, whatever the other addresses gave.
  for (const Outcome& outcome : outcomes) refused |= outcome.result != IPCheckResult::Ok;
  if (line.format == OutputFormat::Json) {
    CJsonWriter json(2);
    json.BeginObject().Key("checks").BeginArray();
    for (const Outcome& outcome : outcomes) {
      json.BeginObject();
      json.Field("address", outcome.address);
      // The enum's number goes out as it is, so reordering IPCheckResult would change the JSON for
      // its readers.
      json.Field("result", static_cast<uint32_t>(outcome.result));
      json.Field("message", outcome.message);
      // A refused address has no "device" key at all, rather than an empty one.
      if (outcome.row >= 0) {
        json.Key("device");
        WriteRowJson(json, table.Row(outcome.row));
      }
      json.EndObject();
    }
    json.EndArray().EndObject();
    std::printf("%s\n", json.Text().c_str());
    return refused ? kExitFailed : kExitOk;
  }
  const bool csv = line.format == OutputFormat::Csv;
  TextLines lines;
  std::vector<std::string> heading = {"Address", "Result"};
  // The device columns follow Address and Result; the cells below must be put together in the same
  // order.
  for (const std::string& cell : RowHeadings()) heading.push_back(cell);
  lines.push_back(heading);
  for (const Outcome& outcome : outcomes) {
    const bool added = outcome.row >= 0;
    // The typed text is escaped for the aligned table, which a terminal may show; CSV keeps it as
    // typed.
    std::vector<std::string> cells = {csv ? outcome.address : EscapeForTerminal(outcome.address),
                                      outcome.message};
    // A refused address keeps these empty cells in place of the device columns.
    std::vector<std::string> row = EmptyRowCells();
    if (added) row = csv ? RawRowCells(table.Row(outcome.row)) : RowCells(table.Row(outcome.row));
    cells.insert(cells.end(), row.begin(), row.end());
    lines.push_back(cells);
  }
  std::fputs((csv ? FormatCsv(lines) : FormatAligned(lines)).c_str(), stdout);
  return refused ? kExitFailed : kExitOk;
}

namespace {

// Passes the controller's end notice to the loop in RunImportWorker, which runs until ended is
// set.
class CCliImportSink : public CImportSink {
 public:
  void OnImportProgress(int position) override { ShowImportProgress(position); }
  void OnImportEnded() override { ended = true; }
  bool ended = false;
};

// Runs the import's worker to its end or to Ctrl-C; true when Ctrl-C came.
bool RunImportWorker(CAddressImport& import) {
  // The link and the sink are declared before the controller, so they outlive it when the function
  // returns.
  CCliWindowLink link;
  CCliImportSink sink;
  CImportController controller(import, sink);
  // Set before the worker starts, so an interrupt during the start already reaches the link.
  CInterruptWatch::SetReceiver(&link);
  controller.Start(&link);
  bool interrupted = false;
  while (!sink.ended && !interrupted) {
    uint32_t message = 0;
    PostedRecord record;
    // A wait that yields no message just goes back to the loop's condition.
    if (!link.Take(CManualResetEvent::kInfinite, message, record)) continue;
    interrupted = message == kCliInterruptMessage;
    controller.Dispatch(message);
  }
  // The callback empties the link without dispatching, so messages still waiting no longer reach
  // the sink.
  controller.Stop([&link] {
    uint32_t message = 0;
    PostedRecord record;
    while (link.TakeWaiting(message, record)) {
    }
  });
  // The link is local to this function, so the watch must let go of it before the return.
  CInterruptWatch::SetReceiver(nullptr);
  // The bar goes, so the lines after it start at the left margin.
  if (isatty(STDERR_FILENO)) std::fputs("\r\x1b[K", stderr);
  return interrupted;
}

void PrintImportJson(const CAddressImport& import, const CDeviceTable& table,
                     const std::vector<int>& rows) {
  ImportCounts counts = import.Counts();
  CJsonWriter json(2);
  json.BeginObject();
  json.Key("summary").BeginObject();
  json.Field("imported", counts.ImportedCount);
  json.Field("notSupported", counts.NotSupportedCount);
  json.Field("alreadyExisting", counts.AlreadyExistingCount);
  json.Field("notReachable", counts.NotReachableCount);
  json.Field("invalid", counts.InvalidCount);
  json.EndObject();
  json.Field("summaryText", import.SummaryText());
  json.Key("devices").BeginArray();
  for (int row : rows) WriteRowJson(json, table.Row(row));
  json.EndArray().EndObject();
  std::printf("%s\n", json.Text().c_str());
}

void PrintImportResults(const CommandLine& line, const CAddressImport& import,
                        const CDeviceTable& table, const std::vector<int>& rows) {
  switch (line.format) {
    case OutputFormat::Table:
      std::printf("%s\n", import.SummaryText().c_str());
      // When no row was added, the summary stands alone, without an empty table.
      if (!rows.empty()) std::printf("\n%s", FormatRowsTable(table, rows).c_str());
      return;
    case OutputFormat::Csv:
      // CSV holds the devices only; the summary goes beside it.
      std::fprintf(stderr, "%s\n", import.SummaryText().c_str());
      std::fputs(FormatRowsCsv(table, rows).c_str(), stdout);
      return;
    case OutputFormat::Json:
      PrintImportJson(import, table, rows);
      return;
  }
}

}  // namespace

// Needs the file's path as first operand. The file is checked before the search, so a bad path
// ends at once with the usage status.
int RunImport(const CommandLine& line) {
  const std::string& path = line.operands[0];
  if (std::string error; !CheckRegularFile(path, error)) {
    PrintError(line, error);
    return kExitUsage;
  }

  CFWUpdater& updater = *GetFirmwareUpdater();
  CDeviceTable table;
  if (!line.noSearch) SearchInto(table, updater);
  // Marks where the import's rows begin: after a search that gave 4 rows, 2 imported ones are rows
  // 4 and 5, and only those are printed.
  const int firstImported = table.RowCount();
  CAddressImport import(DefaultImportChecks(&updater));
  import.SetImportFile(path);
  bool interrupted = RunImportWorker(import);
  // A stop that crossed the worker's end still leaves an import that ran to
  // its end; the window reads Completed too.
  if (interrupted && !import.Completed()) {
    // Returns before AppendResults, so a stopped import adds no rows.
    PrintError(line,
               std::string("stopped by ") + CInterruptWatch::StopCause() + ", nothing imported");
    return CInterruptWatch::ExitStatus();
  }

  import.AppendResults(table, updater);
  // The lines that gave no row, as the window's summary details them.
  for (const ImportLineNote& note : import.LineNotes()) {
    // The note's texts are escaped before they reach the terminal.
    std::fprintf(stderr, "%s\n", FormatImportLineNote(note, [](const std::string& text) {
                                   return EscapeForTerminal(text);
                                 }).c_str());
  }
  PrintImportResults(line, import, table, RowsFrom(table, firstImported));
  ImportCounts counts = import.Counts();
  // Any line that was not imported gives status 1, so 9 imported and 1 already existing is 1. The
  // imported count itself plays no part.
  bool allImported = counts.InvalidCount == 0 && counts.NotReachableCount == 0 &&
                     counts.AlreadyExistingCount == 0 && counts.NotSupportedCount == 0;
  return allImported ? kExitOk : kExitFailed;
}
