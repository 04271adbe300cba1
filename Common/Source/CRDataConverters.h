// TDataConverters: every built-in value converter, as class functions named
// <Source>To<Destination> (Int8ToUInt8), with the shared helpers. The
// families live in the topic files of CRDataTypeMap; this class joins them.
// A provider's converters derive from it.
#pragma once

#include "CRDataTypeMap_Bcd.h"
#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_Bytes.h"
#include "CRDataTypeMap_DateTime.h"
#include "CRDataTypeMap_Float.h"
#include "CRDataTypeMap_Integer.h"
#include "CRDataTypeMap_Misc.h"
#include "CRDataTypeMap_String.h"
#include "CRDataTypeMap_StringParse.h"

namespace vex {

class TDataConverters : public TIntegerConverters,
                        public TFloatConverters,
                        public TBcdConverters,
                        public TDateTimeConverters,
                        public TStringConverters,
                        public TBlobConverters,
                        public TBytesConverters,
                        public TStringParseConverters,
                        public TMiscConverters {
 public:
  TDataConverters() = delete;
};

}  // namespace vex
