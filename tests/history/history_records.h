/*
 * Builds filled-in records from fixed values, so that a caller names only what it varies: serial,
 * end state and number of texts for a device, the start time for a campaign.
 */
#pragma once

// The records the history tests and the history benchmark write: one
// device's record with its status texts, and a campaign's head.

#include <string>

#include "history/history_db.h"

namespace historytest {

inline history::DeviceRecord MakeDevice(const std::string& serial, const std::string& endState,
                                        size_t texts = 2) {
  history::DeviceRecord device;
  device.serialNumber = serial;
  device.hostName = "qn-" + serial;
  device.hardware = "HW2";
  // The last two characters of the serial end the address: "10017" gives 192.0.2.17. A shorter
  // serial is used whole, because size() - 2 would wrap around on an unsigned type. Serials with
  // the same ending share an address.
  device.addressBefore = "192.0.2." + serial.substr(serial.size() > 2 ? serial.size() - 2 : 0);
  device.releaseBefore = "1.0.0.0";
  device.measurementBefore = "Running";
  device.endState = endState;
  device.startTime = "2026-12-18T10:00:00.000Z";
  device.endTime = "2026-12-18T10:01:00.000Z";
  // Any other end state leaves the three After fields as DeviceRecord initialises them.
  if (endState == "finished") {
    device.addressAfter = device.addressBefore;
    device.releaseAfter = "2.0.0.0";
    device.measurementAfter = "Running";
  }
  // The modulo keeps the seconds to one digit; from the eleventh text on the times repeat while
  // the step number goes on.
  for (size_t i = 0; i < texts; ++i)
    device.texts.push_back({"2026-12-18T10:00:0" + std::to_string(i % 10) + ".000Z", "Status",
                            "step " + std::to_string(i)});
  return device;
}

inline history::CampaignRecord MakeCampaign(const std::string& start = "2026-12-18T10:00:00.000Z") {
  history::CampaignRecord campaign;
  campaign.startTime = start;
  campaign.operatorName = "operator";
  campaign.hostName = "engineering-pc";
  campaign.program = "qmt";
  campaign.programVersion = "1.0.0";
  campaign.firmwareFile = "firmware2_0_0_0.qn";
  campaign.firmwareSize = 29999;
  // 64 characters is the length of a SHA-256 digest written in hex.
  campaign.firmwareSha256 = std::string(64, 'a');
  return campaign;
}

}  // namespace historytest
