// CRDataTypeMap_Values: reads and writes of fixed-size values in the record
// buffers the converters work on. Record buffers keep no alignment, so every
// access copies bytes (host order). Stateless.
#pragma once

#include <cstring>
#include <type_traits>

#include "CRDataTypeMap.h"

namespace vex {

template <class T>
T ReadValue(const void* at) {
  static_assert(std::is_trivially_copyable_v<T>);
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

template <class T>
void WriteValue(void* at, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  std::memcpy(at, &value, sizeof value);
}

// The value at a converter call's Source, and the value written to its Dest.
template <class T>
T Read(const TConvertInfo& info) {
  return ReadValue<T>(info.Source);
}

template <class T>
void Write(const TConvertInfo& info, T value) {
  WriteValue(info.Dest, value);
}

}  // namespace vex
