// TBlobConverters: the value converters of blob and memo sources and destinations.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TBlobConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
