// SQL clause helpers: extracting and rewriting the FROM, WHERE and ORDER BY
// parts of a SELECT statement with the SQL lexer.
//
// Two mended points: a clause starts at the first non-blank after its keyword,
// so "WHERE(a=1)" reads "(a=1)"; and every helper treats a final ";" as the end
// of the statement, as the WHERE insertion does. Both are rows of the tables in
// CRParserClauses.ExtractsClausesOfTheMainSelect, AppendedConditionsJoinTheWhereClause,
// ReplacedWhereClauses and ReplacedOrderByClauses.
#include <memory>

#include "CRParser.h"
#include "Exceptions.h"
#include "SysUtils.h"

namespace vex {

namespace {

// SQL lexeme codes used here.
constexpr int kOpen = 8;
constexpr int kClose = 9;
constexpr int kSemicolon = 17;
// Keyword codes start at 100, symbols take 1 to 28 and the other lexeme classes are negative.
// ReplaceOrderByClause relies on this split when it tests code >= 100, so these numbers must stay
// equal to those of the SQL tables.
constexpr int kBy = 104;
constexpr int kCase = 105;
constexpr int kDesc = 108;
constexpr int kEnd = 111;
constexpr int kFrom = 115;
constexpr int kOrder = 134;
constexpr int kSelect = 141;
constexpr int kWhere = 149;
constexpr int kWith = 150;
constexpr int kWithin = 152;

// The class reference yields a plain TParser, but the helpers need the clause ranking of
// TSQLParser. Ownership moves to the typed pointer only after the cast has been checked, so
// exactly one smart pointer owns the lexer at a time.
std::unique_ptr<TSQLParser> CreateLexer(std::string_view sql, TSQLParserClass parserClass) {
  std::unique_ptr<TParser> parser = parserClass->Create(sql);
  auto* sqlParser = dynamic_cast<TSQLParser*>(parser.get());
  VEX_ASSERT_MSG(sqlParser != nullptr, "SQL clause helpers need a TSQLParser class");
  parser.release();
  return std::unique_ptr<TSQLParser>(sqlParser);
}

// Reads past the main SELECT (after a leading WITH); false when there is none.
bool ToMainSelect(TSQLParser& parser) {
  int code = parser.ToLexem({kWith, kSelect});
  // The SELECTs inside the parenthesised WITH queries are skipped by depth: in "WITH q AS (SELECT
  // 1) SELECT a FROM q" the reading stops at the second SELECT.
  if (code == kWith) code = parser.ToLexem(kSelect, true);
  return code == kSelect;
}

bool IsBlankChar(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The first non-blank at or after pos; fallback when the text ends first.
int FirstNonBlank(std::string_view sql, int pos, int fallback) {
  while (pos < static_cast<int>(sql.size()) && IsBlankChar(sql[static_cast<size_t>(pos)])) ++pos;
  return pos < static_cast<int>(sql.size()) ? pos : fallback;
}

// Tracks the previous lexeme for the macro-mark test.
struct TMacroWatch {
  std::string_view Mark;
  int PrevCode = 0;
  std::string PrevLexem;

  // An empty mark turns the test off. A quoted text that happens to equal the mark is excluded by
  // its code.
  bool Marked() const { return !Mark.empty() && PrevCode != lcString && PrevLexem == Mark; }
  void Step(int code, const std::string& lexem) {
    PrevCode = code;
    PrevLexem = lexem;
  }
};

}  // namespace

// The lexer only supplies positions and the result is cut from the original text, so comments
// inside the clause are kept even with omitComments. That switch decides which lexemes are seen: a
// reported comment between the mark and a keyword makes the keyword count as unmarked.
std::string ExtractClause(std::string_view sql, TSQLParserClass parserClass, bool omitComments,
                          std::string_view macroMark, int clauseCode) {
  auto parser = CreateLexer(sql, parserClass);
  parser->SetOmitComment(omitComments);
  if (!ToMainSelect(*parser)) return std::string();
  TMacroWatch watch{macroMark, 0, {}};
  int depth = 0;
  int start = -1;
  int end = static_cast<int>(sql.size());
  int semicolonAt = -1;
  std::string lexem;
  for (;;) {
    const int code = parser->GetNext(lexem);
    if (code == lcEnd) {
      // Only a ";" that is the very last lexeme is cut off. One followed by further lexemes, a
      // reported comment included, stays in the text.
      if (watch.PrevCode == kSemicolon && semicolonAt >= 0) end = semicolonAt;
      break;
    }
    if (code == kOpen) ++depth;
    if (code == kClose) --depth;
    if (depth == 0 && !watch.Marked()) {
      if (code == clauseCode && start < 0) {
        const int keywordEnd = static_cast<int>(parser->CurrPos());
        // With nothing but blanks after the keyword, start falls back to the keyword's end, so the
        // clause counts as found and its text is empty or blank.
        start = FirstNonBlank(sql, keywordEnd, keywordEnd);
      } else if (code != clauseCode && parser->IsClauseLexem(code)) {
        parser->Back();
        end = static_cast<int>(parser->CurrPos());
        break;
      }
    }
    if (code == kSemicolon) semicolonAt = static_cast<int>(parser->PrevPos());
    watch.Step(code, lexem);
  }
  // Start has already skipped the blanks after the keyword, so for an empty clause end can lie
  // before it. Without this test the length would turn negative and become a huge size_t.
  if (start < 0 || end < start) return std::string();
  return std::string(sql.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string ExtractFromClause(std::string_view sql, TSQLParserClass parserClass, bool omitComments,
                              std::string_view macroMark) {
  return ExtractClause(sql, parserClass, omitComments, macroMark, kFrom);
}

std::string ExtractWhereClause(std::string_view sql, TSQLParserClass parserClass, bool omitComments,
                               std::string_view macroMark) {
  return ExtractClause(sql, parserClass, omitComments, macroMark, kWhere);
}

std::string ExtractOrderByList(std::string_view sql, TSQLParserClass parserClass) {
  auto parser = CreateLexer(sql, parserClass);
  parser->SetOmitComment(true);
  if (!ToMainSelect(*parser)) return std::string();
  // The depth rule passes over an ORDER inside a subquery or a parenthesised window definition, so
  // only the statement's own list is read.
  if (parser->ToLexem(kOrder, true) != kOrder) return std::string();
  std::string lexem;
  if (parser->GetNext(lexem) != kBy) return std::string();
  const int keywordEnd = static_cast<int>(parser->CurrPos());
  const int start = FirstNonBlank(sql, keywordEnd, keywordEnd);
  int end = static_cast<int>(sql.size());
  int depth = 0;
  int prevCode = 0;
  int semicolonAt = -1;
  for (;;) {
    const int code = parser->GetNext(lexem);
    if (code == lcEnd) {
      if (prevCode == kSemicolon && semicolonAt >= 0) end = semicolonAt;
      break;
    }
    if (code == kOpen) ++depth;
    if (code == kClose) --depth;
    // The depth test keeps clause keywords of a subquery within the list from ending it.
    if (depth == 0 && parser->IsClauseLexem(code)) {
      parser->Back();
      end = static_cast<int>(parser->CurrPos());
      break;
    }
    if (code == kSemicolon) semicolonAt = static_cast<int>(parser->PrevPos());
    prevCode = code;
  }
  if (end < start) return std::string();
  return Trim(sql.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

// Scans for two positions: where the existing condition begins, and where it ends or a new WHERE
// belongs. The condition is then wrapped to fit. On return contentStart > insertPoint means there
// is no existing condition to parenthesise; AppendWhereCondition tests exactly this.
void FindWhereInsertPoint(std::string_view sql, std::string& condition, TSQLParserClass parserClass,
                          bool omitComments, std::string_view macroMark, int& insertPoint,
                          int& contentStart) {
  insertPoint = -1;
  contentStart = -1;
  auto parser = CreateLexer(sql, parserClass);
  parser->SetOmitComment(omitComments);
  if (!ToMainSelect(*parser)) return;
  TMacroWatch watch{macroMark, 0, {}};
  int depth = 0;
  bool hasWhere = false;
  int beforeInsert = 0;  // code of the lexeme just before the insertion point
  int prevPrevCode = 0;
  std::string lexem;
  for (;;) {
    const int code = parser->GetNext(lexem);
    if (code == lcEnd) {
      if (watch.PrevCode == kSemicolon) {
        // The reading of the end is the last step and the ";" the one before it, so PrevPrevPos is
        // the place of the ";". In "SELECT a FROM t;" this gives 15, and the condition goes in
        // front of the ";".
        insertPoint = static_cast<int>(parser->PrevPrevPos());
        beforeInsert = prevPrevCode;
      } else {
        insertPoint = static_cast<int>(parser->PrevPos());
        beforeInsert = watch.PrevCode;
      }
      break;
    }
    if (code == kOpen) ++depth;
    if (code == kClose) --depth;
    if (depth == 0 && !watch.Marked()) {
      if (code == kWhere && !hasWhere) {
        hasWhere = true;
        const int keywordEnd = static_cast<int>(parser->CurrPos());
        // The fallback lies one past the keyword so that a bare WHERE at the end looks empty: in
        // "SELECT a FROM t WHERE" the insertion point is 21 and contentStart 22.
        contentStart = FirstNonBlank(sql, keywordEnd, keywordEnd + 1);
      } else if (code != kWhere && parser->IsClauseLexem(code) && watch.PrevCode != kWithin) {
        insertPoint = static_cast<int>(parser->PrevPos());
        beforeInsert = watch.PrevCode;
        break;
      }
    }
    // Must be taken before Step overwrites PrevCode: after a final ";" PrevCode is the ";" itself,
    // and this holds the lexeme in front of it.
    prevPrevCode = watch.PrevCode;
    watch.Step(code, lexem);
  }
  if (hasWhere) {
    if (insertPoint < contentStart) {
      condition = " " + condition;
      contentStart = insertPoint + 1;
    } else if (beforeInsert == lcComment) {
      condition = "\r\n) AND " + condition + " ";
    } else {
      condition = ") AND " + condition + " ";
    }
  } else {
    // The leading line break also ends a line comment that may stand just before the insertion
    // point.
    condition = "\r\nWHERE " + condition + " ";
    contentStart = insertPoint + 1;
  }
}

std::string AppendWhereCondition(std::string_view sql, const std::string& condition,
                                 TSQLParserClass parserClass, bool omitComments,
                                 std::string_view macroMark) {
  std::string result(sql);
  if (Trim(condition).empty()) return result;
  std::string prepared = condition;
  int insertPoint;
  int contentStart;
  FindWhereInsertPoint(sql, prepared, parserClass, omitComments, macroMark, insertPoint,
                       contentStart);
  if (insertPoint < 0) return result;
  // The later position is filled first, so contentStart stays valid for the "(". With "c=2",
  // "SELECT a FROM t WHERE b=1" has insertPoint 25 and contentStart 22 and becomes "SELECT a FROM
  // t WHERE (b=1) AND c=2 ".
  result.insert(static_cast<size_t>(insertPoint), prepared);
  // An existing condition is parenthesised and joined with AND.
  if (insertPoint >= contentStart) result.insert(static_cast<size_t>(contentStart), "(");
  return result;
}

std::string ReplaceWhereClause(std::string_view sql, const std::string& condition,
                               TSQLParserClass parserClass, bool omitComments) {
  std::string result(sql);
  auto parser = CreateLexer(sql, parserClass);
  // Blanks are reported as lexemes here because the cut must know where each run of blanks begins,
  // to remove or keep it on purpose.
  parser->SetOmitBlank(false);
  parser->SetOmitComment(omitComments);
  if (!ToMainSelect(*parser)) return result;
  int depth = 0;
  bool found = false;
  bool needsBlank = false;
  int start = -1;
  int end = static_cast<int>(sql.size());
  int prevCode = 0;
  int blankStart = -1;  // where the last run of blanks began
  int significant = 0;  // code of the last lexeme that is no blank
  int semicolonEnd = -1;
  std::string lexem;
  for (;;) {
    const int code = parser->GetNext(lexem);
    if (code == lcEnd) {
      if (significant == kSemicolon && semicolonEnd >= 0) end = semicolonEnd;
      break;
    }
    const int lexemStart = static_cast<int>(parser->PrevPos());
    if (code == lcBlank) {
      blankStart = lexemStart;
      prevCode = code;
      continue;
    }
    // The end is set before the blanks in front of the ";", so they survive the replacement.
    if (code == kSemicolon) semicolonEnd = prevCode == lcBlank ? blankStart : lexemStart;
    if (code == kOpen) ++depth;
    if (code == kClose) --depth;
    if (depth == 0 && code == kWhere && !found) {
      found = true;
      // With a new condition the keyword and the blank after it are kept, and only the old
      // condition is replaced. With an empty one the cut also takes WHERE and the blank before it:
      // "SELECT a FROM t WHERE b=1 ORDER BY a" loses positions 15 to 24 and reads "SELECT a FROM t
      // ORDER BY a".
      if (!condition.empty()) {
        const int keywordEnd = static_cast<int>(parser->CurrPos());
        if (parser->GetNext(lexem) == lcBlank) {
          start = static_cast<int>(parser->CurrPos());
          blankStart = static_cast<int>(parser->PrevPos());
          prevCode = lcBlank;
          significant = code;
          continue;
        }
        // In "WHERE(a=1)" the lexeme just read is the "(". It is given back so that the loop
        // counts it; otherwise its ")" would take depth to -1 and later clause keywords would be
        // missed.
        parser->Back();
        start = keywordEnd;
        needsBlank = true;
      } else {
        start = prevCode == lcBlank ? blankStart : lexemStart;
      }
    } else if (depth == 0 && code != kWhere && parser->IsClauseLexem(code)) {
      end = prevCode == lcBlank ? blankStart : lexemStart;
      break;
    }
    prevCode = code;
    significant = code;
  }
  if (found) {
    // For "WHERE ;" end is the blank before the ";" while start is already behind that blank.
    // Nothing is erased then, and the new condition follows the kept blank.
    if (end < start) end = start;
    result.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  if (!condition.empty()) {
    if (!found) {
      std::string inserted = " WHERE " + condition;
      // Only the text before the insertion point is searched, and only for a carriage return: a
      // statement broken with bare "\n" gets the clause on the same line.
      if (result.substr(0, static_cast<size_t>(end)).find('\r') != std::string::npos)
        inserted = "\r\n " + inserted;
      result.insert(static_cast<size_t>(end), inserted);
    } else {
      result.insert(static_cast<size_t>(start), needsBlank ? " " + condition : condition);
    }
  }
  return result;
}

std::string ReplaceOrderByClause(std::string_view sql, const std::string& fieldList,
                                 TSQLParserClass parserClass) {
  std::string list = fieldList;
  // The caller may separate fields with ";", which inside the statement would read as its end.
  // Every ";" is changed, one within a quoted name too.
  for (char& c : list)
    if (c == ';') c = ',';
  std::string result(sql);
  auto parser = CreateLexer(sql, parserClass);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  if (!ToMainSelect(*parser)) return result;
  int depth = 0;
  bool found = false;
  bool needsBlank = false;
  int start = -1;
  int end = -1;
  int prevCode = 0;
  int blankStart = -1;
  int significant = 0;
  int semicolonEnd = -1;
  std::string lexem;
  // Returns the code and hands out the lexeme's start. Each call overwrites the shared lexem and
  // moves the lexer's previous position.
  auto next = [&](int& lexemStart) {
    const int code = parser->GetNext(lexem);
    lexemStart = static_cast<int>(parser->PrevPos());
    return code;
  };
  int lexemStart;
  for (;;) {
    int code = next(lexemStart);
    if (code == lcEnd) break;
    if (code == lcBlank) {
      blankStart = lexemStart;
      prevCode = code;
      continue;
    }
    if (code == kSemicolon) semicolonEnd = prevCode == lcBlank ? blankStart : lexemStart;
    significant = code;
    if (code == kOpen) ++depth;
    if (code == kClose) --depth;
    if (depth == 0 && code == kOrder && !found) {
      const int orderStart = prevCode == lcBlank ? blankStart : lexemStart;
      int byStart;
      int by = next(byStart);
      if (by == lcBlank) by = next(byStart);
      // An ORDER without BY does not open the clause. The lexeme after it is given back so that
      // the outer loop handles it, parentheses included.
      if (by != kBy) {
        parser->Back();
        prevCode = code;
        continue;
      }
      found = true;
      if (list.empty()) {
        start = orderStart;
      } else {
        const int keywordEnd = static_cast<int>(parser->CurrPos());
        int blank;
        if (next(blank) == lcBlank) {
          start = static_cast<int>(parser->CurrPos());
        } else {
          parser->Back();
          start = keywordEnd;
          needsBlank = true;
        }
      }
      // The list runs to the next keyword outside parentheses and CASE.
      int listDepth = 0;
      int caseDepth = 0;
      int listPrev = 0;
      int listBlankStart = -1;
      int listSignificant = 0;
      int listSemicolonEnd = -1;
      for (;;) {
        code = next(lexemStart);
        if (code == lcEnd) {
          end = listSignificant == kSemicolon && listSemicolonEnd >= 0
                    ? listSemicolonEnd
                    : static_cast<int>(sql.size());
          break;
        }
        if (code == lcBlank) {
          listBlankStart = lexemStart;
          listPrev = code;
          continue;
        }
        if (code == kSemicolon)
          listSemicolonEnd = listPrev == lcBlank ? listBlankStart : lexemStart;
        listSignificant = code;
        if (code == kOpen) ++listDepth;
        if (code == kClose) --listDepth;
        if (code == kCase) ++caseDepth;
        if (code == kEnd && caseDepth > 0) {
          // Identifiers and numbers have negative codes and symbols low ones, so only keywords can
          // end the list; DESC and CASE belong to it. Keywords between CASE and its END are
          // covered by caseDepth, while an END without a CASE ends the list. A ")" that was not
          // opened in the list ends it too, by taking listDepth to -1.
          --caseDepth;
        } else if ((code >= 100 && code != kDesc && code != kCase && listDepth == 0 &&
                    caseDepth == 0) ||
                   listDepth < 0) {
          end = listPrev == lcBlank ? listBlankStart : lexemStart;
          break;
        }
        listPrev = code;
      }
      break;
    }
    prevCode = code;
  }
  // Without an ORDER BY the new clause goes to the end of the statement, before a final ";" and
  // the blanks in front of it: "SELECT a FROM t ;" with "a" becomes "SELECT a FROM t ORDER BY a
  // ;".
  if (!found)
    end = significant == kSemicolon && semicolonEnd >= 0 ? semicolonEnd
                                                         : static_cast<int>(sql.size());
  if (found) {
    if (end < start) end = start;
    result.erase(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  if (!list.empty()) {
    if (!found) {
      std::string inserted = " ORDER BY " + list;
      if (result.substr(0, static_cast<size_t>(end)).find('\r') != std::string::npos)
        inserted = "\r\n " + inserted;
      result.insert(static_cast<size_t>(end), inserted);
    } else {
      // After a removal the new list goes in at the same start. The extra blank is needed only
      // when the old list followed BY directly, as in "ORDER BY(a)".
      result.insert(static_cast<size_t>(start), needsBlank ? " " + list : list);
    }
  }
  return result;
}

}  // namespace vex
