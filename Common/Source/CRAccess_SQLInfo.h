// Identifier rules and light SQL analysis of the provider contract.
//
// TSQLInfo: the rule book of one provider for identifiers: quote characters,
// case folding of unquoted names, when a name needs quotes, how dotted names
// are split and normalised, and how the FROM list and the select list of a
// query are read. A provider derives its own class and names it from its
// command's GetSQLInfoClass; a connection owns one instance, created on first
// use. Stateless apart from the lexer class, so one instance may be shared by
// readers on several threads.
//
// Quoting keeps embedded quote characters safe: Quote doubles every right
// quote character inside the name and UnQuote undoes it, so a quoted name is
// always one well-formed identifier of the SQL text (SQLInfoTest pins it).
//
// TCRTablesInfo / TCRTableInfo: the tables of a query's FROM list, each with
// its alias, indexed by name and by alias. TCRColumnsInfo / TCRColumnInfo:
// the items of a select list. Neither is thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "CRParser.h"
#include "CRTypes.h"
#include "Metaclass.h"

namespace vex {

class TStrings;
class TStringList;
class TSQLParser;
class TSQLInfo;
class TCRTableInfo;
class TCRTablesInfo;

enum TIdentCase { icUpper = 0, icLower = 1, icMixed = 2, icMixedCaseSensitive = 3 };

// The parts of a possibly qualified object name, raw (quotes kept).
struct TSQLObjectInfo {
  std::string Name;
  std::string Schema;
  std::string Catalog;
  std::string DBLink;
  std::string Synonym;
  uint8_t Flag = 0;
};

// Descriptor type of the identifier-rule classes: created with the lexer class.
using TSQLInfoMetaclass = TMetaclassOf<TSQLInfo, TSQLParserClass>;
using TSQLInfoClass = const TSQLInfoMetaclass*;

class TSQLInfo : public TObject {
 public:
  using TMetaclassType = TSQLInfoMetaclass;
  VEX_CLASS(TSQLInfo, TObject)

 public:
  // parserClass may be nil (the shared default rules); the two SQL readers
  // then fail their assertion.
  explicit TSQLInfo(TSQLParserClass parserClass);
  ~TSQLInfo() override = default;

  TSQLParserClass ParserClass() const { return FParserClass; }

  // Hook after a select-list name was read; code and lexem are the current lexeme.
  virtual void ParseColumnNameSuffix(TSQLParser& parser, int& code, std::string& lexem) const;
  virtual bool NeedQuoteFirstChar(char ch, TIdentCase identCase) const;
  virtual bool NeedQuoteNextChar(char ch, TIdentCase identCase) const;
  // True: AS may stand between a table and its alias.
  virtual bool AllowTableAliasAs() const { return true; }
  // False: keyword 132 before a table name is not skipped.
  virtual bool SkipTablePrefixKeyword() const { return false; }
  // Hook after a FROM-list table name was read.
  virtual void ParseTableNameSuffix(TSQLParser& parser, int& code, std::string& tableName,
                                    std::string& lexem) const;

  virtual char LeftQuote() const { return '"'; }
  virtual char RightQuote() const { return '"'; }
  virtual TIdentCase IdentCase() const { return icMixed; }
  virtual bool ParamQuoteAllowed() const { return true; }
  virtual char ProcedureOverloadSeparator() const { return ':'; }
  virtual bool IsCursorSQLType(int code) const {
    (void)code;
    return false;
  }
  virtual bool DetectReturningSQLType() const { return false; }

  // Value unchanged when IsQuoted, else leftQ + value (every rightQ doubled) + rightQ.
  virtual std::string Quote(const std::string& value, char leftQ, char rightQ) const;
  // Without the quotes and with doubled right quotes made single, when IsQuoted.
  virtual std::string UnQuote(const std::string& value) const;
  // Starts with LeftQuote, ends with RightQuote, and every RightQuote between
  // them is doubled (so "a"."b" is two quoted names, not one).
  virtual bool IsQuoted(const std::string& value) const;
  virtual bool QuotesNeeded(const std::string& value) const;
  std::string NormalizeName(const std::string& value, bool quoteNames = false,
                            bool unQuoteNames = false) const;
  virtual std::string NormalizeName(const std::string& value, char leftQ, char rightQ,
                                    bool quoteNames, bool unQuoteNames) const;
  virtual void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const;
  // Adds the tables of the query's outer FROM list.
  virtual void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const;
  // Adds one item per select-list item of the query.
  virtual void ParseColumnsInfo(const std::string& sql, class TCRColumnsInfo& columnsInfo) const;
  virtual std::string NamesFromList(const TStrings& list, bool normalizedName = true,
                                    const std::string& delimiter = ";") const;
  virtual void NamesToList(const std::string& value, TStrings& list,
                           bool normalizedName = true) const;

  std::string Quote(const std::string& value) const {
    return Quote(value, LeftQuote(), RightQuote());
  }
  std::string QuoteIfNeed(const std::string& value) const;
  // 'value' with every single quote doubled.
  static std::string ToStringConst(const std::string& value);

 protected:
  // A new lexer of the class (assertion without one).
  std::unique_ptr<TSQLParser> CreateParser(const std::string& sql) const;

