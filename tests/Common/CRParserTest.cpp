/*
 * Checks the lexers by reading text to lcEnd and comparing lexeme codes, texts and positions with
 * literal tables. The first tests cover the rules of TSQLParser and of its base TParser, the
 * options that alter them, and navigation with Back, ToLexem and SetText. The stream tests then
 * take the lexemes read from a string as the reference and require the same from a TMemoryStream,
 * whatever its encoding and wherever block boundaries fall. Lexeme kinds have lc names, while
 * symbols and keywords appear as bare numbers, such as 141 for SELECT, so renumbering the lexer's
 * tables breaks these cases.
 */
#include "CRParser.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "CLRClasses.h"
#include "CodePages.h"
#include "Exceptions.h"
#include "Streams.h"

namespace vex {
namespace {

using TLexemes = std::vector<std::pair<int, std::string>>;

// Collects code and text pairs, including the closing lcEnd with its empty text, so the expected
// lists must end with that entry too.
TLexemes ReadAll(TParser& parser) {
  TLexemes result;
  // The bound turns a lexer that never reports lcEnd into a failed comparison instead of an
  // endless loop.
  for (int i = 0; i < 1000; ++i) {
    std::string lexem;
    const int code = parser.GetNext(lexem);
    result.emplace_back(code, lexem);
    if (code == lcEnd) break;
  }
  return result;
}

// Sets both omit options explicitly, so these cases do not depend on the parser's defaults.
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
  // Several rows fix where a lexeme stops. In "12. x" the dot joins the number only when a digit
  // follows, so the lexer gives 12 and then symbol 14. A doubled quote ends one string and starts
  // another, so 'it''s' arrives as "it" and "s". Unclosed strings and comments run to the end of
  // the text without an error.
  const std::vector<TLexCase> cases = {
      {"select",
       "SELECT a FROM t",
       {{141, "SELECT"}, {lcIdent, "a"}, {115, "FROM"}, {lcIdent, "t"}, {lcEnd, ""}}},
      {"keyword upper-cased", "select x", {{141, "SELECT"}, {lcIdent, "x"}, {lcEnd, ""}}},
      {"decimal number", "12.5", {{lcNumber, "12.5"}, {lcEnd, ""}}},
      {"number then dot", "12. x", {{lcNumber, "12"}, {14, "."}, {lcIdent, "x"}, {lcEnd, ""}}},
      {"number then dot at end", "12.", {{lcNumber, "12"}, {14, "."}, {lcEnd, ""}}},
      {"qualified name", "t.a", {{lcIdent, "t"}, {14, "."}, {lcIdent, "a"}, {lcEnd, ""}}},
      {"doubled quote splits", "'it''s'", {{lcString, "it"}, {lcString, "s"}, {lcEnd, ""}}},
      {"unclosed string", "'abc", {{lcString, "abc"}, {lcEnd, ""}}},
      {"quoted identifier keeps quotes",
       "\"Select\" a",
       {{lcIdent, "\"Select\""}, {lcIdent, "a"}, {lcEnd, ""}}},
      {"line comment",
       "a -- note\nb",
       {{lcIdent, "a"}, {lcComment, "-- note"}, {lcIdent, "b"}, {lcEnd, ""}}},
      {"block comment",
       "a/* x\n y */b",
       {{lcIdent, "a"}, {lcComment, "/* x\n y */"}, {lcIdent, "b"}, {lcEnd, ""}}},
      {"slash star slash is a whole comment",
       "/*/a",
       {{lcComment, "/*/"}, {lcIdent, "a"}, {lcEnd, ""}}},
      {"unclosed comment", "a /* x", {{lcIdent, "a"}, {lcComment, "/* x"}, {lcEnd, ""}}},
      {"plus is an unknown symbol",
       "a+b",
       {{lcIdent, "a"}, {lcSymbol, "+"}, {lcIdent, "b"}, {lcEnd, ""}}},
      {"table symbols",
       ":p,(?)@;=*/",
       {{16, ":"},
        {lcIdent, "p"},
        {12, ","},
        {8, "("},
        {21, "?"},
        {9, ")"},
        {22, "@"},
        {17, ";"},
        {19, "="},
        {10, "*"},
        {15, "/"},
        {lcEnd, ""}}},
      {"hash and dollar are letters",
       "#t $x a$b",
       {{lcIdent, "#t"}, {lcIdent, "$x"}, {lcIdent, "a$b"}, {lcEnd, ""}}},
      {"non-ASCII letters",
       "SELECT имя, ö1 FROM Tæ",
       {{141, "SELECT"},
        {lcIdent, "имя"},
        {12, ","},
        {lcIdent, "ö1"},
        {115, "FROM"},
        {lcIdent, "Tæ"},
        {lcEnd, ""}}},
      {"keyword code 121 is free",
       "WHERE GROUP HAVING UNION MINUS ORDER",
       {{149, "WHERE"},
        {117, "GROUP"},
        {118, "HAVING"},
        {146, "UNION"},
        {128, "MINUS"},
        {134, "ORDER"},
        {lcEnd, ""}}},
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
  // Only the reported text changes; the keyword is still recognised in lower case and keeps code
  // 141.
  parser.SetUppered(false);
  EXPECT_EQ(ReadAll(parser), (TLexemes{{141, "select"}, {lcEnd, ""}}));
}

TEST(SQLParser, OmitKeywordsReportsIdentifiers) {
  TSQLParser parser("select");
  parser.SetOmitKeywords(true);
  EXPECT_EQ(ReadAll(parser), (TLexemes{{lcIdent, "select"}, {lcEnd, ""}}));
}

TEST(SQLParser, BlanksAndCommentsWhenKept) {
  // A run of blanks is one lexeme, not one for each character.
  EXPECT_EQ(SqlLexemes("a  b", false),
            (TLexemes{{lcIdent, "a"}, {lcBlank, "  "}, {lcIdent, "b"}, {lcEnd, ""}}));
  EXPECT_EQ(SqlLexemes("a /*c*/ -- d\nb", true, true),
            (TLexemes{{lcIdent, "a"}, {lcIdent, "b"}, {lcEnd, ""}}));
}

TEST(SQLParser, QuotedStringKeepsDelimiters) {
  TSQLParser parser("'a b' 'c");
  // Delimiters are kept as found, so the unclosed string has its opening quote only.
  parser.SetQuotedString(true);
  EXPECT_EQ(ReadAll(parser), (TLexemes{{lcString, "'a b'"}, {lcString, "'c"}, {lcEnd, ""}}));
}

TEST(Parser, BaseRulesDifferFromSql) {
  // The same characters mean different things to the two classes: "--" opens a comment in SQL but
  // is two minus symbols here, double quotes give a string instead of an identifier, and # is a
  // symbol instead of a letter.
  EXPECT_EQ(BaseLexemes("--x"), (TLexemes{{13, "-"}, {13, "-"}, {lcIdent, "x"}, {lcEnd, ""}}));
  EXPECT_EQ(BaseLexemes("a // c\nb"),
            (TLexemes{{lcIdent, "a"}, {lcComment, "// c"}, {lcIdent, "b"}, {lcEnd, ""}}));
  EXPECT_EQ(BaseLexemes("\"s\" not + x OR #"), (TLexemes{{lcString, "s"},
                                                         {30, "NOT"},
                                                         {11, "+"},
                                                         {lcIdent, "x"},
                                                         {31, "OR"},
                                                         {3, "#"},
                                                         {lcEnd, ""}}));
  EXPECT_EQ(
      BaseLexemes("[a]`{"),
      (TLexemes{{23, "["}, {lcIdent, "a"}, {25, "]"}, {28, "`"}, {lcSymbol, "{"}, {lcEnd, ""}}));
}

TEST(Parser, UnknownCharacterRaisesWithItsCode) {
  struct TCase {
    std::string Text;
    bool Sql;
    std::string Message;
    int64_t Pos;  // the position stays on the character
  };
  // Control characters raise, unlike + or {, which are reported as lcSymbol. The lengths 2 and 37
  // are given because a plain literal would be cut at the embedded NUL.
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
      // The code is written as four hexadecimal digits, followed by the raw character in quotes.
      EXPECT_EQ(e.Message(), c.Message);
      EXPECT_EQ(parser->CurrPos(), c.Pos);
    }
  }
}

