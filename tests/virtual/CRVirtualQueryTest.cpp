#include <gtest/gtest.h>

#include "VirtualTestSupport.h"

namespace vex::test {
namespace {

class CRVirtualQueryTest : public VirtualFixture {};

TEST_F(CRVirtualQueryTest, ScanReturnsEveryRow) {
  TVectorVirtualData* t = Register("t", {{"ID", dtInt32, 0, 0, true, true}, {"NAME", dtWStr, 20}});
  t->AddRow({Variant(1), Variant(std::u16string(u"one"))});
  t->AddRow({Variant(2), Variant::Null()});
  Connect();
  EXPECT_EQ(Query("select ID, NAME, rowid from t"),
            (std::vector<std::string>{"1|one|1", "2|NULL|2"}));
}

}  // namespace
}  // namespace vex::test
