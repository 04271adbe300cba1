// The engine library through its exported functions: the database text
// format, malformed files, queries by mode and scope, link walks, features and
// code texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "CodePages.h"
#include "Kvelta.h"
#include "TempDir.h"

namespace vex::kvelta {
namespace {

using test::TTempDir;

// Turns a code text into a GisCode for use as a filter or feature code. Results 0 and 1 (blanks
// around the code) both pass; a bad text records a failure but the test goes on with whatever the
// code holds.
GisCode Code(const char* text) {
  GisCode code{};
  EXPECT_LE(BaseNumbersCharToInt(text, &code, 10, 5), 1) << text;
  return code;
}

// The longest text is ten positions of 65535, 59 characters and a terminator, so the buffer has
// ample room.
std::string CodeText(const GisCode& code) {
  char buffer[256];
  BaseCodeStr(&code, buffer);
  return buffer;
}

// An open database written from text in a temporary folder.
class TDatabaseFile {
 public:
  // Writes the text first and opens it at once. A refused open is no failure here: the handle
  // stays null and the test reads Error() to see why.
  explicit TDatabaseFile(const std::string& text, const std::string& name = "db.dpf") {
    FPath = FDir.File(name);
    test::WriteFileBytes(FPath, text);
    FHandle = BaseOpen(&FError, FPath.c_str(), "R", 0, 0);
  }
  // The body runs before the members are destroyed, so the database is closed while FDir still
  // exists. A refused open leaves no handle to close.
  ~TDatabaseFile() {
    if (FHandle) BaseClose(FHandle);
  }
  void* Handle() const { return FHandle; }
  int32_t Error() const { return FError; }

