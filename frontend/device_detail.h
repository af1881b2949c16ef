#pragma once

#include <string>
#include <vector>

#include "frontend/campaign_report.h"

// What the detail view of one row says about the campaign: each text the
// worker posted for the device, with its time ("2026-12-18T15:04:05.123Z
// Status: Stopping measurement..."), and the end state in plain words.
std::vector<std::string> DeviceTextLines(const CCampaignReport::Device& device);

// device: the row's device in the current or last campaign, null when the
// campaign does not cover it; running: the campaign has not ended.
std::string EndStateWords(const CCampaignReport::Device* device, bool running);
