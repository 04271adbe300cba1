/*
 * Converts SQL identifiers between raw, quoted and case-folded forms, and reads the FROM list and
 * the select list of a query lexeme by lexeme rather than with a full grammar. Both readers create
 * a lexer, move to the SELECT, and pass the names they find through NormalizeName, so the results
 * follow the virtual quote and case rules of the provider. Tables go into a TCRTablesInfo, which
 * keeps its items in list order beside two sorted string indexes that point at them. BeginUpdate
 * and EndUpdate bracket a bulk fill, so the indexes are rebuilt at its end and not after each
 * change.
 */
#include "CRAccess_SQLInfo.h"

#include <algorithm>
#include <cassert>

#include "Exceptions.h"
#include "Format.h"
#include "Startup.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Lexeme codes of the SQL lexer that the two readers look for.
constexpr int kOpenParen = 8;
constexpr int kCloseParen = 9;
constexpr int kStar = 10;
constexpr int kComma = 12;
constexpr int kDot = 14;
constexpr int kAs = 102;
constexpr int kFrom = 115;
constexpr int kFull = 116;
constexpr int kInner = 119;
constexpr int kJoin = 124;
constexpr int kLeft = 125;
constexpr int kOn = 131;
constexpr int kTablePrefix = 132;
constexpr int kOuter = 135;
constexpr int kRight = 138;
constexpr int kSelect = 141;
constexpr int kWith = 150;

// Symbols take codes 1 to 28; every code above names a keyword.
bool IsKeyword(int code) { return code > 28; }
// Keywords are accepted wherever a name may stand, so a column or table named like a keyword is
// still read.
bool IsIdentOrKeyword(int code) { return code == lcIdent || IsKeyword(code); }

// Null before the unit is started and again after it is finalized; DefaultSQLInfo asserts on that.
std::unique_ptr<TSQLInfo> GDefaultSQLInfo;

// Built without a lexer class: the quoting and name rules work on this instance, while the two SQL
// readers assert in CreateParser.
void InitializeSQLInfo() { GDefaultSQLInfo = std::make_unique<TSQLInfo>(nullptr); }
void FinalizeSQLInfo() { GDefaultSQLInfo.reset(); }

TUnitRegistrar registrar(280, "CRAccess_SQLInfo", &InitializeSQLInfo, &FinalizeSQLInfo);

}  // namespace

TSQLInfo& DefaultSQLInfo() {
  VEX_ASSERT_MSG(GDefaultSQLInfo != nullptr, "CRAccess_SQLInfo is not started");
  return *GDefaultSQLInfo;
}

// --- TSQLInfo: quoting --------------------------------------------------------

TSQLInfo::TSQLInfo(TSQLParserClass parserClass) : FParserClass(parserClass) {}

// An override that consumes lexemes must leave code and lexem on the next unread one, because
// ParseColumnsInfo goes on from them to look for AS and an alias.
void TSQLInfo::ParseColumnNameSuffix(TSQLParser& parser, int& code, std::string& lexem) const {
  (void)parser;
  (void)code;
  (void)lexem;
}

// Called before the alias is read and before the name is normalised, so an override may still
// extend tableName in its raw form.
void TSQLInfo::ParseTableNameSuffix(TSQLParser& parser, int& code, std::string& tableName,
                                    std::string& lexem) const {
  (void)parser;
  (void)code;
  (void)tableName;
  (void)lexem;
}

// A letter needs quotes when case folding would change it: under icUpper 'a' does and 'A' does
// not. The two mixed modes accept either case. Anything but an ASCII letter needs quotes in first
// place.
bool TSQLInfo::NeedQuoteFirstChar(char ch, TIdentCase identCase) const {
  const bool upper = ch >= 'A' && ch <= 'Z';
  const bool lower = ch >= 'a' && ch <= 'z';
  switch (identCase) {
    case icUpper:
      return !upper;
    case icLower:
      return !lower;
    default:
      return !(upper || lower);
  }
}