 private:
  TTempDir FDir;
  std::string FPath;
  // No test expects -1, so a BaseOpen that forgot to set its error would fail the checks for 0 as
  // well as those for 2.
  int32_t FError = -1;
  void* FHandle = nullptr;
};

// Number and code of every object a query returns, as "number:code".
std::vector<std::string> Select(void* handle, int mode, int scope, const char* filter,
                                uint32_t number = 0) {
  GisQuery query;
  GisObject object;
  BaseInitQuery(&query, 32767, 1);
  // The same arguments prepare the object in the other tests that call BaseInitObject.
  BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  GisCode code = Code(filter);
  std::vector<std::string> found;
  // The caller's mode (0 or 2) starts the query and yields the first match; mode 3 in the loop
  // goes on from the state kept in query, so the same query must be passed throughout.
  int32_t r = BaseReadObject(handle, &query, 0, mode, scope, &object, &code, number);
  while (r == 0) {
    found.push_back(std::to_string(object.Number) + ":" + CodeText(object.Code));
    // The number and code are already copied into a string, so the record can be closed before the
    // next read fills the same object.
    BaseCloseObject(&object);
    r = BaseReadObject(handle, &query, 0, 3, scope, &object, &code, number);
  }
  // 1 is the end of the matches and 2 a refused call. Without this check a refused query would
  // look like one that found nothing.
  EXPECT_EQ(r, 1);
  return found;
}

TEST(KveltaOpen, ReportsMissingFileAndWrongMode) {
  TTempDir dir;
  int32_t error = -1;
  EXPECT_EQ(BaseOpen(&error, dir.File("none.dpf").c_str(), "R", 0, 0), nullptr);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(BaseOpen(&error, dir.Path().c_str(), "R", 0, 0), nullptr);  // a folder
  EXPECT_EQ(error, 1);
  // The signature line alone is a whole database with no objects, so the opens below can fail only
  // because of the mode.
  test::WriteFileBytes(dir.File("ok.dpf"), "KVDB 1\n");
  for (const char* mode : {"W", "r", "RW", ""}) {
    // Set back each time, so that a 2 left by the previous mode cannot pass for this one's answer.
    error = -1;
    EXPECT_EQ(BaseOpen(&error, dir.File("ok.dpf").c_str(), mode, 0, 0), nullptr) << mode;
    EXPECT_EQ(error, 2) << mode;
  }
  void* handle = BaseOpen(&error, dir.File("ok.dpf").c_str(), "R", 0, 0);
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(BaseClose(handle), 0);
}

// Most cases take a valid text and break one rule. Limits are on form as well as value:
// 00000000001 is only 1 but has eleven digits. The zero byte case gives its length, 30, because a
// string built from the literal alone would stop at the zero.
TEST(KveltaOpen, RefusesMalformedFiles) {
  struct TCase {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty file", ""},
      {"no signature", "OBJ 1 31 0 80\n"},
      {"other version", "KVDB 2\n"},
      {"signature with blanks", "KVDB 1 \n"},
      {"byte-order mark", "\xEF\xBB\xBFKVDB 1\n"},
      {"points before an object", "KVDB 1\nP 1 2\n"},
      {"link before an object", "KVDB 1\nL 0 0 1 200000\n"},
      {"unknown line", "KVDB 1\nOBJ 1 31 0 80\nQ 1\n"},
      {"truncated object line", "KVDB 1\nOBJ 1 31"},
      {"truncated points", "KVDB 1\nOBJ 1 31 0 80\nP 1 2 3"},
      {"object number above u32", "KVDB 1\nOBJ 4294967296 31 0 80\n"},
      {"negative object number", "KVDB 1\nOBJ -1 31 0 80\n"},
      {"coordinate above int32", "KVDB 1\nOBJ 1 31 0 80\nP 2147483648 0\n"},
      {"coordinate below int32", "KVDB 1\nOBJ 1 31 0 80\nP -2147483649 0\n"},
      {"coordinate with a letter", "KVDB 1\nOBJ 1 31 0 80\nP 1x 0\n"},
      {"huge coordinate", "KVDB 1\nOBJ 1 31 0 80\nP 99999999999999999999 0\n"},
      {"coordinate of eleven digits", "KVDB 1\nOBJ 1 31 0 80\nP 00000000001 0\n"},
      {"coordinate with a plus sign", "KVDB 1\nOBJ 1 31 0 80\nP +5 0\n"},
      {"coordinate that is a minus alone", "KVDB 1\nOBJ 1 31 0 80\nP - 0\n"},
      {"coordinate with two minus signs", "KVDB 1\nOBJ 1 31 0 80\nP --5 0\n"},
      {"coordinate with a point", "KVDB 1\nOBJ 1 31 0 80\nP 1.5 0\n"},
      {"skip flags of three digits", "KVDB 1\nOBJ 1 31 100 80\n"},
      {"kind flags not hex", "KVDB 1\nOBJ 1 31 0 8G\n"},
      {"negative link count", "KVDB 1\nOBJ 1 31 0 80 LINKS=-1\n"},
      {"link count above int32", "KVDB 1\nOBJ 1 31 0 80 LINKS=2147483648\n"},
      {"two SUB marks", "KVDB 1\nOBJ 1 31 0 80 SUB SUB\n"},
      {"extra word", "KVDB 1\nOBJ 1 31 0 80 EXTRA\n"},
      {"code with a leading zero", "KVDB 1\nOBJ 1 01 0 80\n"},
      {"code of eleven positions", "KVDB 1\nOBJ 1 1.2.3.4.5.6.7.8.9.10.11 0 80\n"},
      {"code position above 65535", "KVDB 1\nOBJ 1 65536 0 80\n"},
      {"link without flags", "KVDB 1\nOBJ 1 31 0 80\nL 0 0 1\n"},
      {"link flags of nine digits", "KVDB 1\nOBJ 1 31 0 80\nL 0 0 1 100000000\n"},
      {"point feature without Y", "KVDB 1\nOBJ 1 31 0 20\nFP 5 1\n"},
      {"int16 feature out of range", "KVDB 1\nOBJ 1 31 0 80\nF 7 1 40000\n"},
      {"int32 feature out of range", "KVDB 1\nOBJ 1 31 0 80\nF 7 3 2147483648\n"},
      {"double feature inf", "KVDB 1\nOBJ 1 31 0 80\nF 7 2 inf\n"},
      {"double feature nan", "KVDB 1\nOBJ 1 31 0 80\nF 7 2 nan\n"},
      {"double feature hex", "KVDB 1\nOBJ 1 31 0 80\nF 7 2 0x10\n"},
      {"double feature overflow", "KVDB 1\nOBJ 1 31 0 80\nF 7 2 1e400\n"},
      {"float feature overflow", "KVDB 1\nOBJ 1 31 0 80\nF 7 6 1e39\n"},
      {"number feature without value", "KVDB 1\nOBJ 1 31 0 80\nF 7 3\n"},
      {"feature without type", "KVDB 1\nOBJ 1 31 0 80\nF 7\n"},
      {"invalid UTF-8", "KVDB 1\nOBJ 1 31 0 80\nF 7 4 \xC0\xAF\n"},
      {"zero byte", std::string("KVDB 1\nOBJ 1 31 0 80\nF 7 4 a\0b\n", 30)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own temporary folder, so the shared default name db.dpf does not clash.
    TDatabaseFile db(c.text);
    // 2 stands for a file that exists but is refused; a missing file gives 1.
    EXPECT_EQ(db.Error(), 2);
    EXPECT_EQ(db.Handle(), nullptr);
  }
}

// What KvOpenProblem says after the last open of this thread.
std::string OpenProblem() {
  char buffer[512];
  // With no zero byte in the buffer beforehand, the strlen below finds an end only if
  // KvOpenProblem wrote the terminator itself.
  std::memset(buffer, 'x', sizeof buffer);
  const int32_t length = KvOpenProblem(buffer, sizeof buffer);
  // The length returned is that of the full text without its terminator, so this also fails if a
  // text did not fit in the buffer.
  EXPECT_EQ(length, static_cast<int32_t>(std::strlen(buffer)));
  return buffer;
}

TEST(KveltaOpen, SaysWhyAndOnWhichLine) {
  // Lines beyond the first piece read (a megabyte) and a line longer than it.
  std::string manyLines = "KVDB 1\n";
  for (int i = 0; i < 100000; ++i) manyLines += "OBJ " + std::to_string(i + 1) + " 31 0 80\n";
  std::string longLine = "P";
  // Each round adds 17 characters, so the line is about 2.5 million bytes long and spans several
  // pieces. It holds 150000 X, Y pairs.
  for (int i = 0; i < 150000; ++i) longLine += " 1234567 -7654321";
  struct TCase {
    const char* name;
    std::string text;
    std::string problem;
  } cases[] = {
      {"empty file", "", "the file is empty"},
      {"other version", "KVDB 2\n", "line 1: the first line is not \"KVDB 1\""},
      {"bad coordinate", "KVDB 1\r\n# c\r\nOBJ 1 31 0 80\r\nP 1 2 1x 0\r\n",
       "line 4: bad coordinate \"1x\""},
      {"odd coordinates", "KVDB 1\nOBJ 1 31 0 80\nP 1 2 3\n", "line 3: P takes X, Y pairs"},
      {"before an object", "KVDB 1\n\nF 7 3 1\n", "line 3: \"F\" before the first OBJ"},
      {"invalid UTF-8", "KVDB 1\nOBJ 1 31 0 80\n# \xC0\xAF\n", "line 3: bytes that are not UTF-8"},
      {"zero byte", std::string("KVDB 1\nOBJ 1 31 0 80\nF 7 4 a\0b\n", 30), "line 3: a zero byte"},
      {"after the first piece", manyLines + "OBJ 1 31 0 80 EXTRA\n",
       "line 100002: unexpected \"EXTRA\" on an OBJ line"},
      {"last line without a line feed", manyLines + "L 0 0 1",
       "line 100002: L takes code, number, "
       "last point index, flags"},
      {"after a long line", "KVDB 1\nOBJ 1 31 0 80\n" + longLine + "\nQ\n",
       "line 4: unknown line \"Q\""},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TDatabaseFile db(c.text);
    EXPECT_EQ(db.Error(), 2);
    // The account is replaced by the next open on this thread, so it is read before another
    // TDatabaseFile is made.
    EXPECT_EQ(OpenProblem(), c.problem);
  }
  TTempDir dir;
  int32_t error = -1;
  EXPECT_EQ(BaseOpen(&error, dir.File("none.dpf").c_str(), "R", 0, 0), nullptr);
  // A file that cannot be found has no line to name, so the account starts with the path instead.
  EXPECT_EQ(OpenProblem(), dir.File("none.dpf") + ": no such file");
  // After an open the account is empty; a short buffer gets the text's start.
  TDatabaseFile good("KVDB 1\nOBJ 7 31 0 80\n" + longLine);
  ASSERT_EQ(good.Error(), 0);
  // The open before this one left "no such file", so an empty text shows that a successful open
  // clears the old account.
  EXPECT_EQ(OpenProblem(), "");
  TDatabaseFile bad("KVDB 2\n");
  char shortBuffer[5];
  // The return value is the full length, 38, even though only four characters and the terminator
  // fit in the five bytes.
  EXPECT_EQ(KvOpenProblem(shortBuffer, sizeof shortBuffer), 38);
  EXPECT_STREQ(shortBuffer, "line");
  // A null buffer of size 0 is allowed and gives the length alone, so a caller can ask for the
  // size first.
  EXPECT_EQ(KvOpenProblem(nullptr, 0), 38);
  // The long line is read whole, across the pieces of the file.
  GisQuery query;
  GisObject object;
  const GisCode any{};
  // Mode 0 starts the query here without BaseInitQuery or BaseInitObject being called before it.
  ASSERT_EQ(BaseReadObject(good.Handle(), &query, 0, 0, 23, &object, &any, 0), 0);
  // PointCount counts pairs while Points holds single numbers, so the last Y is at 2 * 150000 - 1.
  // The assertion stops the test before a shorter array could be indexed there.
  ASSERT_EQ(object.PointCount, 150000);
  EXPECT_EQ(object.Points[0], 1234567);
  EXPECT_EQ(object.Points[2 * 150000 - 1], -7654321);
}

TEST(KveltaOpen, CoordinatesAtTheEdgesOfInt32) {
  // Numbers may be parted by a tab or by several blanks, and leading zeros are allowed up to ten
  // digits: 0000000012 is read as 12. "-0" is read as plain 0.
  TDatabaseFile db("KVDB 1\nOBJ 1 31 0 80\nP -2147483648 2147483647 -0\t007  0000000012 -1\n");
  ASSERT_EQ(db.Error(), 0);
  GisQuery query;
  GisObject object;
  const GisCode any{};
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &any, 0), 0);
  ASSERT_EQ(object.PointCount, 3);
  const std::vector<int32_t> read(object.Points, object.Points + 6);
  EXPECT_EQ(read, (std::vector<int32_t>{INT32_MIN, INT32_MAX, 0, 7, 12, -1}));
}

TEST(KveltaOpen, ReadsObjectRecords) {
  // Line ends are mixed on purpose, and comment, empty and blank-only lines are skipped. The two P
  // lines of the first object add up to one list of two points.
  TDatabaseFile db(
      "KVDB 1\r\n"
      "# a comment\r\n"
      "\r\n"
      "   \t\n"
      "OBJ 4294967295 31.1.2 40 88 LINKS=2147483647\n"
      "P -2147483648 2147483647\n"
      "P 5 -6\n"
      "L 0 0 0 200000\n"
      "OBJ 7 41.0.2 0 20\n");
  ASSERT_EQ(db.Error(), 0);
  GisQuery query;
  GisObject object;
  BaseInitQuery(&query, 32767, 1);
  BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
  GisCode any{};
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &any, 0), 0);
  EXPECT_EQ(object.Number, 4294967295u);
  EXPECT_EQ(CodeText(object.Code), "31.1.2");
  // Both flag fields are hexadecimal in the file: "40 88" is read as 0x40 and 0x88.
  EXPECT_EQ(object.SkipFlags, 0x40);
  EXPECT_EQ(object.KindFlags, 0x88);
  // The object has a single L line; LINKS= overrides the count that is reported.
  EXPECT_EQ(object.LinkCount, 2147483647);
  ASSERT_EQ(object.PointCount, 2);
  EXPECT_EQ(object.Points[0], INT32_MIN);
  EXPECT_EQ(object.Points[1], INT32_MAX);
  EXPECT_EQ(object.Points[2], 5);
  EXPECT_EQ(object.Points[3], -6);
  // The first object was not closed, and the read must still replace all its fields: the points
  // and link count checked below are 0, not left over.
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 3, 23, &object, &any, 0), 0);
  EXPECT_EQ(object.Number, 7u);
  EXPECT_EQ(CodeText(object.Code), "41.0.2");
  EXPECT_EQ(object.PointCount, 0);
  EXPECT_EQ(object.LinkCount, 0);
  EXPECT_EQ(BaseReadObject(db.Handle(), &query, 0, 3, 23, &object, &any, 0), 1);
}

