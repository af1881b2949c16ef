/*
 * Turns the record of an earlier campaign into checked rows of a newly searched table.
 * LoadRetryPlan fills the plan that the other two functions read, so it has to succeed first.
 * Devices are matched by serial number text alone, which lets one be found again after its address
 * has changed.
 */
#include "frontend/campaign_retry.h"

#include "frontend/campaign_report.h"
#include "frontend/device_table.h"
#include "frontend/history_rows.h"

bool LoadRetryPlan(history::CHistory& db, int64_t id, RetryPlan& plan, std::string& error) {
  plan = RetryPlan();
  std::vector<history::DeviceRecord> devices;
  if (!db.GetCampaign(id, plan.campaign, error) || !db.CampaignDevices(id, devices, error))
    return false;
  for (history::DeviceRecord& device : devices) {
    // A device recorded without a serial number stays out of the plan, since SelectForRetry would
    // have nothing to match it by.
    if (NeedsRetry(device.endState) && !device.serialNumber.empty())
      plan.devices.push_back(std::move(device));
  }
  return true;
}

std::string FirmwareMismatch(const RetryPlan& plan, const std::string& sha256) {
  if (sha256 == plan.campaign.firmwareSha256) return std::string();
  return "the firmware file's SHA-256 is " + sha256 + ", campaign " +
         std::to_string(plan.campaign.id) + " used " + plan.campaign.firmwareSha256;
}

void SelectForRetry(CDeviceTable& table, const RetryPlan& plan, CCampaignReport& report,
                    std::vector<std::string>& notFound) {
  for (const history::DeviceRecord& device : plan.devices) {
    int found = -1;
    for (int row = 0; row < table.RowCount() && found < 0; ++row) {
      if (table.Cell(row, kColumnSerial) == device.serialNumber) found = row;
    }
    if (found >= 0) {
      table.SetChecked(found, true);
      // SetChecked refuses a removed row and unchecks an unsupported one while its guard is armed,
      // so the check is read back. A row that did not keep it is reported like a device without a
      // row.
      if (table.IsChecked(found)) continue;
    }
    report.AddNotFound(device.serialNumber, device.hostName, device.addressBefore, kNotFoundText);
    notFound.push_back(device.serialNumber + " (" + device.hostName + ", " + device.addressBefore +
                       "): " + kNotFoundText);
  }
}
