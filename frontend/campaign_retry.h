#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "history/history_db.h"

class CCampaignReport;
class CDeviceTable;

// A campaign taken again for the devices of an earlier one that did not end
// finished, found by serial number in a new search.
struct RetryPlan {
  history::CampaignRecord campaign;
  std::vector<history::DeviceRecord> devices;  // only those to take again
};

// False with the reason when the campaign is not in the history.
bool LoadRetryPlan(history::CHistory& db, int64_t id, RetryPlan& plan, std::string& error);

// Empty when the chosen file has the retried campaign's SHA-256; otherwise
// the refusal naming both sums.
std::string FirmwareMismatch(const RetryPlan& plan, const std::string& sha256);

// Checks the table's row of each planned serial number, wherever the
// device answers now. Each one the table does not list goes into the report
// as not found (a failed device) and its line into notFound.
void SelectForRetry(CDeviceTable& table, const RetryPlan& plan, CCampaignReport& report,
                    std::vector<std::string>& notFound);

constexpr const char* kNotFoundText = "Not found in the search";
