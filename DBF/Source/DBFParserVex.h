// DBFParserVex: the two lexers of the DBF provider. TDBFParser reads the
// table statements the Direct command carries out itself (the SQL keywords
// plus CREATE, DROP, TABLE, PACK, ...); TDBFExpressionParser reads index key
// expressions (only the expression function names are keywords). Both keyword
// tables are built by the unit's start-up routine and read-only afterwards;
// one lexer object is not thread-safe. Both read the engine's quoting forms:
// "x", [x] and `x` are identifiers, 'x' a string; inside all but [x] a doubled
// quote stands for one quote character and does not end the lexeme.
#pragma once

#include "CRParser.h"

namespace vex {

// Statement keyword codes of TDBFParser (the SQL keywords keep theirs; NOT
// and ON read with the codes below).
constexpr int dbfCREATE = 1000;
constexpr int dbfDROP = 1001;
constexpr int dbfTABLE = 1002;
constexpr int dbfPACK = 1003;
constexpr int dbfMEMO = 1004;
constexpr int dbfDBF = 1005;
constexpr int dbfZAP = 1006;
constexpr int dbfREINDEX = 1007;
constexpr int dbfALTER = 1008;
constexpr int dbfADD = 1009;
constexpr int dbfCOLUMN = 1010;
constexpr int dbfNOT = 1011;
constexpr int dbfNULL = 1012;
constexpr int dbfPRIMARY = 1013;
constexpr int dbfUNIQUE = 1014;
constexpr int dbfDEFAULT = 1016;
constexpr int dbfNEXTVALUE = 1018;
constexpr int dbfSTEP = 1019;
constexpr int dbfINDEX = 1020;
constexpr int dbfON = 1021;

// Expression function codes of TDBFExpressionParser: 1000 + (function - deABS).
constexpr int dbfExprFirst = 1000;
constexpr int dbfExprLast = 1014;

class TDBFParser : public TSQLParser {
  VEX_CLASS(TDBFParser, TSQLParser)

 public:
  explicit TDBFParser(std::string_view text);
  TDBFParser(TStream* stream, Encoding* encoding);

  void InitParser() override;

  static const TIntValueStringList& DBFKeywordLexems();

 protected:
  bool IsIdentQuote(char c) const override { return c == '"' || c == '[' || c == '`'; }
  void ToRightQuote(char rightQuote) override;
  void ToRightQuoteCountingLines(char rightQuote) override;
};

// The bare name a name lexeme of TDBFParser stands for (read with quoted
// strings kept): a plain identifier or word as written; "x", [x], `x` and
// 'x' (the engine takes a string where a name stands) without their quotes
// and with each doubled quote made one. False for a quoted form that is not
// closed, for an empty name and for any other lexeme.
bool DBFBareName(const std::string& lexem, std::string& name);

class TDBFExpressionParser : public TSQLParser {
  VEX_CLASS(TDBFExpressionParser, TSQLParser)

 public:
  explicit TDBFExpressionParser(std::string_view text);
  TDBFExpressionParser(TStream* stream, Encoding* encoding);

  void InitParser() override;

  static const TIntValueStringList& ExpressionKeywordLexems();
};

}  // namespace vex