// Digits, '$' and '_' are free of quotes only after the first character: A1 needs none, 1A does.
bool TSQLInfo::NeedQuoteNextChar(char ch, TIdentCase identCase) const {
  if (ch == '$' || ch == '_' || (ch >= '0' && ch <= '9')) return false;
  return NeedQuoteFirstChar(ch, identCase);
}

// Quote, UnQuote, IsQuoted and the split of NormalizeName treat a doubled
// right quote as a quote character of the name, so a name holding quotes
// cannot end its quoted form early (test
// SQLInfo.QuoteDoublesEmbeddedQuotesAndUnQuoteRestoresThem).
bool TSQLInfo::IsQuoted(const std::string& value) const {
  const char leftQ = LeftQuote();
  const char rightQ = RightQuote();
  const size_t n = value.size();
  // When both quote characters are the same, a lone one would match both ends, hence the minimum
  // length of two.
  if (n < 2 || value.front() != leftQ || value.back() != rightQ) return false;
  // Inside, a right quote stands only doubled.
  for (size_t i = 1; i + 1 < n; ++i) {
    if (value[i] != rightQ) continue;
    // The bound keeps the closing quote from serving as the second half of a pair: in "a"" the
    // quote at index 2 has only the closing one after it, so the text is not quoted.
    if (i + 2 < n && value[i + 1] == rightQ)
      ++i;
    else
      return false;
  }
  return true;
}

std::string TSQLInfo::Quote(const std::string& value, char leftQ, char rightQ) const {
  // Makes quoting repeatable: text that is already quoted gets no second layer.
  if (IsQuoted(value)) return value;
  std::string result;
  result.reserve(value.size() + 2);
  result += leftQ;
  for (char c : value) {
    result += c;
    // With '"' on both sides, a"b becomes "a""b".
    if (c == rightQ) result += c;
  }
  result += rightQ;
  return result;
}

std::string TSQLInfo::UnQuote(const std::string& value) const {
  if (!IsQuoted(value)) return value;
  const char rightQ = RightQuote();
  std::string result;
  result.reserve(value.size() - 2);
  // The bounds drop the outer quotes, and the extra step below drops the second half of each pair:
  // "a""b" gives a"b.
  for (size_t i = 1; i + 1 < value.size(); ++i) {
    result += value[i];
    if (value[i] == rightQ) ++i;  // IsQuoted guarantees the pair
  }
  return result;
}

bool TSQLInfo::QuotesNeeded(const std::string& value) const {
  // An empty name needs no quotes, and leaving here also protects the access to value[0] below.
  // The test looks at characters only, not at whether the name is a reserved word.
  if (value.empty()) return false;
  const TIdentCase identCase = IdentCase();
  if (NeedQuoteFirstChar(value[0], identCase)) return true;
  for (size_t i = 1; i < value.size(); ++i)
    if (NeedQuoteNextChar(value[i], identCase)) return true;
  return false;
}

std::string TSQLInfo::QuoteIfNeed(const std::string& value) const {
  return QuotesNeeded(value) ? Quote(value) : value;
}

std::string TSQLInfo::ToStringConst(const std::string& value) {
  std::string result = "'";
  for (char c : value) {
    result += c;
    if (c == '\'') result += c;
  }
  result += '\'';
  return result;
}

// --- TSQLInfo: names ----------------------------------------------------------

std::string TSQLInfo::NormalizeName(const std::string& value, bool quoteNames,
                                    bool unQuoteNames) const {
  // Both forms end in the virtual overload, so a provider that overrides that one changes this one
  // too.
  return NormalizeName(value, LeftQuote(), RightQuote(), quoteNames, unQuoteNames);
}

// Starts after the opening quote and passes over dots inside the quotes: for "a.b".c the result is
// 5, the dot after the closing quote.
size_t TSQLInfo::FindQuotedPartEnd(const std::string& value, char rightQ) const {
  // The first right quote that is not doubled and is followed by ".".
  for (size_t i = 1; i < value.size(); ++i) {
    if (value[i] != rightQ) continue;
    if (i + 1 < value.size() && value[i + 1] == rightQ) {
      ++i;
      continue;
    }
    if (i + 1 < value.size() && value[i + 1] == '.') return i + 1;
  }
  return std::string::npos;
}

