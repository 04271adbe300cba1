// A TVexQuery over a DBF table: what it shows of each stored value, and the
// rows it edits and deletes, with and without a primary key, in a folder
// whose path has dots, blanks and letters outside code page 1251.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "FMTBcd.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The rows SQLite's own table gives after the statements: each row's
// columns as their text joined by "|".
std::vector<std::string> NativeRows(const std::vector<std::string>& statements,
                                    const std::string& query) {
  sqlite3* db = nullptr;
  if (sqlite3_open(":memory:", &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  std::vector<std::string> rows;
  for (const std::string& sql : statements)
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, query.c_str(), -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
        row += std::string(i > 0 ? "|" : "") + (text ? text : "NULL");
      }
      rows.push_back(row);
    }
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return rows;
}

class DBFDataSetEdits : public DBFDirectTest {
 protected:
  // A folder under the test's own, as users name theirs.
  std::string Folder() {
    const std::string folder = Dir.File("my.project/data v1.2 Größe");
    std::filesystem::create_directories(folder);
    return folder;
  }

  std::unique_ptr<TVexQuery> OpenQuery(const std::string& sql) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->SQL().SetText(sql);
    query->Open();
    return query;
  }

  // Edits NAME of every row the query shows, with UpdateAllFields: each post
  // without an error.
  void RenameEveryRow(const std::string& sql, const std::string& name) {
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->Options().SetUpdateAllFields(true);
    query->SQL().SetText(sql);
    query->Open();
    for (query->First(); !query->Eof(); query->Next()) {
      query->Edit();
      query->FieldByName("NAME")->SetAsString(name);
      EXPECT_EQ(ErrorOf([&] { query->Post(); }), "(no error)");
    }
    query->Close();
  }
};

// Numbers whose digits the column's declared decimals do not limit (2.5 in
// numeric(6), 14.25 in the converter's "Depth numeric(5.0)", N(20,0)): the
// dataset shows each as stored and posts an edit and a delete of every row.
TEST_F(DBFDataSetEdits, ShowsStoredNumbersAndEditsEveryRow) {
  struct {
    const char* format;
    bool key;
  } cases[] = {{"dfdBaseIII", false}, {"dfdBaseIII", true},      {"dfdBaseIV", false},
               {"dfdBaseIV", true},   {"dfVisualFoxPro", false}, {"dfVisualFoxPro", true}};
  const std::string folder = Folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.format) + (c.key ? " with a key" : " without a key"));
    Connection = MakeConnection(c.format, {}, folder);
    Connection->Connect();
    Exec(std::string("CREATE TABLE vals (ID numeric(6), NAME char(10), K numeric(6), "
                     "DEPTH numeric(5.0)") +
         (c.key ? ", PRIMARY KEY (ID))" : ")"));
    Exec("INSERT INTO vals VALUES (1, 'one', 2.5, 14.25)");
    Exec("INSERT INTO vals VALUES (2, 'two', 3, 7)");
    Exec("INSERT INTO vals VALUES (3, 'three', -0.125, 1.5)");
    // Registered at connect, the table is named under its folder.
    Reconnect();

    auto query = OpenQuery("SELECT * FROM vals");
    std::vector<std::string> shown;
    for (query->First(); !query->Eof(); query->Next()) {
      shown.push_back(query->FieldByName("ID")->AsString() + "|" +
                      query->FieldByName("K")->AsString() + "|" +
                      query->FieldByName("DEPTH")->AsString());
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"1|2.5|14.25", "2|3|7", "3|-0.125|1.5"}));
    query->First();
    query->Edit();
    query->FieldByName("NAME")->SetAsString("edited");
    query->Post();
    query->Next();
    query->Edit();
    query->FieldByName("K")->SetAsString("4.75");
    query->Post();
    query->Next();
    query->Delete();
    query->Close();
    EXPECT_EQ(Query("SELECT ID, NAME, K, DEPTH FROM vals ORDER BY ID"),
              (std::vector<std::string>{"1|edited|2.5|14.25", "2|two|4.75|7"}));

    // The edited row, found again, is deleted too.
    query = OpenQuery("SELECT * FROM vals");
    query->First();
    query->Delete();
    query->Close();
    EXPECT_EQ(Query("SELECT ID, NAME FROM vals"), (std::vector<std::string>{"2|two"}));
    Exec("DROP TABLE vals");
    Connection->Disconnect();
    if (HasFailure()) return;
  }
}

