// The script and dump cases that run on more than one engine: the statement
// splitting table of the script tests and the table of every column kind of
// the dump tests, shared by the linked SQLite (tests/DBAccess) and the
// SQLite ODBC driver (tests/ODBC).
//
// Test-only code.
#pragma once

#include <string>
#include <vector>

namespace vex::test {

// ---------------------------------------------------------------------------
// Scripts: each case runs on a table "create table t (v)".

struct TScriptSplitCase {
  const char* name;
  const char* delimiter;
  const char* text;
  std::vector<std::string> statements;  // what runs, in order
  const char* values;                   // what t holds afterwards, one line each
};

inline const std::vector<TScriptSplitCase>& ScriptSplitCases() {
  static const std::vector<TScriptSplitCase> cases = {
      {"two delimiters in a row",
       ";",
       "insert into t values(1);;insert into t values(2);",
       {"insert into t values(1)", "insert into t values(2)"},
       "1\n2\n"},
      {"statement of comments and blanks only is omitted",
       ";",
       "insert into t values(1);\n/* nothing */ -- at all\n;insert into t values(2)",
       {"insert into t values(1)", "insert into t values(2)"},
       "1\n2\n"},
      {"statement ending in a comment runs",
       ";",
       "insert into t values(1) /* fix */;\ninsert into t values(2) -- tail\n;",
       {"insert into t values(1) /* fix */", "insert into t values(2) -- tail\r\n"},
       "1\n2\n"},
      {"statement starting with a comment",
       ";",
       "/* first */ insert into t values(1);",
       {"/* first */ insert into t values(1)"},
       "1\n"},
      {"slash alone at a line start ends the statement",
       ";",
       "insert into t values(1)\n/\ninsert into t values(2)\n/",
       {"insert into t values(1)\r\n", "insert into t values(2)\r\n"},
       "1\n2\n"},
      {"slash after other text divides",
       ";",
       "insert into t values(8 / 2);\ninsert into t values(9\n/ 3);",
       {"insert into t values(8 / 2)", "insert into t values(9\r\n/ 3)"},
       "4\n3\n"},
      {"delimiter word in capitals, the word in lower case is text",
       "GO",
       "insert into t select 5 as go\nGO\ninsert into t values(6) GO",
       {"insert into t select 5 as go\r\n", "insert into t values(6) "},
       "5\n6\n"},
      {"quoted strings and comments hold the delimiter",
       ";",
       "insert into t values('a;b') /* ; */;\n-- ;\ninsert into t values(\"c;d\");",
       {"insert into t values('a;b') /* ; */", "-- ;\r\ninsert into t values(\"c;d\")"},
       "a;b\nc;d\n"},
      {"two-character delimiter",
       "!!",
       "insert into t values(1)!!insert into t values('!')!!",
       {"insert into t values(1)", "insert into t values('!')"},
       "1\n!\n"},
  };
  return cases;
}

// ---------------------------------------------------------------------------
// Dumps: a table of every column kind.

// Every byte value, as an SQL blob literal.
inline std::string AllBytesLiteral() {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text = "X'";
  for (int b = 0; b < 256; ++b) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text + "'";
}

inline constexpr const char* kEveryKindCreateTable =
    "create table t (id integer primary key, i bigint, r real, s text, c varchar(40), b blob, "
    "vb varbinary(256), bo boolean, d date, tm time, dt datetime);";

// The columns as the comparison reads them: type and bytes of each value, a
// Boolean by truth (the dump writes true as -1).
inline constexpr const char* kEveryKindCompare =
    "select id, typeof(i), hex(i), typeof(r), hex(r), quote(r), typeof(s), hex(s), typeof(c), "
    "hex(c), typeof(b), hex(b), typeof(vb), hex(vb), bo <> 0, typeof(bo), typeof(d), hex(d), "
    "typeof(tm), hex(tm), typeof(dt), hex(dt) from t order by id;";

// Five rows: the extremes of the integers and reals (17 significant
// digits), text with quotes, line breaks and characters outside code page
// 1251, every byte value, empty values, NULLs (row 5 holds only its id).
inline std::string EveryKindRows() {
  return "insert into t values (1, 9223372036854775807, 0.30000000000000004, "
         "'it''s a \"quote\"', 'plain', " +
         AllBytesLiteral() + ", " + AllBytesLiteral() +
         ", 1, '2024-02-29', '13:14:15', '2024-02-29 13:14:15');"
         "insert into t values (2, -9223372036854775807 - 1, 123456.78901234567, "
         "'line one' || char(13, 10) || 'line two' || char(10) || 'Ω Ж € 😀', 'Жж', X'', "
         "X'', 0, '1899-12-30', '00:00:00', '1999-12-31 23:59:59');"
         "insert into t values (3, 0, -1.7976931348623157e308, '', '', X'00', X'FF', "
         "1, '0001-01-01', '23:59:59', '0001-01-01 00:00:00');"
         "insert into t values (4, 7, 5e-324, 'x', 'y', X'0D0A27', X'00', 0, "
         "'9999-12-31', '12:00:00', '9999-12-31 23:59:59');"
         "insert into t (id) values (5);";
}

}  // namespace vex::test
