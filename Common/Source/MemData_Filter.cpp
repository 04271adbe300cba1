// Filter and constraint expressions: the filter lexer (TBoolParser), the
// recursive-descent parser of TCondition and its descendants into trees of
// TExpressionNode, LikeMatch, and their evaluation against a record (TData's
// Eval, the filter expression of FilterText and the constraint checks).
// The sections follow that order: lexer, parser, constraints, evaluation;
// the parser reports bad text as errors, the evaluator walks only the trees
// the parser built.
#include <cstring>
#include <vector>

#include "Collation.h"
#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Lexeme codes of the filter lexer.
enum : int {
  // The numbers are tied to the arrays in TBoolTables: symbols take 1 to 12 and keywords 13 to 24
  // in the same order. A new entry must be added in both places at the same position.
  kEqual = 1,
  kMore,
  kLess,
  kMoreEqual,
  kLessEqual,
  kNoEqual,
  kOpen,
  kClose,
  kMinus,
  kPlus,
  kOpenBracket,
  kCloseBracket,
  kAnd,
  kFalse,
  kIs,
  kLike,
  kNot,
  kNull,
  kOr,
  kTrue,
  kIn,
  kLower,
  kUpper,
  kBetween
};

struct TBoolTables {
  TIntValueStringList Symbols;
  TIntValueStringList Keywords;
  TCharSet SymbolChars;

  TBoolTables() {
    const char* symbols[] = {"=", ">", "<", ">=", "<=", "<>", "(", ")", "-", "+", "[", "]"};
    for (int i = 0; i < 12; ++i) {
      // The code is the array index plus one, so ">=" at index 3 gets 4, which is kMoreEqual. Only
      // the first character goes into the set, as that is enough to recognise the start of a
      // symbol.
      Symbols.Add(symbols[i], i + 1);
      SymbolChars.set(static_cast<unsigned char>(symbols[i][0]));
    }
    const char* keywords[] = {"AND", "FALSE", "IS", "LIKE",  "NOT",   "NULL",
                              "OR",  "TRUE",  "IN", "LOWER", "UPPER", "BETWEEN"};
    for (int i = 0; i < 12; ++i) Keywords.Add(keywords[i], i + 13);
    // Sorting comes after the codes are attached, so each text keeps its code when it moves.
    Symbols.Sort();
    Keywords.Sort();
  }
};

// Built on first use; read-only afterwards.
const TBoolTables& BoolTables() {
  static const TBoolTables tables;
  return tables;
}

// A quoted text's '' pairs as single apostrophes.
std::string Unquote(const std::string& text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    result += text[i];
    // The second apostrophe of a pair is skipped after the first is copied, so it''s becomes it's.
    // A single apostrophe is copied unchanged.
    if (text[i] == '\'' && i + 1 < text.size() && text[i + 1] == '\'') ++i;
  }
  return result;
}

// Outcomes of the recursive LIKE matcher.
enum class TLikeResult { Match, NoMatch, TextEnd };

// Walks text and pattern together and calls itself only at a wildcard run. It has three outcomes
// so that a run can tell a plain mismatch, where a later start may succeed, from text that ran
// out.
template <class TChar>
TLikeResult LikeMatchFrom(const std::basic_string<TChar>& text, size_t t,
                          const std::basic_string<TChar>& pattern, size_t p,
                          bool noPartialCompare) {
  const size_t textLen = text.size();
  const size_t patternLen = pattern.size();
  while (p < patternLen) {
    const TChar pc = pattern[p];
    if (t >= textLen && pc != '*' && pc != '%') break;
    // Both '%' and '*' stand for any run of characters. With noPartialCompare, a '*' at the very
    // end of the pattern is an ordinary character, while '%' keeps its meaning.
    const bool isAnyRun = pc == '%' || (pc == '*' && !(noPartialCompare && p + 1 == patternLen));
    if (isAnyRun) {
      // A run at the end of the pattern accepts whatever text is left, including none.
      if (p + 1 == patternLen) return TLikeResult::Match;
      for (;;) {
        // The rest of the pattern is tried at each later position. For "Smith" and "S%th", "th"
        // fails at m and at i, then fits at t and the match is complete.
        const TLikeResult r = LikeMatchFrom(text, t, pattern, p + 1, noPartialCompare);
        // TextEnd stops the search as well as Match does: if the rest of the pattern ran out of
        // text from here, a later start has even less text. This keeps patterns with several runs
        // from trying hopeless positions.
        if (r != TLikeResult::NoMatch) return r;
        if (t >= textLen) return TLikeResult::TextEnd;
        ++t;
      }
    }
    bool escaped = false;
    // A backslash makes the next character literal, so "\_" matches an underscore only. A
    // backslash at the end of the pattern stands for itself.
    if (pattern[p] == '\\' && p + 1 < patternLen) {
      ++p;
      escaped = true;
    }
    // When a literal '*' ends the pattern, t can equal the text length here. Reading a string at
    // its length yields the zero character, which does not match.
    if (!(text[t] == pattern[p] || (pattern[p] == '_' && !escaped))) return TLikeResult::NoMatch;
    ++t;
    ++p;
  }
  // Text left over is a mismatch. If the pattern is also used up the match is complete; otherwise
  // the text was too short for it.
  if (t < textLen) return TLikeResult::NoMatch;
  return p >= patternLen ? TLikeResult::Match : TLikeResult::TextEnd;
}

