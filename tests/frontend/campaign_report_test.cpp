/*
 * Plays the messages of an update worker into a CCampaignReport and checks what it derives from
 * them: end states, JSON and the list of devices left behind. The tests keep one order: add the
 * selected and refused devices, pass in status and result messages with a time text, call Finish,
 * then read. Messages find their device by the key given to AddSelected, not by its position in
 * Devices(). Finish(true) stands for a campaign that was stopped.
 */
#include "frontend/campaign_report.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/device_entries.h"
#include "tests/support/update_messages.h"
#include "update/update_messages.h"

namespace {

using testsupport::ResultMessage;
using testsupport::StatusMessage;

// A device the campaign took in; each test adds its address, serial and state.
const testsupport::EntryBuilder kSelected = testsupport::Entry().Host("QN-1").Release("1.0.0.0");

// One campaign per end state: the worker's messages decide it.
TEST(CampaignReportTest, EndStatesFollowTheMessages) {
  CCampaignReport report;
  // The address is read byte by byte from the top: 0x0A, 0xC9, 0x01, 0x01 is 10.201.1.1.
  report.AddSelected(0, kSelected.Address(0x0AC90101).Serial("1").State(kUpdateStopMeasurement));
  report.AddSelected(1, kSelected.Address(0x0AC90102).Serial("2").State(kUpdateImproperVersion));
  report.AddSelected(2, kSelected.Address(0x0AC90103).Serial("3").State(kUpdateLogin));
  // A refused address takes a place in Devices() but no key. It lands at index 3 here, so the
  // device added next with key 3 is found at index 4 below.
  report.AddRefused("10.201.9.9", "No response from specified IP address");
  // A result whose release is not the file's: the row says so, and the
  // device is not counted as finished.
  report.AddSelected(3, kSelected.Address(0x0AC90104).Serial("4").State(kUpdateLogin));
  report.OnStatus(StatusMessage(0, "Upload finished"), "t0");
  report.OnResult(ResultMessage(0).Address(0x0AC90164).Release("1.3.0.12"), "t0r");
  report.OnStatus(StatusMessage(1, "Improper version!"), "t1");
  report.OnStatus(StatusMessage(2, "Upload failed!"), "t2");
  // No device has key 7. The message must be dropped without adding an entry, which the size of
  // five below confirms.
  report.OnStatus(StatusMessage(7, "no such row"), "t3");
  report.OnStatus(StatusMessage(3, "Finished"), "t4");
  report.OnStatus(
      StatusMessage(
          3, "Not verified: firmware release after the update is 1.0.0.0, expected 1.3.0.12"),
      "t4");
  // The release is recorded as firmwareAfter, but a result that arrives after the "Not verified"
  // text must not lift the row to "finished".
  report.OnResult(ResultMessage(3).Address(0x0AC90104).Release("1.0.0.0"), "t4r");
  report.Finish(false);

  const auto& devices = report.Devices();
  // An ASSERT, because the indexed reads below would run past the end of a shorter list.
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(devices[0].endState, "finished");
  EXPECT_EQ(devices[0].firmwareAfter, "1.3.0.12");
  EXPECT_EQ(devices[0].addressAfter, "10.201.1.100");
  EXPECT_EQ(devices[1].endState, "improper");
  EXPECT_EQ(devices[2].endState, "failed");
  EXPECT_EQ(devices[3].endState, "refused");
  EXPECT_EQ(devices[4].endState, "unverified");
  EXPECT_EQ(devices[4].firmwareAfter, "1.0.0.0");
  EXPECT_TRUE(report.AnyUnfinished());
}

TEST(CampaignReportTest, OnlyAVerifiedResultIsFinished) {
  CCampaignReport report;
  report.AddSelected(0, kSelected.Address(0x0AC90101).Serial("1").State(kUpdateLogin));
  report.OnStatus(StatusMessage(0, "Finished"), "t0");
  report.OnResult(ResultMessage(0).Address(0x0AC90101).Release("1.3.0.12"), "t0r");
  report.Finish(false);
  // With a single device, false here means that this one was counted as finished.
  EXPECT_FALSE(report.AnyUnfinished());

  // Both texts must lead to the same end state. Each pass builds its own report, so nothing
  // carries over from the first reason to the second.
  for (const char* reason : {kNotBackText, kNotReadText}) {
    CCampaignReport unverified;
    unverified.AddSelected(0, kSelected.Address(0x0AC90101).Serial("1").State(kUpdateLogin));
    unverified.OnStatus(StatusMessage(0, "Finished. Verification failed!"), "t0");
    unverified.OnStatus(StatusMessage(0, reason), "t0");
    // The result still arrives, but with an empty release: no firmware was read, so it cannot
    // count as verification.
    unverified.OnResult(ResultMessage(0).Address(0x0AC90101).Release(""), "t0r");
    unverified.Finish(false);
    EXPECT_EQ(unverified.Devices()[0].endState, "unverified") << reason;
    EXPECT_TRUE(unverified.AnyUnfinished()) << reason;
  }
}

TEST(CampaignReportTest, StopSeparatesReachedFromUnreached) {
  CCampaignReport report;
  report.AddSelected(0, kSelected.Address(0x0AC90101).Serial("1").State(kUpdateLogin));
  report.AddSelected(1, kSelected.Address(0x0AC90102).Serial("2").State(kUpdateLogin));
  report.AddSelected(2, kSelected.Address(0x0AC90103).Serial("3").State(kUpdateLogin));
  const UpdateStatusMessage cancelled = StatusMessage(0, "Cancelled by user!").Appended();
  report.OnStatus(StatusMessage(0, "Starting upload..."), "t0");
  report.OnStatus(cancelled, "t1");
  // Applied before the stop: neither stopped nor finished.
  report.OnStatus(StatusMessage(2, "Waiting for device..."), "t2");
  report.OnStatus(StatusMessage(2, kTransferredNotVerifiedText), "t3");
  // Key 1 never got a message, and that alone separates "not processed" from "stopped": key 0 had
  // started its upload before the cancel text came.
  report.Finish(true);
  EXPECT_EQ(report.Devices()[0].endState, "stopped");
  EXPECT_EQ(report.Devices()[1].endState, "not processed");
  EXPECT_EQ(report.Devices()[2].endState, "uploaded");
  EXPECT_TRUE(report.AnyUnfinished());
}

TEST(CampaignReportTest, NewCampaignKeepsOnlyTheRefusedAddresses) {
  CCampaignReport report;
  report.AddRefused("10.201.9.9", "Invalid IP address");
  report.AddSelected(0, kSelected.Address(0x0AC90101).Serial("1").State(kUpdateLogin));
  // Drops the selected entries together with their keys, so Selected(0) finds nothing afterwards,
  // while the refused address stays as the only device.
  report.ForgetSelected();
  ASSERT_EQ(report.Devices().size(), 1u);
  EXPECT_TRUE(report.Devices()[0].refused);
  EXPECT_EQ(report.Selected(0), nullptr);
}

TEST(CampaignReportTest, JsonCarriesEveryTextWithItsTime) {
  CCampaignReport report;
  report.AddSelected(0, kSelected.Address(0x0AC90101).Serial("13173025").State(kUpdateLogin));
  report.OnStatus(StatusMessage(0, "Logging in..."), "2026-12-18T10:00:00.000Z");
  const UpdateStatusMessage measurement = StatusMessage(0, "Stopped").MeasurementCell();
  report.OnStatus(measurement, "2026-12-18T10:00:01.000Z");
  // The first message gives the start time and this result the end time. The measurement message
  // at 10:00:01 lies between them and must change neither.
  report.OnResult(ResultMessage(0).Address(0x0AC90101).Release("1.3.0.12"),
                  "2026-12-18T10:02:00.000Z");
  report.AddSelected(1, kSelected.Address(0x0AC90102).Serial("2").State(kUpdateLogin));
  report.Finish(true);
  std::string json =
      report.ToJson({1, 0, 1, 0}, false,
                    {"firmware1_3_0_12.qn", "1.3.0.12", std::string(64, 'a'), 4321, false, {}});
  // The search text spans two JSON lines, so it pins the field order and the indentation as well
  // as the values. The size is a bare number, without quotes.
  EXPECT_NE(
      json.find("\"firmwareSha256\": \"" + std::string(64, 'a') + "\",\n  \"firmwareSize\": 4321,"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find("\"serialNumber\": \"13173025\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"firmwareAfter\": \"1.3.0.12\""), std::string::npos) << json;
  // Start and end of each device; null for one the worker never came to.
  EXPECT_NE(json.find("\"endState\": \"finished\",\n"
                      "      \"startTime\": \"2026-12-18T10:00:00.000Z\",\n"
                      "      \"endTime\": \"2026-12-18T10:02:00.000Z\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"endState\": \"not processed\",\n"
                      "      \"startTime\": null,\n"
                      "      \"endTime\": null"),
            std::string::npos)
      << json;
  // Only the second device can supply this null: it had no result, while the first one reports
  // 1.3.0.12.
  EXPECT_NE(json.find("\"firmwareAfter\": null"), std::string::npos) << json;
  EXPECT_NE(json.find("\"time\": \"2026-12-18T10:00:00.000Z\",\n"
                      "          \"cell\": \"Status\",\n"
                      "          \"text\": \"Logging in...\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"cell\": \"Measurement\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"failed\": 1"), std::string::npos) << json;
}

TEST(CampaignReportTest, TimestampIsUtcWithMilliseconds) {
  std::string stamp = UtcTimestamp();
  // Date 10, "T" 1, time 8, "." 1, milliseconds 3 and "Z" 1 make 24 characters, which puts "T" at
  // index 10 and "." at index 19. The ASSERT keeps those reads inside the string.
  ASSERT_EQ(stamp.size(), 24u) << stamp;
  EXPECT_EQ(stamp[10], 'T');
  EXPECT_EQ(stamp[19], '.');
  EXPECT_EQ(stamp.back(), 'Z');
}

// The devices a campaign left: applied but not verified, or with the
// measurement that ran before still off. Host names reach the list escaped.
TEST(CampaignReportTest, ListsTheDevicesLeftByHostAndAddress) {
  CCampaignReport report;
  // The host name holds a raw escape byte that a terminal would obey. The text list must show it
  // as the two characters \e.
  report.AddSelected(
      0,
      kSelected.Address(0x0AC90101).Serial("1").State(kUpdateStopMeasurement).Host("hall\x1b[2J"));
  report.AddSelected(1, kSelected.Address(0x0AC90102).Serial("2").State(kUpdateStopMeasurement));
  report.AddSelected(2, kSelected.Address(0x0AC90103).Serial("3").State(kUpdateStopMeasurement));
  report.AddSelected(3, kSelected.Address(0x0AC90104).Serial("4").State(kUpdateLogin));
  // Given up while it restarted: measurement off, firmware not verified.
  report.OnStatus(StatusMessage(0, "Stopped").MeasurementCell(), "t0");
  report.OnStatus(StatusMessage(0, "Cancelled by user"), "t0");
  // No result follows for key 0, so the earlier "Stopped" still holds at the end and the device is
  // listed with both reasons.
  report.OnStatus(StatusMessage(0, kTransferredNotVerifiedText), "t0");
  // Restarted and verified: its result says the measurement runs again.
  report.OnStatus(StatusMessage(1, "Stopped").MeasurementCell(), "t1");
  // This result clears the "Stopped" from the message before and verifies the firmware, so key 1
  // is the one device of the four missing from the list.
  report.OnResult(
      ResultMessage(1).Address(0x0AC90164).Release("1.3.0.12").Serial("2").Measurement(0), "t1");
  // Its restore failed.
  report.OnStatus(StatusMessage(2, "Stopped").MeasurementCell(), "t2");
  report.OnStatus(StatusMessage(2, "Upload failed!"), "t2");
  // The last word on the measurement is "Stopped" again. The failed upload itself does not count
  // as firmware not verified, so only one reason is listed.
  report.OnStatus(StatusMessage(2, "Stopped").MeasurementCell(), "t2");
  // Never stopped, not verified.
  report.OnStatus(StatusMessage(3, kNotBackText), "t3");
  report.OnResult(ResultMessage(3).Address(0x0AC90104).Release(""), "t3");
  report.Finish(true);

  ASSERT_EQ(report.LeftDevices().size(), 3u);
  // The devices stand in the order they were added, two reasons are joined by a comma, and no line
  // break follows the last line.
  EXPECT_EQ(report.LeftDevicesText(),
            "Devices left with the measurement off or the firmware not verified:\n"
            "  hall\\e[2J (10.201.1.1): firmware not verified, measurement off\n"
            "  QN-1 (10.201.1.3): measurement off\n"
            "  QN-1 (10.201.1.4): firmware not verified");
  const std::string json = report.ToJson({}, true, {});
  EXPECT_NE(json.find("\"devicesLeft\""), std::string::npos);
  // Both flags are written for a listed device, also the one that is false.
  EXPECT_NE(json.find("\"address\": \"10.201.1.3\",\n      \"measurementOff\": true,\n      "
                      "\"firmwareNotVerified\": false"),
            std::string::npos)
      << json;

  CCampaignReport clean;
  clean.AddSelected(0, kSelected.Address(0x0AC90101).Serial("1").State(kUpdateLogin));
  clean.OnResult(ResultMessage(0).Address(0x0AC90101).Release("1.3.0.12"), "t");
  clean.Finish(false);
  EXPECT_TRUE(clean.LeftDevices().empty());
  // With nothing left the text is wholly empty; not even the heading line appears.
  EXPECT_EQ(clean.LeftDevicesText(), "");
}

}  // namespace
