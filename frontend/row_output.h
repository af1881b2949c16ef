#pragma once

#include <string>
#include <vector>

class CDeviceTable;
class CJsonWriter;
struct DeviceRow;

// The device table's rows as text: the eight columns of the window plus
// whether the device can be updated. Cells that come from a device are
// escaped for the terminal (table, CSV) or for JSON.

using TextLines = std::vector<std::vector<std::string>>;

// The window's eight headings and "Update".
std::vector<std::string> RowHeadings();
// The row's cells escaped for a terminal, and "yes" or "no" for Update.
std::vector<std::string> RowCells(const DeviceRow& row);
// Same number of empty cells, for a line without a device.
std::vector<std::string> EmptyRowCells();

// Columns aligned with two blanks between them.
std::string FormatAligned(const TextLines& lines);
// RFC 4180: fields with a comma, quote or line break quoted, CR LF line ends.
std::string FormatCsv(const TextLines& lines);

// Heading line and the given rows, aligned or as CSV.
std::string FormatRowsTable(const CDeviceTable& table, const std::vector<int>& rows);
std::string FormatRowsCsv(const CDeviceTable& table, const std::vector<int>& rows);
// One JSON object per row.
void WriteRowJson(CJsonWriter& json, const DeviceRow& row);

// Rows first to the end of the table.
std::vector<int> RowsFrom(const CDeviceTable& table, int first);

// Number of characters a terminal shows for an escaped text (UTF-8 code
// points; no wide-character rules).
size_t DisplayWidth(const std::string& text);