// Number 3 is used twice with different codes, and code 31.1 is shared by objects 1, 3 and 6, so
// neither number nor code alone picks a single object. The SUB objects show which scopes leave
// them out.
const char* const kQueryDatabase =
    "KVDB 1\n"
    "OBJ 1 31.1 0 80\n"
    "OBJ 2 31.2 0 80\n"
    "OBJ 3 31.1 0 40 SUB\n"
    "OBJ 4 31.1.5 0 40\n"
    "OBJ 5 41 0 20\n"
    "OBJ 6 31.1 0 40 SUB\n"
    "OBJ 3 31.2 0 40 SUB\n";

TEST(KveltaQuery, SelectsByModeAndScope) {
  TDatabaseFile db(kQueryDatabase);
  ASSERT_EQ(db.Error(), 0);
  // In mode 0 a filter must equal the whole code, so 31.1 does not take 31.1.5, while "0" takes
  // any code. In mode 2 each zero position matches anything, so 31.0.5 takes 31.1.5. Scopes 1 and
  // 23 leave out SUB objects; scope 16 includes them and also compares the number, where 0 means
  // any number.
  struct TCase {
    const char* name;
    int mode, scope;
    const char* filter;
    uint32_t number;
    std::vector<std::string> expected;
  } cases[] = {
      {"any code, main objects", 0, 23, "0", 0, {"1:31.1", "2:31.2", "4:31.1.5", "5:41"}},
      {"scope 1 as scope 23", 0, 1, "0", 0, {"1:31.1", "2:31.2", "4:31.1.5", "5:41"}},
      {"exact code", 0, 23, "31.1", 0, {"1:31.1"}},
      {"exact code, longer one left out", 0, 1, "31.1.5", 0, {"4:31.1.5"}},
      {"wildcards", 2, 23, "31.0.5", 0, {"4:31.1.5"}},
      {"wildcards of a prefix", 2, 23, "31", 0, {"1:31.1", "2:31.2", "4:31.1.5"}},
      {"by code and number", 0, 16, "31.1", 3, {"3:31.1"}},
      {"by number, other code", 0, 16, "31.2", 3, {"3:31.2"}},
      {"by code, any number", 0, 16, "31.1", 0, {"1:31.1", "3:31.1", "6:31.1"}},
      {"by code and number, wildcards", 2, 16, "31", 3, {"3:31.1", "3:31.2"}},
      {"no such number", 0, 16, "31.1", 9, {}},
      {"no such code", 0, 23, "77", 0, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Select(db.Handle(), c.mode, c.scope, c.filter, c.number), c.expected);
  }
}

