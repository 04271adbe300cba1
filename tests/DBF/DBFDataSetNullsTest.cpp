// A NULL that a program sets through a dataset over a Visual FoxPro table is
// the record's null flag, which other readers read as no value, for every
// nullable type; an empty text stays an empty text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "SysUtils.h"
#include "TempDir.h"

namespace vex::test {
namespace {

using DBFDataSetNulls = DBFDirectTest;

// Each column of row ID 1 as python3-dbf reads it ("NULL" for a null), and
// the memo as dbfread reads it.
std::vector<std::string> ReadersOfRow1(const std::string& dbf) {
  std::vector<std::string> lines = RunPython(
      "import dbf\n"
      "t = dbf.Table('" +
      dbf +
      "')\n"
      "t.open()\n"
      "for r in t:\n"
      "    if r[0] == 1:\n"
      "        print('|'.join('NULL' if v is None or v is dbf.Null else repr(v).strip() "
      "for v in list(r)[1:]))\n");
  for (const std::string& line : RunPython("import dbfread\n"
                                           "for r in dbfread.DBF('" +
                                           dbf +
                                           "', encoding='cp1251'):\n"
                                           "    if int(r['ID']) == 1:\n"
                                           "        print('M=%r' % (r['M'],))\n"))
    lines.push_back(line);
  return lines;
}

TEST_F(DBFDataSetNulls, ANullSetThroughADataSetIsTheNullFlag) {
  struct {
    const char* how;
    bool cached;
  } cases[] = {{"Clear", false}, {"Clear", true}, {"Null", false}, {"Null", true}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.cached ? ", cached updates" : ""));
    const std::string table = "n" + std::to_string(++n);
    Open("dfVisualFoxPro");
    Exec("CREATE TABLE " + table +
         " (ID integer, M memo, C char(8), N numeric(8,2), D date, B double)");
    Exec("INSERT INTO " + table + " VALUES (1, 'memo', 'c', 2.5, '2024-05-06', 1.5)");
    Exec("INSERT INTO " + table + " VALUES (2, 'memo', 'c', 2.5, '2024-05-06', 1.5)");
    auto query = NewQuery("SELECT * FROM " + table + " ORDER BY ID");
    query->SetCachedUpdates(c.cached);
    query->Open();
    query->Edit();
    for (const char* name : {"M", "C", "N", "D", "B"}) {
      if (std::string(c.how) == "Clear")
        query->FieldByName(name)->Clear();
      else
        query->FieldByName(name)->SetValue(Variant::Null());
    }
    query->Post();
    // The second row's memo and text become empty texts, not NULL.
    query->Next();
    query->Edit();
    query->FieldByName("M")->SetAsString("");
    query->FieldByName("C")->SetAsString("");
    query->Post();
    if (c.cached) query->ApplyUpdates();
    query->Close();
    EXPECT_EQ(
        Query("SELECT ID, quote(M), quote(C), quote(N), quote(D), quote(B) FROM " + table +
              " ORDER BY ID"),
        (std::vector<std::string>{"1|NULL|NULL|NULL|NULL|NULL", "2|''|''|2.5|'2024-05-06'|1.5"}));
    Connection->Disconnect();
    std::string dbf;
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      if (SameText(entry.path().filename().string(), table + ".dbf")) dbf = entry.path().string();
    EXPECT_EQ(ReadersOfRow1(dbf), (std::vector<std::string>{"NULL|NULL|NULL|NULL|NULL", "M=None"}));
  }
}

// A memo set to '' (or NULL) through a dataset shows after the post what a
// reopen shows: NULL where the format keeps no null flag (a blank memo is
// no value there), '' where a Visual FoxPro null flag tells them apart.
TEST_F(DBFDataSetNulls, AMemoPostedShowsWhatAReopenShows) {
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfFoxPro2", "dfVisualFoxPro"}) {
    for (bool null : {false, true}) {
      for (bool cached : {false, true}) {
        SCOPED_TRACE(std::string(format) + (null ? ", NULL" : ", ''") + (cached ? ", cached" : ""));
        const std::string folder =
            Dir.File(std::string(format) + (null ? "n" : "e") + (cached ? "c" : ""));
        std::filesystem::create_directories(folder);
        Connection = MakeConnection(format, {}, folder);
        Connection->Connect();
        Exec("CREATE TABLE t (ID numeric(6), NOTE memo)");
        Exec("INSERT INTO t VALUES (1, 'text')");
        auto query = NewQuery("SELECT * FROM t");
        query->SetCachedUpdates(cached);
        query->Open();
        query->Edit();
        if (null)
          query->FieldByName("NOTE")->Clear();
        else
          query->FieldByName("NOTE")->SetAsString("");
        query->Post();
        if (cached) query->ApplyUpdates();
        const bool shownNull = query->FieldByName("NOTE")->IsNull();
        query->Close();
        query->Open();
        EXPECT_EQ(shownNull, query->FieldByName("NOTE")->IsNull());
        EXPECT_EQ(query->FieldByName("NOTE")->AsString(), "");
        EXPECT_EQ(Query("SELECT NOTE IS NULL FROM t")[0], shownNull ? "1" : "0");
        query->Close();
        Connection->Disconnect();
      }
    }
  }
}

}  // namespace
}  // namespace vex::test
