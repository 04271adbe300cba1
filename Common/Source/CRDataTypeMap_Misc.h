// TMiscConverters: the value converters of Boolean, GUID and variant sources and destinations.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TMiscConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
