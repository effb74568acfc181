/*
 * Verifies the tables of system variables and the choice of tables for a machine. GetSysVarTables
 * turns a model and a peripheral mask into three slots, filled in order of priority and null where
 * unused, and FindSysVar searches them in that order. One test walks whole tables for row order
 * and overlaps; the others check selected addresses, kinds, sizes and descriptions, the set of
 * tables a model gets, and the lookup rules.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "basic/SysVar.h"
#include "foundation/PeripheralType.h"

namespace {

// A peripheral's bit in the mask sits at the position given by its PeripheralType value.
constexpr std::uint32_t kInterface1 = 1u << static_cast<std::uint32_t>(PeripheralType::zx_if1);

// A row with address 0 ends a table, and a null table gives an empty list.
std::vector<const SysVar*> Rows(const SysVar* table) {
  std::vector<const SysVar*> rows;
  for (const SysVar* row = table; row && row->address != 0; ++row) rows.push_back(row);
  return rows;
}

// Searches a single table, where FindSysVar takes the whole set, so a test can tell which table
// holds a name.
const SysVar* Find(const SysVar* table, std::string_view name) {
  for (const SysVar* row : Rows(table)) {
    if (row->name == name) return row;
  }
  return nullptr;
}

// The first table of each family's model, with its row count.
struct TableCase {
  const char* family;
  const SysVar* table;
  std::size_t rows;
};

// The Interface 1 table comes from slot 1 because the 48K table fills slot 0. Adding or dropping a
// row in a table means changing its count here as well.
std::vector<TableCase> AllTables() {
  return {
      {"48K", GetSysVarTables(Model::spectrum_48k, 0)[0], 70},
      {"Interface 1", GetSysVarTables(Model::spectrum_48k, kInterface1)[1], 33},
      {"128K", GetSysVarTables(Model::spectrum_128k, 0)[0], 39},
      {"+2A/+3", GetSysVarTables(Model::spectrum_plus3, 0)[0], 34},
      {"ZX80", GetSysVarTables(Model::zx80, 0)[0], 24},
      {"ZX81", GetSysVarTables(Model::zx81, 0)[0], 42},
      {"Jupiter Ace", GetSysVarTables(Model::ace, 0)[0], 25},
  };
}

TEST(SysVar, EveryTableHasItsRowsInAddressOrderWithoutOverlapsOrRepeatedNames) {
  for (const TableCase& c : AllTables()) {
    SCOPED_TRACE(c.family);
    ASSERT_NE(c.table, nullptr);
    const std::vector<const SysVar*> rows = Rows(c.table);
    EXPECT_EQ(rows.size(), c.rows);
    std::set<std::string_view> names;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const SysVar& row = *rows[i];
      SCOPED_TRACE(std::string(row.name));
      EXPECT_TRUE(names.insert(row.name).second) << "name repeated";
      EXPECT_GE(row.count, 1u);
      // Only the ZX81's two unused rows go without a description.
      EXPECT_EQ(row.description.empty(), row.name.rfind("NotUsed", 0) == 0);
      if (i + 1 < rows.size()) {
        // Gaps are allowed: STRMS at 0x5C10 takes 38 bytes, so the next row may start at 0x5C36 or
        // later. With sizes above 0 this also enforces ascending addresses.
        EXPECT_LE(row.address + GetSysVarSize(row), rows[i + 1]->address) << "runs into the next variable";
      }
    }
  }
}

TEST(SysVar, SpotChecksPerFamily) {
  struct Row {
    Model model;
    std::uint32_t mask;
    const char* name;
    std::uint16_t address;
    SysVarType kind;
    // Bytes of the whole variable, not of one element: MEMBOT has 30 because it holds six numbers
    // of five bytes.
    std::uint32_t size;
  };
  // A name can mean different things on different machines: LASTV is a five-byte number at 0x5B8D
  // on the +2 but plain bytes at 0x5B6E on the +3. Each row is therefore looked up through its own
  // model.
  const Row rows[] = {
      {Model::spectrum_48k, 0, "KSTATE", 0x5C00, SysVarType::bytes, 8},
      {Model::spectrum_48k, 0, "STRMS", 0x5C10, SysVarType::word, 38},
      {Model::spectrum_48k, 0, "FRAMES", 0x5C78, SysVarType::counter3, 3},
      {Model::spectrum_48k, 0, "MEMBOT", 0x5C92, SysVarType::number5, 30},
      {Model::spectrum_48k, 0, "E_LINE", 0x5C59, SysVarType::address, 2},
      {Model::spectrum_16k, 0, "P_RAMT", 0x5CB4, SysVarType::word, 2},
      {Model::spectrum_48k, kInterface1, "SBRT", 0x5CB9, SysVarType::bytes, 10},
      {Model::spectrum_48k, kInterface1, "COPIES", 0x5CEF, SysVarType::bytes, 1},
      {Model::spectrum_128k, 0, "BANK_M", 0x5B5C, SysVarType::bytes, 1},
      {Model::spectrum_plus2, 0, "LASTV", 0x5B8D, SysVarType::number5, 5},
      {Model::spectrum_plus2A, 0, "BANK678", 0x5B67, SysVarType::bytes, 1},
      {Model::spectrum_plus3, 0, "LASTV", 0x5B6E, SysVarType::bytes, 5},
      {Model::zx80, 0, "D_FILE", 0x400C, SysVarType::address, 2},
      {Model::zx80, 0, "PROG", 0x4028, SysVarType::bytes, 1},
      {Model::zx81, 0, "E_LINE", 0x4014, SysVarType::address, 2},
      {Model::zx81, 0, "PRBUFF", 0x403C, SysVarType::bytes, 33},
      {Model::zx81, 0, "MEMBOT", 0x405D, SysVarType::number5, 30},
      {Model::ace, 0, "FRAMES", 0x3C2B, SysVarType::counter4, 4},
      {Model::ace, 0, "BASE", 0x3C3F, SysVarType::bytes, 1},
  };
  for (const Row& expected : rows) {
    SCOPED_TRACE(expected.name);
    const SysVar* row = FindSysVar(GetSysVarTables(expected.model, expected.mask), expected.name);
    // ASSERT stops the test here, since the checks below dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->address, expected.address);
    EXPECT_EQ(row->kind, expected.kind);
    EXPECT_EQ(GetSysVarSize(*row), expected.size);
  }
}

TEST(SysVar, DescriptionsThatListsAndScriptsShow) {
  const SysVarTables spectrum = GetSysVarTables(Model::spectrum_48k, 0);
  EXPECT_EQ(FindSysVar(spectrum, "KSTATE")->description, "Used in reading the keyboard");
  EXPECT_EQ(FindSysVar(spectrum, "FRAMES")->description,
            "3 byte (least significant first), frame counter. Incremented every 20ms");
  EXPECT_EQ(FindSysVar(spectrum, "RAMTOP")->description, "Address of last byte of BASIC system area");
  EXPECT_EQ(FindSysVar(GetSysVarTables(Model::zx81, 0), "E_LINE")->description, "Address of start of Edit Line");
  EXPECT_EQ(FindSysVar(GetSysVarTables(Model::ace, 0), "FRAMES")->description,
            "These four bytes form a double length integer that counts the time since the Ace was switched on, "
            "in 50ths of a second. It can thus be used as a clock");
}

// Tables are compared by address, not by content. A model's own table comes first, then the 48K
// table on the later Spectrums, then Interface 1, with no null slot in between.
TEST(SysVar, EachModelGetsItsTablesInOrder) {
  const SysVar* spectrum48 = GetSysVarTables(Model::spectrum_48k, 0)[0];
  const SysVar* interface1 = GetSysVarTables(Model::spectrum_48k, kInterface1)[1];
  const SysVar* spectrum128 = GetSysVarTables(Model::spectrum_128k, 0)[0];
  const SysVar* plus3 = GetSysVarTables(Model::spectrum_plus3, 0)[0];
  struct Case {
    Model model;
    std::uint32_t mask;
    SysVarTables tables;
  };
  const Case cases[] = {
      {Model::spectrum_16k, 0, {spectrum48, nullptr, nullptr}},
      {Model::spectrum_48k, kInterface1, {spectrum48, interface1, nullptr}},
      {Model::spectrum_128k, kInterface1, {spectrum128, spectrum48, interface1}},
      {Model::spectrum_plus2, 0, {spectrum128, spectrum48, nullptr}},
      // The +2A and +3 never carry Interface 1, whatever the mask says.
      {Model::spectrum_plus2A, kInterface1, {plus3, spectrum48, nullptr}},
      {Model::spectrum_plus3, 0xFFFFFFFF, {plus3, spectrum48, nullptr}},
      {Model::zx80, kInterface1, {GetSysVarTables(Model::zx80, 0)[0], nullptr, nullptr}},
      {Model::none, 0, {nullptr, nullptr, nullptr}},
      {static_cast<Model>(42), 0, {nullptr, nullptr, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.model));
    EXPECT_EQ(GetSysVarTables(c.model, c.mask), c.tables);
  }
  // Other bits of the mask bring no Interface 1 table.
  EXPECT_EQ(GetSysVarTables(Model::spectrum_48k, ~kInterface1)[1], nullptr);
  // PROG proves that the two pointers are different tables; if they were the same one, the
  // expected sets above would still match.
  EXPECT_NE(Find(spectrum48, "PROG"), nullptr);
  EXPECT_EQ(Find(spectrum128, "PROG"), nullptr);
}

TEST(SysVar, LookUpTakesTheFirstTableThatHasTheNameAndMatchesCase) {
  // This model and mask fill all three slots: 128K, 48K, Interface 1. FLAGS3 is answered from the
  // first, ERR_NR from the second and NTSTAT from the third.
  const SysVarTables tables = GetSysVarTables(Model::spectrum_128k, kInterface1);
  // FLAGS3 lives in both the 128K table and the Interface 1 table.
  ASSERT_NE(FindSysVar(tables, "FLAGS3"), nullptr);
  EXPECT_EQ(FindSysVar(tables, "FLAGS3")->address, 0x5B66);
  EXPECT_EQ(FindSysVar(tables, "NTSTAT")->address, 0x5CC5);
  EXPECT_EQ(FindSysVar(tables, "ERR_NR")->address, 0x5C3A);
  EXPECT_EQ(FindSysVar(tables, "err_nr"), nullptr);
  EXPECT_EQ(FindSysVar(tables, "NOSUCH"), nullptr);
  // With three null slots the lookup has nothing to search and must return null.
  EXPECT_EQ(FindSysVar(GetSysVarTables(Model::none, 0), "FLAGS"), nullptr);
}

}  // namespace
