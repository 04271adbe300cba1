// TLiteParser: the SQL lexer of the engine's dialect. The SQL lexer with
// LIMIT as a clause keyword, the engine keywords ALTER, CREATE, PRAGMA,
// TRIGGER, DROP and DEFAULT, and identifiers quoted by double quotes, square
// brackets or backquotes. The keyword table is built by the unit's start-up
// routine and read-only afterwards; one lexer object is not thread-safe.
#pragma once

#include "CRParser.h"

namespace vex {

// Keyword codes the engine adds to the SQL keywords.
constexpr int lxALTER = 1000;
constexpr int lxCREATE = 1001;
constexpr int lxPRAGMA = 1002;
constexpr int lxTRIGGER = 1003;
constexpr int lxDROP = 1004;
constexpr int lxDEFAULT = 1005;

class TLiteParser : public TSQLParser {
  VEX_CLASS(TLiteParser, TSQLParser)

 public:
  explicit TLiteParser(std::string_view text);
  TLiteParser(TStream* stream, Encoding* encoding);

  void InitParser() override;

  // The engine keyword table: the SQL keywords plus the engine's own.
  static const TIntValueStringList& LiteKeywordLexems();

 protected:
  // "[" is closed by "]"; other quotes by themselves.
  void ToRightQuote(char rightQuote) override;
  void ToRightQuoteCountingLines(char rightQuote) override;
  bool IsIdentQuote(char c) const override { return c == '"' || c == '[' || c == '`'; }
};

}  // namespace vex
