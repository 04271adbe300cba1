// Random statements over a table with tags, run on the Direct road (a
// TVexConnection of the DBF provider on a temporary folder, TVexQuery for
// every statement) and on SQLite's own native table of the same rows (the
// sqlite3 C API on an in-memory database): after every statement both give
// the same answer. Compared are the rows a SELECT returns (as multisets, or in
// their order where it orders them by every column it returns),
// the affected-row count of an INSERT, UPDATE or DELETE, an error on one side
// only, and every column of every row of the table; every few statements each
// tag is asked for every value the rows hold and must find what a scan finds.
//
// The table is t (ID numeric(10), K numeric(6), V numeric(10,2),
// NAME char(10), D date, NOTE memo) with tags on K, NAME and ID, in dBase IV,
// Visual FoxPro and FoxPro 2. The statements read the table twice on
// purpose: scalar, IN, EXISTS and correlated subqueries, self-joins, UPDATE
// and DELETE whose conditions read t again, INSERT ... SELECT from t; some
// run inside a transaction that is committed or rolled back. Some UPDATEs
// and DELETEs find rows the table holds by IN lists and ORs of equalities
// (one search per value, each holding a one-row claim on a tag), and such an
// UPDATE gives one of its rows a K the field refuses, so that it fails
// after it changed others: it must change nothing, as the native table's
// CHECK makes SQLite's fail. Some UPDATEs take their values FROM a second
// table s of fixed rows (s.ID 1 to 40, every ninth s.K a value t.K
// refuses), with t as the outer loop (one row of t found through its tag
// and changed once for each of the rows of s it joins, the values set the
// same for each unless a joined s.K is refused) or as the inner loop (t's
// rows found by s.ID through the tag, each joining one row of s). Some rows go in
// through one INSERT of parameters prepared once and kept, as a program's
// loop inserts them (the native side runs the same values as literals), and
// after a change SQL's changes() is asked now and then.
//
// Joins: a second table j (ID, K, V, NAME of t's types, no tag) is joined
// with t (through its tags) and s, two tables or three, on equalities and
// ranges of the joined columns, with conditions on either side, as queries
// (inner and LEFT joins, groups, correlated subqueries) and as changes of t
// whose rows or values come from j, inside the connection's transactions
// and outside. This connection never changes j: a second process
// (peer/SqlPeer.cpp, its own connection to the folder) inserts, updates and
// deletes rows of j now and then between two statements, inside this
// connection's transactions too, and the native j takes the same change
// (once more after a native ROLLBACK, which the other process's change is no
// part of). A local index the engine built over j for one statement (the
// inner side of a join) must never answer once the other process changed j.
//
// Where the format legitimately keeps another value than SQLite would, the
// native table is given the same value by triggers after every insert and
// update, so that the two tables hold the same rows:
// - a number is stored as its general-format text of at most the field's
//   width in characters (the fewest significant digits lowered until the text
//   fits; the declared decimals limit nothing) and reads back as the float
//   that text gives;
// - a text is cut to the field's width and loses its trailing blanks; in
//   dBase IV and FoxPro 2 a blank text reads as NULL (the field is blank),
//   in Visual FoxPro, whose null flags tell NULL from blank, as '';
// - an empty date is a blank date, which reads as NULL.
// Answers are compared as text with every number written with ten
// significant digits, so that a whole number read as a float (the file's
// numbers are texts) and a sum taken in another order compare equal.
// The generator stays inside what the format holds (but for the K refused on
// purpose above): numbers well within the widths and never in exponent form, texts of code page
// 1251 (the table's and the process's), valid dates. It never lets a subquery of an UPDATE read a
// column the UPDATE sets, since the engine computes a virtual table's new
// values before it writes them and a native table's row by row: both orders
// are the engine's own choice.
//
// A statement that has not ended after a few million engine steps is
// stopped and reported as never ending.
//
// VEX_DIFF_SEED and VEX_DIFF_STATEMENTS choose another run (scripts/difftest.sh
// sets them); VEX_DIFF_KEEP_GOING=1 reports every difference instead of
// stopping at the first: the native table then takes the Direct table's rows
// and the run goes on.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "CRVirtualQuery.h"
#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "Fields.h"

namespace vex::test {
namespace {

// A run's settings: a fixed seed and a count that keeps the CI run near a
// minute for the three formats; the environment chooses longer runs.
struct TDiffSettings {
  uint64_t Seed = 69;
  int Statements = 700;
  bool KeepGoing = false;
};

TDiffSettings SettingsFromEnvironment() {
  TDiffSettings settings;
  if (const char* seed = std::getenv("VEX_DIFF_SEED"); seed && *seed)
    settings.Seed = std::strtoull(seed, nullptr, 10);
  if (const char* count = std::getenv("VEX_DIFF_STATEMENTS"); count && *count)
    settings.Statements = std::atoi(count);
  if (const char* keep = std::getenv("VEX_DIFF_KEEP_GOING"); keep && *keep)
    settings.KeepGoing = std::string(keep) != "0";
  return settings;
}

// A statement that runs longer than this many engine steps counts as never
// ending (SQLite's native table answers the longest generated statement in
// about fifty thousand).
constexpr int64_t kStepLimit = 5'000'000;
constexpr int kStepsPerCall = 1000;

// Ten significant digits, no negative zero: the text a number compares by.
std::string NumberText(double d) {
  if (d == 0) d = 0;
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.10g", d);
  return buffer;
}

// A cell as it is compared: NULL, a number's text, or the text itself. The
// dataset reads an empty memo as NULL: an empty text compares as NULL too
// (the table's rows tell them apart with IS NULL).
std::string CellText(const std::string& text) {
  if (text.empty()) return "NULL";
  if (text.front() == ' ' || text.back() == ' ') return text;
  if (text.find_first_not_of("0123456789+-.eE") != std::string::npos) return text;
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  return end && *end == '\0' ? NumberText(d) : text;
}

std::string JoinRows(const std::vector<std::string>& rows) {
  std::string text;
  for (const std::string& row : rows) text += "\n    " + row;
  return rows.empty() ? "\n    (no rows)" : text;
}

// The answer of one statement on one side.
struct TAnswer {
  std::optional<std::string> Error;
  std::vector<std::string> Rows;  // sorted (a multiset) unless the statement orders them
  int Changes = -1;               // INSERT, UPDATE, DELETE

