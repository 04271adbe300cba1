#include "DBAccess.h"

namespace vex {

TDAClassSlots& DAClassSlots() {
  static TDAClassSlots slots;
  return slots;
}

}  // namespace vex
