// TDAParam, TDAParamValue, TDAParams: single values, DML arrays, blobs,
// typed accessors and their errors.
#include <gtest/gtest.h>

#include "DBAccess.h"
#include "DateUtils.h"
#include "Streams.h"

namespace vex {
namespace {

// Turns a thrown error into text so that one comparison covers both outcomes. Only exceptions
// derived from Exception are caught; others leave the helper and fail the test.
std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

class DBAccessParamsTest : public testing::Test {
 protected:
  // Names run p1, p2 and so on, because the count is read after the parameter was added. Without a
  // type SetDataType is not called, so the first value set on the parameter decides its type.
  TDAParam* NewParam(TFieldType type = ftUnknown) {
    auto* param = params.Add<TDAParam>();
    param->SetName("p" + std::to_string(params.Count()));
    if (type != ftUnknown) param->SetDataType(type);
    return param;
  }
  TDAParams params{nullptr};
};

TEST_F(DBAccessParamsTest, ValueCountBelowOneIsOneAndTheFirstElementKeepsTheValue) {
  TDAParam* p = NewParam();
  for (int count : {0, -2}) {
    // Zero and negative counts are raised to one, so a parameter has at least one value to read or
    // write.
    p->SetValueCount(count);
    EXPECT_EQ(p->ValueCount(), 1);
  }
  p->SetAsInteger(5);
  // Growing from one to three moves the single value 5 into element 0 and leaves the new elements
  // null.
  p->SetValueCount(3);
  EXPECT_EQ(p->Values(0)->AsInteger(), 5);
  EXPECT_TRUE(p->Values(1)->IsNull());
  EXPECT_TRUE(p->Values(2)->IsNull());
  EXPECT_FALSE(p->IsNull()) << "an array is not null";
  // With more than one value the accessors of the parameter itself throw, and callers must go
  // through Values(index). Valid indexes here are 0 to 2, so -1 and 3 are the nearest ones
  // outside.
  EXPECT_EQ(ErrorText([&] { p->AsInteger(); }), SCannotAccessArrayAsSingle);
  for (int index : {-1, 3})
    EXPECT_EQ(ErrorText([&] { p->Values(index); }), SArrayIndexOutOfRange) << index;
  p->SetAsInteger(9);
  EXPECT_EQ(p->ValueCount(), 1) << "a single-value setter collapses the array";
  EXPECT_EQ(p->AsInteger(), 9);
  p->SetValueCount(2);
  p->Values(0)->SetAsInteger(4);
  p->SetValueCount(1);
  EXPECT_EQ(p->AsInteger(), 4) << "shrinking keeps element 0";
}

TEST_F(DBAccessParamsTest, AVariantArrayBecomesTheValuesAndChoosesTheType) {
  struct Case {
    const char* name;
    Variant value;
    TFieldType type;
    int count;
  } cases[] = {
      {"three integers", VarArrayOf({Variant(1), Variant(2), Variant(3)}), ftInteger, 3},
      {"null then a UTF-16 string", VarArrayOf({Variant::Null(), Variant(u"x")}), ftWideString, 2},
      {"all null", VarArrayOf({Variant::Null(), Variant::Null()}), ftUnknown, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDAParam* p = NewParam();
    // Assigning an array sets the value count to the number of elements and marks the parameter
    // bound, even when each element is null.
    p->SetValue(c.value);
    EXPECT_EQ(p->ValueCount(), c.count);
    EXPECT_TRUE(p->Bound());
  }
  TDAParam* ints = NewParam();
  // The element kind decides the type, not the size of the numbers: 1 and 2 held as 64-bit
  // integers give ftLargeint, while the plain integers below give ftInteger.
  ints->SetValue(VarArrayOf({Variant(int64_t(1)), Variant(int64_t(2))}));
  EXPECT_EQ(ints->DataType(), ftLargeint);
  EXPECT_EQ(ints->Values(1)->AsLargeInt(), 2);
  TDAParam* typed = NewParam();
  typed->SetValue(VarArrayOf({Variant(1), Variant(2), Variant(3)}));
  EXPECT_EQ(typed->DataType(), ftInteger);
  EXPECT_EQ(typed->Values(2)->AsInteger(), 3);
}

TEST_F(DBAccessParamsTest, ElementSettersCheckTheParametersType) {
  // Each case calls one typed setter on an element of an array whose type is already fixed. A
  // narrower setter may fill a wider type, such as AsInteger on ftLargeint or AsSingle on ftFloat,
  // but the reverse would lose range or precision and is refused.
  struct Case {
    const char* name;
    TFieldType arrayType;
    std::function<void(TDAParamValue*)> set;
    bool accepted;
  } cases[] = {
      {"AsString on integers", ftInteger, [](TDAParamValue* v) { v->SetAsString("1"); }, false},
      {"AsLargeInt on integers", ftInteger, [](TDAParamValue* v) { v->SetAsLargeInt(1); }, false},
      {"AsInteger on large integers", ftLargeint, [](TDAParamValue* v) { v->SetAsInteger(1); },
       true},
      {"AsSmallInt on words", ftWord, [](TDAParamValue* v) { v->SetAsSmallInt(1); }, true},
      {"AsByte on short integers", ftShortint, [](TDAParamValue* v) { v->SetAsByte(1); }, true},
      {"AsFloat on singles", ftSingle, [](TDAParamValue* v) { v->SetAsFloat(1); }, false},
      {"AsSingle on floats", ftFloat, [](TDAParamValue* v) { v->SetAsSingle(1); }, true},
      {"AsDate on date-times", ftDateTime, [](TDAParamValue* v) { v->SetAsDate(1); }, true},
      {"AsBytes on var bytes", ftVarBytes, [](TDAParamValue* v) { v->SetAsBytes({1}); }, true},
      {"AsWideString on strings", ftString, [](TDAParamValue* v) { v->SetAsWideString(u"x"); },
       false},
      {"AsBlob on memos", ftMemo, [](TDAParamValue* v) { v->SetAsBlob({1}); }, true},
      {"AsBCD on floats", ftFloat, [](TDAParamValue* v) { v->SetAsBCD(Currency()); }, false},
      {"AsSQLTimeStamp on time stamps", ftTimeStamp,
       [](TDAParamValue* v) {
         v->SetAsSQLTimeStamp(TSQLTimeStamp{2024, 1, 2});
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TDAParam* p = NewParam(c.arrayType);
    // Two values make this an array whose elements share one type. A parameter with a single value
    // changes its type to suit the setter instead, as TypedSingleValues shows.
    p->SetValueCount(2);
    const std::string error = ErrorText([&] { c.set(p->Values(1)); });
    EXPECT_EQ(error, c.accepted ? "(no error)" : SInvalidParamDataType);
    // A refused setter has thrown, so only an accepted one is expected to leave a value in the
    // element.
    if (c.accepted) {
      EXPECT_FALSE(p->Values(1)->IsNull());
    }
  }
}

TEST_F(DBAccessParamsTest, NullElementsReadAsZeroAndNullRecords) {
  TDAParam* p = NewParam(ftTimeStamp);
  p->SetValueCount(2);
  // Only element 0 gets a value. Reading the null element 1 does not throw, even through accessors
  // of other types such as AsBCD on a time stamp; each one answers its own zero value.
  p->Values(0)->SetValue(Variant(TSQLTimeStamp{2024, 1, 2}));
  EXPECT_EQ(p->Values(0)->AsSQLTimeStamp().Year, 2024);
  EXPECT_EQ(p->Values(1)->AsSQLTimeStamp().Year, 0);
  EXPECT_EQ(p->Values(1)->AsBCD(), Currency());
  EXPECT_EQ(p->Values(1)->AsFloat(), 0);
  EXPECT_EQ(p->Values(1)->AsString(), "");
}

TEST_F(DBAccessParamsTest, TypedSingleValues) {
  // Half a day is added to the date, so the moment is noon and the wide text below ends in
  // 12:00:00.
  const TDateTime moment = EncodeDate(2024, 2, 29) + 0.5;
  TDAParam* p = NewParam();
  // The same parameter takes all these values in turn, so each setter has to replace the type left
  // by the one before it.
  p->SetAsString("abc");
  EXPECT_EQ(p->DataType(), ftWideString);
  EXPECT_EQ(p->AsString(), "abc");
  p->SetAsAnsiString("def");
  EXPECT_EQ(p->AsAnsiString(), "def");
  EXPECT_EQ(p->DataType(), ftWideString) << "a wide parameter keeps its type";
  // The value needs more than 32 bits: cut to its low 32 bits, 2^40 would read back as 0.
  p->SetAsLargeInt(int64_t(1) << 40);
  EXPECT_EQ(p->DataType(), ftLargeint);
  EXPECT_EQ(p->AsLargeInt(), int64_t(1) << 40);
  p->SetAsFloat(2.5);
  EXPECT_EQ(p->AsFloat(), 2.5);
  p->SetAsBytes(TBytes{0, 1, 2});
  EXPECT_EQ(p->DataType(), ftBytes);
  EXPECT_EQ(p->AsBytes(), (TBytes{0, 1, 2}));

  TDAParam* date = NewParam(ftDateTime);
  date->SetValue(Variant::FromDateTime(moment));
  EXPECT_EQ(date->AsAnsiString(), "2024-02-29") << "the date alone";
  // The wide accessor writes the time as well, so the two text accessors of one date-time
  // parameter give different text.
  EXPECT_EQ(Utf16ToUtf8(date->AsWideString()), "2024-02-29 12:00:00");
  date->SetIsNull(true);
  EXPECT_TRUE(date->IsNull());
  EXPECT_EQ(date->AsAnsiString(), "");

  TDAParam* fixed = NewParam(ftFixedChar);
  // Wide text moves a fixed-length parameter to the wide type but keeps it fixed-length; it does
  // not become ftWideString.
  fixed->SetAsWideString(u"w");
  EXPECT_EQ(fixed->DataType(), ftFixedWideChar);
}

// Text set as UTF-8 is held as UTF-16 or as ANSI bytes by the parameter's
// type; ASCII and other text end the same way, and a blob takes the text. A
// parameter given one text after another (the rows of a prepared statement)
// holds each as a new parameter holds it.
TEST_F(DBAccessParamsTest, StringValuesKeepTheirTextForEveryType) {
  // The expected texts depend on the ANSI code page: 1251 can hold the Cyrillic sample but not the
  // character written as three escaped bytes. Under another code page the test stops here.
  ASSERT_EQ(GetACP(), 1251u);
  struct Case {
    const char* name;
    TFieldType type;
    bool asAnsi;  // ParamStringAsAnsiString
    TFieldType expectedType;
  } cases[] = {
      {"untyped", ftUnknown, false, ftWideString},
      {"untyped, ANSI switch", ftUnknown, true, ftString},
      {"string", ftString, false, ftString},
      {"fixed char", ftFixedChar, false, ftFixedChar},
      {"wide string", ftWideString, false, ftWideString},
      {"fixed wide char", ftFixedWideChar, false, ftFixedWideChar},
      {"wide string, ANSI switch", ftWideString, true, ftWideString},
      {"memo", ftMemo, false, ftMemo},
  };
  const char* texts[] = {"",
                         "a text of seven-bit characters well past a short string's room",
                         "name 7",
                         "Абв",
                         "ab\xE4\xB8\xAD",
                         "x"};
  for (const Case& c : cases) {
    // This parameter takes all the texts of the case one after another, long before short and
    // Cyrillic before ASCII, so anything left from an earlier text shows up as a difference from
    // the new parameter p.
    TDAParam* reused = NewParam(c.type);
    for (const char* text : texts) {
      SCOPED_TRACE(std::string(c.name) + ": " + text);
      // The switch is global, so it is on only around the two setters under test and is off again
      // before the wide and ANSI parameters below are filled.
      ParamStringAsAnsiString = c.asAnsi;
      TDAParam* p = NewParam(c.type);
      p->SetAsString(text);
      reused->SetAsString(text);
      ParamStringAsAnsiString = false;
      EXPECT_EQ(p->DataType(), c.expectedType);
      EXPECT_TRUE(p->Bound());
      EXPECT_EQ(reused->DataType(), p->DataType());
      EXPECT_EQ(reused->AsWideString(), p->AsWideString());
      // The kind of the held variant is compared too, because equal text could still be stored in
      // a different form after reuse.
      EXPECT_EQ(reused->Value().VType(), p->Value().VType());
      TDAParam* wide = NewParam(c.type);
      wide->SetAsWideString(Utf8ToUtf16(text));
      TDAParam* bytes = NewParam(c.type);
      bytes->SetAsAnsiString(Utf8ToAnsi(text));
      // A memo keeps its text in a blob object, so the expected result comes from blobs filled
      // directly. The checks of the variant kind below do not apply to it.
      if (c.type == ftMemo) {
        // What the blob itself makes of the texts.
        TBlob* viaWide = NewParam(ftMemo)->AsBlobRef();
        viaWide->SetAsWideString(Utf8ToUtf16(text));
        TBlob* viaAnsi = NewParam(ftMemo)->AsBlobRef();
        viaAnsi->SetAsAnsiString(Utf8ToAnsi(text));
        EXPECT_EQ(p->AsWideString(), viaWide->AsWideString());
        EXPECT_EQ(wide->AsWideString(), viaWide->AsWideString());
        EXPECT_EQ(bytes->AsAnsiString(), viaAnsi->AsAnsiString());
        continue;
      }
      // The branch goes by the resulting type, not the initial one: an untyped parameter becomes
      // ftString when the ANSI switch is on.
      if (c.expectedType == ftString || c.expectedType == ftFixedChar) {
        EXPECT_EQ(p->AsAnsiString(), Utf8ToAnsi(text));
        EXPECT_EQ(p->Value().VType(), varString);
      } else {
        // With the ANSI switch the text passes through the code page first.
        EXPECT_EQ(p->AsString(), c.asAnsi ? AnsiToUtf8(Utf8ToAnsi(text)) : std::string(text));
        EXPECT_EQ(p->Value().VType(), varUString);
      }
      EXPECT_EQ(wide->AsWideString(), Utf8ToUtf16(text));
      EXPECT_EQ(bytes->AsAnsiString(), Utf8ToAnsi(text));
    }
  }
}

TEST_F(DBAccessParamsTest, BlobValues) {
  TDAParam* p = NewParam();
  // A zero byte inside the array is content: all four bytes are kept.
  p->SetBlobData(TBytes{'a', 'b', 0, 'c'});
  EXPECT_EQ(p->DataType(), ftBlob);
  EXPECT_EQ(p->AsBytes(), (TBytes{'a', 'b', 0, 'c'}));
  // The second argument is the length in bytes, so only the first two of the three characters are
  // taken.
  p->SetBlobData("xyz", 2);
  EXPECT_EQ(p->AsBytes(), (TBytes{'x', 'y'}));

  // Assigned blob parameters share one blob.
  TDAParam* copy = NewParam();
  copy->Assign(p);
  EXPECT_EQ(copy->ParamObject(), p->ParamObject());
  // The new bytes go into the blob object both parameters hold, so the copy sees them without
  // another Assign.
  p->SetAsBlob(TBytes{'n'});
  EXPECT_EQ(copy->AsBytes(), (TBytes{'n'}));

  TDAParam* memo = NewParam();
  memo->SetAsMemo("line");
  EXPECT_EQ(memo->DataType(), ftMemo);
  EXPECT_EQ(memo->Value().ToUnicodeString(), u"line");
  memo->Clear();
  EXPECT_TRUE(memo->IsNull());

  TMemoryStream stream;
  // Writing leaves the stream positioned at its end, yet all six bytes are loaded, so
  // LoadFromStream does not begin at the current position.
  stream.WriteBuffer("stream", 6);
  TDAParam* loaded = NewParam();
  loaded->LoadFromStream(stream, ftBlob);
  EXPECT_EQ(loaded->AsBytes(), (TBytes{'s', 't', 'r', 'e', 'a', 'm'}));
  EXPECT_EQ(ErrorText([&] { loaded->LoadFromStream(stream, ftInteger); }), SDataTypeNotSupported);
}

TEST_F(DBAccessParamsTest, ABlobArrayChangingToAnotherBlobTypeReleasesItsObjects) {
  TDAParam* p = NewParam(ftBlob);
  p->SetValueCount(2);
  p->Values(1)->SetAsBlob(TBytes{1, 2});
  EXPECT_FALSE(p->Values(1)->IsNull());
  // A text setter on one element turns the whole array from ftBlob to ftWideMemo. The element
  // objects are made anew for that type, so element 1 loses its two bytes though only element 0
  // was set.
  p->Values(0)->SetAsMemo("text");
  EXPECT_EQ(p->DataType(), ftWideMemo);
  EXPECT_TRUE(p->Values(1)->IsNull()) << "the old element objects are gone";
  EXPECT_EQ(p->Values(0)->AsString(), "text");
}

TEST_F(DBAccessParamsTest, CollectionValueCountAndCreateParam) {
  // A collection without parameters still answers one, the same minimum as a single parameter.
  EXPECT_EQ(params.ValueCount(), 1);
  TParam* created = params.CreateParam(ftBlob, "b", ptInput);
  auto* b = dynamic_cast<TDAParam*>(created);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(b->ParamObject(), nullptr) << "the type went through SetDataType";
  NewParam(ftInteger);
  // The count is passed on to the parameters, so the integer parameter at index 1 becomes an array
  // of three.
  params.SetValueCount(3);
  EXPECT_EQ(params.ValueCount(), 3);
  EXPECT_EQ(params[1]->ValueCount(), 3);
  params.SetParamsChangeType(ctUserChecked);
  // Renaming a parameter takes the collection from ctUserChecked back to ctUsers, so a finished
  // check does not outlast a later change.
  params[1]->SetName("renamed");
  EXPECT_EQ(params.ParamsChangeType(), ctUsers);
  EXPECT_EQ(params.GetConnection(), nullptr);
  TComponent owner(nullptr);
  // Without an owner GetConnection answers null, but an owner of an unsuitable class fails an
  // assertion whose message begins with that class's name.
  TDAParams owned(&owner);
  try {
    owned.GetConnection();
    FAIL() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("TComponent (", 0), 0u) << e.Message();
  }
}

}  // namespace
}  // namespace vex