// Works on one part at a time: it cuts at the first dot outside a leading quoted part and recurses
// into both sides. Under icUpper, abc."Def" with both flags off gives ABC."Def", and with
// unQuoteNames alone it gives ABC.Def.
std::string TSQLInfo::NormalizeName(const std::string& value, char leftQ, char rightQ,
                                    bool quoteNames, bool unQuoteNames) const {
  // Also ends the recursion for an empty part, so the dots of a..b are both kept.
  if (value.empty()) return std::string();

  const size_t split = value.front() == leftQ ? FindQuotedPartEnd(value, rightQ) : value.find('.');
  if (split != std::string::npos)
    return NormalizeName(value.substr(0, split), leftQ, rightQ, quoteNames, unQuoteNames) + "." +
           NormalizeName(value.substr(split + 1), leftQ, rightQ, quoteNames, unQuoteNames);

  std::string result = value;
  // Only an unquoted part is folded, because quotes fix the spelling. With quoteNames the spelling
  // is kept as given, and the two mixed modes fold nothing.
  if (!quoteNames && !IsQuoted(result)) {
    const TIdentCase identCase = IdentCase();
    if (identCase == icUpper)
      result = AnsiUpperCase(result);
    else if (identCase == icLower)
      result = AnsiLowerCase(result);
  }
  // The flags combine: quoteNames alone quotes each part, unQuoteNames alone strips the quotes,
  // and both together strip first and then quote again only where the bare name needs it. With
  // neither, a part that came quoted normally stays so, since its quote character makes
  // QuotesNeeded true and Quote returns quoted text unchanged.
  if (unQuoteNames) {
    result = UnQuote(result);
    if (quoteNames && QuotesNeeded(result)) result = Quote(result, leftQ, rightQ);
  } else if (quoteNames || QuotesNeeded(result)) {
    result = Quote(result, leftQ, rightQ);
  } else {
    result = UnQuote(result);
  }
  return result;
}

void TSQLInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  info.Name.clear();
  info.Schema.clear();
  info.Catalog.clear();
  info.DBLink.clear();
  const char leftQ = LeftQuote();
  const char rightQ = RightQuote();

  // Filled from the right, because the last part is the object itself: c.s.t gives Name t, Schema
  // s, Catalog c. A shorter name leaves the later fields empty, and reading stops after three
  // parts.
  std::string* parts[] = {&info.Name, &info.Schema, &info.Catalog};
  size_t found = 0;
  bool inQuotes = false;
  size_t partEnd = name.size();  // one past the last character of the part being read
  for (size_t i = name.size(); i-- > 0 && found < 3;) {
    const char c = name[i];
    if (!inQuotes && c == rightQ) {
      // Scanning backwards, the right quote opens a quoted stretch and the left quote closes it.
      // When both are the same character, a doubled quote closes and reopens at once, so a dot
      // further inside still does not cut the name.
      inQuotes = true;
    } else if (inQuotes && c == leftQ) {
      inQuotes = false;
    } else if (!inQuotes && c == '.') {
      *parts[found++] = name.substr(i + 1, partEnd - i - 1);
      partEnd = i;
      continue;
    }
    // No dot is left to trigger the cut of the leftmost part, so reaching the first character does
    // it.
    if (i == 0) *parts[found++] = name.substr(0, partEnd);
  }
}

std::string TSQLInfo::NamesFromList(const TStrings& list, bool normalizedName,
                                    const std::string& delimiter) const {
  std::string result;
  for (int i = 0; i < list.Count(); ++i) {
    if (i > 0) result += delimiter;
    // Quotes are kept, or added where needed, in the joined text; NamesToList strips them again
    // when it normalises.
    result += normalizedName ? NormalizeName(list[i], false, false) : list[i];
  }
  return result;
}

