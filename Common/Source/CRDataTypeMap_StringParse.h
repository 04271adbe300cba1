// TStringParseConverters: the value converters of text parsed into numbers, dates, Booleans and GUIDs.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TStringParseConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