// The same column shows in a float field, or in the kind of number field
// the connection or the query enables, with its fractions each time.
TEST_F(DBFDataSetEdits, ShowsAWholeNumberColumnInTheNumberFieldEnabled) {
  struct {
    const char* name;
    bool bcd, fmtbcd, onQuery;
    TFieldType type;
  } cases[] = {{"float", false, false, false, ftFloat},
               {"BCD on the connection", true, false, false, ftBCD},
               {"FMTBCD on the connection", false, true, false, ftFMTBcd},
               {"FMTBCD on the query", false, true, true, ftFMTBcd}};
  Connection = MakeConnection("dfdBaseIV", {}, Folder());
  Connection->Connect();
  Exec("CREATE TABLE vals (ID numeric(6), K numeric(6))");
  Exec("INSERT INTO vals VALUES (1, 2.5)");
  Connection->Disconnect();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Connection->Options().SetEnableBCD(c.bcd && !c.onQuery);
    Connection->Options().SetEnableFMTBCD(c.fmtbcd && !c.onQuery);
    Connection->Connect();
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->Options().SetEnableBCD(c.bcd && c.onQuery);
    query->Options().SetEnableFMTBCD(c.fmtbcd && c.onQuery);
    query->SQL().SetText("SELECT K FROM vals");
    query->Open();
    EXPECT_EQ(query->FieldByName("K")->DataType(), c.type);
    EXPECT_EQ(query->FieldByName("K")->AsString(), "2.5");
    query->Close();
    Connection->Disconnect();
  }
}

// Two whole numbers one double cannot tell apart (both read as
// 123456789012345680.0): the dataset shows the row it is on exactly, and
// every way of changing it changes that row and no other, in each format,
// with the number as the key and beside another key.
TEST_F(DBFDataSetEdits, ChangesExactlyTheRowOfAWholeNumberADoubleRounds) {
  const char* const first = "123456789012345678";
  const char* const second = "123456789012345680";
  struct {
    const char* name;
    std::function<void(TVexQuery&)> change;
    std::vector<std::string> rows;  // NUM|NAME after the change, by NUM
  } actions[] = {
      {"edit",
       [](TVexQuery& q) {
         q.Edit();
         q.FieldByName("NAME")->SetAsString("edited");
         q.Post();
       },
       {std::string(first) + "|edited", std::string(second) + "|second"}},
      {"delete", [](TVexQuery& q) { q.Delete(); }, {std::string(second) + "|second"}},
      {"cached edit",
       [](TVexQuery& q) {
         q.Edit();
         q.FieldByName("NAME")->SetAsString("cached");
         q.Post();
         q.ApplyUpdates();
         q.CommitUpdates();
       },
       {std::string(first) + "|cached", std::string(second) + "|second"}},
      {"refresh",
       [&](TVexQuery& q) {
         q.RefreshRecord();
         EXPECT_EQ(q.FieldByName("NAME")->AsString(), "first");
         EXPECT_EQ(q.FieldByName("NUM")->AsString(), first);
       },
       {std::string(first) + "|first", std::string(second) + "|second"}},
  };
  struct {
    const char* name;
    bool fmtbcd, bcd, cached;
  } settings[] = {{"default", false, false, false},
                  {"FMTBCD", true, false, false},
                  {"BCD", false, true, false}};
  const std::string folder = Folder();
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfVisualFoxPro"}) {
    for (const auto& setting : settings) {
      for (const auto& action : actions) {
        SCOPED_TRACE(std::string(format) + ", " + setting.name + ", " + action.name);
        Connection = MakeConnection(format, {}, folder);
        Connection->Options().SetEnableFMTBCD(setting.fmtbcd);
        Connection->Options().SetEnableBCD(setting.bcd);
        Connection->Connect();
        Exec("CREATE TABLE acc (NUM numeric(18,0), NAME char(10), PRIMARY KEY (NUM))");
        Exec(std::string("INSERT INTO acc VALUES (") + first + ", 'first')");
        Exec(std::string("INSERT INTO acc VALUES (") + second + ", 'second')");
        Reconnect();

        auto query = Construct<TVexQuery>(nullptr);
        query->SetConnection(Connection.get());
        query->SetCachedUpdates(std::string(action.name) == "cached edit");
        query->SQL().SetText("SELECT * FROM acc ORDER BY NUM");
        query->Open();
        TField* num = query->FieldByName("NUM");
        EXPECT_EQ(num->DataType(), ftFMTBcd);
        EXPECT_EQ(num->AsString(), first);
        EXPECT_EQ(num->AsLargeInt(), 123456789012345678);
        EXPECT_EQ(BcdToStr(num->AsBCD()), first);
        EXPECT_EQ(ErrorOf([&] { num->AsCurrency(); }),
                  std::string("Value ") + first +
                      " of field 'NUM' is out of the range of a currency value");
        EXPECT_EQ(query->FieldByName("NAME")->AsString(), "first");
        EXPECT_EQ(ErrorOf([&] { action.change(*query); }), "(no error)");
        query->Close();
        EXPECT_EQ(Query("SELECT NUM, NAME FROM acc ORDER BY NUM"), action.rows);
        Exec("DROP TABLE acc");
        Connection->Disconnect();
      }
    }
  }
}

