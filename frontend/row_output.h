#pragma once

#include <string>
#include <vector>

class CDeviceTable;
class CJsonWriter;
struct DeviceRow;

// The device table's rows as text: the eight columns of the window plus
// whether the device can be updated. Cells that come from a device are
// escaped for the terminal (table) or for JSON; CSV holds them verbatim.

using TextLines = std::vector<std::vector<std::string>>;

// The window's eight headings and "Update".
std::vector<std::string> RowHeadings();
// The row's cells escaped for a terminal, and "yes" or "no" for Update.
std::vector<std::string> RowCells(const DeviceRow& row);
// The row's cells as they are, for CSV.
std::vector<std::string> RawRowCells(const DeviceRow& row);
// Same number of empty cells, for a line without a device.
std::vector<std::string> EmptyRowCells();

// Columns aligned with two blanks between them.
std::string FormatAligned(const TextLines& lines);
// RFC 4180: cells verbatim, fields with a comma, quote or line break quoted
// (quotes doubled), CR LF line ends. A cell that a spreadsheet would take for
// a formula (its first character one of = + - @, tab or carriage return) gets
// kCsvFormulaGuard before it.
std::string FormatCsv(const TextLines& lines);
constexpr const char* kCsvFormulaGuard = "'";

// Heading line and the given rows, aligned (escaped) or as CSV (verbatim).
std::string FormatRowsTable(const CDeviceTable& table, const std::vector<int>& rows);
std::string FormatRowsCsv(const CDeviceTable& table, const std::vector<int>& rows);
// One JSON object per row.
void WriteRowJson(CJsonWriter& json, const DeviceRow& row);

// Rows first to the end of the table, less those the user removed.
std::vector<int> RowsFrom(const CDeviceTable& table, int first);

// Number of characters a terminal shows for an escaped text (UTF-8 code
// points; no wide-character rules).
size_t DisplayWidth(const std::string& text);