TEST(KveltaQuery, RefusesBadCalls) {
  TDatabaseFile db(kQueryDatabase);
  GisQuery query;
  GisObject object;
  GisCode any{};
  // Initialising a query does not start it: mode 3 right after this is refused, since there is no
  // earlier read to go on from.
  BaseInitQuery(&query, 32767, 1);
  EXPECT_EQ(BaseReadObject(db.Handle(), &query, 0, 3, 23, &object, &any, 0), 2);  // not started
  EXPECT_EQ(BaseReadObject(db.Handle(), &query, 0, 1, 23, &object, &any, 0), 2);  // mode 1
  EXPECT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 5, &object, &any, 0), 2);   // scope 5
  EXPECT_EQ(BaseReadObject(nullptr, &query, 0, 0, 23, &object, &any, 0), 2);
  EXPECT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, nullptr, 0), 2);
  // A query goes on only on the database it started on.
  TDatabaseFile other(kQueryDatabase, "other.dpf");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &any, 0), 0);
  // Both files hold the same text, so the handle is what tells the databases apart.
  EXPECT_EQ(BaseReadObject(other.Handle(), &query, 0, 3, 23, &object, &any, 0), 2);
}

// The L fields are code, number, last point index and hexadecimal flags. Object 10 has three links
// but reports one. Its first link has number 0 and names no object; the other two lead to SUB
// objects, which only scope 16 can read.
const char* const kLinkDatabase =
    "KVDB 1\n"
    "OBJ 10 51 0 40 LINKS=1\n"
    "P 0 0 10 0 10 10 0 0\n"
    "L 0 0 1 200000\n"
    "L 52 11 -5 200\n"
    "L 53.1 12 99 40000\n"
    "OBJ 11 52 0 40 SUB\n"
    "P 1 1 2 2 3 1 1 1\n"
    "L 0 0 0 0\n"
    "OBJ 12 53.1 0 40 SUB\n";