// Whole numbers of every width a double cannot hold, at the edges of 64 bits
// and of the declared width, read back as stored on every road and are
// written back unchanged by an edit of every field (UpdateAllFields) keyed on
// another column; a plain and a compound SELECT give one field type.
TEST_F(DBFDataSetEdits, WideWholeNumbersReadAndWriteBackAsStored) {
  const std::vector<std::string> values = {
      "9007199254740993",     "9007199254740991",    "-9007199254740993",
      "999999999999999999",   "-99999999999999999",  "9223372036854775807",
      "-9223372036854775808", "1234567890123456789", "2.5"};
  const std::string folder = Folder();
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfVisualFoxPro"}) {
    for (bool bcd : {false, true}) {
      SCOPED_TRACE(std::string(format) + (bcd ? ", BCD" : ""));
      Connection = MakeConnection(format, {}, folder);
      Connection->Options().SetEnableBCD(bcd);
      Connection->Connect();
      Exec("CREATE TABLE wide (ID numeric(4), NUM numeric(20,0), NAME char(10), PRIMARY KEY (ID))");
      for (size_t i = 0; i < values.size(); ++i)
        Exec("INSERT INTO wide VALUES (" + std::to_string(i) + ", " + values[i] + ", 'n')");
      Reconnect();

      for (const char* sql : {"SELECT * FROM wide ORDER BY ID",
                              "SELECT * FROM wide WHERE ID < 5 UNION ALL "
                              "SELECT * FROM wide WHERE ID >= 5 ORDER BY 1"}) {
        SCOPED_TRACE(sql);
        auto query = OpenQuery(sql);
        EXPECT_EQ(query->FieldByName("NUM")->DataType(), ftFMTBcd);
        std::vector<std::string> shown;
        for (query->First(); !query->Eof(); query->Next())
          shown.push_back(query->FieldByName("NUM")->AsString());
        EXPECT_EQ(shown, values);
        query->Close();
      }

      RenameEveryRow("SELECT * FROM wide ORDER BY ID", "all");
      std::vector<std::string> expected;
      for (size_t i = 0; i < values.size(); ++i)
        expected.push_back(std::to_string(i) + "|" + values[i] + "|all");
      EXPECT_EQ(Query("SELECT ID, NUM, NAME FROM wide ORDER BY ID"), expected);
      Exec("DROP TABLE wide");
      Connection->Disconnect();
    }
  }
}

