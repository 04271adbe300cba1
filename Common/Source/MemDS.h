// The dataset side of the record storage: the map between the storage's
// internal data type codes and the framework's field types (TFieldTypeMap),
// and the field classes of the library's SQL timestamp types.
//
// TFieldTypeMap has no instances that matter: its two mappings are
// class-level virtuals of its descriptor (TFieldTypeMapMetaclass), so that a
// descendant class can replace them and a dataset names its map by class.
// Constant, thread-safe.
#pragma once

#include "FieldTypes.h"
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

}  // namespace vex
