// TDBAccessUtils: forwarding with nil objects, objects of another class and
// list indexes outside the list; UpdateKindToStatementType.
#include <gtest/gtest.h>

#include "DBAccess.h"

namespace vex {
namespace {

// The assertion message, or "" when nothing failed.
std::string AssertionText(const std::function<void()>& action) {
  // Only a failed assertion is turned into text. An exception of another class passes through and
  // fails the calling test, so it cannot be mistaken for the expected assertion.
  try {
    action();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "";
}

TEST(DBAccessUtilsTest, NilObjectsFailTheAssertion) {
  // UsedConnection gets a typed null pointer, which fixes the argument as a component pointer; the
  // other calls take a bare nullptr.
  const std::function<void()> calls[] = {
      [] { TDBAccessUtils::GetIConnection(nullptr); },
      [] { TDBAccessUtils::InternalConnect(nullptr); },
      [] { TDBAccessUtils::UsedConnection(static_cast<TComponent*>(nullptr)); },
      [] { TDBAccessUtils::GetConnection(nullptr, 0); },
      [] { TDBAccessUtils::GetSQL(nullptr); },
      [] { TDBAccessUtils::GetNational(nullptr); },
  };
  for (const auto& call : calls)
    EXPECT_NE(AssertionText(call).find("Assertion failed"), std::string::npos);
}

TEST(DBAccessUtilsTest, ObjectsOfAnotherClassFailAnAssertionNamingTheClass) {
  // A plain component is a valid object but none of the classes these helpers forward to, so each
  // call must reject it by class and not by null.
  TComponent other(nullptr);
  const struct {
    const char* name;
    std::function<void()> call;
    std::string message;
  } cases[] = {
      {"UsedConnection", [&] { TDBAccessUtils::UsedConnection(&other); }, "TComponent"},
      {"GetICommand", [&] { TDBAccessUtils::GetICommand(&other); }, "TComponent"},
      {"SetSQLText", [&] { TDBAccessUtils::SetSQLText(&other, "x", true, true); }, "TComponent"},
      {"GetLockDebug", [&] { TDBAccessUtils::GetLockDebug(&other); }, "Obj is TComponent"},
      {"Open", [&] { TDBAccessUtils::Open(&other); }, "TComponent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // What follows the opening parenthesis is left unchecked.
    EXPECT_EQ(AssertionText(c.call).rfind(c.message + " (", 0), 0u) << AssertionText(c.call);
  }
}

// A negative index gives nil as one past the end does, never a read outside
// the list.
TEST(DBAccessUtilsTest, GetConnectionOutsideTheList) {
  TDATransaction transaction(nullptr);
  TCustomDAConnection connection(nullptr);
  // The connection is a local object here, so this step after construction is called by hand
  // before the connection is used.
  connection.AfterConstruction();
  transaction.AddConnection(&connection);
  ASSERT_EQ(TDBAccessUtils::GetConnectionCount(&transaction), 1);
  EXPECT_EQ(TDBAccessUtils::GetConnection(&transaction, 0), &connection);
  EXPECT_EQ(TDBAccessUtils::GetConnection(&transaction, 1), nullptr);
  EXPECT_EQ(TDBAccessUtils::GetConnection(&transaction, -1), nullptr);
  EXPECT_EQ(TDBAccessUtils::GetMultiTransactionID(&transaction), 0) << "no provider transaction";
  // The connection is declared after the transaction and is therefore destroyed first. Taking it
  // off the list now keeps the transaction from holding a pointer to a destroyed object.
  transaction.RemoveConnection(&connection);
}

TEST(DBAccessUtilsTest, SQLComponentMembersForward) {
  auto sql = Construct<TCustomDASQL>(nullptr);
  TComponent* asComponent = sql.get();
  // Macro scanning is locked for this one call, so &m creates no macro. The direct SetText below
  // does create one for &n, which shows that the lock was released.
  TDBAccessUtils::SetSQLText(asComponent, "select &m", /*LockScanParams=*/false,
                             /*LockMacros=*/true);
  EXPECT_EQ(sql->MacroCount(), 0) << "macro scanning was off for the change";
  // The text is kept as a list of lines, so reading it back adds a line break at the end.
  EXPECT_EQ(TDBAccessUtils::GetSQL(asComponent)->Text(), "select &m\r\n");
  sql->SQL().SetText("select &n");
  EXPECT_EQ(sql->MacroCount(), 1) << "the switches are off again";
  TDBAccessUtils::SetLockDebug(asComponent, true);
  EXPECT_TRUE(TDBAccessUtils::GetLockDebug(asComponent));
  // A component of the right class without a connection gives null; the assertion is kept for null
  // or unsuitable components.
  EXPECT_EQ(TDBAccessUtils::UsedConnection(asComponent), nullptr);
  EXPECT_EQ(TDBAccessUtils::GetICommand(asComponent), nullptr);
  // Addresses are compared because the helper must hand out the component's own collection, so
  // that changes made through it reach the component.
  EXPECT_EQ(TDBAccessUtils::GetParams(asComponent), &sql->Params());
}

TEST(DBAccessUtilsTest, UpdateKindToStatementType) {
  EXPECT_EQ(UpdateKindToStatementType(TUpdateKind::ukModify), stUpdate);
  EXPECT_EQ(UpdateKindToStatementType(TUpdateKind::ukInsert), stInsert);
  EXPECT_EQ(UpdateKindToStatementType(TUpdateKind::ukDelete), stDelete);
}

}  // namespace
}  // namespace vex
