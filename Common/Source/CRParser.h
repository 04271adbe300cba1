// TParser: table-driven lexer over one UTF-8 text or over a stream read block
// by block. Each call of GetNextToken reports one lexeme by its code: a
// negative lexeme class (identifier, number, quoted text, blank, comment), 0 at
// the end, or the positive code of a symbol or keyword of the lexer's tables.
// TSQLParser derives from it with the SQL tables, quoting and comment rules.
//
// Text model: the lexer reads bytes of UTF-8 text. Every byte above 127 counts
// as a letter, so a non-ASCII character is part of an identifier, and every
// position (CurrPos, PrevPos, columns) counts bytes. Stream input in another
// encoding is decoded to UTF-8 block by block; a character split between two
// stream blocks is carried over whole into the next block.
//
// The symbol and keyword tables are process-wide, built by the unit's start-up
// routine and read-only afterwards. One lexer object is not thread-safe.
//
// A derived lexer's constructor calls its own InitParser after the base
// constructor has run (a constructor cannot dispatch to a derived override).
#pragma once

#include <bitset>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "CRTypes.h"
#include "Metaclass.h"

namespace vex {

class TStream;
class Encoding;
class TParser;

// Descriptor type of the lexer classes: a lexer of exactly the described
// class over a text or over a stream. A class reference (TSQLParserClass)
// names the lexer a provider wants.
class TParserMetaclass : public TMetaclassOf<TParser, std::string_view> {
 public:
  using TMetaclassOf::Create;
  using TMetaclassOf::TMetaclassOf;
  virtual std::unique_ptr<TParser> Create(TStream* stream, Encoding* encoding) const = 0;

  template <class T, class TMeta>
  class TImpl final : public TMeta {
   public:
    using TMeta::TMeta;
    std::unique_ptr<TParser> Create(std::string_view text) const override {
      if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, std::string_view>) {
        (void)text;
        RaiseAbstractClass(*this);
      } else {
        return std::make_unique<T>(text);
      }
    }
    std::unique_ptr<TParser> Create(TStream* stream, Encoding* encoding) const override {
      if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, TStream*, Encoding*>) {
        (void)stream;
        (void)encoding;
        RaiseAbstractClass(*this);
      } else {
        return std::make_unique<T>(stream, encoding);
      }
    }
    bool IsCreatable() const override {
      return !std::is_abstract_v<T> && std::is_constructible_v<T, std::string_view>;
    }
  };
};

using TParserClass = const TParserMetaclass*;
using TSQLParserClass = const TParserMetaclass*;

// Lexeme classes.
constexpr int lcEnd = 0;
constexpr int lcSymbol = -102;
constexpr int lcIdent = -103;
constexpr int lcNumber = -105;
constexpr int lcString = -106;
constexpr int lcBlank = -107;
constexpr int lcComment = -108;

// Set of first characters of the symbols of a table.
using TCharSet = std::bitset<256>;

class TParser : public TObject {
 public:
  using TMetaclassType = TParserMetaclass;
  VEX_CLASS(TParser, TObject)

 public:
  explicit TParser(std::string_view text);
  // Reads from the stream's current position, decoding with the encoding
  // (nil: Encoding::Default()). The stream must outlive the lexer.
  TParser(TStream* stream, Encoding* encoding);
  ~TParser() override;
  TParser(const TParser&) = delete;
  TParser& operator=(const TParser&) = delete;

  TStream* GetStream() const { return FStream; }
  // Replaces the text (as the text constructor does) and rewinds.
  void SetText(std::string_view text);

  virtual void InitParser();
  virtual void ToBegin();
  // The code of the next lexeme; its text is left in Lexem().
  int GetNextToken();
  // The same, also returning the text.
  virtual int GetNext(std::string& lexem);
  // Steps back to where the reading of the last lexeme began.
  void Back();

  // Reads up to a lexeme of the code (with skipSubQueries only at parenthesis
  // depth 0); returns the code, or 0 at the end.
  int ToLexem(int code, bool skipSubQueries = false);
  // Reads up to any of the codes at depth 0; with isNestedQuery a ")" that
  // closes a parenthesis not opened here stops the reading (answer 9).
  int ToLexem(std::initializer_list<int> codes, bool isNestedQuery = false);
  int ToLexem(const std::vector<int>& codes, bool isNestedQuery = false);
  // Reads up to an identifier, number or symbol whose text equals the word
  // (ASCII case ignored); false at the end.
  bool ToLexem(std::string_view lexem);

  static bool IsSymbolCode(int code) { return code >= 1 && code <= 28; }
  std::string GetSymbolByCode(int code) const;

  int Token() const { return FToken; }
  const std::string& Lexem() const { return FLexem; }