TEST(Parser, PositionsLinesAndBack) {
  // Offsets: SELECT is 0 to 5, the line break 6 and 7, a is 10, the comma 11, the second break 12
  // and b 13. Lines count from 0, and CR LF is one break.
  TSQLParser parser("SELECT\r\n  a,\nb");
  EXPECT_EQ(parser.GetNextToken(), 141);
  EXPECT_EQ(parser.PrevPos(), 0);
  EXPECT_EQ(parser.CurrPos(), 6);
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.PrevPos(), 6);  // reading began at the line break
  EXPECT_EQ(parser.CurrLine(), 1);
  EXPECT_EQ(parser.PrevLine(), 0);
  EXPECT_EQ(parser.CurrCol(), 3);  // after "  a"
  // Back undoes one read, restoring line as well as position, so the line break is counted again
  // by the next read and not twice.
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
  // The letter takes two bytes in UTF-8, so one character moves the position by 2.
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
    // The line feed inside the string is counted only with the option on; the lexeme text is the
    // same either way.
    EXPECT_EQ(parser.CurrLine(), advanced ? 1 : 0);
  }
}

TEST(Parser, ToLexemVariants) {
  {
    TSQLParser parser("SELECT (SELECT x FROM y) FROM t WHERE a");
    // With true the search skips the parenthesised select and stops at the outer FROM, so t
    // follows. With false, in the next block, it stops at the inner FROM and y follows.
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
    // The closing parenthesis has no opening one, so the search stops there with its code 9 and
    // never reaches WHERE.
    EXPECT_EQ(parser.ToLexem({149}, true), 9);
  }
  {
    TSQLParser parser("a b");
    // 0 means that the lexeme was not found before the end.
    EXPECT_EQ(parser.ToLexem(149), 0);
  }
  {
    TSQLParser parser("'from' \"from\" /* from */ x From y");
    // Searching by text ignores case and passes over the string, the quoted identifier and the
    // comment. The second search continues after the match instead of starting again, so it finds
    // nothing.
    EXPECT_TRUE(parser.ToLexem("FROM"));
    EXPECT_EQ(parser.Lexem(), "From");
    EXPECT_FALSE(parser.ToLexem("from"));
  }
}