// Two ranges of node types are tested, so the order of TExpressionType matters: a new type placed
// inside either range would be taken for a comparison by Eval.
bool IsComparison(TExpressionType type) {
  return (type >= ntEqual && type <= ntNoEqual) || (type >= ntLike && type <= ntNotIn);
}

bool IsDateType(Word type) { return type == dtDate || type == dtTime || type == dtDateTime; }

Variant UpperVariant(const Variant& value) {
  // An ANSI value stays ANSI after the conversion, and any other value becomes a UTF-16 text.
  if (value.VType() == varString)
    return Variant::FromAnsi(Utf8ToAnsi(Utf8UpperCase(AnsiToUtf8(value.ToAnsiString()))));
  return Variant(Utf8ToUtf16(Utf8UpperCase(Utf16ToUtf8(value.ToUnicodeString()))));
}

Variant CaseVariant(const Variant& value, bool lower) {
  const std::string text = Utf16ToUtf8(value.ToUnicodeString());
  return Variant(Utf8ToUtf16(lower ? Utf8LowerCase(text) : Utf8UpperCase(text)));
}

Variant ToDateVariant(const Variant& value) {
  TDateTime date;
  // The text is read as a date and time first. If that fails, the variant's own conversion gets
  // its turn and decides how bad text is reported.
  if (TryStrToDateTime(Utf16ToUtf8(value.ToUnicodeString()), date))
    return Variant::FromDateTime(date);
  return Variant::FromDateTime(value.ToDateTime());
}

}  // namespace

// Only a complete match counts; text that ended early is no match for the caller.
bool LikeMatch(const std::string& text, const std::string& pattern, bool noPartialCompare) {
  return LikeMatchFrom(text, 0, pattern, 0, noPartialCompare) == TLikeResult::Match;
}

static bool LikeMatchWide(const std::u16string& text, const std::u16string& pattern,
                          bool noPartialCompare) {
  return LikeMatchFrom(text, 0, pattern, 0, noPartialCompare) == TLikeResult::Match;
}

// ---------------------------------------------------------------------------
// TBoolParser

TBoolParser::TBoolParser(std::string_view text) : TParser(text) { TBoolParser::InitParser(); }

void TBoolParser::InitParser() {
  TParser::InitParser();
  const TBoolTables& tables = BoolTables();
  // The parser keeps pointers to the shared tables, which live as long as the program, and so it
  // neither copies nor frees them.
  FSymbolLexems = &tables.Symbols;
  FSymbolChars = tables.SymbolChars;
  FKeywordLexems = &tables.Keywords;
  FOmitStringQuote = false;
}

// While the name of a field in brackets is read, an apostrophe is an ordinary character and does
// not open a quoted text.
bool TBoolParser::IsStringQuote(char c) const {
  return !FOmitStringQuote && TParser::IsStringQuote(c);
}

// Two adjacent apostrophes inside a quoted text are one escaped apostrophe.
void TBoolParser::ToRightQuote(char rightQuote) {
  // Positions start at 1. Pos is left on the closing quote, or just past the text if there is
  // none, and the caller goes on from there.
  while (Pos <= TextLength) {
    const char c = GetChar(Pos);
    if (c == rightQuote) {
      if (c == '\'' && Pos + 1 <= TextLength && GetChar(Pos + 1) == '\'') {
        // Both characters are stepped over, so the pair stays in the lexeme and is reduced later
        // by Unquote. Only apostrophes are doubled this way; another quote character ends the text
        // at its first appearance.
        Pos += 2;
        continue;
      }
      return;
    }
    ++Pos;
  }
}

