// The check of an option value before the rules button touches the
// connection: the provider's option list decides, as when a line is added.
#include "TableConnection.h"

#include <gtest/gtest.h>

#include "FakeVexProvider.h"
#include "Vex.h"

namespace vex::test {
namespace {

TEST(TableConnection, OptionValuesAreCheckedAsTheOptionListChecksThem) {
  std::unique_ptr<TVexConnection> connection = Construct<TVexConnection>(nullptr);
  EXPECT_FALSE(IsConnectionOptionValue(*connection, "Format", "ffPlain"));  // no provider
  connection->SetProviderName(FakeProviderName);
  struct TCase {
    const char* Name;
    const char* Value;
    bool Accepted;
  } cases[] = {
      {"Format", "ffPlain", true}, {"format", "FFPACKED", true}, {"Format", "ffNone", false},
      {"Format", "", false},       {"Format", "0", false},       {"Direct", "True", true},
      {"Direct", "yes", false},    {"Nope", "ffPlain", false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + "=" + c.Value);
    EXPECT_EQ(IsConnectionOptionValue(*connection, c.Name, c.Value), c.Accepted);
    // Whatever the answer, the connection's options are untouched.
    EXPECT_EQ(connection->SpecificOptions().Count(), 0);
  }
}

}  // namespace
}  // namespace vex::test