TEST(KveltaLinks, WalkReturnsEveryLinkInFileOrder) {
  TDatabaseFile db(kLinkDatabase);
  ASSERT_EQ(db.Error(), 0);
  GisQuery query;
  GisObject object;
  GisCode code = Code("51");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &code, 0), 0);
  EXPECT_EQ(object.LinkCount, 1);  // LINKS= changes only the count reported
  // Both kinds must give the same links in the same order.
  for (int kind : {0, 1}) {
    SCOPED_TRACE(kind);
    GisLinkContext context;
    GisLink link;
    GisLink* pointer = &link;
    std::memset(&link, 0x5A, sizeof link);
    // Step argument 0 only starts the walk and hands over no link; each call with 1 then gives the
    // next, beginning with the first.
    ASSERT_EQ(BaseReadSvPr(&context, &object, kind, 0, 0, &pointer, &link), 0);
    std::vector<std::string> walked;
    while (BaseReadSvPr(&context, &object, kind, 1, 0, &pointer, &link) == 0) {
      // The link is delivered twice, through pointer and in link itself, and the two must agree
      // byte for byte.
      EXPECT_EQ(std::memcmp(pointer, &link, sizeof link), 0);
      std::ostringstream text;
      // std::hex stands just before the flags, so the number and last point stay decimal. The
      // stream is new for each link, so the setting does not carry over.
      text << CodeText(link.Code) << " " << link.Number << " " << link.LastPoint << " " << std::hex
           << link.Flags;
      walked.push_back(text.str());
    }
    EXPECT_EQ(walked,
              (std::vector<std::string>{"0 0 1 200000", "52 11 -5 200", "53.1 12 99 40000"}));
    // The loop has already met the end; asking again must still answer 1 and not start over.
    EXPECT_EQ(BaseReadSvPr(&context, &object, kind, 1, 0, &pointer, &link), 1);
  }
}

TEST(KveltaLinks, ReadsLinkedObjectsInTheMiddleOfAWalk) {
  TDatabaseFile db(kLinkDatabase);
  // The linked reads need a query and object of their own, because the outer walk still depends on
  // object.
  GisQuery query, linkedQuery;
  GisObject object, linked;
  GisCode code = Code("51");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &code, 0), 0);
  GisLinkContext context;
  GisLink link;
  GisLink* pointer;
  ASSERT_EQ(BaseReadSvPr(&context, &object, 0, 0, 0, &pointer, &link), 0);
  std::vector<std::string> holes;
  while (BaseReadSvPr(&context, &object, 0, 1, 0, &pointer, &link) == 0) {
    // A zero code with number 0 would mean any code and any number to a scope 16 read, so this
    // link would bring back the first object of the file.
    if (link.Number == 0) continue;
    BaseInitQuery(&linkedQuery, 32767, 1);
    BaseInitObject(&linked, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_EQ(BaseReadObject(db.Handle(), &linkedQuery, 0, 0, 16, &linked, &link.Code, link.Number),
              0);
    // The linked object's own walk does not disturb the walk in progress.
    GisLinkContext inner;
    // The inner walk writes into the same pointer and link as the outer one, so link.Code and
    // link.Number must be used before this point. Progress is kept in the contexts, which are
    // separate.
    ASSERT_EQ(BaseReadSvPr(&inner, &linked, 0, 0, 0, &pointer, &link), 0);
    while (BaseReadSvPr(&inner, &linked, 0, 1, 0, &pointer, &link) == 0) {
    }
    holes.push_back(std::to_string(linked.Number) + "/" + std::to_string(linked.PointCount));
    BaseCloseObject(&linked);
  }
  EXPECT_EQ(holes, (std::vector<std::string>{"11/4", "12/0"}));
  // The walk's object stays valid after the linked reads.
  EXPECT_EQ(object.PointCount, 4);
  EXPECT_EQ(object.Points[2], 10);
}

