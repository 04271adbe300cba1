#include "DBFParserVex.h"

#include <memory>
#include <utility>

#include "Exceptions.h"
#include "Startup.h"

namespace vex {

namespace {

std::unique_ptr<TIntValueStringList>& StatementKeywords() {
  static std::unique_ptr<TIntValueStringList> keywords;
  return keywords;
}

std::unique_ptr<TIntValueStringList>& ExpressionKeywords() {
  static std::unique_ptr<TIntValueStringList> keywords;
  return keywords;
}

// The SQL keywords, then the statement words; a word in both lists (NOT,
// ON) reads with the statement code, which the statement grammar compares.
void InitializeDBFParser() {
  auto keywords = std::make_unique<TIntValueStringList>();
  const TIntValueStringList& base = TSQLParser::SQLKeywordLexems();
  for (int i = 0; i < base.Count(); ++i) keywords->Add(base.GetKey(i), base.GetValue(i));
  const std::pair<const char*, int> own[] = {{"CREATE", dbfCREATE},
                                             {"DROP", dbfDROP},
                                             {"TABLE", dbfTABLE},
                                             {"PACK", dbfPACK},
                                             {"MEMO", dbfMEMO},
                                             {"DBF", dbfDBF},
                                             {"ZAP", dbfZAP},
                                             {"REINDEX", dbfREINDEX},
                                             {"ALTER", dbfALTER},
                                             {"ADD", dbfADD},
                                             {"COLUMN", dbfCOLUMN},
                                             {"NOT", dbfNOT},
                                             {"NULL", dbfNULL},
                                             {"PRIMARY", dbfPRIMARY},
                                             {"UNIQUE", dbfUNIQUE},
                                             {"DEFAULT", dbfDEFAULT},
                                             {"NEXTVALUE", dbfNEXTVALUE},
                                             {"STEP", dbfSTEP},
                                             {"INDEX", dbfINDEX},
                                             {"ON", dbfON}};
  for (const auto& [name, code] : own) {
    const int at = keywords->IndexOf(name);
    if (at >= 0)
      keywords->SetValue(at, code);
    else
      keywords->Add(name, code);
  }
  keywords->Sort();
  StatementKeywords() = std::move(keywords);

  auto functions = std::make_unique<TIntValueStringList>();
  const char* names[] = {"ABS",   "ALLTRIM", "CHR", "INT",    "FLOOR", "LEFT",  "LOWER", "LTRIM",
                         "RIGHT", "ROUND",   "STR", "SUBSTR", "TRIM",  "UPPER", "VAL"};
  int code = dbfExprFirst;
  for (const char* name : names) functions->Add(name, code++);
  functions->Sort();
  ExpressionKeywords() = std::move(functions);
}

void FinalizeDBFParser() {
  StatementKeywords().reset();
  ExpressionKeywords().reset();
}

TUnitRegistrar registrar(600, "DBFParserVex", &InitializeDBFParser, &FinalizeDBFParser);

}  // namespace

TDBFParser::TDBFParser(std::string_view text) : TSQLParser(text) { TDBFParser::InitParser(); }

TDBFParser::TDBFParser(TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {
  TDBFParser::InitParser();
}

void TDBFParser::InitParser() {
  TSQLParser::InitParser();
  FKeywordLexems = &DBFKeywordLexems();
}

const TIntValueStringList& TDBFParser::DBFKeywordLexems() {
  VEX_ASSERT_MSG(StatementKeywords() != nullptr,
                 "DBFParserVex: keyword table used before unit start-up");
  return *StatementKeywords();
}

TDBFExpressionParser::TDBFExpressionParser(std::string_view text) : TSQLParser(text) {
  TDBFExpressionParser::InitParser();
}

TDBFExpressionParser::TDBFExpressionParser(TStream* stream, Encoding* encoding)
    : TSQLParser(stream, encoding) {
  TDBFExpressionParser::InitParser();
}

void TDBFExpressionParser::InitParser() {
  TSQLParser::InitParser();
  FKeywordLexems = &ExpressionKeywordLexems();
}

const TIntValueStringList& TDBFExpressionParser::ExpressionKeywordLexems() {
  VEX_ASSERT_MSG(ExpressionKeywords() != nullptr,
                 "DBFParserVex: keyword table used before unit start-up");
  return *ExpressionKeywords();
}

}  // namespace vex