// A whole number beyond 64 bits (numeric(20)'s largest) reaches SQL as the
// engine's nearest double, as SQLite's own numeric columns keep it; a
// statement or an edit that leaves the field alone keeps its stored digits.
TEST_F(DBFDataSetEdits, ANumberBeyondSixtyFourBitsKeepsItsDigits) {
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    Connection = MakeConnection(format, {}, Folder());
    Connection->Connect();
    Exec("CREATE TABLE big (ID numeric(4), NUM numeric(20,0), NAME char(10))");
    // Written as another program writes them: SQL takes such a number as a
    // double.
    Exec("INSERT INTO big VALUES (1, 1, 'a')");
    Exec("INSERT INTO big VALUES (2, 2, 'b')");
    Connection->Disconnect();
    const std::string file = Dir.File("my.project/data v1.2 Größe/big.DBF");
    std::string bytes = ReadFileText(file);
    auto patch = [&](char last, const char* digits) {
      const size_t at = bytes.find(std::string(19, ' ') + last);
      ASSERT_NE(at, std::string::npos);
      bytes.replace(at, 20, digits);
    };
    patch('1', "99999999999999999999");
    patch('2', "12345678901234567891");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    Connection->Connect();
    EXPECT_EQ(ErrorOf([&] { Exec("UPDATE big SET NAME = 'x'"); }), "(no error)");
    RenameEveryRow("SELECT * FROM big ORDER BY ID", "y");
    // The file's own digits, as another reader sees them.
    EXPECT_EQ(ErrorOf([&] { Exec("UPDATE big SET NUM = NUM"); }), "(no error)");
    EXPECT_EQ(Query("SELECT ID, NAME, NUM = 1e20 FROM big ORDER BY ID"),
              (std::vector<std::string>{"1|y|1", "2|y|0"}));
    bytes = ReadFileText(file);
    EXPECT_NE(bytes.find("99999999999999999999"), std::string::npos);
    EXPECT_NE(bytes.find("12345678901234567891"), std::string::npos);
    Exec("DROP TABLE big");
    Connection->Disconnect();
  }
}

// A number a program gives a field in a double keeps every digit the double
// reads back as: the table holds the number given, as it does one given as a
// 64-bit integer, and a number whose digits before the point the field
// cannot hold is refused where it is given, naming the field and the value.
// BIG is a decimal field as it is; AREA, declared with decimals, when the
// connection enables FMTBCD.
TEST_F(DBFDataSetEdits, ADoubleIntoADecimalFieldKeepsEveryDigit) {
  struct {
    const char* name;
    const char* field;
    std::function<void(TField&)> set;
    const char* shown;  // the field's text after Post: the number the table holds
    const char* error;  // what the setter raises, or "(no error)"
  } cases[] = {
      {"a 16-digit double", "BIG", [](TField& f) { f.SetAsFloat(1234567890123456.0); },
       "1234567890123456", "(no error)"},
      {"2^54 in a variant", "BIG", [](TField& f) { f.SetAsVariant(Variant(18014398509481984.0)); },
       "18014398509481984", "(no error)"},
      {"2^54 as a 64-bit integer", "BIG", [](TField& f) { f.SetAsLargeInt(18014398509481984); },
       "18014398509481984", "(no error)"},
      {"2^53 + 2", "BIG", [](TField& f) { f.SetAsFloat(9007199254740994.0); }, "9007199254740994",
       "(no error)"},
      {"a negative 17-digit double", "BIG", [](TField& f) { f.SetAsFloat(-12345678901234568.0); },
       "-12345678901234568", "(no error)"},
      {"a single", "AREA", [](TField& f) { f.SetAsVariant(Variant(0.1f)); }, "0.1", "(no error)"},
      {"1e25 is wider than the field", "BIG", [](TField& f) { f.SetAsFloat(1e25); }, "7",
       "Value 10000000000000000000000000 of field 'BIG' has more than 20 digits before the "
       "decimal point"},
      {"1e25 in a variant", "BIG", [](TField& f) { f.SetAsVariant(Variant(1e25)); }, "7",
       "Value 10000000000000000000000000 of field 'BIG' has more than 20 digits before the "
       "decimal point"},
      {"a decimal field", "AREA", [](TField& f) { f.SetAsFloat(1234567890123456.5); },
       "1234567890123456.5", "(no error)"},
  };
  const std::string folder = Folder();
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(format) + ", " + c.name);
      Connection = MakeConnection(format, {}, folder);
      Connection->Options().SetEnableFMTBCD(std::string(c.field) == "AREA");
      Connection->Connect();
      Exec(
          "CREATE TABLE g (ID numeric(10,0), BIG numeric(20,0), AREA numeric(20,1), "
          "NAME char(10), PRIMARY KEY (ID))");
      Exec("INSERT INTO g VALUES (1, 7, 7, 'a')");
      Reconnect();
      auto query = OpenQuery("SELECT * FROM g");
      TField* field = query->FieldByName(c.field);
      EXPECT_EQ(field->DataType(), ftFMTBcd);
      query->Edit();
      EXPECT_EQ(ErrorOf([&] { c.set(*field); }), c.error);
      EXPECT_EQ(ErrorOf([&] { query->Post(); }), "(no error)");
      EXPECT_EQ(field->AsString(), c.shown);
      query->Close();
      EXPECT_EQ(Query(std::string("SELECT ") + c.field + " = " + c.shown + " FROM g"),
                std::vector<std::string>{"1"});
      Exec("DROP TABLE g");
      Connection->Disconnect();
    }
  }
}