void TSQLInfo::NamesToList(const std::string& value, TStrings& list, bool normalizedName) const {
  const std::string text = Trim(value);
  list.Clear();
  size_t start = 0;
  // The pass with start equal to the size handles an empty tail; start then moves beyond the size
  // and ends the loop. "a, b;;c" gives a, b and c, as empty names are dropped.
  while (start <= text.size()) {
    size_t end = text.find_first_of(",;", start);
    if (end == std::string::npos) end = text.size();
    std::string name = Trim(std::string_view(text).substr(start, end - start));
    if (normalizedName) name = NormalizeName(name, false, true);
    if (!name.empty()) list.Add(name);
    start = end + 1;
  }
}

std::string NextListName(const std::string& text, int& pos) {
  if (pos < 1 || static_cast<size_t>(pos) > text.size()) return std::string();
  const size_t start = static_cast<size_t>(pos) - 1;
  size_t end = text.find(';', start);
  if (end == std::string::npos) end = text.size();
  // One for the 1-based position and one to step past the ";". For "ab; cd" and pos 1 the result
  // is ab with pos 4, then cd with pos 8, which is beyond the text, so the next call returns an
  // empty name.
  pos = static_cast<int>(end) + 2;
  return Trim(std::string_view(text).substr(start, end - start));
}

// --- TSQLInfo: the SQL readers --------------------------------------------------

std::unique_ptr<TSQLParser> TSQLInfo::CreateParser(const std::string& sql) const {
  VEX_ASSERT_MSG(FParserClass != nullptr, "TSQLInfo has no lexer class");
  std::unique_ptr<TParser> parser = FParserClass->Create(std::string_view(sql));
  auto* sqlParser = dynamic_cast<TSQLParser*>(parser.get());
  VEX_ASSERT_MSG(sqlParser != nullptr, "TSQLInfo lexer class is not an SQL lexer");
  // Ownership moves only after the cast has been checked; until then the first pointer still owns
  // the lexer.
  parser.release();
  return std::unique_ptr<TSQLParser>(sqlParser);
}

namespace {

// Reads the FROM list of one query: the lexer and its current lexeme.
class TTablesReader {
 public:
  TTablesReader(const TSQLInfo& info, TSQLParser& parser, TCRTablesInfo& tables)
      : FInfo(info), FParser(parser), FTables(tables) {}

  // The reader works with one lexeme of look-ahead: each method starts with FCode and FLexem
  // already loaded and leaves them on the first lexeme it has not consumed.
  void Next() { FCode = FParser.GetNext(FLexem); }

  // Reads the list starting at the current lexeme; returns with the current
  // lexeme on the end, on ")" or (not nested) on a clause keyword.
  void ReadList(bool nested) {
    for (;;) {
      if (FCode == lcEnd || FCode == kCloseParen) return;
      if (!nested && FParser.IsClauseLexem(FCode)) return;
      switch (FCode) {
        case kFull:
        case kInner:
        case kJoin:
        case kLeft:
        case kOuter:
        case kRight:
        case kComma:
          // Takes the rest of a join phrase. In "a LEFT OUTER JOIN b", SkipToNextItem consumes
          // LEFT, and OUTER and JOIN are dropped here before b is read.
          Next();
          continue;
        default:
          break;
      }
      if (FCode == kOpenParen) {
        // For "(a JOIN b ON a.id = b.id) g" the nested call adds a and b and stops on ")"; g is
        // then passed over as the group's alias and not stored.
        Next();
        if (FCode == kSelect || FCode == kWith)
          SkipToCloseParen();  // a subquery adds no table
        else
          ReadList(true);
        // An unclosed "(" ends the reading; the tables found so far stay in the list.
        if (FCode == lcEnd) return;
        Next();  // past ")"; an alias of the group is passed over below
      } else {
        ReadTableReference();
      }
      if (!SkipToNextItem(nested)) return;
    }
  }

 private:
  // From the lexeme after "(" to just after the matching ")" (left current).
  void SkipToCloseParen() {
    // The opening parenthesis is already consumed, so the count starts at one.
    int depth = 1;
    for (;;) {
      if (FCode == lcEnd) return;
      if (FCode == kOpenParen) ++depth;
      if (FCode == kCloseParen && --depth == 0) return;
      Next();
    }
  }