 private:
  // Position of the "." that ends a leading quoted part, or npos.
  size_t FindQuotedPartEnd(const std::string& value, char rightQ) const;

  TSQLParserClass FParserClass;
};

// The shared rules without a lexer class, built at unit start-up; the SQL
// generator uses it when it has no command.
TSQLInfo& DefaultSQLInfo();

// From the 1-based position pos, the text up to the next ";" (or the end),
// trimmed; pos moves past that ";". Beyond the text: an empty name.
std::string NextListName(const std::string& text, int& pos);

using TCRTableInfoMetaclass = TMetaclassOf<TCRTableInfo, TCRTablesInfo*>;
using TCRTableInfoClass = const TCRTableInfoMetaclass*;

// One table of a FROM list.
class TCRTableInfo : public TObject {
 public:
  using TMetaclassType = TCRTableInfoMetaclass;
  VEX_CLASS(TCRTableInfo, TObject)

 public:
  explicit TCRTableInfo(TCRTablesInfo* owner) : FOwner(owner) {}
  ~TCRTableInfo() override = default;
  TCRTableInfo(const TCRTableInfo&) = delete;
  TCRTableInfo& operator=(const TCRTableInfo&) = delete;

  // The name as given; providers may answer a qualified name.
  virtual std::string GetTableNameFull() const { return FTableName; }
  virtual void SetTableNameFull(const std::string& value) { (void)value; }

  const std::string& TableName() const { return FTableName; }
  // Both setters rebuild the owner's index of names or aliases.
  void SetTableName(const std::string& value);
  const std::string& TableAlias() const { return FTableAlias; }
  void SetTableAlias(const std::string& value);
  std::string TableNameFull() const { return GetTableNameFull(); }
  bool IsView() const { return FIsView; }
  void SetIsView(bool value) { FIsView = value; }
  // Position in the owner; -1 until added.
  int Index() const { return FIndex; }

 protected:
  TCRTablesInfo* FOwner;
  int FIndex = -1;
  std::string FTableName;
  std::string FTableAlias;
  bool FIsView = false;

  friend class TCRTablesInfo;
};

// The tables of a FROM list; owns its items.
class TCRTablesInfo : public TObject {
  VEX_CLASS(TCRTablesInfo, TObject)

 public:
  explicit TCRTablesInfo(TCRTableInfoClass tableInfoClass);
  ~TCRTablesInfo() override;
  TCRTablesInfo(const TCRTablesInfo&) = delete;
  TCRTablesInfo& operator=(const TCRTablesInfo&) = delete;

  // While an update is open the indexes are not rebuilt and look-ups search linearly.
  virtual void BeginUpdate() { ++FUpdateCount; }
  virtual void EndUpdate();

  TCRTableInfo* Add();
  void Clear();
  TCRTableInfo* FindByName(const std::string& tableName) const;
  int IndexOf(const TCRTableInfo* tableInfo) const;
  int IndexByName(const std::string& tableName) const;
  int IndexByAlias(const std::string& tableAlias) const;
  // An item whose name equals tableName and whose alias equals tableAlias or is empty.
  TCRTableInfo* FindByNameAndAlias(const std::string& tableName,
                                   const std::string& tableAlias) const;

  int Count() const { return static_cast<int>(FList.size()); }
  // Raises "List index out of bounds (%d)" outside 0..Count-1.
  TCRTableInfo* Items(int index) const;
  TCRTableInfo* operator[](int index) const { return Items(index); }
  // Replaces the item at a valid index when it differs; the list then owns
  // the new item and frees the replaced one. Indexes are not rebuilt.
  void SetItems(int index, std::unique_ptr<TCRTableInfo> value);

  TCRTableInfoClass TableInfoClass() const { return FTableInfoClass; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);

  // Rebuilds the index of names / of aliases (nothing while an update is open).
  void TableNameChanged();
  void TableAliasChanged();

 private:
  bool SameName(const std::string& a, const std::string& b) const;
  static void RebuildIndex(TStringList& index,
                           const std::vector<std::unique_ptr<TCRTableInfo>>& list, bool byAlias,
                           int updateCount);
  int LookUp(const TStringList& index, const std::string& value, bool byAlias) const;

  bool FCaseSensitive = false;
  std::vector<std::unique_ptr<TCRTableInfo>> FList;
  int FUpdateCount = 0;
  TCRTableInfoClass FTableInfoClass;
  std::unique_ptr<TStringList> FTableNameList;
  std::unique_ptr<TStringList> FTableAliasList;
};

// One item of a select list. Expression items keep Name and Table empty and
// TableIndex -1: they match no table field.
class TCRColumnInfo : public TObject {
  VEX_CLASS(TCRColumnInfo, TObject)

 public:
  std::string Name;
  std::string Table;
  int TableIndex = -1;
  std::string Expr;
  std::string Alias;
  bool Used = false;
  bool Described = false;
  bool Required = false;
};

// The items of a select list; owns them.
class TCRColumnsInfo : public TCRObjectList {
  VEX_CLASS(TCRColumnsInfo, TCRObjectList)

 public:
  TCRColumnsInfo() = default;
  TCRColumnInfo* Items(int index) const {
    return static_cast<TCRColumnInfo*>(TCRObjectList::Items(index));
  }
  TCRColumnInfo* operator[](int index) const { return Items(index); }
};

}  // namespace vex