TEST(Parser, AlternativeAndDollarQuoting) {
  {
    // An opening bracket is closed by its counterpart, while ! closes itself, and the lone quote
    // in "it's" does not end the string. Without a quote directly after it, q is a plain
    // identifier.
    TParser parser("q'[it's]' Q'!a!' q x");
    parser.SetAlternativeQuoting(true);
    EXPECT_EQ(
        ReadAll(parser),
        (TLexemes{
            {lcString, "it's"}, {lcString, "a"}, {lcIdent, "q"}, {lcIdent, "x"}, {lcEnd, ""}}));
  }
  {
    // Only the full $tag$ ends the first string, so the dollar in a$b is content. In "$1" no
    // second dollar follows, so the dollar is a symbol and 1 a number.
    TParser parser("$tag$a$b$tag$ $$c$$ $1");
    parser.SetDollarQuoting(true);
    EXPECT_EQ(
        ReadAll(parser),
        (TLexemes{{lcString, "a$b"}, {lcString, "c"}, {4, "$"}, {lcNumber, "1"}, {lcEnd, ""}}));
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
  // The ranking follows the order of clauses in a statement, not the codes: WHERE (149) comes
  // before ORDER (134), giving -1. A result of -2 marks a lexeme that is not a clause, here 115.
  EXPECT_EQ(parser.CompareClauseLexems(149, 134), -1);
  EXPECT_EQ(parser.CompareClauseLexems(134, 117), 1);
  EXPECT_EQ(parser.CompareClauseLexems(118, 118), 0);
  EXPECT_EQ(parser.CompareClauseLexems(115, 118), -2);
  EXPECT_TRUE(parser.IsSelectModifier(109));
  EXPECT_FALSE(parser.IsMacroAllowed(lcString));
  EXPECT_TRUE(parser.IsFunctionOrConst("NULL"));
  EXPECT_EQ(parser.GetSymbolByCode(12), ",");
  // The SQL lexer has no text for code 13, which the base class uses for the minus sign.
  EXPECT_EQ(parser.GetSymbolByCode(13), "");
}

TEST(Parser, SetTextRewinds) {
  TSQLParser parser("a");
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  parser.SetText("SELECT");
  EXPECT_EQ(parser.GetNextToken(), 141);
  EXPECT_EQ(parser.PrevPos(), 0);
}

// ---------------------------------------------------------------------------
// Stream input

struct TLexemeAt {
  int Code;
  std::string Text;
  int64_t PrevPos;
  int64_t CurrPos;
  int64_t Line;
  // Comparing whole records makes a wrong position or line fail even when the lexeme itself is
  // right.
  friend bool operator==(const TLexemeAt&, const TLexemeAt&) = default;
};

// Has no bound on the number of lexemes, unlike ReadAll, because the stream tests read far more
// than 1000.
std::vector<TLexemeAt> ReadWithPositions(TParser& parser) {
  std::vector<TLexemeAt> result;
  for (;;) {
    const int code = parser.GetNextToken();
    result.push_back({code, parser.Lexem(), parser.PrevPos(), parser.CurrPos(), parser.CurrLine()});
    if (code == lcEnd) return result;
  }
}

// SQL of about `size` bytes in which lexemes of every kind (with non-ASCII
// letters) fall across the 65536-byte block boundaries.
std::string BigSql(size_t size) {
  std::string sql = "-- script\n";
  int i = 0;
  // Whole statements are appended until the size is reached, so the result may be somewhat longer
  // than asked but never ends inside a lexeme.
  while (sql.size() < size) {
    // The text includes forms that need a look ahead: doubled quotes, a line break inside a
    // comment, and "12." followed by a blank.
    sql += "SELECT \"Колонка_" + std::to_string(i) + "\", 'строка ''" + std::to_string(i) +
           "''' /* комм\r\n */ FROM t" + std::to_string(i) + " WHERE x = 12.5 AND y=12. ;\n";
    ++i;
  }
  return sql;
}

TEST(ParserStream, BlocksSplittingLexemesGiveTheSameLexemesAsText) {
  // Shift the text so that the boundaries fall in different places.
  for (size_t shift : {0, 1, 2, 7}) {
    SCOPED_TRACE(shift);
    // 200000 bytes cross three boundaries, at 65536, 131072 and 196608.
    const std::string sql = std::string(shift, ' ') + BigSql(200000);
    TSQLParser fromText(sql);
    fromText.SetOmitComment(true);
    const auto expected = ReadWithPositions(fromText);
    // Guards against a reference list so short that equality would prove little.
    ASSERT_GT(expected.size(), 1000u);

    TMemoryStream stream;
    stream.WriteBuffer("ignored", 7);
    stream.WriteBuffer(sql.data(), static_cast<int32_t>(sql.size()));
    // The parser starts at the stream's current position and counts its own positions from there;
    // otherwise they would all be 7 higher than those from the text.
    stream.SetPosition(7);
    TSQLParser fromStream(&stream, Encoding::UTF8());
    fromStream.SetOmitComment(true);
    EXPECT_EQ(ReadWithPositions(fromStream), expected);
  }
}

TEST(ParserStream, OtherEncodingsAreReadAsUtf8) {
  const std::string sql = BigSql(150000);
  TSQLParser fromText(sql);
  // One reference serves all encodings, because positions are counted in bytes of the UTF-8 text
  // and not in bytes of the stream.
  const auto expected = ReadWithPositions(fromText);
  struct TCase {
    const char* Name;
    Encoding* Enc;
  };
  const TCase cases[] = {{"UTF-16LE", Encoding::Unicode()},
                         {"UTF-16BE", Encoding::BigEndianUnicode()},
                         {"ANSI 1251", Encoding::ANSI()},
                         {"default", nullptr}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // For the null case the bytes are made with the default encoding, while the parser is still
    // given null and must choose the same one itself.
    const Encoding* enc = c.Enc != nullptr ? c.Enc : Encoding::Default();
    const TBytes bytes = enc->GetBytes(Utf8ToUtf16(sql));
    for (int odd : {0, 1}) {  // an odd start splits every UTF-16 unit across blocks
      TMemoryStream stream;
      // Writes no byte or one, depending on odd.
      stream.WriteBuffer("#", odd);
      stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream.SetPosition(odd);
      TSQLParser fromStream(&stream, c.Enc);
      EXPECT_EQ(ReadWithPositions(fromStream), expected);
    }
  }
}

TEST(ParserStream, AsciiBytesAreDecodedByTheCodePage) {
  // A first block of bytes below 128 only, then others. In the ANSI pages
  // such bytes are their own characters; UTF-7 and ISO-2022-JP write
  // non-ASCII text with them, and give them other meanings after a shift.
  const std::string sql = std::string(70000, ' ') + "select 'жж' from t;\n" +
                          std::string(70000, ' ') + "select 'a+b' -- x\n";
  // The 70000 leading blanks fill the first block with plain ASCII, so a decoder choice made from
  // that block alone would be tested by what follows. In UTF-7 even the plus sign of 'a+b' is
  // written as a shift sequence.
  TSQLParser fromText(sql);
  const auto expected = ReadWithPositions(fromText);
  for (unsigned codePage : {1251u, 932u, 65000u, 50220u}) {
    SCOPED_TRACE(codePage);
    Encoding* enc = Encoding::GetEncoding(codePage);
    const TBytes bytes = enc->GetBytes(Utf8ToUtf16(sql));
    TMemoryStream stream;
    stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    stream.SetPosition(0);
    TSQLParser fromStream(&stream, enc);
    EXPECT_EQ(ReadWithPositions(fromStream), expected);
  }
}

TEST(ParserStream, SurrogatePairAndMultiByteCharacterAcrossTheBoundary) {
  // A character whose code units or bytes straddle stream byte 65536.
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600: a surrogate pair in UTF-16
  // The emoji starts one character after the padding. In UTF-8, 65534 puts its first byte at 65535
  // and the other three in the next block. In UTF-16, 32766 puts the first surrogate at bytes
  // 65534 and 65535 and the second just past the boundary. 65535 and 32767 start it exactly on the
  // boundary.
  for (size_t pad : {65535, 65534, 65533, 32766, 32767}) {
    SCOPED_TRACE(pad);
    const std::string utf8 = std::string(pad, ' ') + "a" + emoji + "b c";
    for (Encoding* enc : {Encoding::UTF8(), Encoding::Unicode()}) {
      const TBytes bytes = enc->GetBytes(Utf8ToUtf16(utf8));
      TMemoryStream stream;
      stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      stream.SetPosition(0);
      TSQLParser parser(&stream, enc);
      EXPECT_EQ(parser.GetNextToken(), lcIdent);
      EXPECT_EQ(parser.Lexem(), "a" + emoji + "b");
      EXPECT_EQ(parser.PrevPos(), 0);
      // One byte for a, four for the emoji and one for b make 6.
      EXPECT_EQ(parser.CurrPos(), static_cast<int64_t>(pad + 6));
      EXPECT_EQ(parser.GetNextToken(), lcIdent);
      EXPECT_EQ(parser.Lexem(), "c");
      EXPECT_EQ(parser.GetNextToken(), lcEnd);
    }
  }
  // A double-byte character of code page 932 across the boundary.
  const std::string shiftJis = std::string(65535, ' ') + "\x93\xfa" + "x";  // "日x"
  // The lead byte 0x93 is the last byte of the first block and 0xfa the first of the next, so
  // neither block can be decoded alone.
  TMemoryStream stream;
  stream.WriteBuffer(shiftJis.data(), static_cast<int32_t>(shiftJis.size()));
  stream.SetPosition(0);
  TParser parser(&stream, Encoding::GetEncoding(932));
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.Lexem(), "\xE6\x97\xA5x");
}

