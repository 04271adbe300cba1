/*
 * Extends the SQL lexer with the engine's keywords and bracket quoting. One keyword table, built
 * at unit start-up, serves every lexer by pointer, so none may be used after the finalizer resets
 * it.
 */
#include "LiteParser.h"

#include <memory>

#include "Exceptions.h"
#include "Startup.h"

namespace vex {

namespace {

// A function-local static exists from its first use, whatever order static objects are constructed
// in; it holds null until start-up fills it.
std::unique_ptr<TIntValueStringList>& Keywords() {
  static std::unique_ptr<TIntValueStringList> keywords;
  return keywords;
}

void InitializeLiteParser() {
  auto keywords = std::make_unique<TIntValueStringList>();
  const TIntValueStringList& base = TSQLParser::SQLKeywordLexems();
  for (int i = 0; i < base.Count(); ++i) keywords->Add(base.GetKey(i), base.GetValue(i));
  for (const auto& [name, code] : {std::pair{"ALTER", lxALTER}, std::pair{"CREATE", lxCREATE},
                                   std::pair{"PRAGMA", lxPRAGMA}, std::pair{"TRIGGER", lxTRIGGER},
                                   std::pair{"DROP", lxDROP}, std::pair{"DEFAULT", lxDEFAULT}})
    keywords->Add(name, code);
  keywords->Sort();
  // Stored only once filled and sorted, so LiteKeywordLexems never hands out a half-built table.
  Keywords() = std::move(keywords);
}

void FinalizeLiteParser() { Keywords().reset(); }

TUnitRegistrar registrar(451, "LiteParser", &InitializeLiteParser, &FinalizeLiteParser);

char ClosingQuote(char quote) { return quote == '[' ? ']' : quote; }

}  // namespace

// A virtual call in the base constructor cannot reach this class's override, so each constructor
// runs it here.
TLiteParser::TLiteParser(std::string_view text) : TSQLParser(text) { TLiteParser::InitParser(); }

TLiteParser::TLiteParser(TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {
  TLiteParser::InitParser();
}

void TLiteParser::InitParser() {
  // The base set-up comes first, so the additions below stand on top of it.
  TSQLParser::InitParser();
  FClauses.push_back(126);  // LIMIT
  FKeywordLexems = &LiteKeywordLexems();
}

const TIntValueStringList& TLiteParser::LiteKeywordLexems() {
  VEX_ASSERT_MSG(Keywords() != nullptr, "LiteParser: keyword table used before unit start-up");
  return *Keywords();
}

void TLiteParser::ToRightQuote(char rightQuote) {
  TSQLParser::ToRightQuote(ClosingQuote(rightQuote));
}

void TLiteParser::ToRightQuoteCountingLines(char rightQuote) {
  TSQLParser::ToRightQuoteCountingLines(ClosingQuote(rightQuote));
}

}  // namespace vex