  // Alternates between name parts and dots. Two parts in a row end the name, so "s.t x" gives the
  // name s.t and leaves x to be read as the alias.
  void ReadTableReference() {
    if (FCode == kTablePrefix && FInfo.SkipTablePrefixKeyword()) Next();
    std::string name;
    bool expectPart = true;
    for (;;) {
      if (expectPart && IsIdentOrKeyword(FCode)) {
        name += FLexem;
        expectPart = false;
      } else if (FCode == kDot) {
        name += '.';
        expectPart = true;
      } else {
        break;
      }
      Next();
    }
    // Nothing that looks like a name stands here. ReadList calls SkipToNextItem next, which moves
    // on or ends the list, so the loop cannot stall.
    if (name.empty()) return;

    if (FCode == kAs && FInfo.AllowTableAliasAs()) Next();
    FInfo.ParseTableNameSuffix(FParser, FCode, name, FLexem);
    std::string alias;
    // A keyword may be an alias unless it continues the join or starts a clause: in "t LEFT JOIN
    // u", LEFT is not the alias of t.
    if (FCode == lcIdent ||
        (IsKeyword(FCode) && !IsJoinWord(FCode) && !FParser.IsClauseLexem(FCode))) {
      alias = FLexem;
      Next();
    }
    if (FCode == kOpenParen) return;  // a function call, not a table
    // Both are normalised before the look-up, so that duplicates are compared in the spelling that
    // is stored.
    name = FInfo.NormalizeName(name, false, false);
    alias = FInfo.NormalizeName(alias, false, false);
    // "t a, t b" gives two entries, while a repeated "t a" gives one.
    if (FTables.FindByNameAndAlias(name, alias) == nullptr) {
      TCRTableInfo* item = FTables.Add();
      item->SetTableName(name);
      item->SetTableAlias(alias);
    }
  }

  // ON is included so that in "JOIN b ON ..." it is not taken for the alias of b.
  static bool IsJoinWord(int code) {
    return code == kJoin || code == kInner || code == kLeft || code == kRight || code == kFull ||
           code == kOn;
  }

  // Passes over ON conditions, USING lists and aliases; true when another
  // item follows (its separator consumed), false when the list ended.
  bool SkipToNextItem(bool nested) {
    for (;;) {
      switch (FCode) {
        case lcEnd:
        case kCloseParen:
          return false;
        // Parentheses are passed over as a block, so the comma in USING (x, y) does not start a
        // new table.
        case kOpenParen:
          Next();
          SkipToCloseParen();
          if (FCode == lcEnd) return false;
          Next();
          continue;
        case kFull:
        case kInner:
        case kJoin:
        case kLeft:
        case kRight:
        case kComma:
          Next();
          return true;
        default:
          // Inside a group only ")" or the end of the text closes the list; clause keywords are
          // simply passed over.
          if (!nested && FParser.IsClauseLexem(FCode)) return false;
          Next();
      }
    }
  }

 public:
  int FCode = lcEnd;
  std::string FLexem;

 private:
  const TSQLInfo& FInfo;
  TSQLParser& FParser;
  TCRTablesInfo& FTables;
};

// The next lexeme of the parser, with its position in the text.
struct TLexeme {
  int Code = lcEnd;
  std::string Text;
  // Start and End are a half-open range of 0-based offsets, so End - Start is the length to cut
  // from the SQL text.
  size_t Start = 0;
  size_t End = 0;
};

void ReadLexeme(TSQLParser& parser, size_t textSize, TLexeme& lexeme) {
  lexeme.Code = parser.GetNext(lexeme.Text);
  lexeme.End = std::min(static_cast<size_t>(std::max<int64_t>(parser.CurrPos(), 0)), textSize);
  // The start is derived from the lexer's position after the lexeme: a five-character lexeme
  // ending at 12 starts at 7. The test keeps the unsigned subtraction from wrapping.
  lexeme.Start = lexeme.End >= lexeme.Text.size() ? lexeme.End - lexeme.Text.size() : 0;
}

}  // namespace

