/*
 * Checks that a database error stays complete while it travels: thrown through a reference to its
 * base class it keeps its code and component, and a clone rethrown later is still an EDAError for
 * a handler that catches EDatabaseError.
 */
#include "DBAccess.h"

#include <gtest/gtest.h>

#include "Components.h"

namespace vex {
namespace {

TEST(EDAErrorTest, CarriesCodeMessageAndComponentAndRethrowsAsItself) {
  TComponent owner(nullptr);
  EDAError error(42, "server said no");
  error.SetComponent(&owner);
  EXPECT_EQ(error.ErrorCode(), 42);
  EXPECT_EQ(error.Message(), "server said no");
  EXPECT_FALSE(error.IsFatalError());
  EXPECT_FALSE(error.IsKeyViolation());
  try {
    const Exception& base = error;
    base.Throw();
  } catch (const EDAError& e) {
    EXPECT_EQ(e.ErrorCode(), 42);
    EXPECT_EQ(e.Component(), &owner);
  }
  try {
    std::rethrow_exception(error.Clone());
  } catch (const EDatabaseError& e) {
    EXPECT_NE(dynamic_cast<const EDAError*>(&e), nullptr);
  }
}

}  // namespace
}  // namespace vex
