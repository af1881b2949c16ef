#pragma once

#include <cstdint>

// Whether an address is already listed. The update engine answers it; the
// IP checker asks through this interface so discovery/ does not depend on
// update/.
class IKnownDevices {
 public:
  virtual ~IKnownDevices() = default;
  virtual bool IsKnownDevice(uint32_t address) = 0;
};