  std::string Text() const {
    if (Error) return "error: " + *Error;
    if (Changes >= 0) return "rows affected " + std::to_string(Changes);
    return std::to_string(Rows.size()) + " rows:" + JoinRows(Rows);
  }
  bool operator==(const TAnswer& other) const {
    return Error.has_value() == other.Error.has_value() && Rows == other.Rows &&
           Changes == other.Changes;
  }
};

// SQLite's own table of the same rows: the oracle.
class TNativeTable {
 public:
  TNativeTable() {
    if (sqlite3_open(":memory:", &FDb) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
  }
  ~TNativeTable() { sqlite3_close(FDb); }
  TNativeTable(const TNativeTable&) = delete;
  TNativeTable& operator=(const TNativeTable&) = delete;

  TAnswer Run(const std::string& sql, bool isQuery, bool ordered = false) {
    TAnswer answer;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(FDb, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
      answer.Error = sqlite3_errmsg(FDb);
      return answer;
    }
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
        if (i > 0) row += '|';
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_NULL:
            row += "NULL";
            break;
          case SQLITE_INTEGER:
          case SQLITE_FLOAT:
            row += NumberText(sqlite3_column_double(stmt, i));
            break;
          default: {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, i));
            row += CellText(std::string(bytes ? bytes : "", size_t(sqlite3_column_bytes(stmt, i))));
          }
        }
      }
      answer.Rows.push_back(row);
    }
    if (rc != SQLITE_DONE) answer.Error = sqlite3_errmsg(FDb);
    sqlite3_finalize(stmt);
    if (!ordered) std::sort(answer.Rows.begin(), answer.Rows.end());
    if (!isQuery && !answer.Error) answer.Changes = sqlite3_changes(FDb);
    if (!isQuery) answer.Rows.clear();
    return answer;
  }
  void Exec(const std::string& sql) {
    char* error = nullptr;
    if (sqlite3_exec(FDb, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
      const std::string message = error ? error : "";
      sqlite3_free(error);
      throw std::runtime_error(sql + ": " + message);
    }
  }

 private:
  sqlite3* FDb = nullptr;
};

// The columns of the table and the values the generator gives them.
enum TColumn { cID, cK, cV, cNAME, cD, cNOTE, kColumnCount };
const char* const kColumnNames[] = {"ID", "K", "V", "NAME", "D", "NOTE"};
enum TKind { kNumber, kText, kDate, kMemo };
TKind KindOf(int column) {
  return column <= cV ? kNumber : column == cNAME ? kText : column == cD ? kDate : kMemo;
}

// Code page 1251 holds the Cyrillic names in one byte a letter, as the
// width cut counts them; its byte order is not the engine's for "ё".
// Some read as numbers, in several ways, under numeric affinity: they meet
// the number columns of the joins.
const char* const kNames[] = {
    "a",   "ab",    "Ab",  "abc",        "b",   "x y", "",   "name1", "name2", "abcdefghijkl",
    "ab ", " lead", "zz",  "abcdefghij", "Мир", "мир", "ёж", "Ёлка",  "яма",   "2",
    "02",  " 3",    "3.0", "+1",         "1e0"};
const char* const kDates[] = {
    "2020-01-01", "2020-01-02", "2020-01-05", "2020-02-29", "2021-12-31", "1999-07-15", ""};
const char* const kLikes[] = {"a%", "%b%", "A_", "name%", "%", "_", "x%y", "abcdefghij%", "М%"};

// Makes the statements. Every text is the same on both sides.
class TStatementMaker {
 public:
  explicit TStatementMaker(uint64_t seed) : FRng(seed) {}

