#pragma once

#include <cstdint>
#include <string>

#include "frontend/device_table.h"

// How the front ends find and order rows; the rows themselves and their keys
// never move.

// Every word of filter (blank-separated, letter case ignored) stands in the
// row's host name, address, serial number or status. An empty filter
// matches every row.
bool RowMatchesFilter(const DeviceRow& row, const std::string& filter);

// Orders two rows by one column: addresses, serial numbers and releases as
// numbers part by part ("1.10" after "1.9"), other texts without regard to
// letter case. Negative, 0 or positive as a is before, with or after b.
int CompareRowsBy(const DeviceRow& a, const DeviceRow& b, int column);

// "12 of 300 checked".
std::string CheckedCountText(int checked, int rows);
