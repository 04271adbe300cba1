// The SQL clause helpers: every clause read and rewrite over one statement,
// with a condition and a field list from the input. A character the lexer
// does not know raises its error; positions stay inside the statement.
#include <string>

#include "CRParser.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned choices = input.TakeByte();
  const bool omitComments = choices & 1;
  static const char* const kMacroMarks[] = {"&", ":", ""};
  const std::string_view macroMark = kMacroMarks[(choices >> 1) % 3];
  const std::string condition(input.TakeText(64));
  const std::string fieldList(input.TakeText(64));
  const std::string_view sql = input.Rest();
  const TSQLParserClass lexer = &TSQLParser::StaticClass();

  fuzz::Refusable([&] { ExtractFromClause(sql, lexer, omitComments, macroMark); });
  fuzz::Refusable([&] { ExtractWhereClause(sql, lexer, omitComments, macroMark); });
  fuzz::Refusable([&] { ExtractOrderByList(sql, lexer); });
  fuzz::Refusable([&] {
    std::string joined = condition;
    int insertPoint = -2, contentStart = -2;
    FindWhereInsertPoint(sql, joined, lexer, omitComments, macroMark, insertPoint, contentStart);
    const auto length = static_cast<int64_t>(sql.size());
    FuzzCheck(insertPoint >= -1 && insertPoint <= length, "insert point inside the statement");
    // Without a WHERE the content starts right after the inserted condition.
    FuzzCheck(contentStart >= -1 && contentStart <= insertPoint + 1, "content start");
  });
  fuzz::Refusable([&] { AppendWhereCondition(sql, condition, lexer, omitComments, macroMark); });
  fuzz::Refusable([&] { ReplaceWhereClause(sql, condition, lexer, omitComments); });
  fuzz::Refusable([&] { ReplaceOrderByClause(sql, fieldList, lexer); });
  return 0;
}
