#pragma once

// Tests over the binary's shared plant; a test of campaigns there has an
// engine of its own that reports to window, loaded with the plant's rows and
// one of its firmware files, at the plant's time scale.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/time_scale.h"
#include "tests/support/campaign_support.h"
#include "tests/support/recording_window.h"
#include "tests/support/sim_plant.h"
#include "update/fw_updater.h"

namespace campaign {

// For SetUp, after QMT_REQUIRE_TEST_NETWORK(): the binary's plant, with the
// process at its time scale; fatal with the reason where it did not start.
inline void UsePlant(PlantSetup (*setup)(), SimPlant** plant) {
  *plant = SharedPlant(setup);
  ASSERT_TRUE((*plant)->error.empty()) << (*plant)->error;
  platform::SetTimeScale((*plant)->timeScale);
}

class PlantCampaignTest : public testing::Test {
 protected:
  // For SetUp, after QMT_REQUIRE_TEST_NETWORK().
  void LoadPlant(PlantSetup (*setup)(), const char* adminPassword, size_t file) {
    ASSERT_NO_FATAL_FAILURE(UsePlant(setup, &plant));
    engine = std::make_unique<CFWUpdater>();
    ASSERT_TRUE(
        LoadEngine(*engine, window, adminPassword, plant->entries, plant->files[file].path));
  }

  uint32_t Address(uint32_t row) const { return plant->entries[row].address; }
  static std::set<uint32_t> Rows(uint32_t first, uint32_t count) {
    std::set<uint32_t> rows;
    for (uint32_t row = first; row < first + count; ++row) rows.insert(row);
    return rows;
  }
  std::vector<std::string> EngineTexts(uint32_t row) {
    return campaign::EngineTexts(window.Texts(row));
  }

  SimPlant* plant = nullptr;
  RecordingWindow window;
  std::unique_ptr<CFWUpdater> engine;
};

}  // namespace campaign