// A BCD field takes a double's shortest digits, rounded to its four places:
// 12345678901234.56 times 10000 as a double was 123456789012345605.
TEST_F(DBFDataSetEdits, ADoubleIntoABCDFieldIsTheNumberGiven) {
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    Connection = MakeConnection(format, {}, Folder());
    Connection->Options().SetEnableBCD(true);
    Connection->Connect();
    Exec("CREATE TABLE m (ID numeric(4), AMOUNT numeric(17,2), PRIMARY KEY (ID))");
    Exec("INSERT INTO m VALUES (1, 0)");
    Reconnect();
    auto query = OpenQuery("SELECT * FROM m");
    TField* amount = query->FieldByName("AMOUNT");
    EXPECT_EQ(amount->DataType(), ftBCD);
    query->Edit();
    amount->SetAsFloat(12345678901234.56);
    EXPECT_EQ(amount->AsString(), "12345678901234.56");
    amount->SetAsVariant(Variant(-0.1));
    EXPECT_EQ(amount->AsString(), "-0.1");
    amount->SetAsFloat(12345678901234.56);
    query->Post();
    query->Close();
    EXPECT_EQ(Query("SELECT AMOUNT = 12345678901234.56 FROM m"), std::vector<std::string>{"1"});
    Exec("DROP TABLE m");
    Connection->Disconnect();
  }
}

