// TStringConverters: the value converters of ANSI and UTF-16 string sources, and values written as text.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TStringConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