// ---------------------------------------------------------------------------
// TCondition

TCondition::TCondition(TData* data, const std::string& text) : FData(data), FText(text) {}

TCondition::~TCondition() { TCondition::FreeExpression(); }

TFieldDesc* TCondition::GetField(const std::string& fieldName) {
  return FData->FindField(fieldName);
}

// Each node goes to the front of one allocation list, and that list owns it. Tree links do not own
// anything, so nodes may be shared, and a parse that fails halfway leaves nothing behind that
// FreeExpression cannot reach.
TExpressionNode* TCondition::AllocNode(TExpressionType type) {
  auto* node = new TExpressionNode;
  node->NodeType = type;
  node->NextAlloc = FFirstAlloc;
  FFirstAlloc = node;
  return node;
}

// Nodes are deleted through the allocation list and not through the tree, so a node with two
// parents is deleted once. Pointers to the old expression are invalid afterwards.
void TCondition::FreeExpression() {
  while (FFirstAlloc != nullptr) {
    TExpressionNode* next = FFirstAlloc->NextAlloc;
    delete FFirstAlloc;
    FFirstAlloc = next;
  }
  FExpression = nullptr;
}

// Builds a new tree from FText by recursive descent: OrExpr calls AndExpr, which calls Condition,
// which calls Argument. Each of them expects the current lexeme in FCode and leaves the first
// lexeme it did not use there.
void TCondition::CreateExpression() {
  FreeExpression();
  // A blank text is no error; it leaves the expression null, which callers take to mean that there
  // is no condition.
  if (Trim(FText).empty()) return;
  TBoolParser parser(FText);
  FParser = &parser;
  try {
    Next();
    TExpressionNode* root = OrExpr();
    // Lexemes left after a complete expression are an error, so "A = 1 B" is refused and not cut
    // to "A = 1".
    if (FCode != lcEnd) ExpressionError();
    // The allocation list reaches every field node without a walk of the tree. The flag is kept on
    // the root, where FilterExpressionUsesCalcFields looks for it.
    for (TExpressionNode* node = FFirstAlloc; node != nullptr; node = node->NextAlloc)
      if (node->NodeType == ntField && node->FieldDesc->FieldDescKind() == fdkCalculated)
        root->UseCalculatedFields = true;
    FExpression = root;
  } catch (...) {
    // The parser is a local object, so the pointer to it must be cleared on both ways out. The
    // partly built nodes are freed as well.
    FParser = nullptr;
    FreeExpression();
    throw;
  }
  FParser = nullptr;
}

void TCondition::Next() { FCode = FParser->GetNext(FStrLexem); }

// The loop joins operands from the left, so A OR B OR C becomes (A OR B) OR C. AndExpr is called
// for each operand, which makes AND bind tighter than OR.
TExpressionNode* TCondition::OrExpr() {
  TExpressionNode* node = AndExpr();
  while (FCode == kOr) {
    Next();
    TExpressionNode* right = AndExpr();
    TExpressionNode* orNode = AllocNode(ntOr);
    orNode->LeftOperand = node;
    orNode->RightOperand = right;
    node = orNode;
  }
  return node;
}

TExpressionNode* TCondition::AndExpr() {
  TExpressionNode* node = Condition();
  while (FCode == kAnd) {
    Next();
    TExpressionNode* right = Condition();
    TExpressionNode* andNode = AllocNode(ntAnd);
    andNode->LeftOperand = node;
    andNode->RightOperand = right;
    node = andNode;
  }
  return node;
}

