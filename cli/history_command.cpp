/*
 * Answers questions about recorded campaigns from the history database. RunHistory opens the
 * database, turns the time options into a range and picks a handler by the first operand. Each
 * handler fetches its records, prints them on standard output and returns the exit status. A
 * database that cannot be opened or listed gives kExitUsage, while a question answered with a
 * "no", such as an unknown serial or a broken record, gives kExitFailed.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "frontend/history_rows.h"
#include "frontend/json_writer.h"
#include "frontend/row_output.h"
#include "history/history_db.h"

namespace {

// Whatever is not CSV comes out as an aligned table, so callers must deal with JSON before they
// get here.
void PrintLines(const CommandLine& line, const TextLines& lines) {
  const bool csv = line.format == OutputFormat::Csv;
  std::fputs((csv ? FormatCsv(lines) : FormatAligned(lines)).c_str(), stdout);
}

// CSV is meant for programs and keeps the values as recorded; the table goes to a terminal, where
// control characters must not take effect.
bool Escaped(const CommandLine& line) {
  return line.format != OutputFormat::Csv;
}

// An empty range is no failure: JSON prints an empty array and the status stays kExitOk, unlike
// Device.
int List(const CommandLine& line, history::CHistory& db, const history::TimeRange& range) {
  std::vector<history::CampaignRecord> campaigns;
  std::string error;
  if (!db.ListCampaigns(range, campaigns, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (line.format == OutputFormat::Json) {
    CJsonWriter json(2);
    json.BeginArray();
    for (const auto& campaign : campaigns) {
      json.BeginObject();
      WriteCampaignJson(json, campaign);
      json.EndObject();
    }
    json.EndArray();
    std::printf("%s\n", json.Text().c_str());
  } else {
    PrintLines(line, CampaignLines(campaigns, Escaped(line)));
  }
  return kExitOk;
}

// Both lookups must succeed before anything is printed, so a failure leaves standard output empty.
// The time range is not applied, since the id already names one campaign.
int Show(const CommandLine& line, history::CHistory& db, long long id) {
  history::CampaignRecord campaign;
  std::vector<history::DeviceRecord> devices;
  std::string error;
  if (!db.GetCampaign(id, campaign, error) || !db.CampaignDevices(id, devices, error)) {
    PrintError(line, error);
    return kExitFailed;
  }
  if (line.format == OutputFormat::Json) {
    CJsonWriter json(2);
    WriteCampaignWithDevicesJson(json, campaign, devices);
    std::printf("%s\n", json.Text().c_str());
    return kExitOk;
  }
  // CSV skips this part and holds device rows only, so one header fits the whole output.
  if (line.format == OutputFormat::Table) {
    // The campaign itself above its devices, so a copied table says what it is.
    PrintLines(line, CampaignLines({campaign}, true));
    std::printf("SHA-256 %s, %lld bytes\n\n", campaign.firmwareSha256.c_str(),
                static_cast<long long>(campaign.firmwareSize));
  }
  PrintLines(line, DeviceLines(devices, Escaped(line)));
  return kExitOk;
}

// Each entry pairs a campaign with what happened to the device in it, so JSON nests the two as
// separate objects and their field names cannot clash.
int Device(const CommandLine& line, history::CHistory& db, const std::string& serial,
           const history::TimeRange& range) {
  std::vector<history::DeviceInCampaign> entries;
  std::string error;
  if (!db.DeviceHistory(serial, range, entries, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (line.format == OutputFormat::Json) {
    CJsonWriter json(2);
    json.BeginArray();
    for (const auto& entry : entries) {
      json.BeginObject();
      json.Key("campaign").BeginObject();
      WriteCampaignJson(json, entry.campaign);
      json.EndObject();
      json.Key("device").BeginObject();
      WriteDeviceJson(json, entry.device);
      json.EndObject();
      json.EndObject();
    }
    json.EndArray();
    std::printf("%s\n", json.Text().c_str());
  } else {
    PrintLines(line, DeviceHistoryLines(entries, Escaped(line)));
  }
  // The empty list is still printed, and the status alone tells a script that nothing is recorded
  // for this serial in the range.
  return entries.empty() ? kExitFailed : kExitOk;
}

// Oldest first, one campaign a line, for another system to take in.
int Export(const CommandLine& line, history::CHistory& db, const history::TimeRange& range) {
  std::vector<history::CampaignRecord> campaigns;
  std::string error;
  if (!db.ListCampaigns(range, campaigns, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  // The list is walked from its end: campaigns listed as 3, 2, 1 are written as 1, 2, 3.
  for (auto campaign = campaigns.rbegin(); campaign != campaigns.rend(); ++campaign) {
    std::vector<history::DeviceRecord> devices;
    if (!db.CampaignDevices(campaign->id, devices, error)) {
      PrintError(line, error);
      // Campaigns printed before the failure stay on standard output, so a consumer has to look at
      // the exit status to know the export is complete.
      return kExitUsage;
    }
    // Built without the indent that the other handlers pass, because each campaign must stay on a
    // single line.
    CJsonWriter json;
    WriteCampaignWithDevicesJson(json, *campaign, devices);
    std::printf("%s\n", json.Text().c_str());
  }
  return kExitOk;
}

// There are two kinds of failure here: a check that could not be carried out is an error, while a
// history found not intact is a result, printed on standard output with the first bad campaign.
int Verify(const CommandLine& line, history::CHistory& db) {
  history::VerifyOutcome outcome;
  std::string error;
  if (!db.Verify(outcome, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  if (!outcome.intact) {
    std::printf("campaign %lld: %s\n", static_cast<long long>(outcome.firstBad),
                outcome.reason.c_str());
    return kExitFailed;
  }
  // With 12 checked and 1 unsealed this prints "history intact: 12 campaigns checked, 1 still
  // running".
  std::printf("history intact: %lld %s checked", static_cast<long long>(outcome.checked),
              outcome.checked == 1 ? "campaign" : "campaigns");
  if (outcome.unsealed > 0)
    std::printf(", %lld still running", static_cast<long long>(outcome.unsealed));
  std::printf("\n");
  return kExitOk;
}

}  // namespace

// The handlers for "show" and "device" read words[1] without testing the count, so the command
// line must have been checked for it before this call.
int RunHistory(const CommandLine& line) {
  history::CHistory db;
  std::string error;
  // Reading makes no file; a damaged one is still moved aside, as a campaign would.
  if (!db.Open(history::CHistory::DefaultFolder(), false, false, error)) {
    PrintError(line, error);
    return kExitUsage;
  }
  // A notice does not stop the command; the database is open and the answer follows the warning.
  if (!db.Notice().empty()) PrintError(line, "warning: " + db.Notice());
  const history::TimeRange range{line.since, line.until};
  const std::vector<std::string>& words = line.operands;
  if (words.empty()) return List(line, db, range);
  if (words[0] == "show") {
    long long id = 0;
    ParseCampaignIdText(words[1], id);
    return Show(line, db, id);
  }
  if (words[0] == "device") return Device(line, db, words[1], range);
  if (words[0] == "export") return Export(line, db, range);
  // Any other word ends up here, so a new action needs its own branch above this line.
  return Verify(line, db);
}
