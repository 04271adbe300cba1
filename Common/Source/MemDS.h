// The dataset side of the record storage: the map between the storage's
// internal data type codes and the framework's field types (TFieldTypeMap),
// and the field classes of the library's SQL timestamp types
// (TDASQLTimeStampField, TDASQLTimeStampOffsetField: fields of a dataset,
// owned by their owner component like every field).
//
// TFieldTypeMap has no instances that matter: its two mappings are
// class-level virtuals of its descriptor (TFieldTypeMapMetaclass), so that a
// descendant class can replace them and a dataset names its map by class.
// Constant, thread-safe.
#pragma once

#include "FieldTypes.h"
#include "Fields.h"
#include "MemData.h"
#include "Metaclass.h"

namespace vex {

// The library's own field type for a timestamp with time-zone offset; it
// lies outside the framework's enumeration (served by
// TDASQLTimeStampOffsetField).
constexpr TFieldType ftDATimeStampOffset = static_cast<TFieldType>(99);

class TFieldTypeMap;

class TFieldTypeMapMetaclass : public TMetaclassOf<TFieldTypeMap> {
 public:
  using TMetaclassOf::TMetaclassOf;

  // The field type of an internal data type code. dtChar, dtWideChar, dtXML
  // and unknown codes fail the internal assertion "Unknown data type".
  virtual TFieldType GetFieldType(Word DataType) const;
  // The data type code of a field type. Where the field type gives dtInt16,
  // dtInt64 or dtFloat and SubDataType is dtInt8, dtUInt8, dtUInt32 or
  // dtSingle, SubDataType is answered instead.
  virtual Word GetDataType(TFieldType FieldType, Word SubDataType) const;
};

class TFieldTypeMap : public TObject {
 public:
  using TMetaclassType = TFieldTypeMapMetaclass;
  VEX_CLASS(TFieldTypeMap, TObject)
};

using TFieldTypeMapClass = const TFieldTypeMapMetaclass*;

// The framework's SQL timestamp field read in the library's way: AsDateTime
// takes Fractions as milliseconds, and the text is SQLTimeStampToString of
// the value (with DisplayFormat for the display text).
class TDASQLTimeStampField : public TSQLTimeStampField {
  VEX_CLASS(TDASQLTimeStampField, TSQLTimeStampField)
 public:
  explicit TDASQLTimeStampField(TComponent* AOwner);

 protected:
  TDateTime GetAsDateTime() const override;
  void GetText(std::string& Text, bool DisplayText) const override;
};

// Field type 99: a timestamp with time-zone offset, 20 bytes of
// TSQLTimeStampOffset in native form. The text is the local time moved by
// its offset, then the offset (" +03:00", " -05:00", " -00:30").
class TDASQLTimeStampOffsetField : public TDASQLTimeStampField {
  VEX_CLASS(TDASQLTimeStampOffsetField, TDASQLTimeStampField)
 public:
  explicit TDASQLTimeStampOffsetField(TComponent* AOwner);
  int DataSize() const override { return static_cast<int>(sizeof(TSQLTimeStampOffset)); }
  // True and the value when not null; false and NullSQLTimeStampOffset.
  bool ReadTimeStampOffset(TSQLTimeStampOffset& Value) const;

 protected:
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime Value) override;
  TSQLTimeStamp GetAsSQLTimeStamp() const override;
  void SetAsSQLTimeStampValue(const TSQLTimeStamp& Value) override;
  TSQLTimeStampOffset GetAsSQLTimeStampOffset() const override;
  void SetAsSQLTimeStampOffsetValue(const TSQLTimeStampOffset& Value) override;
  std::string GetAsString() const override;
  // Empty text clears the field; otherwise ParseSQLTimeStampOffset, whose
  // EConvertError "Could not parse SQL TimeStamp string" goes on.
  void SetAsStringValue(const std::string& Value) override;
  Variant GetAsVariant() const override;
  // An unassigned variant raises EDatabaseError "Unassigned variant value"
  // (Null has cleared the field before this runs).
  void SetVarValue(const Variant& Value) override;
  void GetText(std::string& Text, bool DisplayText) const override;
};

}  // namespace vex