// Appends to tablesInfo without clearing it. A statement with no SELECT, or with no FROM after it,
// adds nothing.
void TSQLInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const {
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetQuotedString(false);

  // Without an open update, every SetTableName and SetTableAlias of the reader would rebuild a
  // whole index.
  tablesInfo.BeginUpdate();
  try {
    TTablesReader reader(*this, *parser, tablesInfo);
    do {
      reader.Next();
    } while (reader.FCode != lcEnd && reader.FCode != kWith && reader.FCode != kSelect);
    bool found = reader.FCode != lcEnd;
    if (found && reader.FCode == kWith) found = parser->ToLexem(kSelect, true) == kSelect;
    if (found) found = parser->ToLexem(kFrom, true) == kFrom;
    if (found) {
      reader.Next();
      reader.ReadList(false);
    }
  } catch (...) {
    // The update must be closed on failure too; otherwise the count stays raised and the indexes
    // are no longer rebuilt.
    tablesInfo.EndUpdate();
    throw;
  }
  tablesInfo.EndUpdate();
}

void TSQLInfo::ParseColumnsInfo(const std::string& sql, TCRColumnsInfo& columnsInfo) const {
  std::unique_ptr<TSQLParser> parser = CreateParser(sql);
  parser->SetOmitComment(true);
  parser->SetOmitBlank(true);
  parser->SetQuotedString(true);

  TLexeme lex;
  do {
    ReadLexeme(*parser, sql.size(), lex);
  } while (lex.Code != lcEnd && lex.Code != kWith && lex.Code != kSelect);
  if (lex.Code == lcEnd) return;
  // Puts the SELECT back, so the search below finds it in both cases; after WITH it still lies
  // ahead.
  if (lex.Code != kWith) parser->Back();
  if (parser->ToLexem(kSelect, true) != kSelect) return;

  // A comma or FROM separates items only at depth 0, so f(a, b) stays one item.
  int depth = 0;
  for (;;) {
    do {
      ReadLexeme(*parser, sql.size(), lex);
    } while (parser->IsSelectModifier(lex.Code));

    std::string name, table, alias;
    size_t exprStart = lex.Start;
    size_t exprEnd = lex.Start;
    int prevCode = lcEnd;
    // First tries the plain shape: a dotted name or "*", then an optional AS and alias. If the
    // item ends after that, it is a column; if more follows, the loop below treats it as an
    // expression.
    if (lex.Code == lcIdent || (IsKeyword(lex.Code) && lex.Code != kFrom) || lex.Code == kStar) {
      name = lex.Text;
      exprEnd = lex.End;
      prevCode = lex.Code;
      ReadLexeme(*parser, sql.size(), lex);
      // Up to three dots are followed: a.b.c.d ends with table a.b.c and name d.
      for (int step = 0; step < 3 && lex.Code == kDot; ++step) {
        prevCode = lex.Code;
        ReadLexeme(*parser, sql.size(), lex);
        if (!(IsIdentOrKeyword(lex.Code) || lex.Code == kStar)) break;
        table = table.empty() ? name : table + "." + name;
        name = lex.Text;
        exprEnd = lex.End;
        prevCode = lex.Code;
        ReadLexeme(*parser, sql.size(), lex);
      }
      ParseColumnNameSuffix(*parser, lex.Code, lex.Text);
      if (lex.Code == kAs) {
        prevCode = lex.Code;
        ReadLexeme(*parser, sql.size(), lex);
      }
      if (lex.Code == lcIdent || (IsKeyword(lex.Code) && lex.Code != kFrom)) {
        alias = lex.Text;
        prevCode = lex.Code;
        ReadLexeme(*parser, sql.size(), lex);
      }
    }

    // The expression is the item's own text up to its last lexeme, blanks and
    // parenthesised arguments included (not the lexemes glued together with
    // the arguments dropped, which made "f(x)+1" read "f)+1"; test
    // SQLInfo.ParseColumnsInfoReadsNamesAliasesAndExpressions); a trailing
    // identifier after a value is its alias.
    bool gathered = false;
    size_t aliasEnd = 0;
    // Entered only when the plain shape did not use up the item. "f(x)+1 total" gives the
    // expression f(x)+1 and the alias total.
    while (!(lex.Code == lcEnd || (depth == 0 && (lex.Code == kComma || lex.Code == kFrom)))) {
      if (!gathered) {
        gathered = true;
        // What the plain reading took for an alias was followed by more text, so the guess is
        // dropped.
        alias.clear();
      } else if (!alias.empty()) {
        // An alias guess that is followed by another lexeme was part of the expression: in "1 mod
        // 2", mod is taken as the alias after the number, then given back when 2 arrives.
        exprEnd = aliasEnd;
        alias.clear();
      }
      if (lex.Code == kOpenParen) {
        ++depth;
        exprEnd = lex.End;
      } else if (lex.Code == kCloseParen) {
        --depth;
        exprEnd = lex.End;
      } else if (depth > 0) {
        exprEnd = lex.End;
      } else if (lex.Code == kAs) {
        // skipped
      } else if (IsIdentOrKeyword(lex.Code) &&
                 (IsIdentOrKeyword(prevCode) || prevCode == lcNumber || prevCode == lcString ||
                  prevCode == kCloseParen)) {
        alias = lex.Text;
        aliasEnd = lex.End;
      } else {
        exprEnd = lex.End;
      }
      // AS does not extend the expression, but as a keyword in prevCode it lets the next
      // identifier become the alias: "a+1 AS n" gives a+1 and n.
      prevCode = lex.Code;
      ReadLexeme(*parser, sql.size(), lex);
    }

    // There are three outcomes: a gathered item is cut from the SQL text, a lone unqualified word
    // that the lexer knows as a function or constant becomes an expression, and anything else
    // stays a plain column with expr empty.
    std::string expr;
    if (gathered)
      expr = sql.substr(exprStart, exprEnd > exprStart ? exprEnd - exprStart : 0);
    else if (table.empty() && !name.empty() && parser->IsFunctionOrConst(UpperCase(name)))
      expr = name;

    auto* column = new TCRColumnInfo;
    // The list owns the column from here on; its fields are filled in afterwards through the raw
    // pointer.
    columnsInfo.Add(column);
    if (!expr.empty()) {
      column->Expr = expr;
    } else {
      // Stored without quotes, unlike the names from ParseTablesInfo, which keep theirs. For t.*
      // the name is "*".
      column->Name = NormalizeName(name, false, true);
      column->Table = NormalizeName(table, false, true);
    }
    column->TableIndex = -1;
    column->Alias = NormalizeName(alias, false, true);

    if (lex.Code == lcEnd || lex.Code == kFrom) break;
  }
}

