#pragma once

#include <string_view>

// Order of two firmware release texts (a file's version, a device's
// FirmwareRelease): below 0 when a is the older, 0 when they are the same
// release, above 0 when a is the newer. Where both are four dot-separated
// numbers they are compared part by part as numbers, so 1.10.0.0 follows
// 1.9.0.0 (leading zeros do not count); otherwise byte by byte, a text that
// is a prefix of the other being the smaller. Every comparison of releases
// goes through here.
int CompareFirmwareReleases(std::string_view a, std::string_view b);
