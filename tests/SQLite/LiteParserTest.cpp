/*
 * Checks what TLiteParser reads beyond the plain TSQLParser: identifiers in brackets and
 * backquotes, the engine's keywords, and LIMIT as a clause. Lex runs a text through the parser and
 * returns code and text pairs, which the tests compare.
 */
#include "LiteParser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vex {
namespace {

struct TLexeme {
  int Code;
  std::string Text;
  bool operator==(const TLexeme&) const = default;
};

std::vector<TLexeme> Lex(std::string_view sql) {
  TLiteParser parser(sql);
  parser.SetOmitBlank(true);
  std::vector<TLexeme> result;
  std::string lexem;
  // The closing lcEnd is not stored, so "select [abc" gives exactly two lexemes.
  for (int code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem))
    result.push_back({code, lexem});
  return result;
}

TEST(LiteParser, BracketsAndBackquotesQuoteIdentifiers) {
  const std::vector<TLexeme> expected = {
      {141, "SELECT"}, {lcIdent, "[my col]"}, {12, ","},     {lcIdent, "`my col`"},
      {12, ","},       {lcIdent, "\"x y\""},  {115, "FROM"}, {lcIdent, "t"}};
  EXPECT_EQ(Lex("SELECT [my col], `my col`, \"x y\" FROM t"), expected);
}

TEST(LiteParser, EngineKeywordsHaveTheirCodes) {
  const auto lexemes = Lex("alter create pragma trigger drop default select limit");
  std::vector<int> codes;
  for (const auto& l : lexemes) codes.push_back(l.Code);
  EXPECT_EQ(codes, (std::vector<int>{lxALTER, lxCREATE, lxPRAGMA, lxTRIGGER, lxDROP, lxDEFAULT, 141,
                                     126}));
}

TEST(LiteParser, LimitIsTheLastClause) {
  TLiteParser parser("");
  EXPECT_TRUE(parser.IsClauseLexem(126));
  EXPECT_EQ(parser.CompareClauseLexems(134, 126), -1);  // ORDER before LIMIT
  TSQLParser plain("");
  // The plain parser does not take the same code for a clause, so the knowledge of LIMIT is
  // TLiteParser's own.
  EXPECT_FALSE(plain.IsClauseLexem(126));
}

TEST(LiteParser, UnclosedBracketRunsToTheEnd) {
  const auto lexemes = Lex("select [abc");
  ASSERT_EQ(lexemes.size(), 2u);
  // The opening bracket stays in the text and no closing one is added.
  EXPECT_EQ(lexemes[1], (TLexeme{lcIdent, "[abc"}));
}

}  // namespace
}  // namespace vex
