// DBFFoxPro: FoxPro 2 and Visual FoxPro tables. FoxPro keeps its memos in an
// ".FPT" file and its production index in a ".CDX" file (TCDXFile, whose keys
// GetIndexKeyData builds); Visual FoxPro adds
// binary numbers, autoincrement integers, variable-length fields and null
// flags kept in a hidden last field "_NullFlags". Same ownership and thread
// rules as TDBFDBase.
#pragma once

#include "DBFDBase.h"

namespace vex {

// Visual FoxPro descriptor flags (FPFlags)
constexpr uint8_t kFPSystem = 0x01, kFPNullable = 0x02, kFPBinary = 0x04, kFPAutoinc = 0x08;

class TDBFFoxPro : public TDBFDBase {
 public:
  TDBFFoxPro(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
             TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  // The key of a value for tag idxNo of the CDX file: order-preserving bytes
  // by key type, behind a 0x80 marker byte when the tag is nullable.
  std::string GetIndexKeyData(const TVirtualValue& value, int fieldNo, int idxNo) override;

 protected:
  TDBFIndexFileClass GetIndexClass() const override;
  std::string_view BuiltKeyTypes() const override { return "CNDYFTBIQVL+"; }
  int MaxIndexKeyLength() const override;
  int IndexKeyLength(int fieldNo) const override;
  std::unique_ptr<TDBFMemoFile> NewMemo(const std::string& fileName, bool isNew) override;
  std::string GetMemoExt() const override { return ".FPT"; }
  std::string GetIndexExt() const override { return ".CDX"; }
  void SetIndexFlag(std::string&, const TConstraintInfo&) override {}
  void SetMemoFlag(bool flag) override;
  void OpenProductionIndex() override;
};

class TDBFVisualFoxPro : public TDBFFoxPro {
 public:
  TDBFVisualFoxPro(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
                   TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);

  bool IsSystemField(int fieldNo) const override { return fieldNo == FNullMaskFieldIndex; }
  bool IsFieldTypeAllowed(char letter) const override;
  bool IsIndexTypeAllowed(char letter) const override;
  bool GetFieldTypeIsMemo(char letter) const override {
    return letter == 'G' || letter == 'M' || letter == 'W';
  }
  int GetFieldDbfType(int fieldNo) const override;
  int GetFieldFlags(int fieldNo) const override;
  bool GetFieldNullable(int fieldNo) const override;
  int GetNullableFieldCount() const override;
  int GetNullFlagsLength(int n) const override;
  bool GetFieldNull(int fieldNo) override;
  void GetFieldValue(int fieldNo, Variant& value) override;
  void SetFieldValue(int fieldNo, TVirtualValue& value, bool generateAutoInc) override;
  void WriteMemoReference(int fieldNo, uint32_t blockNo, int64_t size) override;
  void DescribeField(int fieldNo, int& idx, TVirtualFieldDesc& fieldDesc) override;
  // Bit numbers plus 1 (0: none) of each field's null flag and has-length flag.
  int NullBit(int fieldNo) const { return FFieldNoToFieldMaskIndex.at(fieldNo); }
  int HasLengthBit(int fieldNo) const { return FFieldNoToFieldHasLenIndex.at(fieldNo); }

 protected:
  void FillFieldDescriptor(std::string& descriptor, TColumnInfo& column,
                           int32_t& recordLength) override;
  void ClearField(int fieldNo) override;
  void AssignNullFlagBits() override;
  // Binary fields, null flags and variable lengths decoded for the keys.
  TVirtualValue RecordKeyValue(int fieldNo) override;
  void CheckFieldSize(int fieldNo, char letter, int length) override;

 private:
  bool GetFlagBit(int bitPlusOne);
  void SetFlagBit(int bitPlusOne, bool value);
};

}  // namespace vex