// --- TCRTableInfo / TCRTablesInfo ---------------------------------------------

void TCRTableInfo::SetTableName(const std::string& value) {
  // The field is set before the owner is told, because the rebuild reads the name back from the
  // item.
  FTableName = value;
  if (FOwner) FOwner->TableNameChanged();
}

void TCRTableInfo::SetTableAlias(const std::string& value) {
  FTableAlias = value;
  if (FOwner) FOwner->TableAliasChanged();
}

TCRTablesInfo::TCRTablesInfo(TCRTableInfoClass tableInfoClass)
    : FTableInfoClass(tableInfoClass),
      FTableNameList(std::make_unique<TStringList>()),
      FTableAliasList(std::make_unique<TStringList>()) {
  VEX_ASSERT(FTableInfoClass != nullptr);
  for (TStringList* index : {FTableNameList.get(), FTableAliasList.get()}) {
    // Duplicates must be accepted: one table may stand in the list under several aliases, and
    // several tables may have no alias.
    index->SetDuplicates(dupAccept);
    index->SetSorted(true);
  }
}

// Defined here because the header only forward-declares TStringList, and destroying the unique_ptr
// members needs the complete type.
TCRTablesInfo::~TCRTablesInfo() = default;

// Must pair with BeginUpdate. When updates are nested, the two calls below do nothing until the
// outermost one is closed.
void TCRTablesInfo::EndUpdate() {
  --FUpdateCount;
  TableNameChanged();
  TableAliasChanged();
}

TCRTableInfo* TCRTablesInfo::Add() {
  std::unique_ptr<TCRTableInfo> item = FTableInfoClass->Create(this);
  // LookUp returns this stored position, so it must equal the item's place in FList. The item
  // enters the indexes only when a setter runs or an update ends. The returned pointer stays valid
  // while the list grows, since the vector holds pointers.
  item->FIndex = static_cast<int>(FList.size());
  FList.push_back(std::move(item));
  return FList.back().get();
}

