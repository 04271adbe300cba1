// The examples of the DBF road, run as the README and the SQL reference
// (docs/DBF-SQL.md) write them. What a dBase III table makes of a value or a
// name that does not fit, as the reference states it rule by rule: through a
// connection made from the connection string, and read back through the
// engine and through GDAL's ogrinfo. None of these raises an error. The
// README's first program, the reference's table of the types a tag takes and
// its keys that are not kept, and the README's short section on sharing,
// whose rules stand in docs/SHARING.md.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"

namespace vex::test {
namespace {

// The lines of a file of the source tree.
std::vector<std::string> SourceLines(const std::string& name) {
  std::istringstream in(ReadFileBytes(std::string(VEX_SOURCE_DIR) + "/" + name));
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines of a section of a Markdown text: from its heading (a whole line)
// to the next heading of its level or a higher one; empty when absent.
std::vector<std::string> Section(const std::vector<std::string>& lines,
                                 const std::string& heading) {
  const auto at = std::find(lines.begin(), lines.end(), heading);
  if (at == lines.end()) return {};
  const size_t level = heading.find(' ');
  auto end = at + 1;
  while (end != lines.end() && !(end->rfind('#', 0) == 0 && end->find(' ') <= level)) ++end;
  return std::vector<std::string>(at, end);
}

// The first code block (lines indented by four) after the line that holds
// marker, without its indent; empty when there is none.
std::vector<std::string> CodeBlockAfter(const std::vector<std::string>& lines,
                                        const std::string& marker) {
  auto at = std::find_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find(marker) != std::string::npos;
  });
  if (at == lines.end()) return {};
  while (at != lines.end() && at->rfind("    ", 0) != 0) ++at;
  std::vector<std::string> block;
  for (; at != lines.end() && (at->empty() || at->rfind("    ", 0) == 0); ++at)
    block.push_back(at->empty() ? *at : at->substr(4));
  while (!block.empty() && block.back().empty()) block.pop_back();
  return block;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The text of lines with every run of blanks and line ends made one blank.
std::string Collapsed(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    for (char c : line + " ") {
      if (c == ' ' && (text.empty() || text.back() == ' ')) continue;
      text += c;
    }
  }
  return text;
}

// The string literals of the call that follows call in code (adjacent
// literals joined), in order of the calls.
std::vector<std::string> CallTexts(const std::string& code, const std::string& call) {
  std::vector<std::string> texts;
  for (size_t at = code.find(call); at != std::string::npos; at = code.find(call, at + 1)) {
    std::string text;
    size_t p = at + call.size();
    for (;;) {
      while (p < code.size() && (code[p] == ' ' || code[p] == '\n')) ++p;
      if (p >= code.size() || code[p] != '"') break;
      const size_t close = code.find('"', p + 1);
      text += code.substr(p + 1, close - p - 1);
      p = close + 1;
    }
    texts.push_back(text);
  }
  return texts;
}

// The texts between backquotes.
std::vector<std::string> Quoted(const std::string& text) {
  std::vector<std::string> words;
  for (size_t at = text.find('`'); at != std::string::npos;) {
    const size_t close = text.find('`', at + 1);
    if (close == std::string::npos) break;
    words.push_back(text.substr(at + 1, close - at - 1));
    at = text.find('`', close + 1);
  }
  return words;
}

class DBFWrittenValues : public DBFDirectTest {
 protected:
  void ConnectByString() {
    Connection = Construct<TVexConnection>(nullptr);
    Connection->SetConnectString("Provider Name=DBF;Database=" + Dir.Path() +
                                 ";Direct=True;DBFFormat=dfdBaseIII;Login Prompt=False");
    Connection->Connect();
  }
};

TEST_F(DBFWrittenValues, WhatDoesNotFitIsCutRoundedOrReplaced) {
  ConnectByString();
  Exec(
      "CREATE TABLE streets (NAME char(10), CITY char(20), PRICE numeric(8,2), "
      "AREA numeric(12.4), STREET_NAME_FULL char(30))");
  // The column name is cut to the format's 11 characters: STREET_NAME.
  Exec(
      "INSERT INTO streets (NAME, CITY, PRICE, AREA, STREET_NAME) "
      "VALUES ('Abcdefghijk', 'Straße', 1234567.891, 12.75, 'Main')");
  Exec(
      "INSERT INTO streets (NAME, CITY, PRICE, AREA, STREET_NAME) "
      "VALUES ('Short', 'Berlin', 12.5, 3.5, 'Side')");
  // A text longer than its column is cut; a letter outside the code page
  // (1251 here) becomes "?"; a number with more digits than its width loses
  // decimals; numeric(12.4) is N 20 with no decimals, whose values keep
  // their digits all the same.
  EXPECT_EQ(Query("SELECT NAME, CITY, PRICE, quote(AREA), STREET_NAME FROM streets"),
            (std::vector<std::string>{"Abcdefghij|Stra?e|1234568|12.75|Main",
                                      "Short|Berlin|12.5|3.5|Side"}));

  // GDAL reads the same, and shows the areas with the column's decimals.
  Connection.reset();
  int status = -1;
  const std::string out =
      RunCommand("ogrinfo -ro -al -q '" + Dir.File("streets.DBF") + "' 2>&1", &status);
  ASSERT_EQ(status, 0) << out;
  for (const char* line : {"NAME (String) = Abcdefghij", "PRICE (Real) = 1234568",
                           "AREA (Real) = 13", "AREA (Real) = 4", "STREET_NAME (String) = Main"})
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
}

// The first program of the README names its headers and reads every field of
// every row by its place, null or not; run as it is written (its statements,
// its connection string on a folder of the test's own), it reads what the
// README says it prints.
TEST_F(DBFWrittenValues, TheReadmeFirstProgram) {
  const std::vector<std::string> readme = SourceLines("README.md");
  const std::vector<std::string> section = Section(readme, "### A first program");
  ASSERT_FALSE(section.empty()) << "the README has no first program";
  const std::string code = Joined(CodeBlockAfter(section, "A program over a folder"));
  for (const char* needed : {"#include \"Startup.h\"", "#include \"Vex.h\"", "StartupUnits()",
                             "FieldCount()", "Fields()[i]", "IsNull()", "ShutdownUnits()"})
    EXPECT_NE(code.find(needed), std::string::npos) << needed;
  // It names the headers in its text too.
  const std::string text = Collapsed(section);
  for (const char* needed :
       {"`Startup.h`", "`Vex.h`", "`Fields()[i]`", "`FieldCount()", "`IsNull()`"})
    EXPECT_NE(text.find(needed), std::string::npos) << needed;

  const std::vector<std::string> connect = CallTexts(code, "SetConnectString(");
  ASSERT_EQ(connect.size(), 1u);
  std::string connectString = connect[0];
  const std::string folder = "Database=/data/tables;";
  ASSERT_NE(connectString.find(folder), std::string::npos) << connectString;
  connectString.replace(connectString.find(folder), folder.size(), "Database=" + Dir.Path() + ";");
  Connection = Construct<TVexConnection>(nullptr);
  Connection->SetConnectString(connectString);
  Connection->Connect();
  for (const std::string& sql : CallTexts(code, "ExecSQL(")) Exec(sql);
  const std::vector<std::string> select = CallTexts(code, "SQL().SetText(");
  ASSERT_EQ(select.size(), 1u);
  auto query = Construct<TVexQuery>(nullptr);
  query->SetConnection(Connection.get());
  query->SQL().SetText(select[0]);
  query->Open();
  std::vector<std::string> printed;
  for (query->First(); !query->Eof(); query->Next()) {
    std::string line;
    for (int i = 0; i < query->FieldCount(); ++i) {
      TField* field = query->Fields()[i];
      line += (i ? " " : "") + field->FieldName() + "=" +
              (field->IsNull() ? std::string("(null)") : field->AsString());
    }
    printed.push_back(line);
  }
  // "It prints `...` and `...`", the README's lines joined.
  const std::string says = Collapsed(section);
  const size_t prints = says.find("It prints ");
  ASSERT_NE(prints, std::string::npos);
  const std::vector<std::string> expected =
      Quoted(says.substr(prints, says.find(". ", prints) - prints));
  EXPECT_EQ(printed, expected);
}

// The reference's table of column types says, per format, which types take a
// tag: on a column of each type the format has, CREATE INDEX is taken when
// the table says so and refused otherwise.
TEST_F(DBFWrittenValues, TheReadmeTypesThatTakeATag) {
  std::vector<std::string> rows;
  for (const std::string& line : SourceLines("docs/DBF-SQL.md"))
    if (line.rfind("| `df", 0) == 0) rows.push_back(line);
  ASSERT_EQ(rows.size(), 5u);
  std::vector<std::string> dBaseIII;
  int checked = 0;
  for (const std::string& row : rows) {
    std::vector<std::string> cells;
    for (size_t at = 1, bar = row.find('|', 1); bar != std::string::npos;
         at = bar + 1, bar = row.find('|', at))
      cells.push_back(row.substr(at, bar - at));
    ASSERT_EQ(cells.size(), 3u) << row;
    std::vector<std::string> types = Quoted(cells[1]);
    if (cells[1].find("those") != std::string::npos)
      types.insert(types.end(), dBaseIII.begin(), dBaseIII.end());
    if (dBaseIII.empty()) dBaseIII = types;
    const std::vector<std::string> tagged = Quoted(cells[2]);
    for (const std::string& format : Quoted(cells[0])) {
      for (std::string type : types) {
        SCOPED_TRACE(format + ": " + type);
        for (const char* sized : {"(n)", "(n,d)"}) {
          if (const size_t at = type.find(sized); at != std::string::npos)
            type = type.substr(0, at) + (sized[2] == ')' ? "(10)" : "(10,2)");
        }
        const std::string bare = type.substr(0, type.find('('));
        const bool aliased = bare == "number" || bare == "int" || bare == "time";
        const std::string named = bare == "number" ? "numeric"
                                  : bare == "int"  ? "integer"
                                  : bare == "time" ? "datetime"
                                                   : bare;
        const bool takes = std::find(tagged.begin(), tagged.end(), named) != tagged.end();
        Open(format);
        Exec("CREATE TABLE t (A " + type + ")");
        const std::string error = ErrorOf([&] { Exec("CREATE INDEX i ON t A"); });
        EXPECT_EQ(error == "(no error)", takes) << error << (aliased ? " (an alias)" : "");
        Connection->Disconnect();
        for (const auto& entry : std::filesystem::directory_iterator(Dir.Path()))
          std::filesystem::remove(entry.path());
        ++checked;
      }
    }
  }
  EXPECT_GT(checked, 50);
}

// The reference says plainly that the DBF road keeps no key or constraint, and
// its example shows it on every format: duplicates are stored, and OR
// REPLACE and OR IGNORE insert like a plain INSERT.
TEST_F(DBFWrittenValues, TheReadmeKeysThatAreNotKept) {
  const std::vector<std::string> section = SourceLines("docs/DBF-SQL.md");
  EXPECT_NE(Collapsed(section).find("The DBF road keeps no key or constraint"), std::string::npos);
  const std::vector<std::string> statements = CodeBlockAfter(section, "**Keys and constraints.**");
  ASSERT_EQ(statements.size(), 4u);
  for (const char* format :
       {"dfdBaseIII", "dfdBaseIV", "dfdBaseVII", "dfFoxPro2", "dfVisualFoxPro", "dfHiPerSix"}) {
    SCOPED_TRACE(format);
    Open(format);
    for (const std::string& sql : statements) Exec(sql);
    EXPECT_EQ(Query("select ID, CODE from t1"), (std::vector<std::string>{"2|A", "2|A", "2|A"}));
    Exec("DROP TABLE t1");
    Connection->Disconnect();
  }
}

// The README's section on two connections says what two programs may do at
// once and how long one waits, and leaves the locks, journals and crash
// rules to docs/SHARING.md, which keeps them.
TEST(DBFReadme, SharingIsSummedUpAndItsRulesStandInTheirPage) {
  const std::vector<std::string> readme = SourceLines("README.md");
  const std::vector<std::string> section = Section(readme, "### Two connections on one folder");
  ASSERT_FALSE(section.empty());
  EXPECT_LE(section.size(), 80u);
  const std::string text = Collapsed(section);
  for (const char* needed : {"cmShared", "cmExclusive", "up to 5 seconds", "docs/SHARING.md"})
    EXPECT_NE(text.find(needed), std::string::npos) << needed;
  const std::string rules = Collapsed(SourceLines("docs/SHARING.md"));
  for (const char* kept :
       {"F_OFD_SETLK", "`T.DBF.JNL`", "super-journal", "`DBFJRNL3`", "fork", "Order of writes",
        "32 MiB of keys", "only a holder puts a journal back"})
    EXPECT_NE(rules.find(kept), std::string::npos) << kept;
}

}  // namespace
}  // namespace vex::test
