// TBytesConverters: the value converters of fixed, variable and heap byte sources and destinations.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TBytesConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
