#pragma once

#include "platform/time_scale.h"

// Sets the process-wide time scale for one test and restores it after.
class ScaleGuard {
 public:
  explicit ScaleGuard(double scale) : saved_(platform::GetTimeScale()) {
    platform::SetTimeScale(scale);
  }
  ~ScaleGuard() { platform::SetTimeScale(saved_); }
  ScaleGuard(const ScaleGuard&) = delete;
  ScaleGuard& operator=(const ScaleGuard&) = delete;

 private:
  double saved_;
};
