// TBcdConverters: the value converters of BCD and FMTBCD sources.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TBcdConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
