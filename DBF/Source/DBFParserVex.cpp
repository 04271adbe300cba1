/*
 * Builds two keyword tables at unit start-up and supplies two lexers that differ from their SQL
 * base mainly in the table they point to. The registrar hands the build and release routines to
 * the unit system; constructors reach the tables through accessors that assert they exist.
 * Statement text also gets quote scanning that keeps doubled quotes inside one lexeme, and
 * DBFBareName later undoes that quoting. Codes of the two tables overlap (1000 is CREATE in one,
 * ABS in the other), so a code means something only together with its lexer.
 */
#include "DBFParserVex.h"

#include <memory>
#include <utility>

#include "Exceptions.h"
#include "Startup.h"

namespace vex {

namespace {

// A function-local static is constructed on first call, so the holder is usable whatever the order
// of static initialisation.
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
  // Filled locally and moved into the holder last, so an exception midway leaves no half-built
  // table visible.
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
  // Codes follow the array order, ABS 1000 up to VAL 1014 (dbfExprLast), so inserting or
  // reordering a name shifts the codes after it. They are given out before the sort.
  int code = dbfExprFirst;
  for (const char* name : names) functions->Add(name, code++);
  functions->Sort();
  ExpressionKeywords() = std::move(functions);
}

// Lexers keep a plain pointer to these tables, so none may be used after this runs.
void FinalizeDBFParser() {
  StatementKeywords().reset();
  ExpressionKeywords().reset();
}

TUnitRegistrar registrar(600, "DBFParserVex", &InitializeDBFParser, &FinalizeDBFParser);

}  // namespace

// A virtual call made while the base constructor runs cannot reach this override, so each
// constructor calls it once the base is complete.
TDBFParser::TDBFParser(std::string_view text) : TSQLParser(text) { TDBFParser::InitParser(); }

TDBFParser::TDBFParser(TStream* stream, Encoding* encoding) : TSQLParser(stream, encoding) {
  TDBFParser::InitParser();
}

void TDBFParser::InitParser() {
  TSQLParser::InitParser();
  // Set after the base call, so whatever table that call chose is replaced.
  FKeywordLexems = &DBFKeywordLexems();
}

namespace {

char ClosingQuote(char quote) { return quote == '[' ? ']' : quote; }

}  // namespace

// Both stop on the closing quote, stepping over doubled ones ("a""b" is one
// lexeme); "[" is closed by the first "]", as the engine reads it.
void TDBFParser::ToRightQuote(char rightQuote) {
  const char closing = ClosingQuote(rightQuote);
  for (;;) {
    TSQLParser::ToRightQuote(closing);
    // For "a""b" the first scan stops at the third character, the fourth matches, and Pos moves on
    // to b; the next scan ends at the sixth. The length test comes first, so nothing past the end
    // is read.
    if (closing == ']' || Pos >= TextLength || GetChar(Pos + 1) != closing) return;
    Pos += 2;
  }
}

void TDBFParser::ToRightQuoteCountingLines(char rightQuote) {
  const char closing = ClosingQuote(rightQuote);
  for (;;) {
    TSQLParser::ToRightQuoteCountingLines(closing);
    if (closing == ']' || Pos >= TextLength || GetChar(Pos + 1) != closing) return;
    // The two characters skipped are quotes, never line breaks, so the line count stays right.
    Pos += 2;
  }
}

// Use name only when the result is true: a failure midway leaves a partial text in it.
bool DBFBareName(const std::string& lexem, std::string& name) {
  name.clear();
  if (lexem.empty()) return false;
  const char open = lexem.front();
  if (open != '"' && open != '[' && open != '`' && open != '\'') {
    name = lexem;
    return true;
  }
  const char closing = ClosingQuote(open);
  // A lone quote character is both front and back, hence the size test.
  if (lexem.size() < 2 || lexem.back() != closing) return false;
  for (size_t i = 1; i + 1 < lexem.size(); ++i) {
    name += lexem[i];
    if (lexem[i] != closing) continue;
    // The lexer ends a quoted lexeme only on a quote that is not doubled.
    if (closing == ']' || i + 2 >= lexem.size() || lexem[i + 1] != closing) return false;
    // Skips the second quote of a pair, the first being already copied: "a""b" gives a"b.
    ++i;
  }
  return !name.empty();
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