TEST(KveltaLinks, RefusesAWalkThatWasNotStarted) {
  TDatabaseFile db(kLinkDatabase);
  GisQuery query;
  GisObject object, other;
  GisCode code = Code("51");
  // Zeroed so that "not started" is a definite state and not whatever bytes the stack held.
  GisLinkContext context{};
  GisLink link;
  GisLink* pointer;
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &code, 0), 0);
  EXPECT_EQ(BaseReadSvPr(&context, &object, 0, 1, 0, &pointer, &link), 2);
  code = Code("52");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 16, &other, &code, 11), 0);
  // The context now belongs to object 11, so stepping it with object 10 below must be refused
  // although a walk is in progress.
  ASSERT_EQ(BaseReadSvPr(&context, &other, 0, 0, 0, &pointer, &link), 0);
  EXPECT_EQ(BaseReadSvPr(&context, &object, 0, 1, 0, &pointer, &link), 2);  // other object
  BaseCloseObject(&object);
  EXPECT_EQ(BaseReadSvPr(&context, &object, 0, 0, 0, &pointer, &link), 2);  // closed record
}

// Codes here are compared whole: 41 must pass over the earlier 41.0.2, and neither a longer code
// nor an all-zero one matches anything.
TEST(KveltaFeatures, ReadsPointPositionByExactCode) {
  TDatabaseFile db(
      "KVDB 1\n"
      "OBJ 1 61 0 20\n"
      "FP 41.0.2 -2147483648 2147483647\n"
      "FP 41 5 6\n");
  GisQuery query;
  GisObject object;
  GisCode code = Code("61");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &code, 0), 0);
  GisFeatureContext context;
  GisValue value;
  GisDescriptor descriptor;
  void* pointer = nullptr;
  GisCode feature = Code("41.0.2");
  ASSERT_EQ(BaseReadFeature(&context, 1, 0, &object, 0, &feature, &value, &descriptor, &pointer),
            0);
  // For a point feature the descriptor's value is two int32 numbers, X and then Y.
  const auto* xy = static_cast<const int32_t*>(descriptor.Value);
  EXPECT_EQ(xy[0], INT32_MIN);
  EXPECT_EQ(xy[1], INT32_MAX);
  EXPECT_EQ(pointer, descriptor.Value);
  feature = Code("41");
  ASSERT_EQ(BaseReadFeature(&context, 1, 0, &object, 0, &feature, &value, &descriptor, &pointer),
            0);
  EXPECT_EQ(static_cast<const int32_t*>(descriptor.Value)[0], 5);
  for (const char* missing : {"41.1", "41.0.2.1", "0"}) {
    feature = Code(missing);
    // BaseReadFeature answers 1 for a feature not found, unlike BaseReadFeatureComp, where 1 is a
    // success and 2 means not found.
    EXPECT_EQ(BaseReadFeature(&context, 1, 0, &object, 0, &feature, &value, &descriptor, &pointer),
              1)
        << missing;
  }
}

