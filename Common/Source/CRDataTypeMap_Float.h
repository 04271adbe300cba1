// TFloatConverters: the value converters of floating-point sources.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TFloatConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