  // Positions, 0-based.
  int64_t CurrPos() const { return Pos + Offset - 1; }
  int64_t PrevPos() const { return OldPos - 1; }
  int64_t PrevPrevPos() const { return OldOldPos - 1; }
  int64_t CurrLine() const { return FCurrLine; }
  int64_t PrevLine() const { return FPrevLine; }
  int64_t CurrCol() const { return Pos - FCurrBegLine; }
  int64_t PrevCol() const { return OldPos - FPrevBegLine; }

  // Switches, set before the first lexeme.
  bool OmitBlank() const { return FOmitBlank; }
  void SetOmitBlank(bool value) { FOmitBlank = value; }
  bool OmitComment() const { return FOmitComment; }
  void SetOmitComment(bool value) { FOmitComment = value; }
  bool OmitInlineComment() const { return FOmitInlineComment; }
  void SetOmitInlineComment(bool value) { FOmitInlineComment = value; }
  bool Uppered() const { return FUppered; }
  void SetUppered(bool value) { FUppered = value; }
  bool QuotedString() const { return FQuotedString; }
  void SetQuotedString(bool value) { FQuotedString = value; }
  bool AdvancedStringParsing() const { return FAdvancedStringParsing; }
  void SetAdvancedStringParsing(bool value) { FAdvancedStringParsing = value; }
  char DecSeparator() const { return FDecSeparator; }
  void SetDecSeparator(char value) { FDecSeparator = value; }
  const std::string& CommentBegin() const { return FCommentBegin; }
  void SetCommentBegin(std::string value) { FCommentBegin = std::move(value); }
  const std::string& CommentEnd() const { return FCommentEnd; }
  void SetCommentEnd(std::string value) { FCommentEnd = std::move(value); }
  bool AlternativeQuoting() const { return FAlternativeQuoting; }
  void SetAlternativeQuoting(bool value) { FAlternativeQuoting = value; }
  bool DollarQuoting() const { return FDollarQuoting; }
  void SetDollarQuoting(bool value) { FDollarQuoting = value; }
  bool OmitKeywords() const { return FOmitKeywords; }
  void SetOmitKeywords(bool value) { FOmitKeywords = value; }

  // The process-wide tables (built at unit start-up).
  static const TIntValueStringList& ParserSymbolLexems();
  static const TIntValueStringList& ParserKeywordLexems();
  static const TCharSet& ParserSymbolChars();

 protected:
  // Character rules (bytes; above 127 counts as "above 127" of the rules).
  virtual bool IsSymbol(char c) const;
  virtual bool IsAlpha(char c) const;
  virtual bool IsNumber(char c) const;
  virtual bool IsStringQuote(char c) const;
  // Advance Pos from the first character after an opening quote to the
  // closing quote (or past the end); the first form counts line breaks.
  virtual void ToRightQuoteCountingLines(char rightQuote);
  virtual void ToRightQuote(char rightQuote);
  virtual bool IsIdentQuote(char c) const;
  // Whether a line comment starts at Pos.
  virtual bool IsInlineComment(int pos);

  // The character at a position (1-based, relative to Offset); 0 past the end.
  char GetChar(int pos) {
    if (pos >= FBlockOffset && pos < FBlockOffset + FBlockSize)
      return FCurrentBlock[static_cast<size_t>(pos - FBlockOffset)];
    return GetCharSlow(pos);
  }
  // The text of a range of positions.
  std::string GetText(int pos, int count);
  // Binary search of a lexeme in a sorted table ("a"-"z" upper-cased); index or -1.
  static int FindLexem(std::string_view lexem, const TIntValueStringList& table);

  // Lexer state; positions are 1-based indexes into the text (see CurrPos).
  int64_t OldPos = 1;
  int64_t OldOldPos = 1;
  bool FOmitBlank = true;
  bool FOmitComment = false;
  bool FOmitInlineComment = false;
  bool FUppered = true;
  int64_t FCurrLine = 0;
  int64_t FPrevLine = 0;
  int FCurrBegLine = 1;
  int64_t FPrevBegLine = 1;
  bool FQuotedString = false;
  bool FAdvancedStringParsing = false;
  char FDecSeparator = '.';
  std::string FCommentBegin;
  std::string FCommentEnd;
  int FSavedPos = -1;
  int FLexemPos = -1;
  int FLexemLength = 0;
  int FToken = lcBlank;
  std::string FLexem;
  TStream* FStream = nullptr;
  Encoding* FEncoding = nullptr;
  int64_t FStartOffset = 0;
  std::vector<std::string> FStoredBlocks;
  std::string FCurrentBlock;
  int FFirstBlockOffset = 1;
  int FBlockOffset = 1;
  int FBlockSize = 0;
  bool FAlternativeQuoting = false;
  bool FDollarQuoting = false;
  int TextLength = 0;
  int Pos = 1;
  int64_t StreamLength = 0;
  int64_t Offset = 0;
  const TIntValueStringList* FSymbolLexems = nullptr;
  TCharSet FSymbolChars;
  const TIntValueStringList* FKeywordLexems = nullptr;
  bool FOmitKeywords = false;

