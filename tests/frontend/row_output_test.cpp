/*
 * Checks how device rows become an aligned text table and CSV, comparing whole output strings. The
 * fixture sends records through CDeviceTable::AddDeviceRow, so the cells under test are those the
 * table itself makes, and RowsFrom then picks the rows for the formatters. The parameterised cases
 * skip the table and hand single cells to FormatCsv, to pin the quoting and the guard against
 * formulas one rule at a time.
 */
#include "frontend/row_output.h"

#include <gtest/gtest.h>

#include "frontend/device_table.h"
#include "update/fw_updater.h"

namespace {

// Value-initialising leaves the fields not set here at zero; the expected output below shows such
// a record as "Running".
DeviceStateRecord Record(uint32_t type, const char* host, const char* serial) {
  DeviceStateRecord record{};
  record.HardwareType = type;
  CopyFieldText(record.HostName, host);
  CopyFieldText(record.SerialNumber, serial);
  CopyFieldText(record.FirmwareRelease, "1.0.0.0");
  CopyFieldText(record.HardwareRelease, "1.0");
  return record;
}

class RowOutputTest : public testing::Test {
 protected:
  void Append(uint32_t address, const DeviceStateRecord& record, bool manual) {
    uint32_t key = kRowKeyNotSet;
    table.AddDeviceRow(updater, key, address, record, manual);
  }
  CFWUpdater updater;
  CDeviceTable table;
};

TEST_F(RowOutputTest, TableAlignsEscapedCells) {
  // The escape byte turns into the two characters \e before the widths are taken: the cell prints
  // as 14 characters, so the column is 14 wide plus two blanks.
  Append(0x0A000005, Record(12, "plant\x1b[2Jhall", "100"), false);
  // This row, of type 10 and added with manual set, shows a star before the host name and "n.a."
  // for serial and hardware release, although its record holds "200" and "1.0".
  Append(0x0A000007, Record(10, "pc", "200"), true);
  std::string text = FormatRowsTable(table, RowsFrom(table, 0));
  EXPECT_EQ(text,
            "Host Name       Protocol                IP Address  Serial No.  HW Rel.  FW Rel.  "
            "Measurement  Status      Update\n"
            "plant\\e[2Jhall  ETHERNET-IP             10.0.0.5    100         1.0      1.0.0.0  "
            "Running                  yes\n"
            "*pc             INDUSTRIAL-ETHERNET PC  10.0.0.7    n.a.        n.a.     1.0.0.0  "
            "Running      No Support  no\n");
}

TEST_F(RowOutputTest, CsvQuotesSeparatorsAndKeepsCellsVerbatim) {
  // Comma, quotes and line feed force the cell into quotes, with its own quotes doubled. The
  // backslash stays single, and the line feed inside the cell stays as it is while records end in
  // CR LF.
  Append(0x0A000005, Record(13, "hall, \"east\"\nline\\b", "100"), false);
  EXPECT_EQ(FormatRowsCsv(table, RowsFrom(table, 0)),
            "Host Name,Protocol,IP Address,Serial No.,HW Rel.,FW Rel.,Measurement,Status,Update\r\n"
            "\"hall, \"\"east\"\"\nline\\b\",MODBUS,10.0.0.5,100,1.0,1.0.0.0,Running,,yes\r\n");
}

struct CsvCellCase {
  const char* name;
  std::string cell;
  std::string field;
};

class CsvCellTest : public testing::TestWithParam<CsvCellCase> {};

TEST_P(CsvCellTest, WritesTheField) {
  // The second cell keeps the separator in play: an empty first cell must still give ",x".
  EXPECT_EQ(FormatCsv({{GetParam().cell, "x"}}), GetParam().field + ",x\r\n");
}

// The apostrophe goes in before the quoting is decided: a carriage return followed by =1 first
// gets its apostrophe and is then quoted because of the carriage return. A tab calls for the
// apostrophe but not for quotes.
INSTANTIATE_TEST_SUITE_P(
    Cells, CsvCellTest,
    testing::Values(CsvCellCase{"Plain", "hall-a", "hall-a"}, CsvCellCase{"Empty", "", ""},
                    CsvCellCase{"Comma", "a,b", "\"a,b\""},
                    CsvCellCase{"Quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
                    CsvCellCase{"LineFeed", "a\nb", "\"a\nb\""},
                    CsvCellCase{"CrLf", "a\r\nb", "\"a\r\nb\""},
                    CsvCellCase{"BackslashAndEscape", "a\\b\x1b[2J", "a\\b\x1b[2J"},
                    CsvCellCase{"NoUtf8", "a\xff", "a\xff"},
                    // A spreadsheet would run these as formulas.
                    CsvCellCase{"Equals", "=1+2", "'=1+2"}, CsvCellCase{"Plus", "+1", "'+1"},
                    CsvCellCase{"Minus", "-2+3", "'-2+3"},
                    CsvCellCase{"At", "@SUM(A1)", "'@SUM(A1)"}, CsvCellCase{"Tab", "\t=1", "'\t=1"},
                    CsvCellCase{"CarriageReturn", "\r=1", "\"'\r=1\""},
                    CsvCellCase{"FormulaWithComma", "=HYPERLINK(\"x\",\"y\")",
                                "\"'=HYPERLINK(\"\"x\"\",\"\"y\"\")\""},
                    CsvCellCase{"FormulaSignInside", "a=b", "a=b"}),
    [](const testing::TestParamInfo<CsvCellCase>& info) { return info.param.name; });

}  // namespace