void TCRTablesInfo::Clear() {
  if (FList.empty()) return;
  FList.clear();
  // The indexes hold raw pointers to the items just freed and must be emptied as well. Inside an
  // open update this waits for EndUpdate, and LookUp does not touch them until then.
  TableNameChanged();
  TableAliasChanged();
}

void TCRTablesInfo::RebuildIndex(TStringList& index,
                                 const std::vector<std::unique_ptr<TCRTableInfo>>& list,
                                 bool byAlias, int updateCount) {
  if (updateCount > 0) return;
  index.Clear();
  for (const auto& item : list)
    index.AddObject(byAlias ? item->TableAlias() : item->TableName(), item.get());
}

void TCRTablesInfo::TableNameChanged() {
  RebuildIndex(*FTableNameList, FList, false, FUpdateCount);
}

void TCRTablesInfo::TableAliasChanged() {
  RebuildIndex(*FTableAliasList, FList, true, FUpdateCount);
}

// The flag and both indexes change together, so the linear search and the indexed search of LookUp
// compare names by the same rule.
void TCRTablesInfo::SetCaseSensitive(bool value) {
  FCaseSensitive = value;
  FTableNameList->SetCaseSensitive(value);
  FTableAliasList->SetCaseSensitive(value);
}

bool TCRTablesInfo::SameName(const std::string& a, const std::string& b) const {
  return FCaseSensitive ? a == b : AnsiSameText(a, b);
}

int TCRTablesInfo::LookUp(const TStringList& index, const std::string& value, bool byAlias) const {
  // During an update the indexes may be out of date, so the items themselves are searched and the
  // first match in list order wins.
  if (FUpdateCount > 0) {
    for (const auto& item : FList)
      if (SameName(byAlias ? item->TableAlias() : item->TableName(), value)) return item->FIndex;
    return -1;
  }
  int i = -1;
  if (!index.Find(value, i)) return -1;
  return static_cast<TCRTableInfo*>(index.Objects(i))->FIndex;
}

int TCRTablesInfo::IndexByName(const std::string& tableName) const {
  return LookUp(*FTableNameList, tableName, false);
}

int TCRTablesInfo::IndexByAlias(const std::string& tableAlias) const {
  return LookUp(*FTableAliasList, tableAlias, true);
}

TCRTableInfo* TCRTablesInfo::FindByName(const std::string& tableName) const {
  const int i = IndexByName(tableName);
  return i >= 0 ? FList[static_cast<size_t>(i)].get() : nullptr;
}

int TCRTablesInfo::IndexOf(const TCRTableInfo* tableInfo) const {
  // Compares addresses, not names: another item with the same name and alias is not found.
  for (size_t i = 0; i < FList.size(); ++i)
    if (FList[i].get() == tableInfo) return static_cast<int>(i);
  return -1;
}

TCRTableInfo* TCRTablesInfo::FindByNameAndAlias(const std::string& tableName,
                                                const std::string& tableAlias) const {
  // The first match in list order is returned. A stored item without an alias matches whatever
  // alias is asked for, but a stored alias must agree.
  for (const auto& item : FList)
    if (SameName(item->TableName(), tableName) &&
        (item->TableAlias().empty() || SameName(item->TableAlias(), tableAlias)))
      return item.get();
  return nullptr;
}

TCRTableInfo* TCRTablesInfo::Items(int index) const {
  if (index < 0 || index >= Count())
    throw Exception(Format("List index out of bounds (%d)", index));
  return FList[static_cast<size_t>(index)].get();
}

void TCRTablesInfo::SetItems(int index, std::unique_ptr<TCRTableInfo> value) {
  // An index outside the list is ignored here, whereas Items raises an exception for it.
  if (index < 0 || index >= Count() || FList[static_cast<size_t>(index)] == value) return;
  FList[static_cast<size_t>(index)] = std::move(value);
}

}  // namespace vex