// Parses one condition: one in parentheses, a negated one, a constant or a comparison. The first
// switch lets through the lexemes that go on to Argument and refuses others at once.
TExpressionNode* TCondition::Condition() {
  switch (FCode) {
    case kOpen: {
      Next();
      TExpressionNode* node = OrExpr();
      if (FCode != kClose) ExpressionError();
      Next();
      return node;
    }
    case kNot: {
      Next();
      TExpressionNode* node = AllocNode(ntNot);
      // NOT takes a single condition, not a whole AND chain, so NOT A = 1 AND B = 2 means (NOT A =
      // 1) AND B = 2.
      node->LeftOperand = Condition();
      return node;
    }
    case kTrue:
    case kFalse: {
      const TExpressionType type = FCode == kTrue ? ntTrue : ntFalse;
      Next();
      return AllocNode(type);
    }
    case kMinus:
    case kPlus:
    case kOpenBracket:
    case kCloseBracket:
    case kLower:
    case kUpper:
    case kBetween:
    case lcString:
    case lcNumber:
    case lcIdent:
      break;
    default:
      ExpressionError();
  }
  TExpressionNode* left = Argument();
  TExpressionType type = ntEqual;
  bool between = false;
  bool notBetween = false;
  switch (FCode) {
    case kEqual:
      type = ntEqual;
      Next();
      break;
    case kMore:
      type = ntMore;
      Next();
      break;
    case kLess:
      type = ntLess;
      Next();
      break;
    case kMoreEqual:
      type = ntMoreEqual;
      Next();
      break;
    case kLessEqual:
      type = ntLessEqual;
      Next();
      break;
    case kNoEqual:
      type = ntNoEqual;
      Next();
      break;
    case kLike:
      type = ntLike;
      Next();
      break;
    case kIs:
      Next();
      if (FCode == kNot) {
        Next();
        type = ntNoEqual;
      }
      if (FCode != kNull) ExpressionError();
      // The NULL lexeme is left in place for Argument, which turns it into a null value. IS NULL
      // thus becomes an equality with null, and IS NOT NULL an inequality.
      break;
    case kIn:
      Next();
      if (FCode != kOpen) ExpressionError();
      type = ntIn;
      // The opening parenthesis is not consumed, because Argument recognises a list by it.
      break;
    case kBetween:
      Next();
      between = true;
      break;
    case kNot:
      Next();
      if (FCode == kLike) {
        type = ntNotLike;
        Next();
      } else if (FCode == kIn) {
        Next();
        if (FCode != kOpen) ExpressionError();
        type = ntNotIn;
      } else if (FCode == kBetween) {
        Next();
        if (FCode != lcString && FCode != lcNumber) ExpressionError();
        notBetween = true;
      } else {
        ExpressionError();
      }
      break;
    default:
      ExpressionError();
  }
  TExpressionNode* right = Argument();
  if (!between && !notBetween) {
    TExpressionNode* node = AllocNode(type);
    node->LeftOperand = left;
    node->RightOperand = right;
    return node;
  }
  // The AND between the bounds is consumed here, before AndExpr can see it as a connective between
  // conditions.
  if (FCode != kAnd) ExpressionError();
  Next();
  if (FCode != lcString && FCode != lcNumber) ExpressionError();
  TExpressionNode* high = Argument();
  // BETWEEN 3 AND 7 becomes >= 3 AND <= 7, and NOT BETWEEN becomes < 3 OR > 7, so 5 passes the
  // first and 2 the second. The bounds themselves belong to BETWEEN. A null field passes neither,
  // since ordering comparisons with null are false.
  TExpressionNode* first = AllocNode(between ? ntMoreEqual : ntLess);
  first->LeftOperand = left;
  first->RightOperand = right;
  TExpressionNode* second = AllocNode(between ? ntLessEqual : ntMore);
  // Both comparisons point to the same left node, which works because the allocation list owns the
  // nodes.
  second->LeftOperand = left;
  second->RightOperand = high;
  TExpressionNode* node = AllocNode(between ? ntAnd : ntOr);
  node->LeftOperand = first;
  node->RightOperand = second;
  return node;
}

TExpressionNode* TCondition::FieldNode(const std::string& name) {
  TFieldDesc* field = GetField(name);
  // An unknown name stops the parse with its own message. GetField decides which names count as
  // known, which is how a constraint adds its alias.
  if (field == nullptr) throw Exception(Format("Field %s not found", {name}));
  TExpressionNode* node = AllocNode(ntField);
  node->FieldDesc = field;
  return node;
}

