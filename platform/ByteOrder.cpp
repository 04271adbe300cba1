/*
 * Builds and throws the error for rejected accesses, such as "4 bytes at offset 6 lie outside a
 * span of 8 bytes".
 */
#include "ByteOrder.h"

#include "Exceptions.h"

namespace vex {

void RaiseByteRangeError(size_t at, size_t size, size_t length) {
  throw ERangeError(std::to_string(size) + " bytes at offset " + std::to_string(at) +
                    " lie outside a span of " + std::to_string(length) + " bytes");
}

}  // namespace vex
