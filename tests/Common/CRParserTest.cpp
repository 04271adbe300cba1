#include "CRParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"

namespace vex {
namespace {

using TLexemes = std::vector<std::pair<int, std::string>>;

TLexemes ReadAll(TParser& parser) {
  TLexemes result;
  for (int i = 0; i < 1000; ++i) {
    std::string lexem;
    const int code = parser.GetNext(lexem);
    result.emplace_back(code, lexem);
    if (code == lcEnd) break;
  }
  return result;
}

TLexemes SqlLexemes(const std::string& text, bool omitBlank = true, bool omitComment = false) {
  TSQLParser parser(text);
  parser.SetOmitBlank(omitBlank);
  parser.SetOmitComment(omitComment);
  return ReadAll(parser);
}

TLexemes BaseLexemes(const std::string& text) {
  TParser parser(text);
  return ReadAll(parser);
}

struct TLexCase {
  const char* Name;
  std::string Text;
  TLexemes Expected;
};

TEST(SQLParser, SplitsSqlIntoLexemes) {
  const std::vector<TLexCase> cases = {
      {"select", "SELECT a FROM t",
       {{141, "SELECT"}, {lcIdent, "a"}, {115, "FROM"}, {lcIdent, "t"}, {lcEnd, ""}}},
      {"keyword upper-cased", "select x", {{141, "SELECT"}, {lcIdent, "x"}, {lcEnd, ""}}},
      {"decimal number", "12.5", {{lcNumber, "12.5"}, {lcEnd, ""}}},
      {"number then dot", "12. x", {{lcNumber, "12"}, {14, "."}, {lcIdent, "x"}, {lcEnd, ""}}},
      {"number then dot at end", "12.", {{lcNumber, "12"}, {14, "."}, {lcEnd, ""}}},
      {"qualified name", "t.a", {{lcIdent, "t"}, {14, "."}, {lcIdent, "a"}, {lcEnd, ""}}},
      {"doubled quote splits", "'it''s'", {{lcString, "it"}, {lcString, "s"}, {lcEnd, ""}}},
      {"unclosed string", "'abc", {{lcString, "abc"}, {lcEnd, ""}}},
      {"quoted identifier keeps quotes", "\"Select\" a",
       {{lcIdent, "\"Select\""}, {lcIdent, "a"}, {lcEnd, ""}}},
      {"line comment", "a -- note\nb",
       {{lcIdent, "a"}, {lcComment, "-- note"}, {lcIdent, "b"}, {lcEnd, ""}}},
      {"block comment", "a/* x\n y */b",
       {{lcIdent, "a"}, {lcComment, "/* x\n y */"}, {lcIdent, "b"}, {lcEnd, ""}}},
      {"slash star slash is a whole comment", "/*/a", {{lcComment, "/*/"}, {lcIdent, "a"}, {lcEnd, ""}}},
      {"unclosed comment", "a /* x", {{lcIdent, "a"}, {lcComment, "/* x"}, {lcEnd, ""}}},
      {"plus is an unknown symbol", "a+b",
       {{lcIdent, "a"}, {lcSymbol, "+"}, {lcIdent, "b"}, {lcEnd, ""}}},
      {"table symbols", ":p,(?)@;=*/",
       {{16, ":"}, {lcIdent, "p"}, {12, ","}, {8, "("}, {21, "?"}, {9, ")"}, {22, "@"},
        {17, ";"}, {19, "="}, {10, "*"}, {15, "/"}, {lcEnd, ""}}},
      {"hash and dollar are letters", "#t $x a$b",
       {{lcIdent, "#t"}, {lcIdent, "$x"}, {lcIdent, "a$b"}, {lcEnd, ""}}},
      {"non-ASCII letters", "SELECT имя, ö1 FROM Tæ",
       {{141, "SELECT"}, {lcIdent, "имя"}, {12, ","}, {lcIdent, "ö1"}, {115, "FROM"},
        {lcIdent, "Tæ"}, {lcEnd, ""}}},
      {"keyword code 121 is free", "WHERE GROUP HAVING UNION MINUS ORDER",
       {{149, "WHERE"}, {117, "GROUP"}, {118, "HAVING"}, {146, "UNION"}, {128, "MINUS"},
        {134, "ORDER"}, {lcEnd, ""}}},
      {"empty text", "", {{lcEnd, ""}}},
      {"only blanks", "  \r\n\t", {{lcEnd, ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(SqlLexemes(c.Text), c.Expected);
  }
}

TEST(SQLParser, KeywordTextAsWrittenWithoutUppered) {
  TSQLParser parser("select");
  parser.SetUppered(false);
  EXPECT_EQ(ReadAll(parser), (TLexemes{{141, "select"}, {lcEnd, ""}}));
}

TEST(SQLParser, OmitKeywordsReportsIdentifiers) {
  TSQLParser parser("select");
  parser.SetOmitKeywords(true);
  EXPECT_EQ(ReadAll(parser), (TLexemes{{lcIdent, "select"}, {lcEnd, ""}}));
}

TEST(SQLParser, BlanksAndCommentsWhenKept) {
  EXPECT_EQ(SqlLexemes("a  b", false),
            (TLexemes{{lcIdent, "a"}, {lcBlank, "  "}, {lcIdent, "b"}, {lcEnd, ""}}));
  EXPECT_EQ(SqlLexemes("a /*c*/ -- d\nb", true, true),
            (TLexemes{{lcIdent, "a"}, {lcIdent, "b"}, {lcEnd, ""}}));
}

TEST(SQLParser, QuotedStringKeepsDelimiters) {
  TSQLParser parser("'a b' 'c");
  parser.SetQuotedString(true);
  EXPECT_EQ(ReadAll(parser), (TLexemes{{lcString, "'a b'"}, {lcString, "'c"}, {lcEnd, ""}}));
}

TEST(Parser, BaseRulesDifferFromSql) {
  EXPECT_EQ(BaseLexemes("--x"), (TLexemes{{13, "-"}, {13, "-"}, {lcIdent, "x"}, {lcEnd, ""}}));
  EXPECT_EQ(BaseLexemes("a // c\nb"),
            (TLexemes{{lcIdent, "a"}, {lcComment, "// c"}, {lcIdent, "b"}, {lcEnd, ""}}));
  EXPECT_EQ(BaseLexemes("\"s\" not + x OR #"),
            (TLexemes{{lcString, "s"}, {30, "NOT"}, {11, "+"}, {lcIdent, "x"}, {31, "OR"},
                      {3, "#"}, {lcEnd, ""}}));
  EXPECT_EQ(BaseLexemes("[a]`{"), (TLexemes{{23, "["}, {lcIdent, "a"}, {25, "]"}, {28, "`"},
                                            {lcSymbol, "{"}, {lcEnd, ""}}));
}

TEST(Parser, UnknownCharacterRaisesWithItsCode) {
  struct TCase {
    std::string Text;
    bool Sql;
    std::string Message;
    int64_t Pos;  // the position stays on the character
  };
  const std::vector<TCase> cases = {
      {"a \x01", true, "Parser: The unknown symbol $0001  '\x01'", 2},
      {"\x1f", false, "Parser: The unknown symbol $001F  '\x1f'", 0},
      {std::string("x\0", 2), true, std::string("Parser: The unknown symbol $0000  '\0'", 37), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Message);
    std::unique_ptr<TParser> parser =
        c.Sql ? std::make_unique<TSQLParser>(c.Text) : std::make_unique<TParser>(c.Text);
    try {
      while (parser->GetNextToken() != lcEnd) {
      }
      FAIL() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(parser->CurrPos(), c.Pos);
    }
  }
}

TEST(Parser, PositionsLinesAndBack) {
  TSQLParser parser("SELECT\r\n  a,\nb");
  EXPECT_EQ(parser.GetNextToken(), 141);
  EXPECT_EQ(parser.PrevPos(), 0);
  EXPECT_EQ(parser.CurrPos(), 6);
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.PrevPos(), 6);  // reading began at the line break
  EXPECT_EQ(parser.CurrLine(), 1);
  EXPECT_EQ(parser.PrevLine(), 0);
  EXPECT_EQ(parser.CurrCol(), 3);  // after "  a"
  parser.Back();
  EXPECT_EQ(parser.CurrPos(), 6);
  EXPECT_EQ(parser.CurrLine(), 0);
  EXPECT_EQ(parser.GetNextToken(), lcIdent);  // the blanks again, then a
  EXPECT_EQ(parser.Lexem(), "a");
  EXPECT_EQ(parser.CurrLine(), 1);
  EXPECT_EQ(parser.GetNextToken(), 12);
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.CurrLine(), 2);
  EXPECT_EQ(parser.PrevCol(), 4);  // reading began on line 1, after "  a,"
  EXPECT_EQ(parser.CurrCol(), 1);
  EXPECT_EQ(parser.GetNextToken(), lcEnd);
}

TEST(Parser, PositionsCountBytesOfUtf8) {
  TSQLParser parser("ä, b");
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.CurrPos(), 2);
  EXPECT_EQ(parser.GetNextToken(), 12);
  EXPECT_EQ(parser.PrevPos(), 2);
}

TEST(Parser, AdvancedStringParsingCountsLinesInStrings) {
  for (bool advanced : {false, true}) {
    TSQLParser parser("'a\nb' c");
    parser.SetAdvancedStringParsing(advanced);
    EXPECT_EQ(parser.GetNextToken(), lcString);
    EXPECT_EQ(parser.Lexem(), "a\nb");
    EXPECT_EQ(parser.CurrLine(), advanced ? 1 : 0);
  }
}

TEST(Parser, ToLexemVariants) {
  {
    TSQLParser parser("SELECT (SELECT x FROM y) FROM t WHERE a");
    EXPECT_EQ(parser.ToLexem(115, true), 115);
    EXPECT_EQ(parser.GetNextToken(), lcIdent);
    EXPECT_EQ(parser.Lexem(), "t");
  }
  {
    TSQLParser parser("SELECT (SELECT x FROM y) FROM t WHERE a");
    EXPECT_EQ(parser.ToLexem(115, false), 115);
    EXPECT_EQ(parser.GetNextToken(), lcIdent);
    EXPECT_EQ(parser.Lexem(), "y");
  }
  {
    TSQLParser parser("a (WHERE) ORDER BY b");
    EXPECT_EQ(parser.ToLexem({149, 134}), 134);
  }
  {
    TSQLParser parser("a) WHERE b");
    EXPECT_EQ(parser.ToLexem({149}, true), 9);
  }
  {
    TSQLParser parser("a b");
    EXPECT_EQ(parser.ToLexem(149), 0);
  }
  {
    TSQLParser parser("'from' \"from\" /* from */ x From y");
    EXPECT_TRUE(parser.ToLexem("FROM"));
    EXPECT_EQ(parser.Lexem(), "From");
    EXPECT_FALSE(parser.ToLexem("from"));
  }
}

TEST(Parser, AlternativeAndDollarQuoting) {
  {
    TParser parser("q'[it's]' Q'!a!' q x");
    parser.SetAlternativeQuoting(true);
    EXPECT_EQ(ReadAll(parser), (TLexemes{{lcString, "it's"}, {lcString, "a"}, {lcIdent, "q"},
                                         {lcIdent, "x"}, {lcEnd, ""}}));
  }
  {
    TParser parser("$tag$a$b$tag$ $$c$$ $1");
    parser.SetDollarQuoting(true);
    EXPECT_EQ(ReadAll(parser), (TLexemes{{lcString, "a$b"}, {lcString, "c"}, {4, "$"},
                                         {lcNumber, "1"}, {lcEnd, ""}}));
  }
  {
    TParser parser("$t$x$t$");
    parser.SetDollarQuoting(true);
    parser.SetQuotedString(true);
    EXPECT_EQ(ReadAll(parser), (TLexemes{{lcString, "$t$x$t$"}, {lcEnd, ""}}));
  }
}

TEST(SQLParser, ClauseRanking) {
  TSQLParser parser("");
  EXPECT_TRUE(parser.IsClauseLexem(149));
  EXPECT_TRUE(parser.IsClauseLexem(121));
  EXPECT_FALSE(parser.IsClauseLexem(115));
  EXPECT_EQ(parser.CompareClauseLexems(149, 134), -1);
  EXPECT_EQ(parser.CompareClauseLexems(134, 117), 1);
  EXPECT_EQ(parser.CompareClauseLexems(118, 118), 0);
  EXPECT_EQ(parser.CompareClauseLexems(115, 118), -2);
  EXPECT_TRUE(parser.IsSelectModifier(109));
  EXPECT_FALSE(parser.IsMacroAllowed(lcString));
  EXPECT_TRUE(parser.IsFunctionOrConst("NULL"));
  EXPECT_EQ(parser.GetSymbolByCode(12), ",");
  EXPECT_EQ(parser.GetSymbolByCode(13), "");
}

TEST(Parser, SetTextRewinds) {
  TSQLParser parser("a");
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  parser.SetText("SELECT");
  EXPECT_EQ(parser.GetNextToken(), 141);
  EXPECT_EQ(parser.PrevPos(), 0);
}

}  // namespace
}  // namespace vex
