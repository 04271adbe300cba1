// DBFParserVex: the two lexers of the DBF provider. TDBFParser reads the
// table statements the Direct command carries out itself (the SQL keywords
// plus CREATE, DROP, TABLE, PACK, ...); TDBFExpressionParser reads index key
// expressions (only the expression function names are keywords). Both keyword
// tables are built by the unit's start-up routine and read-only afterwards;
// one lexer object is not thread-safe.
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
};

class TDBFExpressionParser : public TSQLParser {
  VEX_CLASS(TDBFExpressionParser, TSQLParser)

 public:
  explicit TDBFExpressionParser(std::string_view text);
  TDBFExpressionParser(TStream* stream, Encoding* encoding);

  void InitParser() override;

  static const TIntValueStringList& ExpressionKeywordLexems();
};

}  // namespace vex
