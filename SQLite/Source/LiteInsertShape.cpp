#include "LiteInsertShape.h"

namespace vex {

namespace {

// Characters as the engine's tokenizer sees them.
bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// A character that continues a word (the engine's IdChar): a number followed
// by one is no number.
bool IsIdChar(char c) {
  return IsLetter(c) || IsDigit(c) || c == '_' || c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// An integer literal of at most this many digits is an int64 as the engine
// reads it; a longer one may turn into a real there, so it is not split.
constexpr size_t kIntegerDigits = 18;

class TSplitter {
 public:
  TSplitter(std::string_view sql, TInsertShape& shape) : FSql(sql), FShape(shape) {}

  bool OneRow() {
    if (FSql.find('\0') != std::string_view::npos) return false;
    if (!Keyword("replace")) {
      if (!Keyword("insert")) return false;
      if (Keyword("or") && !Name()) return false;
    }
    if (!Keyword("into") || !Name()) return false;
    if (Punct('.') && !Name()) return false;
    if (Punct('(') && (!List(&TSplitter::Name) || !Punct(')'))) return false;
    return Keyword("values") && Punct('(') && List(&TSplitter::Operand) && Punct(')') && AtEnd();
  }

  bool Split() {
    FShape.Shape.clear();
    FShape.Literals.clear();
    FShape.Bytes.clear();
    if (FSql.find('\0') != std::string_view::npos) return false;
    if (!Keyword("insert") || !Keyword("into") || !Name()) return false;
    // The column list may be left out: the values then fill the columns in
    // order, in the shape as in the text.
    if (Punct('(') && (!List(&TSplitter::Name) || !Punct(')'))) return false;
    if (!Keyword("values") || !Punct('(') || !List(&TSplitter::Value) || !Punct(')') || !AtEnd())
      return false;
    FShape.Shape.append(FSql, FCopied, std::string_view::npos);
    return true;
  }

 private:
  void SkipBlanks() {
    while (FAt < FSql.size() && IsBlank(FSql[FAt])) ++FAt;
  }
  // Nothing but blanks and one ";" left: the text is one statement.
  bool AtEnd() {
    SkipBlanks();
    if (FAt < FSql.size() && FSql[FAt] == ';') {
      ++FAt;
      SkipBlanks();
    }
    return FAt == FSql.size();
  }
  // The word in any letter case, as a whole word.
  bool Keyword(std::string_view word) {
    SkipBlanks();
    if (FSql.size() - FAt < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
      if ((FSql[FAt + i] | 0x20) != word[i]) return false;
    if (FAt + word.size() < FSql.size() && IsIdChar(FSql[FAt + word.size()])) return false;
    FAt += word.size();
    return true;
  }
  bool Punct(char c) {
    SkipBlanks();
    if (FAt == FSql.size() || FSql[FAt] != c) return false;
    ++FAt;
    return true;
  }
  // One or more items separated by commas.
  bool List(bool (TSplitter::*item)()) {
    if (!(this->*item)()) return false;
    while (Punct(',')) {
      if (!(this->*item)()) return false;
    }
    return true;
  }
  // A plain word (not starting with a digit) or a double-quoted name; it
  // stays in the shape as it is.
  bool Name() {
    SkipBlanks();
    if (FAt == FSql.size()) return false;
    const char first = FSql[FAt];
    if (first == '"') {
      const size_t end = Quoted('"');
      if (end == std::string_view::npos) return false;
      FAt = end;
      return true;
    }
    if (IsDigit(first) || first == '$' || !IsIdChar(first)) return false;
    while (FAt < FSql.size() && IsIdChar(FSql[FAt])) ++FAt;
    return true;
  }
  // The position after the quoted token starting at FAt (its quotes doubled
  // inside), or npos when it does not end.
  size_t Quoted(char quote) const {
    size_t i = FAt + 1;
    for (;;) {
      const size_t q = FSql.find(quote, i);
      if (q == std::string_view::npos) return q;
      if (q + 1 < FSql.size() && FSql[q + 1] == quote) {
        i = q + 2;
        continue;
      }
      return q + 1;
    }
  }
  // Replaces the literal from `start` to FAt in the shape.
  void Replace(size_t start, std::string_view parameter) {
    FShape.Shape.append(FSql, FCopied, start - FCopied);
    FShape.Shape += parameter;
    FCopied = FAt;
  }
  bool Value() {
    SkipBlanks();
    if (FAt == FSql.size()) return false;
    const size_t start = FAt;
    if (FSql[FAt] == '\'') {
      const size_t end = Quoted('\'');
      if (end == std::string_view::npos) return false;
      TInsertLiteral literal{ilText, 0, FShape.Bytes.size(), 0};
      for (size_t i = start + 1; i + 1 < end; ++i) {
        FShape.Bytes += FSql[i];
        if (FSql[i] == '\'') ++i;  // the second of a doubled quote
      }
      literal.Size = FShape.Bytes.size() - literal.At;
      FShape.Bytes += '\0';  // see TInsertShape::Bytes
      FShape.Literals.push_back(literal);
      FAt = end;
      Replace(start, "?");
      return true;
    }
    return Number(start);
  }
  // A literal, NULL or a parameter (InsertsOneRow).
  bool Operand() {
    SkipBlanks();
    if (FAt == FSql.size()) return false;
    const char first = FSql[FAt];
    if (first == '?') {
      ++FAt;
      while (FAt < FSql.size() && IsDigit(FSql[FAt])) ++FAt;
      return true;
    }
    if (first == ':' || first == '@' || first == '$') {
      const size_t from = ++FAt;
      while (FAt < FSql.size() && IsIdChar(FSql[FAt])) ++FAt;
      return FAt > from;
    }
    if (Keyword("null")) return true;
    if (first == '+') ++FAt;
    return Value();
  }
  // [-]digits[.digits][e[+|-]digits], or [-]digits. as the engine reads it.
  bool Number(size_t start) {
    const bool negative = FSql[FAt] == '-';
    if (negative) ++FAt;
    const size_t digitsAt = FAt;
    while (FAt < FSql.size() && IsDigit(FSql[FAt])) ++FAt;
    const size_t digits = FAt - digitsAt;
    if (digits == 0) return false;
    bool real = false;
    if (FAt < FSql.size() && FSql[FAt] == '.') {
      real = true;
      ++FAt;
      while (FAt < FSql.size() && IsDigit(FSql[FAt])) ++FAt;
    }
    if (FAt < FSql.size() && (FSql[FAt] | 0x20) == 'e') {
      size_t e = FAt + 1;
      if (e < FSql.size() && (FSql[e] == '+' || FSql[e] == '-')) ++e;
      if (e < FSql.size() && IsDigit(FSql[e])) {
        real = true;
        FAt = e;
        while (FAt < FSql.size() && IsDigit(FSql[FAt])) ++FAt;
      }
    }
    // "12abc", "1e", "1.5.3" are no literals to the engine either.
    if (FAt < FSql.size() && (IsIdChar(FSql[FAt]) || FSql[FAt] == '.')) return false;
    if (real) {
      TInsertLiteral literal{ilReal, 0, FShape.Bytes.size(), FAt - start};
      FShape.Bytes.append(FSql, start, FAt - start);
      FShape.Bytes += '\0';
      FShape.Literals.push_back(literal);
      Replace(start, "CAST(? AS REAL)");
      return true;
    }
    if (digits > kIntegerDigits) return false;
    int64_t value = 0;
    for (size_t i = digitsAt; i < FAt; ++i) value = value * 10 + (FSql[i] - '0');
    FShape.Literals.push_back({ilInteger, negative ? -value : value, 0, 0});
    Replace(start, "?");
    return true;
  }

  std::string_view FSql;
  TInsertShape& FShape;
  size_t FAt = 0;
  size_t FCopied = 0;  // the text up to here is in the shape
};

}  // namespace

bool SplitInsertLiterals(std::string_view sql, TInsertShape& shape) {
  return TSplitter(sql, shape).Split();
}

bool InsertsOneRow(std::string_view sql) {
  TInsertShape scratch;
  return TSplitter(sql, scratch).OneRow();
}

}  // namespace vex
