/*
 * Words one device's part in a campaign for display, reading the report's Device without changing
 * it. The posted texts become one line each in the order they were stored, and the end state
 * becomes a sentence.
 */
#include "frontend/device_detail.h"

std::vector<std::string> DeviceTextLines(const CCampaignReport::Device& device) {
  std::vector<std::string> lines;
  lines.reserve(device.texts.size());
  for (const CCampaignReport::Text& text : device.texts) {
    lines.push_back(text.time + "  " + text.cell + ": " + text.text);
  }
  return lines;
}

std::string EndStateWords(const CCampaignReport::Device* device, bool running) {
  if (device == nullptr) return "Not part of the current campaign.";
  if (running) {
    // endState is derived only after the campaign, so progress is read from what the worker has
    // left so far: no start time means it has not come here, and a result means it has moved on.
    if (device->startTime.empty()) return "Waiting: the update has not come to this device yet.";
    if (device->hasResult) return "Done with this device; the campaign goes on.";
    return "Being updated now.";
  }
  const std::string& state = device->endState;
  if (state == "finished") return "Finished: the new firmware runs on the device.";
  if (state == "improper") {
    return "Not updated: the firmware file does not fit this device (improper version).";
  }
  if (state == "uploaded") {
    return "The new firmware was transferred and applied, but the campaign was stopped before "
           "its restart was verified: check the device.";
  }
  if (state == "failed") return "Failed: the last text above says where.";
  if (state == "stopped") return "Stopped by the user before its update ended.";
  if (state == "not processed") {
    return "Not processed: the campaign ended before it came to this device.";
  }
  if (state == "refused") return "Refused: the device could not take part.";
  // A state without a sentence above is shown as its own word; an empty one means Finish has not
  // derived any.
  return state.empty() ? "Not part of the current campaign." : state;
}
