#include "frontend/manual_add.h"

const char* IPCheckMessage(IPCheckResult result) {
  switch (result) {
    case IPCheckResult::Ok:
      return "";
    case IPCheckResult::InvalidAddress:
      return "Invalid IP address";
    case IPCheckResult::AlreadyListed:
      return "IP address is already in list";
    case IPCheckResult::NoResponse:
      return "No response from specified IP address";
    case IPCheckResult::NotSupported:
      return "Hardware type is not supported";
  }
  return "";
}