TEST(KveltaFeatures, FillsValuesByType) {
  const std::string longText(300, 'x');
  TDatabaseFile db(
      "KVDB 1\n"
      "OBJ 1 61 0 80\n"
      "F 1 1 -32768\n"
      "F 2 2 -1.5e3\n"
      "F 3 3 2147483647\n"
      "F 4 4  two  blanks \n"
      "F 5 6 0.25\n"
      "F 6 9 ignored words\n"
      "F 7 4 Привет, мир\n"
      "F 8 4 " +
      longText +
      "\n"
      "F 9 4 " +
      std::string(200, 'y') + "Ж" + std::string(200, 'z') +
      "\n"
      "F 10 4\n"
      "F 1 1 5\n");
  ASSERT_EQ(db.Error(), 0);
  GisQuery query;
  GisObject object;
  GisCode code = Code("61");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &code, 0), 0);

  // Reads one feature through a list of a single code. The value is filled with 0x5A first, so
  // zeros and terminators found in it afterwards were written by the call.
  auto read = [&](const char* feature, GisValue& value, int32_t& type) {
    GisCodeListEntry list[1] = {{Code(feature), 1}};
    GisDescriptor descriptor;
    void* pointer = nullptr;
    std::memset(&value, 0x5A, sizeof value);
    int32_t r =
        BaseReadFeatureComp(nullptr, 1, 1, &object, 0, list, 1, &value, &descriptor, &pointer);
    type = descriptor.ValueType;
    return r;
  };
  GisValue value;
  int32_t type = 0;
  ASSERT_EQ(read("1", value, type), 0);  // the first feature of the code
  EXPECT_EQ(type, 1);
  int16_t i16;
  // The value is a plain byte array, so numbers are copied out and not read through a cast
  // pointer.
  std::memcpy(&i16, value.Bytes, 2);
  EXPECT_EQ(i16, -32768);
  ASSERT_EQ(read("2", value, type), 0);
  double d;
  std::memcpy(&d, value.Bytes, 8);
  EXPECT_EQ(type, 2);
  EXPECT_EQ(d, -1500.0);
  ASSERT_EQ(read("3", value, type), 0);
  int32_t i32;
  std::memcpy(&i32, value.Bytes, 4);
  EXPECT_EQ(type, 3);
  EXPECT_EQ(i32, INT32_MAX);
  ASSERT_EQ(read("4", value, type), 0);
  EXPECT_EQ(type, 4);
  // Text begins at the second byte of the value. One blank after the type is the separator; the
  // rest, with its leading, double and trailing blanks, belongs to the text.
  EXPECT_STREQ(reinterpret_cast<const char*>(value.Bytes + 1), " two  blanks ");
  ASSERT_EQ(read("5", value, type), 0);
  float f;
  std::memcpy(&f, value.Bytes, 4);
  EXPECT_EQ(type, 6);
  EXPECT_EQ(f, 0.25f);
  ASSERT_EQ(read("6", value, type), 0);
  EXPECT_EQ(type, 9);
  // Type 9 carries no value: the words on the line are dropped and the whole block is cleared.
  EXPECT_EQ(std::count(value.Bytes, value.Bytes + kValueSize, 0), static_cast<long>(kValueSize));
  ASSERT_EQ(read("7", value, type), 0);
  // The text comes in the process code page (1251), checked against iconv.
  const std::string expected =
      test::RunCommand("printf '%s' 'Привет, мир' | iconv -f UTF-8 -t CP1251");
  EXPECT_EQ(reinterpret_cast<const char*>(value.Bytes + 1), expected);
  ASSERT_EQ(read("8", value, type), 0);
  // Text is cut to 258 bytes, which with the byte before it and the terminator takes 260 bytes of
  // the value.
  EXPECT_EQ(reinterpret_cast<const char*>(value.Bytes + 1), longText.substr(0, 258));
  ASSERT_EQ(read("9", value, type), 0);
  // The cut counts code page bytes, not UTF-8 ones: the "Ж" takes two bytes in the file, so
  // cutting there would leave only 257. It follows 200 letters, so with the leading byte it is at
  // index 201.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(value.Bytes + 1)), 258u);
  EXPECT_EQ(static_cast<unsigned char>(value.Bytes[201]), 0xC6);  // "Ж" in 1251
  ASSERT_EQ(read("10", value, type), 0);
  EXPECT_EQ(value.Bytes[1], 0);
}

TEST(KveltaFeatures, TriesTheListInOrder) {
  TDatabaseFile db("KVDB 1\nOBJ 1 61 0 80\nF 2 3 20\nF 3 3 30\n");
  GisQuery query;
  GisObject object;
  GisCode code = Code("61");
  ASSERT_EQ(BaseReadObject(db.Handle(), &query, 0, 0, 23, &object, &code, 0), 0);
  // Result 0 means the first code of the list was found, 1 that a later one was, 2 that none was.
  // The list's order wins over the file's: {"3", "2"} gives 30 although feature 2 is written
  // first. 2.1 does not fall back to 2.
  struct TCase {
    std::vector<const char*> codes;
    int32_t result, value;
  } cases[] = {
      {{"2"}, 0, 20},           {{"3", "2"}, 0, 30}, {{"1", "3"}, 1, 30},
      {{"1", "9", "2"}, 1, 20}, {{"1"}, 2, -1},      {{"2.1"}, 2, -1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.codes.size());
    std::vector<GisCodeListEntry> list;
    for (const char* text : c.codes) list.push_back({Code(text), 1});
    GisValue value;
    GisDescriptor descriptor;
    void* pointer;
    // Four bytes of 0xFF read as the int32 -1, so the expected -1 shows that a failed search
    // leaves the value untouched.
    std::memset(&value, 0xFF, sizeof value);
    EXPECT_EQ(BaseReadFeatureComp(nullptr, 1, 1, &object, 0, list.data(),
                                  static_cast<int32_t>(list.size()), &value, &descriptor, &pointer),
              c.result);
    int32_t v;
    std::memcpy(&v, value.Bytes, 4);
    EXPECT_EQ(v, c.value);
  }
}

