/*
 * Builds a simulated plant in a fixed order: time scale, folder, firmware files, simulator, first
 * search. A step that fails ends the start with false, and what earlier steps made stays with the
 * object. SharedPlant keeps one such object for the process and returns it even after a failed
 * start, so its callers learn of the failure from error.
 */
#include "tests/support/sim_plant.h"

#include "platform/time_scale.h"

namespace campaign {

std::vector<sim::DeviceConfig> PlantDevices(uint32_t count, const std::string& adminPassword) {
  std::vector<sim::DeviceConfig> devices(count);
  for (uint32_t row = 0; row < count; ++row) {
    devices[row].address = sim::PlantAddress(0, row);
    devices[row].adminPassword = adminPassword;
    devices[row].measurementRunning = false;
    devices[row].restartSilentMs = 2000;
  }
  return devices;
}

bool SimPlant::Start(const PlantSetup& setup) {
  timeScale = setup.timeScale;
  platform::SetTimeScale(timeScale);
  if (!setup.folderPrefix.empty()) {
    folder_ = std::make_unique<FirmwareFolder>(setup.folderPrefix);
    dir = folder_->Path();
    if (dir.empty()) {
      error = "no temporary folder";
      return false;
    }
  }
  for (const PlantFirmware& firmware : setup.firmware) {
    files.emplace_back();
    // Without a folder prefix dir is still empty, so a setup that lists firmware fails here.
    if (dir.empty() || !WriteFirmwareFile(dir, firmware.name, firmware.size, &files.back())) {
      error = "cannot write the firmware files";
      return false;
    }
  }
  if (!simulator.Start(setup.devices, setup.timeScale)) {
    error = "simulator did not start";
    return false;
  }
  return setup.searchRows == 0 || SearchPlantEntries(setup.searchRows, entries, error);
}

SimPlant* SharedPlant(PlantSetup (*setup)()) {
  static std::unique_ptr<SimPlant> plant;
  if (!plant) {
    plant = std::make_unique<SimPlant>();
    plant->Start(setup());
  }
  return plant.get();
}

}  // namespace campaign
