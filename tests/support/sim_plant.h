#pragma once

// A simulated plant for the network tests that run campaigns: the simulator
// playing the devices, firmware files in a private folder, and the entries of
// a first search. One per test, or one for the whole binary (SharedPlant).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/device_config.h"
#include "tests/support/campaign_support.h"
#include "tests/support/firmware_folder.h"
#include "tests/support/sim_control.h"
#include "update/fw_updater.h"

namespace campaign {

struct PlantFirmware {
  std::string name{};
  uint64_t size = 0;
};

struct PlantSetup {
  std::vector<sim::DeviceConfig> devices{};
  double timeScale = 1;
  // Entries of the first rows as one search finds them; 0: no search.
  uint32_t searchRows = 0;
  // Written by WriteFirmwareFile into the folder, in this order.
  std::vector<PlantFirmware> firmware{};
  // The folder is /tmp/<prefix>-XXXXXX; empty: no folder (and no firmware).
  std::string folderPrefix{};
};

// `count` devices at PlantAddress(0, row) taking `adminPassword`, with their
// measurement stopped and short restarts (the engine still waits its own
// scaled 3 s first).
std::vector<sim::DeviceConfig> PlantDevices(uint32_t count, const std::string& adminPassword);

class SimPlant {
 public:
  SimPlant() = default;
  SimPlant(const SimPlant&) = delete;
  SimPlant& operator=(const SimPlant&) = delete;

  // Sets the process's time scale, makes the folder and its files, starts
  // the simulator and searches; false with the reason in error.
  bool Start(const PlantSetup& setup);

  sim::Simulator simulator;
  std::vector<DeviceEntry> entries;  // by row
  std::vector<FirmwareFile> files;   // as in PlantSetup::firmware
  std::string dir;                   // removed with its content with the plant
  double timeScale = 1;
  std::string error;

 private:
  std::unique_ptr<FirmwareFolder> folder_;
};

// The plant of this binary: started from setup() by the first call, the
// same plant (and any error of its start) for every later one. It ends, its
// folder removed, when the binary does.
SimPlant* SharedPlant(PlantSetup (*setup)());

}  // namespace campaign