// Parses one operand into a value node or a field node and moves past it. A parenthesis here opens
// an IN list, as one that groups conditions is taken by Condition before.
TExpressionNode* TCondition::Argument() {
  switch (FCode) {
    case kOpen: {
      // An IN list: numbers with "." whatever the locale.
      struct TSeparatorGuard {
        TBoolParser* Parser;
        char Saved;
        // The destructor puts the separator back if an error leaves the list early.
        ~TSeparatorGuard() { Parser->SetDecSeparator(Saved); }
      } guard{FParser, FParser->DecSeparator()};
      FParser->SetDecSeparator('.');
      Next();
      if (FCode == kClose) ExpressionError();
      // The lexer and the number conversion must agree on the separator, so both are set to a
      // point for the list.
      TFormatSettings dotSettings = FormatSettings();
      dotSettings.DecimalSeparator = '.';
      std::vector<Variant> items;
      while (FCode != kClose && FCode != lcEnd) {
        if (FCode == lcSymbol && FStrLexem == ",") {
          Next();
          continue;
        }
        bool negative = false;
        if (FCode == kMinus || FCode == kPlus) {
          negative = FCode == kMinus;
          Next();
        }
        if (FCode == lcString) {
          items.emplace_back(Variant(Unquote(FStrLexem)));
        } else if (FCode == lcNumber) {
          // The sign is joined to the digits before conversion, so -9223372036854775808 is read as
          // an integer; its digits alone would not fit into 64 bits.
          const std::string number = (negative ? "-" : "") + FStrLexem;
          int64_t integer;
          if (TryStrToInt64(number, integer)) {
            items.emplace_back(Variant(integer));
          } else {
            long double value;
            if (!TryStrToFloat(number, value, dotSettings)) ExpressionError();
            items.emplace_back(Variant(static_cast<double>(value)));
          }
        } else {
          ExpressionError();
        }
        Next();
      }
      if (FCode != kClose) ExpressionError();
      // The separator is restored before the next lexeme is read, because what follows the list
      // must be read by the usual rules again.
      FParser->SetDecSeparator(guard.Saved);
      Next();
      // The elements are put into one variant array, bounds 0 to count - 1, so the whole list fits
      // into a single value node.
      Variant array = VarArrayCreate({0, static_cast<int>(items.size()) - 1}, varVariant);
      for (size_t i = 0; i < items.size(); ++i) array.SetElement({static_cast<int>(i)}, items[i]);
      TExpressionNode* node = AllocNode(ntValue);
      node->Value = std::move(array);
      return node;
    }
    case kMinus:
    case kPlus: {
      const bool negative = FCode == kMinus;
      Next();
      if (FCode != lcNumber) ExpressionError();
      long double value;
      if (!TryStrToFloat(FStrLexem, value)) ExpressionError();
      Next();
      TExpressionNode* node = AllocNode(ntValue);
      // A signed number outside a list becomes a floating-point value even when it is whole, so -5
      // is held as -5.0.
      node->Value = Variant(static_cast<double>(negative ? -value : value));
      return node;
    }
    case kOpenBracket: {
      // Inside brackets blanks are part of the name and apostrophes open no text. The settings
      // must change before the next lexeme is read, and the name is then joined from whatever
      // lexemes come up to the closing bracket.
      FParser->SetOmitBlank(false);
      FParser->SetOmitStringQuote(true);
      Next();
      std::string name;
      while (FCode != kCloseBracket && FCode != lcEnd) {
        name += FStrLexem;
        Next();
      }
      // Normal reading resumes before the lexeme after the bracket is fetched, so blanks that
      // follow the name are skipped again.
      FParser->SetOmitBlank(true);
      FParser->SetOmitStringQuote(false);
      if (FCode != kCloseBracket) ExpressionError();
      TExpressionNode* node = FieldNode(name);
      Next();
      return node;
    }
    case kTrue:
    case kFalse:
    case kNull: {
      TExpressionNode* node = AllocNode(ntValue);
      node->Value = FCode == kNull ? Variant::Null() : Variant(FCode == kTrue);
      Next();
      return node;
    }
    case kLower:
    case kUpper: {
      // The function is noted before Next replaces FCode.
      const TExpressionType function = FCode == kLower ? ntLower : ntUpper;
      Next();
      if (FCode != kOpen) ExpressionError();
      Next();
      TExpressionNode* node = nullptr;
      if (FCode == lcString) {
        node = AllocNode(ntValue);
        node->Value = Variant(Unquote(FStrLexem));
        Next();
      } else if (FCode == lcIdent) {
        std::string name = FStrLexem;
        Next();
        // A dotted name comes as separate lexemes and is joined again, so A.B is looked up as one
        // name.
        while (FCode == lcSymbol && FStrLexem == ".") {
          Next();
          if (FCode != lcIdent) ExpressionError();
          name += "." + FStrLexem;
          Next();
        }
        node = FieldNode(name);
      } else {
        ExpressionError();
      }
      if (FCode != kClose) ExpressionError();
      Next();
      // The function becomes the left operand of its own argument, not its parent. Eval still sees
      // a plain field or value node and finds the function through that link.
      node->LeftOperand = AllocNode(function);
      return node;
    }
    case lcString: {
      TExpressionNode* node = AllocNode(ntValue);
      node->Value = Variant(Unquote(FStrLexem));
      Next();
      return node;
    }
    case lcNumber: {
      TExpressionNode* node = AllocNode(ntValue);
      int64_t integer;
      long double value;
      // Integers are tried first because a double cannot hold every 64-bit integer:
      // 9007199254740993 would lose its last digit.
      if (TryStrToInt64(FStrLexem, integer))
        node->Value = Variant(integer);
      else if (TryStrToFloat(FStrLexem, value))
        node->Value = Variant(static_cast<double>(value));
      else
        ExpressionError();
      Next();
      return node;
    }
    case lcIdent: {
      std::string name = FStrLexem;
      Next();
      while (FCode == lcSymbol && FStrLexem == ".") {
        Next();
        if (FCode != lcIdent) ExpressionError();
        name += "." + FStrLexem;
        Next();
      }
      return FieldNode(name);
    }
    default:
      ExpressionError();
  }
  return nullptr;  // not reached: ExpressionError raises
}

