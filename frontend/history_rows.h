#pragma once

#include <string>
#include <vector>

#include "frontend/row_output.h"
#include "history/history_db.h"

class CJsonWriter;

// The history as text for both front ends: the lines of a listing (cells
// escaped for a terminal or a window with escape, verbatim for CSV) and the
// JSON of campaigns and devices, the same field names as the report file.

TextLines CampaignLines(const std::vector<history::CampaignRecord>& campaigns, bool escape);
// The report's columns, and the last status text of each device.
TextLines DeviceLines(const std::vector<history::DeviceRecord>& devices, bool escape);
TextLines DeviceHistoryLines(const std::vector<history::DeviceInCampaign>& entries, bool escape);

void WriteCampaignJson(CJsonWriter& json, const history::CampaignRecord& campaign);
void WriteDeviceJson(CJsonWriter& json, const history::DeviceRecord& device);
// "statusTexts": every text with its time and cell, as the report has them.
void WriteStatusTextsJson(CJsonWriter& json, const std::vector<history::StatusText>& texts);
// A campaign with its devices under "devices".
void WriteCampaignWithDevicesJson(CJsonWriter& json, const history::CampaignRecord& campaign,
                                  const std::vector<history::DeviceRecord>& devices);

// End states a retry takes again: every one but finished, improper and
// refused (a refused address had no device to find).
bool NeedsRetry(const std::string& endState);