  int Pick(int n) { return static_cast<int>(FRng() % static_cast<uint64_t>(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  std::string Constant(int column) {
    switch (column) {
      case cID:
        return std::to_string(1 + Pick(Chance(10) ? 200 : 40));
      case cK:
        // 2.5 is only searched for: a dataset presents a field declared
        // without decimals as a whole-number field, so a fraction stored
        // there is checked through the engine's own text instead
        // (DBFTwoScansTest.EveryRoadReadsAValueAlike).
        if (FInCondition && Chance(6)) return "2.5";
        if (Chance(3)) return "-1";
        if (Chance(2) && FInCondition) return "1000000";  // wider than the field
        return std::to_string(Pick(10));
      case cV:
        return NumberText((Pick(161) - 80) * 0.25);
      case cNAME:
        return Quote(kNames[Pick(std::size(kNames))]);
      case cD:
        return Quote(kDates[Pick(std::size(kDates))]);
      default:
        return Quote(MemoText());
    }
  }
  std::string MemoText() {
    switch (Pick(9)) {
      case 0:
        return "";
      case 1:
        return "memo 1 ";
      case 2:
        return std::string(700, 'm') + " long";
      case 3:
        return "заметка " + std::to_string(Pick(3));
      default:
        return "memo " + std::to_string(Pick(5));
    }
  }
  static std::string Quote(const std::string& text) { return "'" + text + "'"; }

  // A column's value for SET or VALUES; `avoid` holds the columns no
  // subquery may read.
  std::string Value(int column, const std::string& row, const std::set<int>& avoid) {
    if (Chance(8)) return "NULL";
    if (Chance(45)) return Constant(column);
    const std::string c = row + kColumnNames[column];
    if (Chance(25) && CanRead(column, avoid) && CanRead(cK, avoid)) {
      const std::string sub = "u" + std::to_string(++FAliases);
      const std::string agg = Chance(50) ? "max" : "min";
      const std::string where =
          Chance(50) && !row.empty() ? sub + ".K = " + row + "K" : Condition(sub + ".", 1, avoid);
      if (KindOf(column) == kNumber && Chance(30))
        return "(SELECT count(*) FROM t " + sub + " WHERE " + where + ")";
      if (column == cID && Chance(40))
        return "(SELECT ID FROM t " + sub + " WHERE " + where + " ORDER BY ID DESC LIMIT 1)";
      return "(SELECT " + agg + "(" + sub + "." + kColumnNames[column] + ") FROM t " + sub +
             " WHERE " + where + ")";
    }
    if (row.empty()) return Constant(column);  // VALUES: no row to read
    switch (column) {
      case cID:
        return Pick(2) ? c + " + 100" : c;
      case cK:
        return Pick(3) == 0 ? "(" + c + " + 1) % 10" : Pick(2) ? c + " - 1" : row + "ID % 7";
      case cV:
        switch (Pick(5)) {
          case 0:
            return c + " + " + Constant(cV);
          case 1:
            return "-" + c;
          case 2:
            return "round(" + c + " / 3, 2)";
          case 3:
            return row + "K + " + c;
          default:
            return row + "ID * 0.5";
        }
      case cNAME:
        switch (Pick(4)) {
          case 0:
            return c + " || 'x'";
          case 1:
            return "upper(" + c + ")";
          case 2:
            return "substr(" + c + ", 2)";
          default:
            return "'n' || " + row + "ID % 3";
        }
      case cD:
        return Pick(2) ? c : "date(" + c + ", '+1 day')";
      default:
        if (Chance(30)) return std::to_string(Pick(20));  // a number into the memo
        return Pick(2) ? c + " || ' more'" : row + "NAME";
    }
  }

  static bool CanRead(int column, const std::set<int>& avoid) { return !avoid.count(column); }

  // A condition over the row named by `row` ("" or "t." or "a." or "u3.");
  // its subqueries may correlate with that row.
  std::string Condition(const std::string& row, int depth, const std::set<int>& avoid) {
    const bool wasInCondition = FInCondition;
    FInCondition = true;
    std::string text = AnyCondition(row, depth, avoid);
    FInCondition = wasInCondition;
    return text;
  }
  std::string AnyCondition(const std::string& row, int depth, const std::set<int>& avoid) {
    const int choice = Pick(depth < 2 ? 14 : 9);
    // A subquery's row (u1, u2, ...) reads no column that the UPDATE sets.
    const bool subqueryRow = !row.empty() && row[0] == 'u';
    auto allowed = [&](int col) { return !subqueryRow || CanRead(col, avoid); };
    auto column = [&](bool memo) {
      for (;;)  // an UPDATE sets two columns at most
        if (const int col = Pick(memo ? kColumnCount : cNOTE); allowed(col)) return col;
    };
    const int col = column(true);
    const std::string c = row + kColumnNames[col];
    const char* const ops[] = {"<", ">", "<=", ">=", "<>"};
    switch (choice) {
      case 0:
        return c + " = " + Constant(col);
      case 1:
        return c + Equality() + Constant(col);
      case 2:
        return c + " IN (" + Constant(col) + ", " + Constant(col) + ", " + Constant(col) + ")";
      case 3: {
        const int ranged = column(false);
        return row + kColumnNames[ranged] + " " + ops[Pick(5)] + " " + Constant(ranged);
      }
      case 4: {
        const int ranged = column(false);
        return row + kColumnNames[ranged] + " BETWEEN " + Constant(ranged) + " AND " +
               Constant(ranged);
      }
      case 5: {
        const int liked = Pick(4) ? cNAME : cNOTE;
        if (!allowed(liked)) return c + " IS NULL";
        return row + kColumnNames[liked] + " LIKE " + Quote(kLikes[Pick(std::size(kLikes))]);
      }
      case 6:
        return c + (Pick(2) ? " IS NULL" : " IS NOT NULL");
      case 7:  // the same column without its tag
        if (Pick(2) && allowed(cK)) return row + "K + 0 = " + Constant(cK);
        if (allowed(cNAME)) return row + "NAME || '' = " + Constant(cNAME);
        return c + " IS NOT NULL";
      case 8:
        if (!allowed(cK) || !allowed(cID)) return c + " IS NULL";
        return row + "K = " + row + "ID % 10";
      case 9:
      case 10:
        return "(" + Condition(row, depth + 1, avoid) + (Pick(2) ? " OR " : " AND ") +
               Condition(row, depth + 1, avoid) + ")";
      default:
        return Subquery(row, depth, avoid);
    }
  }

  // A condition on `row` that reads t again.
  std::string Subquery(const std::string& row, int depth, const std::set<int>& avoid) {
    const std::string u = "u" + std::to_string(++FAliases);
    const std::string uu = u + ".";
    auto inner = [&]() { return Condition(uu, depth + 1, avoid); };
    // The columns a subquery may read (all but those an UPDATE sets).
    std::vector<int> readable;
    for (int col = cID; col < cNOTE; ++col)
      if (CanRead(col, avoid)) readable.push_back(col);
    const int col = readable[Pick(int(readable.size()))];
    if (!CanRead(cK, avoid) || !CanRead(cID, avoid))
      return row + kColumnNames[col] + " IS NOT NULL";
    const std::string name = kColumnNames[col];
    switch (Pick(7)) {
      case 0:
        return row + name + " IN (SELECT " + uu + name + " FROM t " + u + " WHERE " + inner() + ")";
      case 1:
        return "EXISTS (SELECT 1 FROM t " + u + " WHERE " + uu + "K = " + row + "K AND " + uu +
               "ID <> " + row + "ID)";
      case 2:
        return (Pick(2) ? "NOT " : "") + std::string("EXISTS (SELECT 1 FROM t ") + u + " WHERE " +
               inner() + " AND " + uu + name + " = " + row + name + ")";
      case 3:
        return row + name + " = (SELECT max(" + uu + name + ") FROM t " + u + " WHERE " + inner() +
               ")";
      case 4:
        return "(SELECT count(*) FROM t " + u + " WHERE " + uu + name + Equality() + row + name +
               ") > 1";
      case 5:
        if (CanRead(cV, avoid))
          return row + "V > (SELECT avg(" + uu + "V) FROM t " + u + " WHERE " + uu + "K = " + row +
                 "K)";
        [[fallthrough]];
      default:
        return row + name + " NOT IN (SELECT " + uu + name + " FROM t " + u + " WHERE " + uu +
               name + " IS NOT NULL AND " + inner() + ")";
    }
  }

  // A query; Ordered tells whether its rows come in an order of its own
  // (ORDER BY every column it returns, so that ties are equal rows).
  std::string Select() {
    const std::set<int> none;
    Ordered = false;
    switch (Pick(11)) {
      case 0:
        return "SELECT ID, K, V, NAME, D, NOTE FROM t WHERE " + Condition("", 0, none);
      case 1:
        return "SELECT ID, (SELECT ID FROM t WHERE K = " + Constant(cK) +
               " ORDER BY ID LIMIT 1) FROM t WHERE " + Condition("", 1, none);
      case 2:
        return "SELECT ID, K, (SELECT count(*) FROM t WHERE K + 0 = " + Constant(cK) +
               ") FROM t WHERE K > " + Constant(cK);
      case 3:
        return "SELECT a.ID, b.ID FROM t a, t b WHERE " + Condition("a.", 1, none) + " AND " +
               Condition("b.", 1, none);
      case 4: {
        const std::string on = Pick(2) ? "K" : "NAME";
        return "SELECT a.ID, b.ID, a.NAME FROM t a JOIN t b ON a." + on + Equality() + "b." + on +
               " WHERE " + Condition("a.", 1, none);
      }
      case 5:
        return "SELECT count(*), sum(V), min(NAME), max(D), max(K) FROM t WHERE " +
               Condition("", 0, none);
      case 6:
        return std::string("SELECT ") + (Pick(2) ? "K" : "NAME") + ", count(*) FROM t WHERE " +
               Condition("", 0, none) + " GROUP BY 1";
      case 7:
        return "SELECT ID, NAME FROM t WHERE " + Subquery("t.", 0, none);
      case 8:
        Ordered = true;
        return "SELECT NAME, ID FROM t WHERE " + Condition("", 0, none) + " ORDER BY NAME" +
               (Pick(2) ? " DESC" : "") + ", ID";
      case 9:
        Ordered = true;
        return "SELECT K, ID FROM t WHERE " + Condition("", 0, none) + " ORDER BY K" +
               (Pick(2) ? " DESC" : "") + ", ID";
      default:
        Ordered = true;
        return "SELECT ID, K, NAME FROM t WHERE " + Condition("", 0, none) +
               " ORDER BY ID, K, NAME LIMIT " + std::to_string(1 + Pick(5));
    }
  }
  bool Ordered = false;

  std::string Update() {
    std::set<int> set;
    set.insert(Pick(kColumnCount));
    if (Chance(30)) set.insert(Pick(kColumnCount));
    std::string text = "UPDATE t SET ";
    bool first = true;
    for (int col : set) {
      text += std::string(first ? "" : ", ") + kColumnNames[col] + " = " + Value(col, "t.", set);
      first = false;
    }
    if (Chance(8)) return text;
    return text + " WHERE " + Condition("t.", 0, set);
  }

  std::string Delete() { return "DELETE FROM t WHERE " + Condition("t.", 0, {}); }

  // An UPDATE or a DELETE of rows the table holds now (rows: the table's
  // rows as compared, ID and K first), found by an IN list, an OR of
  // equalities or an IN subquery: one search per value, each of which may
  // hold its one-row claim on a tag. An UPDATE gives one of its rows a K
  // the field refuses (and the native table's CHECK), often not the first:
  // the statement fails after it changed other rows, and must change
  // nothing.
  std::string LiveSearches(const std::vector<std::string>& rows) {
    std::vector<std::string> ids, ks;
    for (const std::string& row : rows) {
      const size_t bar = row.find('|');
      const size_t bar2 = row.find('|', bar + 1);
      if (const std::string id = row.substr(0, bar); id != "NULL") ids.push_back(id);
      if (const std::string k = row.substr(bar + 1, bar2 - bar - 1); k != "NULL") ks.push_back(k);
    }
    if (ids.empty()) return Delete();
    auto id = [&] { return ids[size_t(Pick(int(ids.size())))]; };
    auto k = [&] { return ks.empty() ? Constant(cK) : ks[size_t(Pick(int(ks.size())))]; };
    std::vector<std::string> chosen = {id(), id()};
    if (Chance(40)) chosen.push_back(id());
    std::string where;
    switch (Pick(7)) {
      case 0:
      case 1:
        where = "ID IN (" + chosen[0] + ", " + chosen[1] +
                (chosen.size() > 2 ? ", " + chosen[2] : "") + ")";
        break;
      case 2:
        where = "ID = " + chosen[0] + " OR ID = " + chosen[1] +
                (chosen.size() > 2 ? " OR ID = " + chosen[2] : "");
        break;
      case 3:
        where = "K = " + k() + " OR ID = " + chosen[1];
        break;
      case 4:
        where = "K IN (" + k() + ", " + k() + ")";
        break;
      case 5:
        where = "ID IN (SELECT " + chosen[0] + " UNION ALL SELECT " + chosen[1] + ")";
        break;
      default:  // one search
        chosen.resize(1);
        where = "ID = " + chosen[0];
    }
    if (Chance(35)) return "DELETE FROM t WHERE " + where;
    const std::set<int> set = {cK, cNOTE};
    // The row that fails: mostly a later one of the list; now and then none.
    const std::string fails = chosen[size_t(Pick(int(chosen.size())))];
    const std::string value = Value(cK, "t.", set);
    const std::string kValue =
        Chance(85) ? "CASE WHEN ID = " + fails + " THEN 1000000 ELSE " + value + " END" : value;
    return "UPDATE t SET K = " + kValue + ", NOTE = " + Value(cNOTE, "t.", set) + " WHERE " + where;
  }

  // An UPDATE t ... FROM s (see the top of the file). The values set never
  // depend on the order in which the engine joins the rows. t as the outer
  // loop: one row found by an ID it alone holds, joined to a range of s, gets
  // constants, or a refused s.K from the range's last row, which only its
  // last change meets. SQLite's own table takes the last joined row alone
  // and counts one change a row, where the engine changes a virtual table's
  // row once for each joined row and counts each (JoinCounts: the counts
  // are not compared). t as the inner loop: each of its rows joins the one
  // row of s of its ID.
  std::string UpdateFrom(const std::vector<std::string>& rows) {
    // IDs the table holds once: the search through the tag holds its
    // one-row claim.
    std::map<std::string, int> counts;
    for (const std::string& row : rows) ++counts[row.substr(0, row.find('|'))];
    std::vector<std::string> ids;
    for (const auto& [id, count] : counts)
      if (count == 1 && id != "NULL") ids.push_back(id);
    const std::set<int> set = {cK, cNOTE};
    const std::string note = Quote(Pick(2) ? "from s" : "из s");
    JoinCounts = !ids.empty() && Pick(2);
    if (JoinCounts) {
      // A range of at most nine rows of s: ending on a refused K, or
      // holding none.
      const int ninth = 9 * (1 + Pick(4));
      const int from = Pick(2) ? ninth - Pick(9) : ninth + 1;
      const int to = from > ninth ? from + Pick(8) : ninth;
      // The range's bounds read t (not its ID, which the engine knows to
      // be the constant): the planner then searches t first, as the outer
      // loop.
      return "UPDATE t SET K = CASE WHEN s.K >= 1000000 THEN s.K ELSE " + Constant(cK) +
             " END, NOTE = " + note + " FROM s WHERE t.ID = " + ids[size_t(Pick(int(ids.size())))] +
             " AND s.ID BETWEEN " + std::to_string(from) + " + 0 * coalesce(t.V, 0) AND " +
             std::to_string(to) + " + 0 * coalesce(t.V, 0)";
    }
    const char* const ops[] = {"<", ">", "<=", ">="};
    std::string where = "t.ID = s.ID AND s.ID " + std::string(ops[Pick(4)]) + " " + Constant(cID);
    if (Chance(50)) where += " AND " + Condition("t.", 1, set);
    return std::string("UPDATE t SET K = s.K") + (Pick(2) ? " + t.K" : "") + ", NOTE = " + note +
           " FROM s WHERE " + where;
  }
  bool JoinCounts = false;

  // A condition on a row of j ("j." or "a."), equalities and ranges over its
  // columns, none of which has a tag.
  std::string JoinedCondition(const std::string& row) {
    const char* const ops[] = {"<", ">", "<=", ">=", "<>", "="};
    switch (Pick(7)) {
      case 0:
      case 1:
        return row + "K " + ops[Pick(6)] + " " + Constant(cK);
      case 2:
        return row + "ID BETWEEN " + Constant(cID) + " AND " + Constant(cID);
      case 3:
        return row + "K IN (" + Constant(cK) + ", " + Constant(cK) + ")";
      case 4:
        return row + "V " + ops[Pick(6)] + " " + Constant(cV);
      case 5:
        return row + "NAME = " + JoinedName();
      default:
        return row + (Pick(2) ? "K IS NULL" : "NAME IS NOT NULL");
    }
  }
  // A name the fields of j keep as it is written.
  std::string JoinedName() {
    static const char* const names[] = {"a",     "ab",  "Ab",         "abc", "b",   "x y",
                                        "name1", "zz",  "abcdefghij", "Мир", "мир", "ёж",
                                        "Ёлка",  "яма", "2",          "02",  "3.0", " 1"};
    return Quote(names[Pick(std::size(names))]);
  }

  // A query that joins t (tags on K, NAME and ID) with j (no tag; the second
  // process changes it) and s (no tag, fixed rows): equalities and ranges on
  // the joined columns, either table the outer loop, two tables or three;
  // text columns meet number columns (as joins, IN subqueries, EXISTS and
  // ranges), which the engine compares as numbers.
  std::string Join() {
    const std::set<int> none;
    Ordered = false;
    auto onT = [&] { return Chance(60) ? " AND " + Condition("t.", 1, none) : std::string(); };
    auto onJ = [&] { return Chance(60) ? " AND " + JoinedCondition("j.") : std::string(); };
    const char* const ops[] = {"<", ">", "<=", ">="};
    switch (Pick(16)) {
      case 10:
        return "SELECT t.ID, j.ID FROM t JOIN j ON j.NAME = t." + std::string(Pick(2) ? "K" : "V") +
               onT() + onJ();
      case 11:
        return "SELECT j.ID FROM j WHERE j.NAME IN (SELECT t.K FROM t WHERE " +
               Condition("t.", 1, none) + ")" + onJ();
      case 12:
        return "SELECT t.ID FROM t WHERE t.NAME IN (SELECT j." + std::string(Pick(2) ? "K" : "V") +
               " FROM j WHERE " + JoinedCondition("j.") + ")" + onT();
      case 13:
        return "SELECT t.ID FROM t WHERE " + std::string(Pick(2) ? "" : "NOT ") +
               "EXISTS (SELECT 1 FROM j WHERE j.K = t.NAME" + onJ() + ")" + onT();
      case 14:
        return "SELECT t.ID, j.ID FROM t JOIN j ON j.V " + std::string(ops[Pick(4)]) +
               " t.NAME WHERE j.ID < " + Constant(cID) + onT();
      case 15:
        return "SELECT t.ID, j.ID FROM j JOIN t ON t.NAME IN (j.K, " + Constant(cK) + ", " +
               JoinedName() + ")" + onJ();
      case 0:
        return "SELECT t.ID, t.K, j.ID, j.V FROM t JOIN j ON j.K = t.K WHERE t.ID IS NOT NULL" +
               onT() + onJ();
      case 1:
        return "SELECT j.ID, t.ID, t.NAME FROM j, t WHERE t.NAME = j.NAME" + onJ() + onT();
      case 2:
        return "SELECT t.ID, j.ID FROM t, j WHERE j.K > t.K AND j.K <= t.K + " +
               std::to_string(Pick(3)) + onJ() + onT();
      case 3:
        return "SELECT j.ID, s.ID FROM j JOIN s ON s.K " + std::string(Pick(2) ? "=" : ">=") +
               " j.K WHERE s.ID " + ops[Pick(4)] + " " + Constant(cID) + onJ();
      case 4:
        return "SELECT t.ID, j.ID, s.ID FROM t, j, s WHERE t.K = j.K AND j.ID = s.ID" + onT() +
               onJ();
      case 5:
        return "SELECT count(*), sum(j.V), min(t.NAME) FROM s JOIN j ON j.ID = s.ID JOIN t ON "
               "t.ID = s.ID + " +
               std::to_string(Pick(3)) + " WHERE s.K " + ops[Pick(4)] + " " + Constant(cK) + onJ();
      case 6:
        return "SELECT j.K, count(*), sum(t.V) FROM t JOIN j ON j.K = t.K WHERE j.ID " +
               std::string(ops[Pick(4)]) + " " + Constant(cID) + onT() + " GROUP BY j.K";
      case 7:
        return "SELECT t.ID, j.ID FROM t LEFT JOIN j ON j.K = t.K AND " + JoinedCondition("j.") +
               " WHERE t.V IS NOT NULL" + onT();
      case 8:
        return "SELECT a.ID, b.ID FROM j a JOIN j b ON a.K = b.K AND a.ID < b.ID WHERE " +
               JoinedCondition("a.");
      default:
        return "SELECT t.ID, (SELECT count(*) FROM j WHERE j.K = t.K), (SELECT max(j.V) FROM j "
               "WHERE j.NAME = t.NAME) FROM t WHERE t.ID " +
               std::string(ops[Pick(4)]) + " " + Constant(cID) + onT();
    }
  }

  // A change of t whose rows or values come from j, which the engine reads
  // once per row of t (or through the local index it builds for that).
  std::string JoinedChange() {
    switch (Pick(3)) {
      case 0:
        return "UPDATE t SET V = (SELECT max(j.V) FROM j WHERE j.K = t.K) WHERE " +
               Condition("t.", 1, {cV});
      case 1:
        return "DELETE FROM t WHERE K IN (SELECT j.K FROM j WHERE " + JoinedCondition("j.") +
               ") AND " + Condition("t.", 1, {});
      default:
        // j's IDs are its own: each row of t joins one row of j at most.
        return "UPDATE t SET NAME = j.NAME FROM j WHERE j.ID = t.ID AND " + JoinedCondition("j.");
    }
  }

  // A change of j that the second process makes (ids: the IDs j holds,
  // each once). A new row takes an ID from 1 to 60 that j does not hold, so
  // that j's IDs stay unique and join s's (1 to 40) and t's for the whole run.
  std::string JoinedTableChange(const std::vector<std::string>& ids) {
    const int rows = int(ids.size());
    auto freeId = [&] {
      for (;;)
        if (const std::string id = std::to_string(1 + Pick(60));
            std::find(ids.begin(), ids.end(), id) == ids.end())
          return id;
    };
    auto k = [&] { return Chance(8) ? std::string("NULL") : std::to_string(Pick(11) - 1); };
    auto id = [&] { return ids[size_t(Pick(rows))]; };
    const int choice = rows < 12 ? 0 : rows > 40 ? 2 + Pick(3) : Pick(5);
    switch (choice) {
      case 0:
      case 1:
        return "INSERT INTO j VALUES (" + freeId() + ", " + k() + ", " +
               (Chance(8) ? "NULL" : Constant(cV)) + ", " + (Chance(8) ? "NULL" : JoinedName()) +
               ")";
      case 2:
        switch (Pick(3)) {
          case 0:
            return "UPDATE j SET K = " + k() + " WHERE ID = " + id();
          case 1:
            return "UPDATE j SET NAME = " + JoinedName() + ", V = " + Constant(cV) +
                   " WHERE K = " + k();
          default:
            return "UPDATE j SET K = (K + 1) % 10 WHERE K < " + std::to_string(Pick(10));
        }
      case 3:
        return "DELETE FROM j WHERE ID = " + id();
      default:
        return "DELETE FROM j WHERE K = " + k() + " AND ID % 2 = " + std::to_string(Pick(2));
    }
  }

  // The literals of one row of every column (NULL among them), for an
  // INSERT of parameters.
  std::vector<std::string> RowLiterals() {
    std::vector<std::string> values;
    for (int col = cID; col < kColumnCount; ++col)
      values.push_back(Chance(8) ? "NULL" : Constant(col));
    return values;
  }

  std::string Insert(int rows) {
    const std::set<int> none;
    if (rows < 40 && Chance(30)) {
      if (Pick(2))
        return "INSERT INTO t SELECT ID + 100, K, V, NAME, D, NOTE FROM t WHERE " +
               Condition("", 0, none);
      return "INSERT INTO t (ID, K, NAME, NOTE) SELECT a.ID + 1000, b.K, a.NAME, b.NOTE FROM t a, "
             "t b WHERE a.ID = b.ID AND " +
             Condition("a.", 1, none);
    }
    if (Chance(15))
      return "INSERT INTO t (ID, K, NAME) VALUES (" + Value(cID, "", none) + ", " +
             Value(cK, "", none) + ", " + Value(cNAME, "", none) + ")";
    std::string text = "INSERT INTO t VALUES (";
    for (int col = cID; col < kColumnCount; ++col)
      text += std::string(col ? ", " : "") + Value(col, "", none);
    return text + ")";
  }

 private:
  std::mt19937_64 FRng;
  int FAliases = 0;
  // Every other equality of some shapes is written with IS (which is "=" for
  // a value and finds the NULLs for a NULL), counted rather than drawn so
  // that a seed's other statements stay as they were.
  int FEqualities = 0;
  const char* Equality() { return ++FEqualities % 2 ? " = " : " IS "; }
  bool FInCondition = false;  // a constant to compare with, not to store
};

// The trigger expressions that give the native table the values the format keeps.
std::string FitNumber(const std::string& column, int width) {
  std::string text = "CASE WHEN " + column + " IS NULL THEN NULL";
  for (int p = std::min(width, 15); p >= 1; --p) {
    const std::string formatted = "printf('%." + std::to_string(p) + "g', " + column + ")";
    text += " WHEN length(" + formatted + ") <= " + std::to_string(width) + " THEN CAST(" +
            formatted + " AS REAL)";
  }
  return text + " ELSE CAST(substr(printf('%.1g', " + column + "), 1, " + std::to_string(width) +
         ") AS REAL) END";
}

struct TDiffFormat {
  const char* Option;
  bool BlankTextIsNull;  // no null flags: a blank field reads as NULL
};
void PrintTo(const TDiffFormat& format, std::ostream* out) { *out << format.Option; }
const TDiffFormat kDiffFormats[] = {
    {"dfdBaseIV", true},
    {"dfVisualFoxPro", false},
    {"dfFoxPro2", true},
};

class DBFDifferentialTest : public DBFDirectTest,
                            public ::testing::WithParamInterface<TDiffFormat> {
 public:
  void SetUp() override {
    Settings = SettingsFromEnvironment();
    Open(GetParam().Option);
    Exec(
        "CREATE TABLE t (ID numeric(10), K numeric(6), V numeric(10,2), NAME char(10), D date, "
        "NOTE memo)");
    Exec("CREATE INDEX tK ON t K");
    Exec("CREATE INDEX tNAME ON t NAME");
    Exec("CREATE INDEX tID ON t ID");
    // The field refuses a K of seven digits; so does the native table.
    Native.Exec(
        "CREATE TABLE t (ID REAL, K REAL CHECK (K < 1000000), V REAL, NAME TEXT, D TEXT, "
        "NOTE TEXT)");
    CreateTriggers();
    // The rows an UPDATE ... FROM joins, read by a scan; they never change.
    Exec("CREATE TABLE s (ID numeric(10), K numeric(8))");
    Native.Exec("CREATE TABLE s (ID REAL, K REAL)");
    for (int id = 1; id <= 40; ++id) {
      const std::string insert = "INSERT INTO s VALUES (" + std::to_string(id) + ", " +
                                 std::to_string(id % 9 == 0 ? 1000000 : id * 7 % 10) + ")";
      Exec(insert);
      Native.Exec(insert);
    }
    // The table the joins read without a tag, which a second process
    // changes between statements (this connection only reads it).
    Exec("CREATE TABLE j (ID numeric(10), K numeric(6), V numeric(10,2), NAME char(10))");
    Native.Exec("CREATE TABLE j (ID REAL, K REAL, V REAL, NAME TEXT)");
    for (int id = 1; id <= 24; ++id) {
      const std::string insert = "INSERT INTO j VALUES (" + std::to_string(id) + ", " +
                                 (id % 11 == 0 ? "NULL" : std::to_string(id * 3 % 10)) + ", " +
                                 std::to_string(id) + ".25, 'n" + std::to_string(id % 4) + "')";
      Exec(insert);
      Native.Exec(insert);
    }
    Peer = std::make_unique<TSqlPeer>(Dir.Path(), GetParam().Option);
  }

  // Runs a statement through a TVexQuery of the connection. The engine's
  // progress callback stops it after kStepLimit steps.
  TAnswer RunDirect(const std::string& sql, bool isQuery, bool ordered = false) {
    TAnswer answer;
    Steps = 0;
    if (TCRVirtualConnection* engine = Dbf().DirectConnection(); engine && engine->Handle())
      sqlite3_progress_handler(engine->Handle(), kStepsPerCall, &StepBudget, &Steps);
    try {
      auto query = Construct<TVexQuery>(nullptr);
      query->SetConnection(Connection.get());
      query->SQL().SetText(sql);
      if (isQuery) {
        query->Open();
        for (; !query->Eof(); query->Next()) {
          std::string row;
          for (int i = 0; i < query->FieldCount(); ++i) {
            TField* field = query->Fields()[i];
            if (i > 0) row += '|';
            row += field->IsNull() ? std::string("NULL") : CellText(field->AsString());
          }
          answer.Rows.push_back(row);
        }
        if (!ordered) std::sort(answer.Rows.begin(), answer.Rows.end());
      } else {
        query->ExecSQL();
        answer.Changes = query->RowsAffected();
      }
    } catch (const std::exception& e) {
      answer.Error = e.what();
      if (Steps * kStepsPerCall >= kStepLimit)
        *answer.Error += " (did not end within " + std::to_string(kStepLimit) + " engine steps)";
      answer.Rows.clear();
      answer.Changes = -1;
    }
    if (TCRVirtualConnection* engine = Dbf().DirectConnection(); engine && engine->Handle())
      sqlite3_progress_handler(engine->Handle(), 0, nullptr, nullptr);
    return answer;
  }
  // The same row through a query prepared once and kept, its values set as
  // parameters of their types: a program's loop of inserts, which the
  // engine runs one after another inside one transaction of its own
  // (TSQLiteConnection::HoldsInsertRuns) until another statement comes.
  TAnswer RunPreparedInsert(const std::vector<std::string>& literals) {
    TAnswer answer;
    try {
      if (!PreparedInsert) {
        PreparedInsert = Construct<TVexQuery>(nullptr);
        PreparedInsert->SetConnection(Connection.get());
        PreparedInsert->SQL().SetText("INSERT INTO t VALUES (:ID, :K, :V, :NAME, :D, :NOTE)");
      }
      if (!PreparedInsert->Prepared()) PreparedInsert->Prepare();
      for (int col = cID; col < kColumnCount; ++col) {
        TDAParam* param = PreparedInsert->ParamByName(kColumnNames[col]);
        const std::string& literal = literals[size_t(col)];
        if (literal == "NULL") {
          param->Clear();
        } else if (literal.front() == '\'') {
          param->SetAsString(literal.substr(1, literal.size() - 2));
        } else if (literal.find('.') != std::string::npos) {
          param->SetAsFloat(std::strtod(literal.c_str(), nullptr));
        } else {
          param->SetAsInteger(std::stoi(literal));
        }
      }
      PreparedInsert->ExecSQL();
      answer.Changes = PreparedInsert->RowsAffected();
    } catch (const std::exception& e) {
      answer.Error = e.what();
    }
    return answer;
  }

  static int StepBudget(void* steps) {
    return ++*static_cast<int64_t*>(steps) * kStepsPerCall >= kStepLimit ? 1 : 0;
  }

  static constexpr const char* kAllColumns =
      "SELECT ID, K, V, NAME, D, NOTE, NAME IS NULL, NOTE IS NULL FROM t";

  // The command that runs the same statements again, up to `number`.
  std::string Rerun(int number) const {
    return "run again: bash scripts/difftest.sh -n " + std::to_string(number) + " -f " +
           GetParam().Option + " " + std::to_string(Settings.Seed);
  }

  // Reports a difference; false when the run is to stop.
  bool Report(int number, const std::string& statement, const std::string& direct,
              const std::string& native) {
    ++Differences;
    ADD_FAILURE() << "Direct road and SQLite differ: format " << GetParam().Option << ", seed "
                  << Settings.Seed << ", statement " << number << " of " << Settings.Statements
                  << (InTransaction ? " (in a transaction)" : "") << "\n  " << statement
                  << "\n  Direct: " << direct << "\n  SQLite: " << native
                  << "\n  rows before the statement:" << JoinRows(RowsBefore) << "\n  "
                  << Rerun(number);
    if (!Settings.KeepGoing || Differences >= 200) return false;
    Resynchronize();
    return true;
  }
  // After a reported difference: both sides leave their transaction and the
  // native table takes the Direct table's rows.
  void Resynchronize() {
    if (InTransaction) {
      Connection->Commit();
      Native.Exec("COMMIT");
      InTransaction = false;
    }
    Native.Exec("DROP TRIGGER fit_insert");
    Native.Exec("DROP TRIGGER fit_update");
    Native.Exec("DELETE FROM t");
    auto query = Construct<TVexQuery>(nullptr);
    query->SetConnection(Connection.get());
    query->SQL().SetText(kAllColumns);
    query->Open();
    for (; !query->Eof(); query->Next()) {
      std::string values;
      for (int i = 0; i < 6; ++i) {
        TField* field = query->Fields()[i];
        // An empty NAME or NOTE: the dataset's NULL, not the engine's.
        const int isNull = i == 3 ? 6 : i == 5 ? 7 : -1;
        std::string value = "NULL";
        if (!field->IsNull() || (isNull > 0 && query->Fields()[isNull]->AsInteger() == 0)) {
          std::string text = field->AsString();
          if (i < 3) {
            value = NumberText(std::strtod(text.c_str(), nullptr));
          } else {
            for (size_t at = 0; (at = text.find('\'', at)) != std::string::npos; at += 2)
              text.insert(at, "'");
            value = "'" + text + "'";
          }
        }
        values += (i ? ", " : "") + value;
      }
      Native.Exec("INSERT INTO t VALUES (" + values + ")");
    }
    query.reset();
    CreateTriggers();
  }
  // The native table keeps what the format keeps (see the top of the file).
  void CreateTriggers() {
    const std::string name = GetParam().BlankTextIsNull ? "nullif(rtrim(substr(NAME, 1, 10)), '')"
                                                        : "rtrim(substr(NAME, 1, 10))";
    const std::string fit = "UPDATE t SET ID = " + FitNumber("ID", 10) +
                            ", K = " + FitNumber("K", 6) + ", V = " + FitNumber("V", 10) +
                            ", NAME = " + name + ", D = nullif(D, '') WHERE rowid = new.rowid;";
    Native.Exec("CREATE TRIGGER fit_insert AFTER INSERT ON t BEGIN " + fit + " END");
    Native.Exec("CREATE TRIGGER fit_update AFTER UPDATE ON t BEGIN " + fit + " END");
  }

  // Every tag finds, for each value the rows hold and a few they do not,
  // the rows a scan of the same table finds. False when the run is to stop.
  bool CheckTags(int number) {
    std::set<std::string> probes;
    for (const std::string& k :
         Native.Run("SELECT DISTINCT K FROM t WHERE K IS NOT NULL", true).Rows)
      for (const char* op : {" = ", " < ", " >= "})
        probes.insert("K" + std::string(op) + k + "|K + 0" + op + k);
    for (const char* k : {"2", "2.5", "-1", "1000000"})
      probes.insert(std::string("K = ") + k + "|K + 0 = " + k);
    for (const std::string& id :
         Native.Run("SELECT DISTINCT ID FROM t WHERE ID IS NOT NULL", true).Rows)
      probes.insert("ID = " + id + "|ID + 0 = " + id);
    std::vector<std::string> names =
        Native.Run("SELECT DISTINCT NAME FROM t WHERE NAME IS NOT NULL", true).Rows;
    for (const char* name : {"", "ab ", "abcdefghijkl", "a"}) names.push_back(name);
    for (const std::string& name : names)
      for (const char* op : {" = ", " > ", " <= "})
        probes.insert("NAME" + std::string(op) + "'" + name + "'|NAME || ''" + op + "'" + name +
                      "'");
    probes.insert("K IS NULL|K + 0 IS NULL");
    probes.insert("NAME IS NULL|NAME || '' IS NULL");
    for (const std::string& probe : probes) {
      const size_t bar = probe.find('|');
      const std::string tag = "SELECT ID, K, NAME FROM t WHERE " + probe.substr(0, bar);
      const std::string scan = "SELECT ID, K, NAME FROM t WHERE " + probe.substr(bar + 1);
      const TAnswer byTag = RunDirect(tag, true);
      const TAnswer byScan = RunDirect(scan, true);
      if (!(byTag == byScan)) {
        ++Differences;
        ADD_FAILURE() << "A tag and a scan differ: format " << GetParam().Option << ", seed "
                      << Settings.Seed << ", after statement " << number << "\n  " << tag
                      << "\n  by the tag: " << byTag.Text() << "\n  by a scan: " << byScan.Text()
                      << "\n  " << Rerun(number);
        if (!Settings.KeepGoing || Differences >= 200) return false;
      }
    }
    return true;
  }

  // The second process changes j, and the native table takes the same
  // change (again after a rollback of the native transaction, which the
  // other process's change is no part of). Then j's rows are compared.
  // False when the run is to stop.
  bool ChangeJoinedTable(TStatementMaker& maker, int number) {
    const std::string change = maker.JoinedTableChange(Native.Run("SELECT ID FROM j", true).Rows);
    const std::string verdict = Peer->Run(change);
    Native.Exec(change);
    if (InTransaction) JoinedChangesInTransaction.push_back(change);
    const std::string shown =
        "(the second process, after statement " + std::to_string(number - 1) + ") " + change;
    if (verdict != "ok" && !Report(number, shown, verdict, "ok")) return false;
    return CompareJoinedTable(number, shown);
  }
  bool CompareJoinedTable(int number, const std::string& statement) {
    const char* rows = "SELECT ID, K, V, NAME FROM j";
    const TAnswer direct = RunDirect(rows, true);
    const TAnswer native = Native.Run(rows, true);
    if (direct == native) return true;
    if (!Report(number, statement + "\n  (the table j afterwards)", direct.Text(), native.Text()))
      return false;
    // Going on: the native j takes the rows the Direct road reads.
    Native.Exec("DELETE FROM j");
    for (const std::string& row : direct.Rows) {
      std::string values;
      size_t from = 0;
      for (int column = 0; column < 4; ++column) {
        const size_t bar = column < 3 ? row.find('|', from) : std::string::npos;
        const std::string cell = row.substr(from, bar - from);
        values += (column ? ", " : "") +
                  (column < 3 || cell == "NULL" ? cell : TStatementMaker::Quote(cell));
        from = bar + 1;
      }
      Native.Exec("INSERT INTO j VALUES (" + values + ")");
    }
    return true;
  }

  TDiffSettings Settings;
  TNativeTable Native;
  std::unique_ptr<TSqlPeer> Peer;
  std::vector<std::string> JoinedChangesInTransaction;
  std::unique_ptr<TVexQuery> PreparedInsert;
  bool InTransaction = false;
  int Differences = 0;
  std::vector<std::string> RowsBefore;
  int64_t Steps = 0;
};

TEST_P(DBFDifferentialTest, RandomStatementsAnswerAsSQLiteDoes) {
  TStatementMaker maker(Settings.Seed);
  SCOPED_TRACE("seed " + std::to_string(Settings.Seed));
  const int startRows = 4 + maker.Pick(20);
  for (int number = 1; number <= Settings.Statements; ++number) {
    const int rows = int(RowsBefore.size());
    std::string statement;
    bool isQuery = false;
    bool ordered = false;
    std::vector<std::string> preparedRow;  // the values of a prepared INSERT
    bool joinCounts = false;               // an UPDATE ... FROM counting joined rows
    // The second process changes j now and then, inside this connection's
    // transactions too (they never change j).
    if (number > startRows && maker.Chance(5) && !ChangeJoinedTable(maker, number)) return;
    // Transactions: begun now and then, ended after a few statements.
    const int transaction = maker.Pick(100);
    if (!InTransaction && transaction < 3) {
      Connection->StartTransaction();
      Native.Exec("BEGIN");
      InTransaction = true;
      JoinedChangesInTransaction.clear();
      continue;
    }
    if (InTransaction && transaction < 10) {
      const bool commit = transaction < 6;
      if (commit) {
        Connection->Commit();
        Native.Exec("COMMIT");
      } else {
        Connection->Rollback();
        Native.Exec("ROLLBACK");
        for (const std::string& change : JoinedChangesInTransaction) Native.Exec(change);
      }
      InTransaction = false;
      statement = commit ? "COMMIT" : "ROLLBACK";
    } else if (number <= startRows) {
      statement = maker.Insert(100);
    } else if (maker.Chance(12)) {
      // Runs of them, now and then broken by another statement.
      preparedRow = maker.RowLiterals();
      statement = "INSERT INTO t VALUES (";
      for (size_t col = 0; col < preparedRow.size(); ++col)
        statement += (col ? ", " : "") + preparedRow[col];
      statement += ")";
    } else {
      const int kind = maker.Pick(100);
      if (maker.Chance(InTransaction ? 14 : 9)) {
        // Joins with j: mostly queries, now and then a change of t.
        isQuery = maker.Chance(85);
        statement = isQuery ? maker.Join() : maker.JoinedChange();
      } else if (rows > 1 && maker.Chance(8)) {
        statement = maker.LiveSearches(RowsBefore);
      } else if (maker.Chance(InTransaction ? 12 : 4)) {
        statement = maker.UpdateFrom(RowsBefore);
        joinCounts = maker.JoinCounts;
      } else if (kind < 35) {
        statement = maker.Select();
        isQuery = true;
        ordered = maker.Ordered;
      } else if (kind < 62) {
        statement = maker.Update();
      } else if (kind < (rows > 50 ? 90 : rows < 6 ? 64 : 78)) {
        statement = maker.Delete();
      } else {
        statement = maker.Insert(rows);
      }
    }
    if (statement != "COMMIT" && statement != "ROLLBACK") {
      TAnswer direct = preparedRow.empty() ? RunDirect(statement, isQuery, ordered)
                                           : RunPreparedInsert(preparedRow);
      TAnswer native = Native.Run(statement, isQuery, ordered);
      if (joinCounts) direct.Changes = native.Changes = -1;
      const std::string shown = preparedRow.empty() ? statement : "(prepared) " + statement;
      if (!(direct == native) && !Report(number, shown, direct.Text(), native.Text())) return;
      // The engine's count of the rows the statement changed, as SQL reads it.
      if (!isQuery && !joinCounts && maker.Chance(30)) {
        const char* changes = "SELECT changes()";
        const TAnswer directChanges = RunDirect(changes, true);
        const TAnswer nativeChanges = Native.Run(changes, true);
        if (!(directChanges == nativeChanges) &&
            !Report(number, shown + "\n  then " + changes, directChanges.Text(),
                    nativeChanges.Text()))
          return;
      }
    }
    // Every column of every row.
    const TAnswer directRows = RunDirect(kAllColumns, true);
    const TAnswer nativeRows = Native.Run(kAllColumns, true);
    if (!(directRows == nativeRows) && !Report(number, statement + "\n  (the table afterwards)",
                                               directRows.Text(), nativeRows.Text()))
      return;
    RowsBefore = nativeRows.Rows;
    if (number % 25 == 0 && !CheckTags(number)) return;
    // Now and then the files are read anew by a new connection.
    if (number % 100 == 0 && !InTransaction) Reconnect();
  }
  if (InTransaction) {
    Connection->Commit();
    Native.Exec("COMMIT");
    InTransaction = false;
  }
  CheckTags(Settings.Statements);
  EXPECT_EQ(Differences, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFDifferentialTest, ::testing::ValuesIn(kDiffFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
