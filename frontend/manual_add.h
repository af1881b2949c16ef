#pragma once

#include "discovery/unicast_ip_checker.h"

// The manual-add dialog's message for a refused check; empty for Ok.
const char* IPCheckMessage(IPCheckResult result);
