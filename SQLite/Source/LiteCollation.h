// TSQLiteCollationManager: the collations a connection registers with the
// engine, each kept as a descriptor (owned by the manager's list) that the
// engine calls back with two texts. A callback never lets an exception reach
// the engine: a failing comparison answers 0. Used on the connection's
// thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "CRTypes.h"
#include "CodePages.h"

namespace vex {

class TSQLiteConnection;

// Comparisons: negative, zero or positive for less, equal, greater.
// TLiteCollation takes UTF-8 text, the Ansi forms ANSI bytes, the Wide forms
// UTF-16. The method forms are callables bound to their object.
using TLiteCollation = int (*)(const std::string& s1, const std::string& s2);
using TLiteCollationMethod = std::function<int(const std::string& s1, const std::string& s2)>;
using TLiteAnsiCollation = int (*)(const AnsiString& s1, const AnsiString& s2);
using TLiteAnsiCollationMethod = std::function<int(const AnsiString& s1, const AnsiString& s2)>;
using TLiteWideCollation = int (*)(const std::u16string& s1, const std::u16string& s2);
using TLiteWideCollationMethod =
    std::function<int(const std::u16string& s1, const std::u16string& s2)>;

// The default collation "VexNoCase": both texts upper-cased, then compared
// by UTF-16 code units; -1, 0 or 1.
int VexNoCaseCompare(const std::u16string& s1, const std::u16string& s2);

class TCustomLiteCollationDesc : public TObject {
  VEX_CLASS(TCustomLiteCollationDesc, TObject)

 public:
  TCustomLiteCollationDesc(TSQLiteConnection* connection, const std::string& name);
  // The engine's texts (lengths in bytes) compared by the descriptor.
  virtual int DoCompare(const void* s1, int length1, const void* s2, int length2) = 0;

  const std::string& Name() const { return FName; }
  int TextRepresentation() const { return FTextRepresentation; }
  // Registers the descriptor with the engine (sqlite3_create_collation).
  void Register();
  // Removes the collation from the engine (when connected).
  void UnRegister();

 protected:
  // The engine's text as UTF-16 (a Unicode database) or as ANSI bytes.
  std::u16string WideText(const void* s, int length) const;
  AnsiString AnsiText(const void* s, int length) const;

  TSQLiteConnection* FConnection;
  std::string FName;
  int FTextRepresentation;
};

class TLiteCollationDesc : public TCustomLiteCollationDesc {
  VEX_CLASS(TLiteCollationDesc, TCustomLiteCollationDesc)

 public:
  TLiteCollationDesc(TSQLiteConnection* connection, const std::string& name,
                     TLiteCollation collation, TLiteCollationMethod method);
  int DoCompare(const void* s1, int length1, const void* s2, int length2) override;

 private:
  TLiteCollation FLiteCollation;
  TLiteCollationMethod FLiteCollationMethod;
};

class TLiteAnsiCollationDesc : public TCustomLiteCollationDesc {
  VEX_CLASS(TLiteAnsiCollationDesc, TCustomLiteCollationDesc)

 public:
  TLiteAnsiCollationDesc(TSQLiteConnection* connection, const std::string& name,
                         TLiteAnsiCollation collation, TLiteAnsiCollationMethod method);
  int DoCompare(const void* s1, int length1, const void* s2, int length2) override;

 private:
  TLiteAnsiCollation FLiteAnsiCollation;
  TLiteAnsiCollationMethod FLiteAnsiCollationMethod;
};

class TLiteWideCollationDesc : public TCustomLiteCollationDesc {
  VEX_CLASS(TLiteWideCollationDesc, TCustomLiteCollationDesc)

 public:
  TLiteWideCollationDesc(TSQLiteConnection* connection, const std::string& name,
                         TLiteWideCollation collation, TLiteWideCollationMethod method);
  int DoCompare(const void* s1, int length1, const void* s2, int length2) override;

 private:
  TLiteWideCollation FLiteWideCollation;
  TLiteWideCollationMethod FLiteWideCollationMethod;
};

class TSQLiteCollationManager : public TObject {
  VEX_CLASS(TSQLiteCollationManager, TObject)

 public:
  explicit TSQLiteCollationManager(TSQLiteConnection* connection) : FConnection(connection) {}
  // Removes every collation first.
  ~TSQLiteCollationManager() override;
  TSQLiteCollationManager(const TSQLiteCollationManager&) = delete;
  TSQLiteCollationManager& operator=(const TSQLiteCollationManager&) = delete;

  // Each replaces a collation of the same name; the connection must be
  // connected.
  void RegisterCollation(const std::string& name, TLiteCollation collation);
  void RegisterCollation(const std::string& name, TLiteCollationMethod collation);
  void RegisterAnsiCollation(const std::string& name, TLiteAnsiCollation collation);
  void RegisterAnsiCollation(const std::string& name, TLiteAnsiCollationMethod collation);
  void RegisterWideCollation(const std::string& name, TLiteWideCollation collation);
  void RegisterWideCollation(const std::string& name, TLiteWideCollationMethod collation);
  // The collation of that name, of any kind, if any, is removed.
  void UnRegisterCollation(const std::string& name);
  void UnRegisterAnsiCollation(const std::string& name) { UnRegisterCollation(name); }
  void UnRegisterWideCollation(const std::string& name) { UnRegisterCollation(name); }
  void RegisterDefaultCollations();
  void UnRegisterDefaultCollations();
  void UnRegistrAllCollations();

  int Count() const { return FCollationList.Count(); }

 private:
  void Add(std::unique_ptr<TCustomLiteCollationDesc> desc);

  TSQLiteConnection* FConnection;
  TCRObjectList FCollationList;
};

}  // namespace vex
