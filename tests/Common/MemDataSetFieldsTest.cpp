// TMemDataSet field access: the state's record buffer, old and new values,
// the write checks and their texts, descriptors by number, required fields
// of a deferred post, constraints at post, and every field class against the
// storage's own variant access.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "DateUtils.h"
#include "Exceptions.h"
#include "FMTBcd.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"

namespace vex {
namespace {

using test::TTestField;
using test::TTestMemDataSet;

// The order matters: ID becomes field number 1 and NAME number 2, which the descriptor tests rely
// on.
std::vector<TTestField> IdName() { return {{"ID", dtInt32}, {"NAME", dtAStr, 20}}; }

// Runs the action and compares the text of the database error it raises. Finishing without an
// error is a failure, and an exception of another type is not caught here, so it reaches the test
// framework as a failure of the whole test.
void ExpectMessage(const std::function<void()>& action, const std::string& text) {
  try {
    action();
    ADD_FAILURE() << "no error, expected: " << text;
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), text);
  }
}

class MemDataSetFields : public testing::Test {
 protected:
  // Leaves two posted records, (1, "n1") and (2, "n2"), with the cursor on the first in browse
  // state. Tests that look for an old value of 1 depend on that position.
  MemDataSetFields() : ds(IdName()) {
    ds.Open();
    for (int id : {1, 2}) {
      ds.Append();
      ds.FieldByName("ID")->SetAsInteger(id);
      ds.FieldByName("NAME")->SetAsString("n" + std::to_string(id));
      ds.Post();
    }
    ds.First();
  }
  TTestMemDataSet ds;
};

// The buffer that field access works on follows the dataset state. The test moves through the
// states and compares buffer addresses, and for the edit it also compares the old and new values
// read through a field.
TEST_F(MemDataSetFields, StateRecordBuffers) {
  EXPECT_EQ(ds.GetStateRecBuf(), ds.ActiveBuffer());
  ds.Edit();
  EXPECT_EQ(ds.GetStateRecBuf(), ds.ActiveBuffer());
  EXPECT_EQ(ds.GetNewValuesRecBuf(), ds.ActiveBuffer());
  // Old values: the storage's copy from before the edit, in FOldRecBuf.
  ds.FieldByName("ID")->SetAsInteger(10);
  EXPECT_EQ(ds.GetOldValuesRecBuf(), ds.OldRecBuf());
  EXPECT_EQ(ds.FieldByName("ID")->OldValue().ToInt64(), 1);
  // Once ID goes from 1 to 10, the old value is still 1 because it is read from the separate copy,
  // while the new value comes from the active buffer.
  EXPECT_EQ(ds.FieldByName("ID")->NewValue().ToInt64(), 10);
  ds.Cancel();

  // One byte is enough, as the test compares the address and does not read a record from it.
  uint8_t filterBuf[1] = {};
  ds.SetFilterBuffer(filterBuf);
  // The call returns the state it replaces, and that value has to be given back to LeaveTempState;
  // otherwise the dataset would stay in the temporary state for the steps that follow.
  TDataSetState saved = ds.EnterTempState(dsFilter);
  EXPECT_EQ(ds.GetStateRecBuf(), filterBuf);
  ds.LeaveTempState(saved);
  // In dsSetKey the state buffer is whichever range buffer was made current, so one is chosen
  // before the state is entered.
  ds.SetRangeCurrentBuffer(ds.RangeStartBuffer());
  saved = ds.EnterTempState(dsSetKey);
  EXPECT_EQ(ds.GetStateRecBuf(), ds.RangeStartBuffer());
  ds.LeaveTempState(saved);
  saved = ds.EnterTempState(dsCurValue);
  EXPECT_EQ(ds.GetStateRecBuf(), nullptr);
  ds.LeaveTempState(saved);
}

// An open dataset without records has no current record, hence no state, old or new buffer.
// Reading a field must then answer null instead of following a null pointer, and the record number
// is 0. A closed dataset has no state buffer either.
TEST_F(MemDataSetFields, EmptyDataSetHasNoStateBuffers) {
  TTestMemDataSet empty(IdName());
  empty.Open();
  EXPECT_EQ(empty.GetStateRecBuf(), nullptr);
  EXPECT_EQ(empty.GetOldValuesRecBuf(), nullptr);
  EXPECT_EQ(empty.GetNewValuesRecBuf(), nullptr);
  EXPECT_TRUE(empty.FieldByName("ID")->IsNull());
  EXPECT_EQ(empty.RecNo(), 0);
  TTestMemDataSet closed(IdName());
  EXPECT_EQ(closed.GetStateRecBuf(), nullptr);
}