void TFilter::ExpressionError() { throw Exception("Illegal filter expression"); }

// ---------------------------------------------------------------------------
// Constraints

TConstraint::TConstraint(TData* data, const std::string& text,
                         const std::string& constraintErrorMessage)
    : TCondition(data, text), FErrorMessage(constraintErrorMessage) {}

TConstraint::TConstraint(TData* data, const std::string& text,
                         const std::string& constraintErrorMessage, bool useCreateExpression)
    : TConstraint(data, text, constraintErrorMessage) {
  if (useCreateExpression) CreateExpression();
}

void TConstraint::ExpressionError() { throw Exception("Illegal constraint expression"); }

// The flag describes the fields used by the present text, so it is cleared before parsing;
// GetField may set it again.
void TConstraint::CreateExpression() {
  FComplexConstraint = false;
  TCondition::CreateExpression();
}

void TConstraint::FreeExpression() {
  TCondition::FreeExpression();
  FComplexConstraint = false;
  // The alias belongs to the parsed text. If it were kept, a new text with another alias would
  // have its name refused.
  FAlias.clear();
}

void TConstraint::EmptyConstraint() {
  FreeExpression();
  FErrorMessage.clear();
  FText.clear();
}

void TConstraint::UpdateConstraint(const std::string& text,
                                   const std::string& constraintErrorMessage) {
  // The text and message are stored first because the parse reads FText. If parsing fails, the new
  // text stays and there is no expression.
  FText = text;
  FErrorMessage = constraintErrorMessage;
  CreateExpression();
}

// The message stored with the constraint is raised, so the user sees the text the constraint was
// defined with.
void TConstraint::ConstraintError() { throw Exception(FErrorMessage); }

TFieldConstraint::TFieldConstraint(TData* data, const std::string& text,
                                   const std::string& constraintErrorMessage, TFieldDesc* field,
                                   bool useCreateExpression)
    : TConstraint(data, text, constraintErrorMessage) {
  FField = field;
  // The base constructor is called without the flag, so parsing waits until FField is set.
  // GetField compares names with it and returns it for the alias.
  if (useCreateExpression) CreateExpression();
}

void TFieldConstraint::UpdateConstraint(const std::string& text,
                                        const std::string& constraintErrorMessage,
                                        TFieldDesc* field) {
  // The field is replaced before the base method parses the new text, for the same reason as in
  // the constructor.
  FField = field;
  TConstraint::UpdateConstraint(text, constraintErrorMessage);
}

void TFieldConstraint::EmptyConstraint() {
  TConstraint::EmptyConstraint();
  FField = nullptr;
}

// A name of another field makes the constraint complex (checked only with
// the record constraints); the first unknown name is the alias of the
// constrained field.
TFieldDesc* TFieldConstraint::GetField(const std::string& fieldName) {
  if (TFieldDesc* field = FData->FindField(fieldName)) {
    if (FField == nullptr || !AnsiSameText(fieldName, FField->Name())) FComplexConstraint = true;
    return field;
  }
  if (FAlias.empty()) FAlias = fieldName;
  // Later uses of the same alias return the field again. A second unknown name gives null, and
  // FieldNode reports it as not found.
  if (AnsiSameText(fieldName, FAlias)) return FField;
  return nullptr;
}