TEST(KveltaCodes, ParsesCodeTexts) {
  struct TCase {
    const char* text;
    int positions, check;
    int32_t result;
    const char* formatted;  // BaseCodeStr of the parsed code
  } cases[] = {
      {"31.1.2", 8, 5, 0, "31.1.2"},
      {"0", 8, 5, 0, "0"},
      {"41.0.2", 8, 5, 0, "41.0.2"},
      {"41.2.0.0", 8, 5, 0, "41.2"},
      {"0.0.3", 8, 5, 0, "0.0.3"},
      {"65535", 8, 5, 0, "65535"},
      {" 31.1\t", 8, 5, 1, "31.1"},
      {"1.2.3.4.5.6.7.8", 8, 5, 0, "1.2.3.4.5.6.7.8"},
      {"1.2.3.4.5.6.7.8.9", 8, 5, 2, "0"},
      {"1.2.3.4.5.6.7.8.9.10", 10, 5, 0, "1.2.3.4.5.6.7.8.9.10"},
      {"1.2.3.4.5.6.7.8.9.10", 12, 5, 0, "1.2.3.4.5.6.7.8.9.10"},
      {"1.2.3.4.5.6.7.8.9.10.11", 12, 5, 2, "0"},
      {"", 8, 5, 2, "0"},
      {"  ", 8, 5, 2, "0"},
      {"01", 8, 5, 2, "0"},
      {"31.01", 8, 5, 2, "0"},
      {"65536", 8, 5, 2, "0"},
      {"999999", 8, 5, 2, "0"},
      {"31.", 8, 5, 2, "0"},
      {".31", 8, 5, 2, "0"},
      {"31..2", 8, 5, 2, "0"},
      {"3a", 8, 5, 2, "0"},
      {"-1", 8, 5, 2, "0"},
      {"31 .2", 8, 5, 2, "0"},
      {"ALL", 8, 5, 2, "0"},
      {"31", 0, 5, 2, "0"},
      {"31", 8, 4, 3, "0"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at zero, so the "0" expected for refused texts shows that no half-parsed positions
    // are left in the code.
    GisCode code{};
    EXPECT_EQ(BaseNumbersCharToInt(c.text, &code, c.positions, c.check), c.result);
    EXPECT_EQ(CodeText(code), c.formatted);
  }
  EXPECT_EQ(BaseGetMaxCodePositions(), 10);
  GisCode full;
  // The code is not initialised above, so every position is set here. This gives the longest text
  // a code can have.
  for (auto& w : full.Words) w = 65535;
  EXPECT_EQ(CodeText(full), "65535.65535.65535.65535.65535.65535.65535.65535.65535.65535");
}

// A path given as the file system names it reaches folders whose letters the
// ANSI code page lacks; BaseOpen takes the same path in the code page, where
// it can be written.
TEST(KveltaOpen, PathsAsTheFileSystemNamesThem) {
  TTempDir dir;
  for (const char* folder : {"Müller", "Город", "地图"}) {
    SCOPED_TRACE(folder);
    std::filesystem::create_directory(dir.File(folder));
    const std::string path = dir.File(folder) + "/town.dpf";
    test::WriteFileBytes(path, "KVDB 1\nOBJ 7 31 0 80\n");
    int32_t error = -1;
    void* handle = KvOpenUtf8(&error, path.c_str(), "R", 0, 0);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(error, 0);
    GisQuery query;
    GisObject object;
    const GisCode any{};
    EXPECT_EQ(BaseReadObject(handle, &query, 0, 0, 23, &object, &any, 0), 0);
    EXPECT_EQ(object.Number, 7u);
    EXPECT_EQ(BaseClose(handle), 0);
    bool lost = false;
    // A letter the code page lacks becomes '?' and sets lost. Such a path would name another file,
    // so BaseOpen is tried only when nothing was lost.
    const vex::AnsiString ansi = vex::Utf8ToAnsi(path, vex::CP_ACP, '?', &lost);
    if (!lost) {
      handle = BaseOpen(&error, ansi.c_str(), "R", 0, 0);
      EXPECT_NE(handle, nullptr);
      BaseClose(handle);
    }
  }
  int32_t error = -1;
  // The folder was made in the loop above, so only the file is missing, and the error is 1 as it
  // is for BaseOpen.
  EXPECT_EQ(KvOpenUtf8(&error, (dir.File("Müller") + "/none.dpf").c_str(), "R", 0, 0), nullptr);
  EXPECT_EQ(error, 1);
}

TEST(KveltaLibrary, ExportsExactlyTheEngineFunctions) {
  int status = -1;
  // nm lists the symbols the library defines for others to link to, one per line as address, type
  // letter and name.
  const std::string symbols =
      test::RunCommand("nm -D --defined-only " VEX_BINARY_DIR "/bin/libkvelta01.so", &status);
  ASSERT_EQ(status, 0);
  std::set<std::string> exported;
  std::istringstream lines(symbols);
  std::string address, type, name;
  // Reads three words at a time and keeps code, data and weak symbols; other types are left out of
  // the comparison.
  while (lines >> address >> type >> name)
    if (type == "T" || type == "W" || type == "D" || type == "B" || type == "V")
      exported.insert(name);
  // The sets must be equal, so an extra symbol that leaks out fails the test just as a missing one
  // does. A new exported function has to be added to this list.
  EXPECT_EQ(exported,
            (std::set<std::string>{"BaseOpen", "BaseClose", "BaseInitQuery", "BaseInitObject",
                                   "BaseReadObject", "BaseCloseObject", "BaseCodeStr",
                                   "BaseNumbersCharToInt", "BaseGetMaxCodePositions",
                                   "BaseReadSvPr", "BaseReadFeature", "BaseReadFeatureComp",
                                   "KvOpenProblem", "KvOpenUtf8"}));
}

}  // namespace
}  // namespace vex::kvelta