TEST_F(MemDataSetFields, WriteChecksAndTheirTexts) {
  // ID is writable, so it is the browse state that refuses this write; the read-only check gets
  // its own case once Edit has removed this obstacle.
  ExpectMessage([&] { ds.FieldByName("ID")->SetAsInteger(5); },
                "Dataset not in edit or insert mode");
  ds.FieldByName("NAME")->SetReadOnly(true);
  ds.Edit();
  ExpectMessage([&] { ds.FieldByName("NAME")->SetAsString("x"); },
                "Field 'NAME' cannot be modified");
  // Allowed in dsFilter (and dsSetKey, and for default expressions).
  TDataSetState saved = ds.EnterTempState(dsFilter);
  // The filter buffer is pointed at the record being edited, so the value written in dsFilter can
  // be read back through the normal state after leaving it.
  ds.SetFilterBuffer(ds.ActiveBuffer());
  ds.FieldByName("NAME")->SetAsString("filter");
  ds.LeaveTempState(saved);
  EXPECT_EQ(ds.FieldByName("NAME")->AsString(), "filter");
  ds.Cancel();
  // A data field may not be written while calculated fields are being computed, and the error has
  // the same text as in browse state.
  saved = ds.EnterTempState(dsCalcFields);
  ExpectMessage([&] { ds.FieldByName("ID")->SetAsInteger(5); },
                "Dataset not in edit or insert mode");
  ds.LeaveTempState(saved);
}

// A field number past the descriptor list answers no descriptor instead of
// reading past the list.
TEST_F(MemDataSetFields, FieldNumberBeyondDescriptors) {
  // Numbers count from 1 while the list counts from 0, so number n is entry n - 1. With two
  // descriptors, 1 and 2 are valid, and 0, -3, 3 and 1000 all answer null.
  const int count = ds.Data()->Fields().Count();
  EXPECT_EQ(ds.GetFieldDesc(0), nullptr);
  EXPECT_EQ(ds.GetFieldDesc(-3), nullptr);
  EXPECT_EQ(ds.GetFieldDesc(count + 1), nullptr);
  EXPECT_EQ(ds.GetFieldDesc(1000), nullptr);
  EXPECT_EQ(ds.GetFieldDesc(count), ds.Data()->Fields()[count - 1]);
  EXPECT_EQ(ds.GetFieldDescNo(ds.FieldByName("NAME")), 2);
  // Without a descriptor the read reports false, the same answer as for no value, and needs no
  // target buffer.
  EXPECT_FALSE(ds.GetFieldData(count + 1, nullptr));
  // Lookup by name behaves differently from lookup by number: an unknown name raises an error
  // instead of answering null.
  try {
    ds.GetFieldDesc(std::string("NOPE"));
    ADD_FAILURE();
  } catch (const Exception&) {
  }
}

// A deferred post checks required fields as a real post would, but leaves the dataset in dsInsert.
// When the check fails the deferred flag stays clear, so the user can supply the value and try
// again in the same insert.
TEST_F(MemDataSetFields, DeferredPostRequiresValues) {
  ds.FieldByName("NAME")->SetRequired(true);
  ds.Insert();
  ds.FieldByName("ID")->SetAsInteger(3);
  ExpectMessage([&] { ds.DeferredPost(); }, "Field 'NAME' must have a value");
  EXPECT_FALSE(ds.InDeferredPost());
  EXPECT_EQ(ds.State(), dsInsert);
  ds.FieldByName("NAME")->SetAsString("three");
  ds.DeferredPost();
  EXPECT_TRUE(ds.InDeferredPost());
  EXPECT_EQ(ds.State(), dsInsert);
  // A successful deferred post keeps a copy of the record. From then on that copy supplies the old
  // values, since it holds what was last sent.
  TRecordBuffer copy = ds.OldDeferredPostBuf();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ds.GetOldValuesRecBuf(), copy);
  ds.DeferredPost();  // the same copy buffer again
  EXPECT_EQ(ds.OldDeferredPostBuf(), copy);
  // Cancelling ends the deferred state along with the insert.
  ds.Cancel();
  EXPECT_FALSE(ds.InDeferredPost());
  // With cached updates (switched only while closed) it does nothing.
  ds.Close();
  ds.SetCachedUpdates(true);
  ds.Open();
  ds.Insert();
  ds.FieldByName("NAME")->SetAsString("four");
  ds.DeferredPost();
  EXPECT_FALSE(ds.InDeferredPost());
  ds.Cancel();
}