// Locate and Lookup find the row of a number beyond 2^53 by every key that
// reads as it (a double, a 64-bit integer, a text, a decimal), with and
// without IndexFieldNames, and no row by a neighbour a double cannot tell
// from it.
TEST_F(DBFDataSetEdits, LocateAndLookupFindAWideNumberByEveryKey) {
  struct {
    const char* name;
    Variant key;
    const char* found;  // NAME of the row, or nullptr
  } keys[] = {
      {"a double", Variant(18014398509481984.0), "a"},
      {"a 64-bit integer", Variant(int64_t{18014398509481984}), "a"},
      {"a text", Variant("18014398509481984"), "a"},
      {"a decimal", Variant(StrToBcd("18014398509481984")), "a"},
      {"a text a double rounds", Variant("123456789012345678"), "b"},
      {"its neighbour's text", Variant("123456789012345680"), "c"},
      {"its neighbour's double", Variant(123456789012345680.0), "c"},
      {"a text with a fraction", Variant("2.5"), "d"},
      {"a double with a fraction", Variant(2.5), "d"},
      {"a text of no row", Variant("123456789012345679"), nullptr},
      {"a text of no number", Variant("abc"), nullptr},
  };
  const std::string folder = Folder();
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    Connection = MakeConnection(format, {}, folder);
    Connection->Connect();
    Exec("CREATE TABLE g (ID numeric(10,0), BIG numeric(20,0), NAME char(10), PRIMARY KEY (ID))");
    Exec("INSERT INTO g VALUES (1, 18014398509481984, 'a')");
    Exec("INSERT INTO g VALUES (2, 123456789012345678, 'b')");
    Exec("INSERT INTO g VALUES (3, 123456789012345680, 'c')");
    Exec("INSERT INTO g VALUES (4, 2.5, 'd')");
    Reconnect();
    for (bool sorted : {false, true}) {
      auto query = OpenQuery("SELECT * FROM g ORDER BY ID DESC");
      if (sorted) query->SetIndexFieldNames("BIG");
      for (const auto& k : keys) {
        SCOPED_TRACE(std::string(format) + (sorted ? ", sorted, " : ", ") + k.name);
        query->Last();
        EXPECT_EQ(query->Locate("BIG", k.key, 0), k.found != nullptr);
        if (k.found) {
          EXPECT_EQ(query->FieldByName("NAME")->AsString(), k.found);
          EXPECT_EQ(query->Lookup("BIG", k.key, "NAME").ToAnsiString(), k.found);
        } else {
          EXPECT_TRUE(query->Lookup("BIG", k.key, "NAME").IsNull());
        }
      }
      query->Close();
    }
    Exec("DROP TABLE g");
    Connection->Disconnect();
  }
}

// Under EnableBCD every table opens: a number column whose values BCD holds
// is a BCD field, one with more digits before the point than the currency
// range is FMTBCD and shows its number as the engine holds it, and an edit
// of a row without a key finds the row by it.
TEST_F(DBFDataSetEdits, EnableBCDOpensATableOfWideDecimals) {
  struct {
    const char* column;
    TFieldType type;
    const char* shown;
  } columns[] = {{"ID", ftFMTBcd, "1"},
                 {"AREA", ftFMTBcd, "1234567890123456.8"},  // its double's shortest digits
                 {"WIDE", ftFMTBcd, "-123456789012345.5"},
                 {"K", ftBCD, "12.5"},
                 {"EDGE", ftBCD, "12345678901234.5"}};
  const std::string folder = Folder();
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    Connection = MakeConnection(format, {}, folder);
    Connection->Options().SetEnableBCD(true);
    Connection->Connect();
    Exec(
        "CREATE TABLE h (ID numeric(20,0), AREA numeric(20,2), WIDE numeric(20,4), "
        "K numeric(10,2), EDGE numeric(19,4), NAME char(10))");
    Exec(
        "INSERT INTO h VALUES (1, 1234567890123456.78, -123456789012345.5, 12.5, "
        "12345678901234.5, 'a')");
    Reconnect();

    std::unique_ptr<TVexQuery> query;
    ASSERT_EQ(ErrorOf([&] { query = OpenQuery("SELECT * FROM h"); }), "(no error)");
    for (const auto& c : columns) {
      SCOPED_TRACE(c.column);
      EXPECT_EQ(query->FieldByName(c.column)->DataType(), c.type);
      EXPECT_EQ(query->FieldByName(c.column)->AsString(), c.shown);
    }
    EXPECT_EQ(query->FieldByName("AREA")->AsFloat(), 1234567890123456.78);
    query->Edit();
    query->FieldByName("NAME")->SetAsString("edited");
    EXPECT_EQ(ErrorOf([&] { query->Post(); }), "(no error)");
    query->Close();
    EXPECT_EQ(Query("SELECT NAME FROM h"), std::vector<std::string>{"edited"});
    Exec("DROP TABLE h");
    Connection->Disconnect();
  }
}

