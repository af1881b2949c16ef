/*
 * Turns device rows into an aligned table, CSV or JSON objects. RowLines puts the headings before
 * the chosen rows and picks escaped or raw cells; FormatAligned or FormatCsv then lays the lines
 * out. WriteRowJson goes its own way and leaves escaping to the JSON writer. The line builders
 * yield one cell more than kColumnCount, the last being the Update column.
 */
#include "frontend/row_output.h"

#include <algorithm>
#include <string_view>

#include "frontend/device_table.h"
#include "frontend/json_writer.h"
#include "frontend/text_escape.h"

namespace {

constexpr const char* kUpdateHeading = "Update";

// JSON member names of the eight cells, in column order.
constexpr const char* kJsonNames[kColumnCount] = {
    "hostName",        "protocol",        "ipAddress",   "serialNo",
    "hardwareRelease", "firmwareRelease", "measurement", "status",
};

bool Updatable(const DeviceRow& row) {
  return row.SupportMark == kSupportMarkSupported;
}

// A spreadsheet reads a cell that starts with one of these as a formula (or,
// tab and carriage return, as the start of one after its own trimming).
bool LooksLikeFormula(const std::string& text) {
  return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

std::string CsvField(const std::string& cell) {
  // The guard goes in before the quoting test, so it ends up inside the quotes: =A1,B1 becomes
  // "'=A1,B1". A plain negative number such as -5 is guarded too.
  const std::string text = LooksLikeFormula(cell) ? kCsvFormulaGuard + cell : cell;
  if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

TextLines RowLines(const CDeviceTable& table, const std::vector<int>& rows, bool escaped) {
  TextLines lines = {RowHeadings()};
  for (int row : rows)
    lines.push_back(escaped ? RowCells(table.Row(row)) : RawRowCells(table.Row(row)));
  return lines;
}

}  // namespace

std::vector<std::string> RowHeadings() {
  std::vector<std::string> headings;
  for (int column = 0; column < kColumnCount; ++column)
    headings.push_back(kDeviceColumns[column].heading);
  headings.push_back(kUpdateHeading);
  return headings;
}

std::vector<std::string> RowCells(const DeviceRow& row) {
  std::vector<std::string> cells;
  for (int column = 0; column < kColumnCount; ++column)
    cells.push_back(EscapeForTerminal(row.cells[column]));
  cells.push_back(Updatable(row) ? "yes" : "no");
  return cells;
}

std::vector<std::string> RawRowCells(const DeviceRow& row) {
  std::vector<std::string> cells(row.cells, row.cells + kColumnCount);
  cells.push_back(Updatable(row) ? "yes" : "no");
  return cells;
}

std::vector<std::string> EmptyRowCells() {
  // The extra cell stands for Update and keeps the line as long as RowHeadings.
  return std::vector<std::string>(kColumnCount + 1);
}

size_t DisplayWidth(const std::string& text) {
  size_t width = 0;
  for (char c : text) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and add no width: the two bytes C3 A9
    // count as one.
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++width;
  }
  return width;
}

std::string FormatAligned(const TextLines& lines) {
  // First pass: the widest cell of each column. Lines may differ in length, so widths grows to the
  // longest.
  std::vector<size_t> widths;
  for (const auto& line : lines) {
    if (widths.size() < line.size()) widths.resize(line.size(), 0);
    for (size_t column = 0; column < line.size(); ++column)
      widths[column] = std::max(widths[column], DisplayWidth(line[column]));
  }
  std::string out;
  for (const auto& line : lines) {
    std::string text;
    for (size_t column = 0; column < line.size(); ++column) {
      text += line[column];
      if (column + 1 == line.size()) break;
      // widths holds the column's maximum, so the unsigned subtraction cannot wrap; a cell of
      // width 3 in a column of 8 is followed by 7 blanks.
      text.append(widths[column] - DisplayWidth(line[column]) + 2, ' ');
    }
    // Empty cells at the end of a line leave no blanks behind.
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text + "\n";
  }
  return out;
}

std::string FormatCsv(const TextLines& lines) {
  std::string out;
  for (const auto& line : lines) {
    for (size_t column = 0; column < line.size(); ++column) {
      if (column > 0) out += ',';
      out += CsvField(line[column]);
    }
    out += "\r\n";
  }
  return out;
}

std::string FormatRowsTable(const CDeviceTable& table, const std::vector<int>& rows) {
  return FormatAligned(RowLines(table, rows, true));
}

std::string FormatRowsCsv(const CDeviceTable& table, const std::vector<int>& rows) {
  return FormatCsv(RowLines(table, rows, false));
}

void WriteRowJson(CJsonWriter& json, const DeviceRow& row) {
  json.BeginObject();
  for (int column = 0; column < kColumnCount; ++column)
    json.Field(kJsonNames[column], row.cells[column]);
  // Updatable returns bool, so Field writes a bare true or false, where the table and CSV say yes
  // or no.
  json.Field("updatable", Updatable(row));
  json.EndObject();
}

std::vector<int> RowsFrom(const CDeviceTable& table, int first) {
  std::vector<int> rows;
  for (int row = first; row < table.RowCount(); ++row) {
    // The numbers kept are table indexes, so removed rows leave gaps; a first at or past the end
    // gives an empty list.
    if (!table.IsRemoved(row)) rows.push_back(row);
  }
  return rows;
}