// Dataset constraints are added while closed and handed to the storage at open. Of the two items
// one has no expression and is skipped, so the storage ends up with one.
TEST_F(MemDataSetFields, ConstraintsAtPost) {
  ds.Close();
  TCheckConstraint* rule = ds.Constraints().Add();
  rule->SetCustomConstraint("ID < 100");
  rule->SetErrorMessage("ID too big");
  ds.Constraints().Add();  // empty: no constraint
  ds.Open();
  EXPECT_EQ(ds.Data()->Constraints().Count(), 1);
  ds.Append();
  // Assigning 500 raises nothing, because a dataset constraint is checked when the record is
  // posted and not when a field is set.
  ds.FieldByName("ID")->SetAsInteger(500);
  EXPECT_THROW(ds.Post(), Exception);
  // The refused post must leave the insert open with its values, so that ID can be corrected to 50
  // and the same record posted.
  EXPECT_EQ(ds.State(), dsInsert);
  EXPECT_TRUE(ds.InInserting());
  ds.FieldByName("ID")->SetAsInteger(50);
  ds.Post();
  EXPECT_EQ(ds.State(), dsBrowse);
}

// Unlike a dataset constraint, one that comes from a field is attached to that field's descriptor
// and checked on assignment: setting -1 fails at once, before any post.
TEST(MemDataSetFieldConstraint, FieldConstraintFromPersistentField) {
  TComponent owner(nullptr);
  TTestMemDataSet ds(IdName());
  auto* id = new TIntegerField(&owner);
  id->SetFieldName("ID");
  id->SetCustomConstraint("ID > 0");
  id->SetConstraintErrorMessage("positive IDs only");
  id->SetDataSet(&ds);
  ds.Open();
  ASSERT_EQ(ds.Data()->FieldConstraints().Count(), 1);
  EXPECT_NE(ds.Data()->FieldByName("ID")->CustomConstraint(), nullptr);
  ds.Append();
  EXPECT_THROW(id->SetAsInteger(-1), Exception);
  id->SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
}

// Calculated fields whose descriptors live in the storage: read and written
// through their descriptor; without descriptors through the framework area.
TEST(MemDataSetCalcFields, ReadOnlyInTheirStates) {
  // Both ways of holding a calculated value must look the same through the field; the descriptor
  // checks apply to the first pass alone.
  for (bool descs : {true, false}) {
    SCOPED_TRACE(descs ? "descriptors" : "framework area");
    TComponent owner(nullptr);
    TTestMemDataSet ds(IdName());
    ds.SetCreateCalcFieldDescs(descs);
    ds.SetData(std::make_unique<test::TTestData>(IdName()));
    auto* id = new TIntegerField(&owner);
    id->SetFieldName("ID");
    id->SetDataSet(&ds);
    auto* label = new TStringField(&owner);
    label->SetFieldName("LABEL");
    label->SetSize(10);
    label->SetFieldKind(fkCalculated);
    label->SetDataSet(&ds);
    ds.SetOnCalcFields([&](TDataSet*) {
      // The handler leaves the label alone while ID is null, as it is in a freshly appended
      // record. After the post ID is 7, so the label reads "#7".
      if (!id->IsNull()) label->SetAsString("#" + std::to_string(id->AsInteger()));
    });
    ds.Open();
    ds.Append();
    id->SetAsInteger(7);
    ds.Post();
    EXPECT_EQ(label->AsString(), "#7");
    if (descs) {
      TFieldDesc* desc = ds.GetFieldDesc(label);
      ASSERT_NE(desc, nullptr);
      EXPECT_EQ(desc->FieldDescKind(), fdkCalculated);
      EXPECT_EQ(desc->Name(), "LABEL");
    }
    // The calculated value exists for the current record, yet in dsOldValue the field must answer
    // null whichever way the value is stored.
    TDataSetState saved = ds.EnterTempState(dsOldValue);
    EXPECT_TRUE(label->IsNull());  // not read in dsOldValue
    ds.LeaveTempState(saved);
  }
}