// ---------------------------------------------------------------------------
// Evaluation (TData)

void TData::CreateFilterExpression() {
  // The filter object is created once and reused, while its tree is rebuilt from the current text
  // on each call. If the text is bad, the object remains without an expression and
  // HasFilterExpression is false.
  if (!FFilter) FFilter = std::make_unique<TFilter>(this, FFilterText);
  FFilter->SetText(FFilterText);
  FFilter->CreateExpression();
}

void TData::FreeFilterExpression() {
  if (FFilter) FFilter->FreeExpression();
}

bool TData::HasFilterExpression() const { return FFilter && FFilter->Expression() != nullptr; }

TExpressionNode* TData::FilterExpression() const {
  return FFilter ? FFilter->Expression() : nullptr;
}

bool TData::FilterExpressionUsesCalcFields() const {
  return HasFilterExpression() && FFilter->Expression()->UseCalculatedFields;
}

// The caller must have checked HasFilterExpression and set FilterRecBuf to the record, since
// neither is tested here.
bool TData::EvalFilterExpression() { return Eval(FFilter->Expression()); }

void TData::CheckConstraint(TFieldDesc* field, void* recBuf, const void* valuePtr,
                            TFieldConstraint* fieldConstraint) {
  // The record is set first because the expression may read other fields from it; the checked
  // field itself takes its value from valuePtr. FilterRecBuf still points to this record after the
  // call.
  FilterRecBuf = recBuf;
  if (fieldConstraint->Expression() != nullptr &&
      !Eval(fieldConstraint->Expression(), field, valuePtr))
    fieldConstraint->ConstraintError();
}

void TData::CheckConstraints(void* recBuf, TCRObjectList& constraints) {
  FilterRecBuf = recBuf;
  for (int i = 0; i < constraints.Count(); ++i) {
    auto* constraint = static_cast<TConstraint*>(constraints.Items(i));
    // No field and value are passed, so each operand comes from the record as it stands. The first
    // constraint that fails raises its error and the rest are not evaluated.
    if (constraint->Expression() != nullptr && !Eval(constraint->Expression()))
      constraint->ConstraintError();
  }
}