TEST(ParserStream, BackAndToBeginAcrossBlocks) {
  const std::string sql = std::string(70000, ' ') + "alpha " + std::string(70000, '\n') + "beta";
  TMemoryStream stream;
  stream.WriteBuffer(sql.data(), static_cast<int32_t>(sql.size()));
  stream.SetPosition(0);
  TSQLParser parser(&stream, Encoding::UTF8());
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.Lexem(), "beta");
  EXPECT_EQ(parser.CurrLine(), 70000);
  // alpha fills 70000 to 70004, so the read that finds beta starts at 70005.
  EXPECT_EQ(parser.PrevPos(), 70005);
  // beta starts at 140006, in the third block, while 70005 lies in the second, so Back has to
  // return to a block already passed.
  parser.Back();
  EXPECT_EQ(parser.CurrPos(), 70005);
  EXPECT_EQ(parser.CurrLine(), 0);
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.Lexem(), "beta");
  EXPECT_EQ(parser.CurrCol(), 4);
  EXPECT_EQ(parser.GetNextToken(), lcEnd);
  // Goes back from the end of the stream to its first block, with the position at 0 again.
  parser.ToBegin();
  EXPECT_EQ(parser.GetNextToken(), lcIdent);
  EXPECT_EQ(parser.Lexem(), "alpha");
  EXPECT_EQ(parser.PrevPos(), 0);
}

