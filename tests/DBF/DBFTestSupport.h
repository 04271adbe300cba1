// Helpers of the DBF tests: column lists, table objects of each format, a
// fixed clock, and byte and hex helpers for the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "DBFDBase.h"
#include "DBFEngineVex.h"
#include "DBFFoxPro.h"
#include "DBFHiPerSix.h"
#include "DBFMdx.h"
#include "Exceptions.h"
#include "FileFaults.h"
#include "TempDir.h"

namespace vex::test {

inline TColumnInfo Col(const std::string& name, const std::string& type, int length = -1,
                       int scale = -1, bool notNull = false) {
  TColumnInfo c;
  c.Name = name;
  c.DataType = type;
  c.Length = length;
  c.Scale = scale;
  c.NotNull = notNull;
  return c;
}

// Engine text (UTF-8 here) as the module hands it over: ANSI code-page bytes.
inline TVirtualValue Str(const std::string& utf8) { return VirtualAnsiString(Utf8ToAnsi(utf8)); }
// Text as a wide value, for characters the process's code page lacks.
inline TVirtualValue WStr(const std::string& utf8) { return VirtualWideString(Utf8ToUtf16(utf8)); }

inline TTableMembers Members(std::vector<TColumnInfo> columns) {
  TTableMembers m;
  m.Columns = std::move(columns);
  return m;
}

// A table object of the format's class (not opened).
inline std::unique_ptr<TDBFDBase> MakeTable(TDBFFormat format, const std::string& folder,
                                            const std::string& table,
                                            TDBFCodePage codePage = dpDefault) {
  return CreateDBFTableObject(format, folder, table, codePage, cmShared, ikNative);
}

// Creates the table and returns it opened.
inline std::unique_ptr<TDBFDBase> CreateAndOpen(TDBFFormat format, const std::string& folder,
                                                const std::string& table,
                                                const TTableMembers& members,
                                                TDBFCodePage codePage = dpDefault) {
  MakeTable(format, folder, table, codePage)->CreateTable(folder, table, members);
  auto t = MakeTable(format, folder, table, codePage);
  t->Open();
  return t;
}

// Sets the clock of new table headers to 10 December 2026 for one test.
class TFixedClock {
 public:
  TFixedClock() {
    SetDBFClock([] { return EncodeDate(2026, 12, 10); });
  }
  ~TFixedClock() { SetDBFClock(nullptr); }
};

// Bytes from a hex text ("03 7E 0C"); spaces ignored.
inline std::string Hex(const std::string& text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = std::isdigit(uint8_t(c)) ? c - '0' : (std::toupper(uint8_t(c)) - 'A' + 10);
    if (hi < 0) {
      hi = v;
    } else {
      out += char(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

// The rewrite leftovers beside a table: every file of the folder whose name
// starts with stem + ".TMP" (temporary files, the commit list), sorted.
inline std::vector<std::string> RewriteLeftovers(const TTempDir& dir, const std::string& stem) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(stem + ".TMP", 0) == 0) found.push_back(name);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// What a failed rewrite may leave: nothing, or, when it failed after its
// commit list stood, that list (with what it still moves), which the next
// Open carries out.
inline void ExpectFailedRewriteLeftNoTemporary(const TTempDir& dir, const std::string& stem) {
  const std::vector<std::string> left = RewriteLeftovers(dir, stem);
  std::string names;
  for (const std::string& name : left) names += name + " ";
  EXPECT_TRUE(left.empty() ||
              std::find(left.begin(), left.end(), stem + ".TMP.COMMIT") != left.end())
      << names;
}

inline std::vector<TVirtualValue> Row(std::vector<TVirtualValue> values) { return values; }

// The formats with memo files and production indexes that the sharing tests
// let several openers change under each other.
struct TSharingFormat {
  const char* Option;
  TDBFFormat Format;
  const char* MemoExt;
  const char* IndexExt;
  // dbfread reads the memos too (it takes dBase IV memo blocks for 512
  // bytes, ours are 1024: there it reads the records without their memos).
  bool DbfreadMemos;
};
inline constexpr TSharingFormat kSharingFormats[] = {
    {"dfdBaseIV", dfdBaseIV, ".DBT", ".MDX", false},
    {"dfVisualFoxPro", dfVisualFoxPro, ".FPT", ".CDX", true},
};

// The records of a table of the sharing tests' shape (ID, NAME, NOTE) as
// dbfread reads them, each "ID|NAME|NOTE" with the name stripped and a null
// memo as NULL; where dbfread does not read the format's memos, the memo is
// left empty.
inline std::vector<std::string> DbfreadRows(const std::string& dbf, bool memos) {
  return RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF('" +
      dbf + "', encoding='cp1251'" + (memos ? ")" : ", raw=True)") +
      ":\n"
      "    n = r['NAME'] if isinstance(r['NAME'], str) else r['NAME'].decode('cp1251')\n" +
      (memos ? "    m = 'NULL' if r['NOTE'] is None else r['NOTE']\n" : "    m = ''\n") +
      "    print('%d|%s|%s' % (int(r['ID']), n.strip(), m))\n");
}

// The columns with a primary key (tag name) on one of them.
inline TTableMembers KeyedMembers(std::vector<TColumnInfo> columns, int keyColumn,
                                  const std::string& name = "PK") {
  TTableMembers m = Members(std::move(columns));
  m.Constraints.push_back({ctPrimaryKey, name, {{keyColumn, false}}});
  return m;
}

// Frees a search chain when it leaves scope, also on an error.
struct TChain {
  PDBFLinkedListEntry Leaf = nullptr;
  ~TChain() { FreeLinkedList(Leaf); }
};

// The record numbers under one key, found through the index.
inline std::vector<int32_t> Lookup(TDBFIndexFile& index, int tag, const std::string& key) {
  std::vector<int32_t> found;
  bool isFound = false;
  TChain first{index.FindFirstEntry(tag, key, isFound)};
  if (isFound) {
    TChain last{index.GetEqualRightEntry(first.Leaf, tag, key, isFound)};
    index.FillListByEntries(first.Leaf, last.Leaf, tag, found);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every record number of a tag, leftmost to rightmost.
inline std::vector<int32_t> Walk(TDBFIndexFile& index, int tag) {
  std::vector<int32_t> all;
  TChain first{index.GetLeftmostEntry(tag)};
  TChain last{index.GetRightmostEntry(tag)};
  index.FillListByEntries(first.Leaf, last.Leaf, tag, all);
  return all;
}

// The statement CREATE INDEX tag ON table column, as the parser hands it over.
inline TTableMembers IndexStatement(const std::string& column, const std::string& tag) {
  TTableMembers m = Members({Col(column, "CHAR")});
  m.Constraints.push_back({ctUnique, tag, {{0, false}}});
  return m;
}

// Table "name" of the rewrite tests: 400 records keyed on NAME (tag PK), a
// third of them deleted, and a tag QTY on the number field.
inline void FillRewriteTable(TDBFFormat format, const std::string& folder,
                             const std::string& name) {
  {
    auto t = CreateAndOpen(format, folder, name,
                           KeyedMembers({Col("NAME", "CHAR", 10), Col("QTY", "NUMERIC", 6)}, 0));
    std::mt19937 random(12);
    for (int i = 0; i < 400; ++i) {
      char text[12];
      std::snprintf(text, sizeof text, "n%05u", unsigned(random() % 100000));
      auto row = Row({Str(text), VirtualInteger(int(random() % 1000) - 500)});
      t->InsertRecord(row);
    }
    for (int r = 0; r < 400; r += 3) {
      t->SetRecno(r);
      t->SetRecordDeleted(true);
    }
  }
  MakeTable(format, folder, name)->AlterTableCreateIndex(IndexStatement("QTY", "qty"));
}

// The whole-table rewrites that must keep an index in step with the records.
struct TRewriteStep {
  const char* name;
  void (*run)(TDBFDBase&);
};
inline const std::vector<TRewriteStep>& RewriteSteps() {
  static const std::vector<TRewriteStep> steps = {
      {"reindex", [](TDBFDBase& t) { t.ReindexTable(); }},
      {"pack", [](TDBFDBase& t) { t.PackTable(false, true); }},
      {"add field", [](TDBFDBase& t) { t.AlterTableAddField(Members({Col("EXTRA", "CHAR", 3)})); }},
      {"alter key field",
       [](TDBFDBase& t) { t.AlterTableAlterField(Members({Col("NAME", "CHAR", 12)})); }},
      {"alter number",
       [](TDBFDBase& t) { t.AlterTableAlterField(Members({Col("QTY", "NUMERIC", 8, 2)})); }},
      {"drop field", [](TDBFDBase& t) { t.AlterTableDropField(Members({Col("EXTRA", "CHAR")})); }},
      {"zap", [](TDBFDBase& t) { t.ZapTable(); }},
  };
  return steps;
}

}  // namespace vex::test