// Evaluates a tree with two outcomes, true and false, and no third one for null. QTY > 5 is false
// for a null QTY, and so NOT (QTY > 5) is true. As a constraint, QTY > 5 therefore rejects a null.
bool TData::Eval(TExpressionNode* node, TFieldDesc* constraintField, const void* valuePtr) {
  switch (node->NodeType) {
    case ntAnd:
      // The right side is not evaluated when the left one decides, here and for OR.
      return Eval(node->LeftOperand, constraintField, valuePtr) &&
             Eval(node->RightOperand, constraintField, valuePtr);
    case ntOr:
      return Eval(node->LeftOperand, constraintField, valuePtr) ||
             Eval(node->RightOperand, constraintField, valuePtr);
    case ntNot:
      return !Eval(node->LeftOperand, constraintField, valuePtr);
    case ntTrue:
      return true;
    case ntFalse:
      return false;
    default:
      break;
  }
  VEX_ASSERT_MSG(IsComparison(node->NodeType), "Eval: node is not a condition");

  auto operand = [&](TExpressionNode* op) {
    Variant value;
    if (op->NodeType == ntField) {
      TFieldDesc* field = op->FieldDesc;
      if (field == constraintField && valuePtr != nullptr) {
        // The value being written, through a scratch slot of the field.
        std::vector<char> slot(static_cast<size_t>(std::max(field->Size(), 8)) + 2, 0);
        // The new value is not in the record yet, so it is written to a scratch slot and read back
        // as a variant in the field's own type. The slot is at least 10 bytes long and zeroed
        // beforehand.
        PutFieldData(field, slot.data(), valuePtr, false, false);
        GetDataAsVariant(slot.data(), field->DataType(), field->SubDataType(), field->Length(),
                         false, field->Fixed(), value, false);
      } else {
        GetMappedFieldAsVariant(field, FilterRecBuf, value, FFilterUseRollBack);
      }
    } else {
      value = op->Value;
    }
    return value;
  };
  TExpressionNode* leftNode = node->LeftOperand;
  TExpressionNode* rightNode = node->RightOperand;
  Variant left = operand(leftNode);
  Variant right = operand(rightNode);

  if (leftNode->NodeType == ntField && IsDateType(leftNode->FieldDesc->DataType()) && right.IsStr())
    right = ToDateVariant(right);
  if (rightNode->NodeType == ntField && IsDateType(rightNode->FieldDesc->DataType()) &&
      left.IsStr())
    left = ToDateVariant(left);

  if (FFilterCaseInsensitive) {
    if (left.IsStr()) left = UpperVariant(left);
    if (right.IsStr()) right = UpperVariant(right);
    // The elements of an IN list are converted one by one, and elements that are not text stay as
    // they are. The array is a copy, so the parsed tree keeps its original text.
    if (right.IsArray() && right.VType() == (varArray | varVariant)) {
      for (int i = right.LowBound(); i <= right.HighBound(); ++i) {
        const Variant element = right.GetElement({i});
        if (element.IsStr()) right.SetElement({i}, UpperVariant(element));
      }
    }
  }
  auto applyFunction = [](TExpressionNode* op, Variant& value) {
    // The left operand of an argument node holds LOWER or UPPER if one was given. Null passes
    // through and does not become an empty text.
    if (op->LeftOperand == nullptr || value.IsNull()) return;
    if (op->LeftOperand->NodeType == ntLower) value = CaseVariant(value, true);
    if (op->LeftOperand->NodeType == ntUpper) value = CaseVariant(value, false);
  };
  applyFunction(leftNode, left);
  applyFunction(rightNode, right);

  const TExpressionType type = node->NodeType;
  if (type == ntMore || type == ntLess || type == ntMoreEqual || type == ntLessEqual) {
    // A null is neither greater nor less than anything, so all four ordering comparisons are false
    // for it, including >= and <= between two nulls.
    if (left.IsNull() || right.IsNull()) return false;
    const TVariantRelationship rel = VarCompareValue(left, right);
    switch (type) {
      case ntMore:
        return rel == TVariantRelationship::vrGreaterThan;
      case ntLess:
        return rel == TVariantRelationship::vrLessThan;
      case ntMoreEqual:
        return rel == TVariantRelationship::vrGreaterThan || rel == TVariantRelationship::vrEqual;
      default:
        return rel == TVariantRelationship::vrLessThan || rel == TVariantRelationship::vrEqual;
    }
  }

  std::vector<Variant> elements;
  if ((type == ntIn || type == ntNotIn) && right.IsArray()) {
    for (int i = right.LowBound(); i <= right.HighBound(); ++i)
      elements.push_back(right.GetElement({i}));
  } else {
    // A comparison with one value is treated as a list of one, so equality, LIKE and IN share the
    // loop below.
    elements.push_back(right);
  }
  const bool like = type == ntLike || type == ntNotLike;
  const bool boolField =
      (leftNode->NodeType == ntField && leftNode->FieldDesc->DataType() == dtBool) ||
      (rightNode->NodeType == ntField && rightNode->FieldDesc->DataType() == dtBool);
  bool result = false;
  for (const Variant& element : elements) {
    bool match;
    // NULL equals NULL alone: an empty text is no NULL ("NOTE IS NULL",
    // "NOTE = ''").
    if (!like && (left.IsNull() || element.IsNull())) {
      match = left.IsNull() && element.IsNull();
    } else if ((!FFilterNoPartialCompare || like) &&
               (left.IsStr() || (element.IsStr() && type != ntEqual))) {
      // Unless partial compare is switched off, equality on text also goes through the pattern
      // matcher, so NAME = 'Sm*' accepts "Smith". With it switched off, only LIKE and NOT LIKE
      // come here and other types use VarSameValue.
      match =
          LikeMatchWide(left.ToUnicodeString(), element.ToUnicodeString(), FFilterNoPartialCompare);
    } else if (boolField) {
      if (left.IsNull() || element.IsNull())
        match = VarSameValue(left, element);
      else
        match = left.ToBoolean() == element.ToBoolean();
    } else {
      match = VarSameValue(left, element);
    }
    if (match) {
      result = true;
      break;
    }
  }
  // The negated types look for a match like the others and turn the answer round at the end. NOT
  // IN (1, 2) is true for 3 because no element matched, and NOTE <> 'x' is true for a null NOTE.
  if (type == ntNoEqual || type == ntNotLike || type == ntNotIn) result = !result;
  return result;
}

}  // namespace vex