TEST(ParserStream, EmptyStream) {
  TMemoryStream stream;
  // A null encoding must be accepted even when there are no bytes to judge it by.
  TSQLParser parser(&stream, nullptr);
  EXPECT_EQ(parser.GetNextToken(), lcEnd);
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST(ParserClass, ClassReferenceCreatesLexersOfItsClass) {
  const TSQLParserClass parserClass = &TSQLParser::StaticClass();
  // The object is held through the base pointer, so the checks of its class and of code 141 show
  // that the reference made the derived lexer.
  std::unique_ptr<TParser> parser = parserClass->Create(std::string_view("SELECT 1"));
  EXPECT_TRUE(parser->IsExactly(&TSQLParser::StaticClass()));
  EXPECT_EQ(parser->GetNextToken(), 141);
  TMemoryStream stream;
  stream.WriteBuffer("-- c\nx", 6);
  stream.SetPosition(0);
  std::unique_ptr<TParser> fromStream = parserClass->Create(&stream, Encoding::UTF8());
  EXPECT_EQ(fromStream->GetNextToken(), lcComment);
  // The base class reference makes the base lexer, which sees a minus symbol where the SQL lexer
  // above saw a comment.
  std::unique_ptr<TParser> base = TParser::StaticClass().Create(std::string_view("--"));
  EXPECT_EQ(base->GetNextToken(), 13);
  EXPECT_EQ(parser->ClassName(), "TSQLParser");
}

}  // namespace
}  // namespace vex