// Every field class: a value written through the field reads back through
// the storage's variant access, and a value the storage holds reads back
// through the field.
TEST(MemDataSetFieldClasses, ValuesMeetTheStorage) {
  // Length and scale are filled in for strings, the GUID text and the two decimal types; the
  // remaining types have 0 for both.
  struct Case {
    const char* name;
    Word type;
    int length;
    int scale;
    Variant value;
  };
  TSQLTimeStamp stamp{2024, 2, 29, 13, 45, 30, 0};
  // The values are picked to expose a wrong width or sign. The unsigned ones, 200, 60000 and
  // 4000000000, lie above the signed limit of their size and would turn negative if read as
  // signed; 1000000000000 does not fit 32 bits. The floating values 1.5 and 2.25 are exact in
  // binary, so they can be compared without tolerance.
  const Case cases[] = {
      {"ASTR", dtAStr, 20, 0, Variant(AnsiString("abc"))},
      {"WSTR", dtWStr, 10, 0, Variant(std::u16string(u"жук"))},
      {"I8", dtInt8, 0, 0, Variant(static_cast<int8_t>(-5))},
      {"I16", dtInt16, 0, 0, Variant(static_cast<int16_t>(-300))},
      {"I32", dtInt32, 0, 0, Variant(123456)},
      {"I64", dtInt64, 0, 0, Variant(static_cast<int64_t>(1000000000000LL))},
      {"U8", dtUInt8, 0, 0, Variant(static_cast<uint8_t>(200))},
      {"U16", dtUInt16, 0, 0, Variant(static_cast<uint16_t>(60000))},
      {"U32", dtUInt32, 0, 0, Variant(static_cast<uint32_t>(4000000000u))},
      {"SGL", dtSingle, 0, 0, Variant(1.5f)},
      {"FLT", dtFloat, 0, 0, Variant(2.25)},
      {"BCD", dtBCD, 10, 2, Variant(12.34)},
      {"FMT", dtFMTBCD, 10, 2, Variant(StrToBcd("123.45"))},
      {"DAT", dtDate, 0, 0, Variant::FromDateTime(EncodeDate(2024, 2, 29))},
      {"TIM", dtTime, 0, 0, Variant::FromDateTime(EncodeTime(13, 45, 30, 0))},
      {"DTM", dtDateTime, 0, 0,
       Variant::FromDateTime(EncodeDate(2024, 2, 29) + EncodeTime(13, 45, 30, 0))},
      {"STS", dtSQLTimeStamp, 0, 0, Variant(stamp)},
      {"BOO", dtBool, 0, 0, Variant(true)},
      {"GUID", dtGuid, 38, 0, Variant(AnsiString("{01234567-89AB-CDEF-0123-456789ABCDEF}"))},
  };
  std::vector<TTestField> specs;
  // Built from the same table, so each case finds its field by name in one shared dataset.
  for (const Case& c : cases) specs.push_back({c.name, c.type, c.length, c.scale});
  TTestMemDataSet ds(specs);
  ds.Open();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TField* field = ds.FieldByName(c.name);
    TFieldDesc* desc = ds.Data()->FieldByName(c.name);
    // Field -> storage.
    ds.Append();
    // Written through the field and read by the storage straight from the record buffer, so an
    // error in the field's writing cannot be hidden by a matching error in its reading.
    field->SetValue(c.value);
    Variant stored;
    ds.Data()->GetFieldAsVariant(desc, ds.ActiveBuffer(), stored);
    EXPECT_TRUE(VarSameValue(stored, c.value))
        << stored.ToAnsiString() << " vs " << c.value.ToAnsiString();
    // Dropping the record keeps the first value out of the second half, which starts from a new
    // one.
    ds.Cancel();
    // Storage -> field.
    ds.Append();
    // Bypasses the field on the way in, so that this half tests the field's reading alone.
    ds.Data()->PutFieldAsVariant(desc, ds.ActiveBuffer(), c.value);
    Variant read = field->Value();
    EXPECT_TRUE(VarSameValue(read, c.value))
        << read.ToAnsiString() << " vs " << c.value.ToAnsiString();
    ds.Cancel();
  }
}

}  // namespace
}  // namespace vex
