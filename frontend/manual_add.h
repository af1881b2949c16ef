#pragma once

#include <cstdint>
#include <string>

#include "discovery/unicast_ip_checker.h"

class CLocalNetworks;

// The manual-add dialog's message for a refused check; empty for Ok.
const char* IPCheckMessage(IPCheckResult result);

// Why the one address rule (MayBeDeviceAddress) refuses address, in words
// for the user ("a loopback address", "this PC's own address", "a broadcast
// address", "a multicast address", ...); null when it may be a device.
const char* AddressRuleReason(uint32_t address, const CLocalNetworks& networks);

// The check's message for the typed text, to stand beside it (qmt's rows and
// error lines): for an address the rule refuses, why, over a fresh reading of
// this PC's networks ("Invalid IP address: a loopback address"); empty for Ok.
std::string IPCheckMessageFor(IPCheckResult result, const std::string& typed);

// The message for a refused address, naming it: the check's text, then the
// address as typed ("No response from specified IP address: 10.0.0.5"); for
// a refusal of the address rule, why ("Invalid IP address: 127.0.0.1 is a
// loopback address").
std::string ManualAddMessage(IPCheckResult result, const std::string& typed,
                             const char* ruleReason = nullptr);
