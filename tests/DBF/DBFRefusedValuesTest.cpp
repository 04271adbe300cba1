// A value goes into a table only when the table's own read path reads it
// back: impossible dates and date-times, and logical and number texts that
// the field cannot hold, are refused with a conversion error that names the
// field and the value, in every format, through SQL and through TVexQuery,
// and the table file stays byte for byte as it was (and stays readable).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

struct TFormat {
  const char* Name;
  const char* ExtraColumns;  // the format's own date-time and integer columns
};

const TFormat kFormats[] = {
    {"dfdBaseIII", ""}, {"dfdBaseIV", ""},
    {"dfdBaseV", ""},   {"dfdBaseVII", ", STAMP timestamp, COUNT integer"},
    {"dfFoxPro2", ""},  {"dfVisualFoxPro", ", STAMP datetime, COUNT integer"},
    {"dfHiPerSix", ""},
};

struct TBad {
  const char* Column;
  const char* Text;
};

// Refused in every format.
const TBad kCommon[] = {
    {"BUILT", "2024-13-45"}, {"BUILT", "2024-02-30"}, {"BUILT", "99999999"}, {"BUILT", "yesterday"},
    {"BUILT", "2024-00-10"}, {"BUILT", "2023-02-29"}, {"OK", "maybe"},       {"AMOUNT", "abc"},
    {"AMOUNT", "1e400"},     {"AMOUNT", "123456789"},
};
// Refused where the format has the date-time and integer columns.
const TBad kStampAndCount[] = {
    {"STAMP", "2024-13-45 10:00:00"}, {"STAMP", "2024-02-30"}, {"STAMP", "yesterday"},
    {"STAMP", "2024-01-01 25:00:00"}, {"COUNT", "abc"},        {"COUNT", "99999999999"},
};

class DBFRefusedValues : public DBFDirectTest {
 protected:
  void CreateTable(const TFormat& format) {
    Open(format.Name);
    Exec(std::string("CREATE TABLE d (ID numeric(5,0), BUILT date, OK logical, "
                     "AMOUNT numeric(8,2)") +
         format.ExtraColumns + ")");
    Exec("INSERT INTO d (ID, BUILT, OK, AMOUNT) VALUES (1, '2024-03-05', 'T', 2.5)");
  }
  // The next format starts from an empty folder.
  void DropConnectionAndFiles() {
    Connection.reset();
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
      std::filesystem::remove_all(entry.path());
  }
  std::vector<TBad> Cases(const TFormat& format) {
    std::vector<TBad> cases(std::begin(kCommon), std::end(kCommon));
    if (*format.ExtraColumns)
      cases.insert(cases.end(), std::begin(kStampAndCount), std::end(kStampAndCount));
    return cases;
  }
  // The error names the field and the value (the message may quote it with
  // its blanks and dashes as written).
  void ExpectRefusal(const std::string& error, const TBad& bad) {
    EXPECT_NE(error, "(no error)");
    EXPECT_NE(error.find(bad.Column), std::string::npos) << error;
    EXPECT_NE(error.find(bad.Text), std::string::npos) << error;
  }
};

TEST_F(DBFRefusedValues, SqlInsertAndUpdateWriteNothing) {
  for (const TFormat& format : kFormats) {
    SCOPED_TRACE(format.Name);
    CreateTable(format);
    const std::string before = ReadFileBytes(Dir.File("d.DBF"));
    for (const TBad& bad : Cases(format)) {
      SCOPED_TRACE(std::string(bad.Column) + "=" + bad.Text);
      ExpectRefusal(ErrorOf([&] {
                      Exec(std::string("INSERT INTO d (ID, ") + bad.Column + ") VALUES (7, '" +
                           bad.Text + "')");
                    }),
                    bad);
      ExpectRefusal(
          ErrorOf([&] {
            Exec(std::string("UPDATE d SET ") + bad.Column + " = '" + bad.Text + "' WHERE ID = 1");
          }),
          bad);
      // A parameter carries the text the same way.
      ExpectRefusal(ErrorOf([&] {
                      Connection->ExecSQL(
                          std::string("INSERT INTO d (ID, ") + bad.Column + ") VALUES (7, :V)",
                          {Variant(AnsiString(bad.Text))});
                    }),
                    bad);
      EXPECT_EQ(ReadFileBytes(Dir.File("d.DBF")), before);
    }
    EXPECT_EQ(Query("SELECT ID, BUILT, OK FROM d"),
              (std::vector<std::string>{"1|2024-03-05|True"}));
    Connection->Disconnect();
    EXPECT_EQ(ReadFileBytes(Dir.File("d.DBF")), before);
    DropConnectionAndFiles();
  }
}

TEST_F(DBFRefusedValues, QueryPostsWriteNothing) {
  for (const TFormat& format : kFormats) {
    SCOPED_TRACE(format.Name);
    CreateTable(format);
    const std::string before = ReadFileBytes(Dir.File("d.DBF"));
    auto insert = Construct<TVexQuery>(nullptr);
    insert->SetConnection(Connection.get());
    auto table = Construct<TVexQuery>(nullptr);
    table->SetConnection(Connection.get());
    table->SQL().SetText("SELECT * FROM d");
    for (const TBad& bad : Cases(format)) {
      SCOPED_TRACE(std::string(bad.Column) + "=" + bad.Text);
      // An INSERT of the query's own, its parameter set as text.
      insert->SQL().SetText(std::string("INSERT INTO d (ID, ") + bad.Column + ") VALUES (7, :V)");
      insert->ParamByName("V")->SetAsString(bad.Text);
      ExpectRefusal(ErrorOf([&] { insert->ExecSQL(); }), bad);
      // A posted edit and a posted append: the field refuses the text, or
      // the post refuses the value the field made of it ("1e400" becomes an
      // infinite float); either way nothing reaches the file.
      table->Open();
      for (bool append : {false, true}) {
        if (append) {
          table->Append();
          table->FieldByName("ID")->SetAsInteger(7);
        } else {
          table->Edit();
        }
        const std::string error = ErrorOf([&] {
          table->FieldByName(bad.Column)->SetAsString(bad.Text);
          table->Post();
        });
        EXPECT_NE(error, "(no error)");
        table->Cancel();
      }
      table->Close();
      EXPECT_EQ(ReadFileBytes(Dir.File("d.DBF")), before);
    }
    table.reset();
    insert.reset();
    DropConnectionAndFiles();
  }
}

// Empty values keep their meaning: an empty date text, or one of dashes
// only, is a blank date, null in every format (Visual FoxPro read it as
// 1899-12-30, and a later "SET D = D" wrote that date for real); a date
// with a time of day keeps the date.
TEST_F(DBFRefusedValues, EmptyDatesStayBlank) {
  for (const TFormat& format : kFormats) {
    SCOPED_TRACE(format.Name);
    CreateTable(format);
    Exec("INSERT INTO d (ID, BUILT) VALUES (2, '')");
    Exec("INSERT INTO d (ID, BUILT) VALUES (3, '--')");
    Exec("INSERT INTO d (ID, BUILT) VALUES (4, '20240229')");
    Exec("INSERT INTO d (ID, BUILT) VALUES (5, '2024-02-29 13:45:00')");
    const std::string blank = "NULL";
    EXPECT_EQ(
        Query("SELECT ID, BUILT FROM d WHERE ID > 1 ORDER BY ID"),
        (std::vector<std::string>{"2|" + blank, "3|" + blank, "4|2024-02-29", "5|2024-02-29"}));
    DropConnectionAndFiles();
  }
}

}  // namespace
}  // namespace vex::test
