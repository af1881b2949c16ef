/*
 * Turns records of the campaign history into table lines and JSON. Each listing starts with its
 * heading row and adds one line per record in the order given, sending free text through Cell. The
 * JSON functions build on each other: those for a campaign and for a device write bare fields into
 * an object the caller has begun, and WriteCampaignWithDevicesJson begins those objects and calls
 * both. NeedsRetry stands apart and judges an end state by its text alone.
 */
#include "frontend/history_rows.h"

#include "frontend/json_writer.h"
#include "frontend/text_escape.h"

namespace {

// Names and texts in the records may hold control characters that a terminal would act on; numbers
// turned into text cannot, so they skip this step.
std::string Cell(const std::string& text, bool escape) {
  return escape ? EscapeForTerminal(text) : text;
}

// Searches from the end, because texts of other cells may follow the last Status text. Empty when
// the device has no Status text.
std::string LastText(const history::DeviceRecord& device) {
  for (auto text = device.texts.rbegin(); text != device.texts.rend(); ++text) {
    if (text->cell == "Status") return text->text;
  }
  return std::string();
}

}  // namespace

TextLines CampaignLines(const std::vector<history::CampaignRecord>& campaigns, bool escape) {
  // Only the position ties a cell to its heading, so a column added here needs its cell at the
  // same place in the rows below.
  TextLines lines = {
      {"ID", "Start", "Firmware", "Devices", "Succeeded", "Failed", "Ended", "Operator"}};
  for (const history::CampaignRecord& c : campaigns) {
    std::string ended = c.ending;
    // Zero means the campaign is no retry. With retryOf 12, an ending "x" is shown as "x (retry of
    // 12)".
    if (c.retryOf > 0) ended += " (retry of " + std::to_string(c.retryOf) + ")";
    lines.push_back({std::to_string(c.id), Cell(c.startTime, escape), Cell(c.firmwareFile, escape),
                     std::to_string(c.devices), std::to_string(c.succeeded),
                     std::to_string(c.failed), ended, Cell(c.operatorName, escape)});
  }
  return lines;
}

TextLines DeviceLines(const std::vector<history::DeviceRecord>& devices, bool escape) {
  TextLines lines = {{"Address", "Host name", "Serial number", "Hardware", "Firmware before",
                      "Firmware after", "Address after", "Measurement before", "Measurement after",
                      "End state", "Start", "End", "Last status"}};
  for (const history::DeviceRecord& d : devices) {
    // Thirteen cells for thirteen headings; the last is looked up in the device's texts and not
    // stored as a field of its own.
    lines.push_back(
        {Cell(d.addressBefore, escape), Cell(d.hostName, escape), Cell(d.serialNumber, escape),
         Cell(d.hardware, escape), Cell(d.releaseBefore, escape), Cell(d.releaseAfter, escape),
         Cell(d.addressAfter, escape), Cell(d.measurementBefore, escape),
         Cell(d.measurementAfter, escape), Cell(d.endState, escape), Cell(d.startTime, escape),
         Cell(d.endTime, escape), Cell(LastText(d), escape)});
  }
  return lines;
}

TextLines DeviceHistoryLines(const std::vector<history::DeviceInCampaign>& entries, bool escape) {
  TextLines lines = {{"Campaign", "Start", "Firmware", "SHA-256", "Address", "Firmware before",
                      "Firmware after", "End state", "Operator"}};
  for (const history::DeviceInCampaign& e : entries) {
    // The campaign's values come from e.campaign, the device's from e.device, so a device seen in
    // three campaigns gives three rows.
    lines.push_back({std::to_string(e.campaign.id), Cell(e.campaign.startTime, escape),
                     Cell(e.campaign.firmwareFile, escape), e.campaign.firmwareSha256,
                     Cell(e.device.addressBefore, escape), Cell(e.device.releaseBefore, escape),
                     Cell(e.device.releaseAfter, escape), Cell(e.device.endState, escape),
                     Cell(e.campaign.operatorName, escape)});
  }
  return lines;
}

// Begins no object for the campaign itself, so the caller must have one open.
void WriteCampaignJson(CJsonWriter& json, const history::CampaignRecord& c) {
  json.Field("id", c.id);
  json.Field("startTime", c.startTime);
  json.FieldOrNull("endTime", c.endTime);
  json.Field("operator", c.operatorName);
  json.Field("host", c.hostName);
  json.Field("program", c.program);
  json.Field("programVersion", c.programVersion);
  json.Field("firmwareFile", c.firmwareFile);
  json.Field("firmwareSize", c.firmwareSize);
  json.Field("firmwareSha256", c.firmwareSha256);
  json.Key("options").BeginObject();
  json.Field("devicesAtOnce", c.devicesAtOnce);
  json.Field("canary", c.canary);
  json.Field("maxFailures", c.maxFailures);
  json.Field("noSearch", c.noSearch);
  json.EndObject();
  // The key is written in either case, so a reader finds null and not a missing key when the
  // campaign is no retry.
  json.Key("retryOf");
  if (c.retryOf > 0) {
    json.Number(c.retryOf);
  } else {
    json.Null();
  }
  json.Field("ending", c.ending);
  json.Field("devices", c.devices);
  // The result counts sit in an object of their own, which has to be closed before hash, a field
  // of the campaign.
  json.Key("summary").BeginObject();
  json.Field("selected", c.selected);
  json.Field("succeeded", c.succeeded);
  json.Field("failed", c.failed);
  json.Field("improper", c.improper);
  json.EndObject();
  json.FieldOrNull("hash", c.hash);
}

// Some keys differ from the members: releaseBefore is written as firmwareBefore and addressBefore
// as address. Renaming a member must leave its key alone.
void WriteDeviceJson(CJsonWriter& json, const history::DeviceRecord& d) {
  json.Field("address", d.addressBefore);
  json.Field("hostName", d.hostName);
  json.Field("serialNumber", d.serialNumber);
  json.Field("hardware", d.hardware);
  json.Field("firmwareBefore", d.releaseBefore);
  json.FieldOrNull("firmwareAfter", d.releaseAfter);
  json.FieldOrNull("addressAfter", d.addressAfter);
  json.Field("measurementBefore", d.measurementBefore);
  json.FieldOrNull("measurementAfter", d.measurementAfter);
  json.Field("endState", d.endState);
  json.FieldOrNull("startTime", d.startTime);
  json.FieldOrNull("endTime", d.endTime);
  WriteStatusTextsJson(json, d.texts);
}

// Adds its key to the object that is open, so WriteDeviceJson calls it before the caller ends the
// device. Without texts the array is empty but still there.
void WriteStatusTextsJson(CJsonWriter& json, const std::vector<history::StatusText>& texts) {
  json.Key("statusTexts").BeginArray();
  for (const history::StatusText& text : texts) {
    json.BeginObject();
    json.Field("time", text.time);
    json.Field("cell", text.cell);
    json.Field("text", text.text);
    json.EndObject();
  }
  json.EndArray();
}

void WriteCampaignWithDevicesJson(CJsonWriter& json, const history::CampaignRecord& campaign,
                                  const std::vector<history::DeviceRecord>& devices) {
  json.BeginObject();
  WriteCampaignJson(json, campaign);
  json.Key("devices").BeginArray();
  for (const history::DeviceRecord& device : devices) {
    json.BeginObject();
    WriteDeviceJson(json, device);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
}

// Works by exclusion, so an empty or unknown end state is taken again. The comparison is exact:
// "finished" gives false, "Finished" gives true.
bool NeedsRetry(const std::string& endState) {
  return endState != "finished" && endState != "improper" && endState != "refused";
}