// Under EnableBCD a column of more than four places is FMTBCD: it shows its
// number whole (BCD showed 1.1235), and an edit of its row without a key
// finds the row by that number.
TEST_F(DBFDataSetEdits, ASixDecimalColumnUnderEnableBCDIsEdited) {
  struct {
    const char* format;
    const char* create;
  } cases[] = {{"dfVisualFoxPro", "CREATE TABLE v (ID integer, N10 numeric(10,6), NAME char(10))"},
               {"dfdBaseIV", "CREATE TABLE v (ID numeric(4), N10 numeric(10,6), NAME char(10))"}};
  const std::string folder = Folder();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    Connection = MakeConnection(c.format, {}, folder);
    Connection->Options().SetEnableBCD(true);
    Connection->Connect();
    Exec(c.create);
    Exec("INSERT INTO v VALUES (1, 1.123456, 'a')");
    Reconnect();
    auto query = OpenQuery("SELECT * FROM v");
    TField* n10 = query->FieldByName("N10");
    EXPECT_EQ(n10->DataType(), ftFMTBcd);
    EXPECT_EQ(n10->AsString(), "1.123456");
    query->Edit();
    query->FieldByName("NAME")->SetAsString("edited");
    EXPECT_EQ(ErrorOf([&] { query->Post(); }), "(no error)");
    query->Close();
    EXPECT_EQ(Query("SELECT NAME, N10 = 1.123456 FROM v"), std::vector<std::string>{"edited|1"});
    Exec("DROP TABLE v");
    Connection->Disconnect();
  }
}

// An UPDATE to another number that rounds to the stored number's double
// writes it, as SQLite's own NUMERIC column takes it; a number the engine
// holds only as its double (a fraction of more than 15 digits) keeps its
// digits when the statement writes that double back.
TEST_F(DBFDataSetEdits, AnUpdateToAnotherNumberIsApplied) {
  const std::vector<std::string> statements = {
      "UPDATE acc SET NUM = 123456789012345680.0 WHERE ID = 1",
      "UPDATE acc SET NUM = NUM + 2.0 WHERE ID = 2", "UPDATE acc SET NUM = NUM - 1 WHERE ID = 3",
      "UPDATE acc SET NUM = 9007199254740993.0 WHERE ID = 4", "UPDATE acc SET F = F"};
  std::vector<std::string> native = {"CREATE TABLE acc (ID NUMERIC, NUM NUMERIC)",
                                     "INSERT INTO acc VALUES (1, 123456789012345678)",
                                     "INSERT INTO acc VALUES (2, 123456789012345678)",
                                     "INSERT INTO acc VALUES (3, -9223372036854775807)",
                                     "INSERT INTO acc VALUES (4, 7)"};
  for (const std::string& sql : statements)
    if (sql.find("SET F") == std::string::npos) native.push_back(sql);
  const std::vector<std::string> expected =
      NativeRows(native, "SELECT ID, NUM FROM acc ORDER BY ID");
  ASSERT_EQ(expected.size(), 4u);
  EXPECT_EQ(expected[0], "1|123456789012345680");
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    Connection = MakeConnection(format, {}, Folder());
    Connection->Connect();
    Exec("CREATE TABLE acc (ID numeric(4), NUM numeric(20,0), F numeric(20,10))");
    Exec("INSERT INTO acc VALUES (1, 123456789012345678, 1)");
    Exec("INSERT INTO acc VALUES (2, 123456789012345678, 2)");
    Exec("INSERT INTO acc VALUES (3, -9223372036854775807, 3)");
    Exec("INSERT INTO acc VALUES (4, 7, 4)");
    Connection->Disconnect();
    // A fraction of 17 significant digits, as another program writes it.
    const std::string file = Dir.File("my.project/data v1.2 Größe/acc.DBF");
    std::string bytes = ReadFileText(file);
    size_t at = bytes.find(std::string(19, ' ') + "1");
    if (at == std::string::npos) at = bytes.find(std::string(8, ' ') + "1.0000000000");
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, 20, "  1234567.0123456789");
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    Connection->Connect();
    for (const std::string& sql : statements)
      EXPECT_EQ(ErrorOf([&] { Exec(sql); }), "(no error)") << sql;
    EXPECT_EQ(Query("SELECT ID, NUM FROM acc ORDER BY ID"), expected);
    Connection->Disconnect();
    EXPECT_NE(ReadFileText(file).find("  1234567.0123456789"), std::string::npos);
    Connection->Connect();
    Exec("DROP TABLE acc");
    Connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
