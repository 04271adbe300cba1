// TDateTimeConverters: the value converters of date, time, date-time and SQL timestamp sources.
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status.
#pragma once

#include "CRDataTypeMap.h"

namespace vex {

class TDateTimeConverters : public TConverterHelpers {
 public:
};

}  // namespace vex
