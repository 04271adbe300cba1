/*
 * Turns the text of an index key expression into a function, a field number and up to two integer
 * arguments, and turns such a value back into text. Text without an opening bracket is looked up
 * directly as a field name. Other text goes through the lexer token by token: function, bracket,
 * field, then arguments up to the closing bracket.
 */
#include "DBFKeyExpression.h"

#include <charconv>

#include "DBFDBase.h"
#include "DBFParserVex.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {

namespace {

// Indexed by TDBFExpression value when writing, so the order here must follow that enum.
const char* const kFunctionNames[] = {"",       "ABS",   "ALLTRIM", "CHR",   "INT",   "FLOOR",
                                      "LEFT",   "LOWER", "LTRIM",   "RIGHT", "ROUND", "STR",
                                      "SUBSTR", "TRIM",  "UPPER",   "VAL"};

}  // namespace

TDBFExpressionValue ParseExpression(TDBFDBase* table, const std::string& text) {
  TDBFExpressionValue result;
  // A name as the lexer gives it, without its quotes.
  auto unquote = [](const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\"'");
    const size_t e = s.find_last_not_of(" \t\"'");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
  };
  if (text.find('(') == std::string::npos) {
    result.FieldNo = table->GetFieldNo(unquote(text));
    return result;
  }
  constexpr int kOpenParen = 8, kCloseParen = 9, kComma = 12;
  TDBFExpressionParser parser(text);
  parser.SetOmitBlank(true);
  parser.SetOmitComment(true);
  std::string lexem;
  int code = parser.GetNext(lexem);
  if (code < dbfExprFirst || code > dbfExprLast) return result;
  // Maps by offset, so the lexer's function codes must run in the same order as the enum from
  // deABS on.
  result.DbfExpression = TDBFExpression(deABS + (code - dbfExprFirst));
  code = parser.GetNext(lexem);
  if (code == kOpenParen) code = parser.GetNext(lexem);
  if (code != lcIdent && code != lcString) {
    throw Exception(Format("Unknown expression FieldName %s", lexem));
  }
  result.FieldNo = table->GetFieldNo(unquote(lexem));
  for (int arg = 0;;) {
    code = parser.GetNext(lexem);
    if (code == kCloseParen) break;
    if (code == kComma) continue;
    if (code == lcNumber || code == lcString || code == lcIdent) {
      // SUBSTR(NAME,2,3) fills Args[0] with 2 and Args[1] with 3; one more value throws with index
      // 2.
      if (arg >= 2) throw Exception(Format("Expression values index %d too high", arg));
      int value = 0;
      const std::string digits = unquote(lexem);
      const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole token must be an integer that fits an int: 12 is kept, while 2.5 or an
      // overflowing number becomes 0.
      result.Args[arg++] = ec == std::errc() && end == digits.data() + digits.size() ? value : 0;
      continue;
    }
    // A missing closing bracket ends here at lcEnd, which also stops the loop; the message then
    // quotes the whole text.
    throw Exception(Format("Unknown expression value %s", code == lcEnd ? text : lexem));
  }
  // Text after the closing bracket (UPPER(A)+B) makes the key more than one
  // field's: no key of it can be built here, so the tag refuses changes.
  if (parser.GetNext(lexem) != lcEnd) result.FieldNo = -1;
  return result;
}

std::string ExpressionText(TDBFDBase* table, const TDBFExpressionValue& e) {
  const std::string field = e.FieldNo >= 0 ? std::string(table->GetFieldName(e.FieldNo)) : "";
  // Also keeps the lookup in kFunctionNames within its bounds.
  if (e.DbfExpression == deNONE || e.DbfExpression > deVAL) return field;
  int args = 0;
  if (e.DbfExpression == deSUBSTR) {
    args = 2;
  } else if (e.DbfExpression == deLEFT || e.DbfExpression == deRIGHT ||
             e.DbfExpression == deROUND || e.DbfExpression == deSTR) {
    args = 1;
  }
  std::string text = std::string(kFunctionNames[e.DbfExpression]) + "(" + field;
  for (int i = 0; i < args; ++i) text += "," + std::to_string(e.Args[i]);
  return text + ")";
}

}  // namespace vex
