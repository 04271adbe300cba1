// TStrings: an abstract list of text lines, each with an object pointer that
// the list does not own; name=value access, Text, CommaText and
// DelimitedText forms, and the "Strings" stream property. TStringList: the
// concrete list, optionally sorted (binary-search Find, duplicate policy),
// comparing case-sensitively or not, with OnChanging/OnChange around every
// change (held back while BeginUpdate is in force). Not thread-safe.
//
// Comparison: CaseSensitive lists compare with AnsiCompareStr, the others
// with AnsiCompareText (the process collation, see SysUtils.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Persistent.h"

namespace vex {

class TReader;
class TWriter;

enum TDuplicates { dupIgnore, dupAccept, dupError };

class TStrings : public TPersistent {
  VEX_CLASS(TStrings, TPersistent)

 public:
  TStrings() = default;
  ~TStrings() override = default;
  TStrings(const TStrings&) = delete;
  TStrings& operator=(const TStrings&) = delete;

  virtual int Count() const = 0;
  // Index errors raise EStringListError "List index out of bounds (%d)".
  std::string Strings(int index) const { return Get(index); }
  std::string operator[](int index) const { return Get(index); }
  void SetStrings(int index, const std::string& s) { Put(index, s); }
  TObject* Objects(int index) const { return GetObject(index); }
  void SetObjects(int index, TObject* object) { PutObject(index, object); }

  // Index of the new line.
  virtual int Add(const std::string& s);
  virtual int AddObject(const std::string& s, TObject* object);
  void Append(const std::string& s) { Add(s); }
  virtual void AddStrings(const TStrings& strings);
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void InsertObject(int index, const std::string& s, TObject* object);
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  virtual void Exchange(int index1, int index2);
  virtual void Move(int curIndex, int newIndex);
  virtual int IndexOf(const std::string& s) const;
  virtual int IndexOfName(const std::string& name) const;
  int IndexOfObject(const TObject* object) const;
  // Same lines in the same order (objects not compared).
  bool Equals(const TStrings& strings) const;

  // Assigns another TStrings: lines, objects, separators and quote character.
  void Assign(const TPersistent* source) override;

  // Name=value lines (NameValueSeparator, "=" by default).
  std::string Names(int index) const;
  std::string Values(const std::string& name) const { return GetValue(name); }
  // An empty value deletes the line of that name; otherwise replaces or appends.
  void SetValues(const std::string& name, const std::string& value) { SetValue(name, value); }
  std::string ValueFromIndex(int index) const;
  void SetValueFromIndex(int index, const std::string& value);
  char NameValueSeparator() const { return FNameValueSeparator; }
  void SetNameValueSeparator(char value) { FNameValueSeparator = value; }

  // Lines each followed by CR LF; set splits at CR LF, LF or CR.
  std::string Text() const;
  void SetText(const std::string& value);
  // Delimiter "," and quote '"'.
  std::string CommaText() const;
  void SetCommaText(const std::string& value);
  std::string DelimitedText() const;
  void SetDelimitedText(const std::string& value);
  char Delimiter() const { return FDelimiter; }
  void SetDelimiter(char value) { FDelimiter = value; }
  char QuoteChar() const { return FQuoteChar; }
  void SetQuoteChar(char value) { FQuoteChar = value; }

  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return FUpdateCount; }

  // Stream property "Strings": the lines as a list of strings, written when
  // they differ from the ancestor's or, without an ancestor, when there are any.
  void DefineProperties(TFiler& filer) override;

 protected:
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual TObject* GetObject(int index) const;
  virtual void PutObject(int index, TObject* object);
  virtual std::string GetValue(const std::string& name) const;
  virtual void SetValue(const std::string& name, const std::string& value);
  // Called with true when the first BeginUpdate starts, false when the last EndUpdate ends.
  virtual void SetUpdateState(bool updating);
  // 0 when equal (as the list's own comparison says).
  virtual int CompareStrings(const std::string& s1, const std::string& s2) const;
  [[noreturn]] void Error(const char* message, int data) const;

  void ReadData(TReader& reader);
  void WriteData(TWriter& writer) const;

 private:
  std::string GetDelimitedText(char delimiter, char quote) const;
  void SetDelimitedTextWith(const std::string& value, char delimiter, char quote);

  int FUpdateCount = 0;
  char FNameValueSeparator = '=';
  char FDelimiter = ',';
  char FQuoteChar = '"';
};

class TStringList;
// Negative, zero or positive as the line at index1 sorts before, with or after index2.
using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

class TStringList : public TStrings {
  VEX_CLASS(TStringList, TStrings)

 public:
  TStringList() = default;
  ~TStringList() override;

  int Count() const override { return static_cast<int>(FList.size()); }
  int Capacity() const { return static_cast<int>(FList.capacity()); }
  void SetCapacity(int value);

  // Sorted: inserts at the sorted place; a present line follows Duplicates
  // (dupIgnore: returns the index of the line present; dupError: raises
  // EStringListError "String list does not allow duplicates").
  int Add(const std::string& s) override;
  int AddObject(const std::string& s, TObject* object) override;
  // On a sorted list raises EStringListError "Operation not allowed on sorted list".
  void Insert(int index, const std::string& s) override;
  void InsertObject(int index, const std::string& s, TObject* object) override;
  void Delete(int index) override;
  void Clear() override;
  void Exchange(int index1, int index2) override;
  int IndexOf(const std::string& s) const override;

  // Binary search of a sorted list: true when found; index is the match (with
  // dupAccept the first of equal lines, else the first equal line the search
  // meets) or, when not found, the insert position.
  virtual bool Find(const std::string& s, int& index) const;
  // Sorts an unsorted list (quicksort, not stable); a sorted list is left alone.
  virtual void Sort();
  virtual void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return FSorted; }
  void SetSorted(bool value);
  TDuplicates Duplicates() const { return FDuplicates; }
  void SetDuplicates(TDuplicates value) { FDuplicates = value; }
  bool CaseSensitive() const { return FCaseSensitive; }
  void SetCaseSensitive(bool value);

  const TNotifyEvent& OnChange() const { return FOnChange; }
  void SetOnChange(TNotifyEvent value) { FOnChange = std::move(value); }
  const TNotifyEvent& OnChanging() const { return FOnChanging; }
  void SetOnChanging(TNotifyEvent value) { FOnChanging = std::move(value); }

  int CompareStrings(const std::string& s1, const std::string& s2) const override;

 protected:
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  TObject* GetObject(int index) const override;
  void PutObject(int index, TObject* object) override;
  void SetUpdateState(bool updating) override;
  // Every insertion (Add, Insert, reading) goes through here.
  virtual void InsertItem(int index, const std::string& s, TObject* object);
  virtual void Changing();
  virtual void Changed();

 private:
  struct TStringItem {
    std::string FString;
    TObject* FObject = nullptr;
  };
  void CheckIndex(int index) const;
  void QuickSort(int l, int r, const TStringListSortCompare& compare);

  std::vector<TStringItem> FList;
  bool FSorted = false;
  TDuplicates FDuplicates = dupIgnore;
  bool FCaseSensitive = false;
  TNotifyEvent FOnChange;
  TNotifyEvent FOnChanging;
};

}  // namespace vex