 private:
  int InternalGetNext();
  char GetCharSlow(int pos);
  void CountLineBreak(int& pos);
  int ReadIdentOrQuoted();
  int ReadDollarQuoted();
  int ReadSymbol();
  void ResetInput();
  // Stream input.
  void RestartStream();
  void ReadNextBlock();
  void ShiftBlocks();
  std::string DecodeBlock(std::string raw, bool atEnd);
  void UpdateStreamLength();

  std::string FCarry;          // bytes of a character split between two stream blocks
  bool FStreamAtEnd = true;    // every byte of the stream was read
  int64_t FDecodedLength = 0;  // text bytes decoded so far (absolute)
  bool FLastQuotedIdent = false;
};

// The SQL lexer: SQL tables, single-quoted texts, double-quoted identifiers,
// "--" line comments and the clause-keyword ranking of the SQL text helpers.
class TSQLParser : public TParser {
  VEX_CLASS(TSQLParser, TParser)

 public:
  explicit TSQLParser(std::string_view text);
  TSQLParser(TStream* stream, Encoding* encoding);

  void InitParser() override;

  bool IsClauseLexem(int code) const { return PosClauseLexem(code) >= 0; }
  int PosClauseLexem(int code) const;
  // -2 when either is not a clause, else -1, 0 or 1 by rank.
  int CompareClauseLexems(int code1, int code2) const;

  virtual bool IsMacroAllowed(int code) const { return code != lcString; }
  virtual bool IsSelectModifier(int code) const { return code == 100 || code == 109; }
  virtual bool IsNumericMacroNameAllowed() const { return false; }
  virtual bool IsFunctionOrConst(std::string_view upperedName) const {
    return upperedName == "NULL";
  }
  virtual bool IsQuasiColumn(std::string_view upperedName) const {
    (void)upperedName;
    return false;
  }

  static const TIntValueStringList& SQLSymbolLexems();
  static const TIntValueStringList& SQLKeywordLexems();
  static const TCharSet& SQLSymbolChars();

 protected:
  bool IsAlpha(char c) const override;
  bool IsStringQuote(char c) const override;
  bool IsIdentQuote(char c) const override;
  bool IsInlineComment(int pos) override;

  std::vector<int> FClauses;
};

// ---------------------------------------------------------------------------
// SQL clause helpers (CRParser_Clauses.cpp): read or rewrite one clause of a
// SELECT statement without parsing it fully. Each runs a lexer of the given
// class (TSQLParser or a descendant) over the text, finds the statement's
// main SELECT (after a leading WITH) and works on the clause keywords at
// parenthesis depth 0. A clause keyword right after the macro mark names a
// macro and is not taken. A text that is not a SELECT gives an empty text,
// -1 positions or the SQL unchanged. A clause's text starts at the first
// non-blank after its keyword, and a final ";" stays at the end of the text.

std::string ExtractClause(std::string_view sql, TSQLParserClass parserClass, bool omitComments,
                          std::string_view macroMark, int clauseCode);
std::string ExtractFromClause(std::string_view sql, TSQLParserClass parserClass, bool omitComments,
                              std::string_view macroMark);
std::string ExtractWhereClause(std::string_view sql, TSQLParserClass parserClass, bool omitComments,
                               std::string_view macroMark);
// The field list after ORDER BY, trimmed.
std::string ExtractOrderByList(std::string_view sql, TSQLParserClass parserClass);
// 0-based insertion point for a condition and start of the WHERE content
// (-1 and -1 for a text that is not a SELECT); the condition comes back
// with the text that joins it to the statement.
void FindWhereInsertPoint(std::string_view sql, std::string& condition, TSQLParserClass parserClass,
                          bool omitComments, std::string_view macroMark, int& insertPoint,
                          int& contentStart);
std::string AppendWhereCondition(std::string_view sql, const std::string& condition,
                                 TSQLParserClass parserClass, bool omitComments,
                                 std::string_view macroMark);
// An empty condition removes WHERE and its condition.
std::string ReplaceWhereClause(std::string_view sql, const std::string& condition,
                               TSQLParserClass parserClass, bool omitComments);
// An empty list removes ORDER BY and its list; ";" in the list stands for ",".
std::string ReplaceOrderByClause(std::string_view sql, const std::string& fieldList,
                                 TSQLParserClass parserClass);

}  // namespace vex
