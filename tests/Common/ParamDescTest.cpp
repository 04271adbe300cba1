// Parameter descriptors: values, rows of an array execution and their
// bounds, object values with their reference counts, null state, and the
// encryption call contract (bytes and type codes handed to the encryptor).
#include <gtest/gtest.h>

#include "CRAccess.h"
#include "CREncryption.h"
#include "FakeProvider.h"

using namespace vex;
using namespace vex::test;

namespace {

// An encryptor that records what it was given and answers "E:" + bytes
// (length 0 when Refuse is set).
struct TRecordingEncryptor {
  std::string Bytes;
  Word Code = 0;
  bool Refuse = false;
  // Chooses the form of the answer: a byte array variant when set, an ANSI string variant
  // otherwise.
  bool AnswerBytes = false;

  // The returned callable captures this, so the recorder has to outlive its use; the tests declare
  // it before the descriptor, which is therefore destroyed first. The length argument works both
  // ways: it comes in as the number of bytes to read and goes out as the size of the answer, so
  // "abc" enters as 3 and leaves as 5 for "E:abc".
  TEncryptionMethod Method() {
    return [this](const void* data, Word dataType, uint32_t& length) {
      Bytes.assign(static_cast<const char*>(data), length);
      Code = dataType;
      const std::string result = "E:" + Bytes;
      // A refusal is signalled by the length alone; the "E:" text is still returned, and the
      // caller has to ignore it.
      length = Refuse ? 0 : static_cast<uint32_t>(result.size());
      if (AnswerBytes) return VarByteArrayOf(result.data(), result.size());
      return Variant(AnsiString(result));
    };
  }
};

TEST(ParamDescTest, NewDescriptor) {
  TParamDesc param;
  EXPECT_TRUE(param.GetNull());
  EXPECT_TRUE(param.GetIsBound());
  EXPECT_EQ(param.GetArraySize(), 1);
  EXPECT_EQ(param.GetDataType(), 0);
  EXPECT_EQ(param.GetParamType(), pdUnknown);
  EXPECT_TRUE(param.GetValue().IsEmpty());
  EXPECT_FALSE(param.NeedAssignScalarValues());
  EXPECT_FALSE(param.NeedAssignObjectValues());
}

TEST(ParamDescTest, ScalarValuesAndNull) {
  TParamDesc param;
  param.SetValue(Variant(5));
  EXPECT_FALSE(param.GetNull());
  EXPECT_EQ(param.GetItemValue(0).ToInt32(), 5);
  param.SetValue(Variant::Null());
  EXPECT_TRUE(param.GetNull());
  param.SetNull(false);
  EXPECT_FALSE(param.GetNull());
  EXPECT_TRUE(param.GetValue().IsEmpty());  // empty, not null
  param.SetNull(true);
  EXPECT_TRUE(param.GetValue().IsNull());
  // On a descriptor without an array, row 0 is the value itself, so the row calls and the
  // whole-value calls change the same state.
  param.SetItemValue(0, Variant(u"x"));
  EXPECT_FALSE(param.GetNull());
  param.SetItemNull(0, true);
  EXPECT_TRUE(param.GetNull());
  EXPECT_TRUE(param.GetItemNull(0));
}

TEST(ParamDescTest, ArrayValueGivesRowsAndBounds) {
  Variant rows = VarArrayCreate({0, 9}, varVariant);
  for (int i = 0; i < 10; ++i) rows.Item(i) = Variant(i * 10);
  rows.Item(3) = Variant::Null();
  TParamDesc param;
  param.SetValue(rows);
  EXPECT_EQ(param.GetArraySize(), 10);
  EXPECT_FALSE(param.GetNull());
  // The descriptor keeps a reference to the variants of the array instead of a copy, which is why
  // the row writes below show up in rows.
  EXPECT_EQ(param.GetValue().VType(), varByRef | varVariant);
  EXPECT_EQ(param.GetItemValue(9).ToInt32(), 90);
  EXPECT_TRUE(param.GetItemNull(3));
  EXPECT_FALSE(param.GetItemNull(4));
  // Rows are the caller's array itself.
  param.SetItemValue(4, Variant(-1));
  EXPECT_EQ(rows.Item(4).ToInt32(), -1);
  param.SetItemNull(4, true);
  // Nulling a row leaves it empty, whereas SetNull(true) on a single value stores Null.
  // GetItemNull also reports true for a row that holds Null, as row 3 does.
  EXPECT_TRUE(rows.Item(4).IsEmpty());
  // The null state of the whole parameter does not follow its rows: rows 3 and 4 carry no value by
  // now, yet GetNull stays false.
  EXPECT_FALSE(param.GetNull());

  // The valid rows are 0 to 9, so 10 is the first index past the end and -1 the first one before
  // the start.
  for (int bad : {10, -1, 100}) {
    SCOPED_TRACE(bad);
    try {
      param.GetItemValue(bad);
      FAIL() << "no error";
    } catch (const ERangeError& e) {
      EXPECT_EQ(e.Message(), "Array index out of range");
    }
  }
  param.Clear();
  EXPECT_EQ(param.GetArraySize(), 1);
}

TEST(ParamDescTest, RowZeroIsAcceptedWithOneRow) {
  TParamDesc param;
  param.SetValue(Variant(1));
  EXPECT_NO_THROW(param.GetItemPtr(0));
  EXPECT_THROW(param.GetItemPtr(1), ERangeError);
}

TEST(ParamDescTest, RowsBeyondTheReferencedArrayAreRefused) {
  Variant rows = VarArrayCreate({0, 2}, varVariant);
  TParamDesc param;
  param.SetValue(rows);
  // The row count and the array bounds are separate limits: index 3 is below the count of 5 but
  // past the last element, 2, and must still be refused.
  param.SetArraySize(5);  // larger than the array
  EXPECT_NO_THROW(param.GetItemPtr(2));
  EXPECT_THROW(param.GetItemPtr(3), ERangeError);
  TParamDesc scalar;
  scalar.SetValue(Variant(1));
  scalar.SetArraySize(4);  // rows without any array
  EXPECT_THROW(scalar.GetItemPtr(1), ERangeError);
}

TEST(ParamDescTest, RowObjectsAreCounted) {
  Variant rows = VarArrayCreate({0, 1}, varVariant);
  TParamDesc param;
  param.SetDataType(dtBlob);
  param.SetValue(rows);
  auto first = MakeSharedRef<TBlob>();
  auto second = MakeSharedRef<TBlob>();
  EXPECT_TRUE(param.GetItemNull(0));  // no object yet
  param.SetItemObject(0, first.Get());
  // One reference is held by the local variable and one by the row.
  EXPECT_EQ(first->RefCount(), 2);
  EXPECT_EQ(param.GetItemObject(0), first.Get());
  EXPECT_TRUE(param.GetItemNull(0));  // its blob is null
  first->SetAsBytes({1, 2});
  EXPECT_FALSE(param.GetItemNull(0));
  param.SetItemObject(0, first.Get());  // same object: unchanged
  EXPECT_EQ(first->RefCount(), 2);
  // Replacing an object gives back the row's reference to the old one (2 to 1) and takes one on
  // the new one (1 to 2).
  param.SetItemObject(0, second.Get());
  EXPECT_EQ(first->RefCount(), 1);
  EXPECT_EQ(second->RefCount(), 2);
  param.SetItemNull(0, true);  // clears the row's blob
  EXPECT_TRUE(second->IsNull());
  // Unlike SetItemNull, which keeps the object in the row and clears its content, storing nullptr
  // drops the row's reference and leaves Null in the array.
  param.SetItemObject(0, nullptr);
  EXPECT_EQ(second->RefCount(), 1);
  EXPECT_TRUE(rows.Item(0).IsNull());
}

TEST(ParamDescTest, ObjectValueKeepsTheNullFlag) {
  TParamDesc param;
  param.SetDataType(dtMemo);
  EXPECT_TRUE(param.IsObjectValue());
  EXPECT_EQ(param.GetObject(), nullptr);
  auto blob = MakeSharedRef<TBlob>();
  param.SetObject(blob.Get());
  EXPECT_EQ(param.GetObject(), blob.Get());
  EXPECT_EQ(param.GetValue().VType(), varByRef);
  // SetObject leaves the null state of a new descriptor as it was, while SetValue with a number
  // clears it; the caller resets it with SetNull(false).
  EXPECT_TRUE(param.GetNull());
  param.SetNull(false);
  EXPECT_EQ(param.GetObject(), blob.Get());  // an object value stays
  // IsObjectValue follows the data type alone: it changes here although the stored object was not
  // touched.
  param.SetDataType(dtInt32);
  EXPECT_FALSE(param.IsObjectValue());
  param.SetDataType(dtObject);
  EXPECT_TRUE(param.IsObjectValue());
}

TEST(ParamDescTest, AssignCopiesTheDescriptionNotTheValue) {
  TParamDesc source;
  source.SetName("p");
  source.SetDataType(dtInt32);
  source.SetSubDataType(3);
  source.SetParamType(pdInputOutput);
  source.SetSize(4);
  source.SetScale(2);
  source.SetIsBound(false);
  source.SetConvertEOL(true);
  source.SetNational(true);
  source.SetValue(Variant(9));
  TParamDesc target;
  target.Assign(&source);
  EXPECT_EQ(target.GetName(), "p");
  EXPECT_EQ(target.GetDataType(), dtInt32);
  EXPECT_EQ(target.GetSubDataType(), 3);
  EXPECT_EQ(target.GetParamType(), pdInputOutput);
  EXPECT_EQ(target.GetSize(), 4);
  // The scale is not carried over: the source has 2, the target keeps 0.
  EXPECT_EQ(target.GetScale(), 0);
  EXPECT_FALSE(target.GetIsBound());
  EXPECT_TRUE(target.GetConvertEOL());
  EXPECT_TRUE(target.GetNational());
  // The null state is copied but the value is not, so the target ends up not null and yet empty
  // until a value is set.
  EXPECT_FALSE(target.GetNull());
  EXPECT_TRUE(target.GetValue().IsEmpty());
}

TEST(ParamDescTest, MaxStringSizeComesFromTheConnection) {
  TFakeConnection connection;
  TParamDesc param;
  EXPECT_EQ(param.GetMaxStringSize(&connection), 0);
}

TEST(ParamDescsTest, FindIgnoresCase) {
  TFakeCommand command;
  command.SetSQL("SELECT :First, :second");
  EXPECT_EQ(command.Params().FindParam("FIRST"), command.Params()[0]);
  EXPECT_EQ(command.Params().ParamByName("Second"), command.Params()[1]);
  EXPECT_EQ(command.Params().FindParam("third"), nullptr);
  // An unknown name gives nullptr from FindParam but raises from ParamByName, so only the first
  // suits a name that may be missing.
  EXPECT_THROW(command.Params().ParamByName("third"), EAssertionFailed);
}

TEST(ParamInfoTest, AssignToCopiesEveryField) {
  TDAParamsInfo infos;
  auto* a = infos.Add<TDAParamInfo>();
  std::string text = "x = ?";
  TParamDesc param;
  a->Old = true;
  a->ParamName = "x";
  a->ParamType = pdOutput;
  a->ParamRef = &param;
  a->SB = &text;
  a->StartPosition = 5;
  a->EndPosition = 6;
  auto* b = infos.Add<TDAParamInfo>();
  b->Assign(a);
  EXPECT_TRUE(b->Old);
  EXPECT_EQ(b->ParamName, "x");
  EXPECT_EQ(b->ParamType, pdOutput);
  // The pointers are copied as they are: both infos now refer to the same descriptor and the same
  // text.
  EXPECT_EQ(b->ParamRef, &param);
  EXPECT_EQ(b->SB, &text);
  EXPECT_EQ(b->StartPosition, 5);
  EXPECT_EQ(b->EndPosition, 6);
  EXPECT_EQ(infos.GetItem(1), b);
}

// ---------------------------------------------------------------------------

TEST(ParamEncryptionTest, ScalarBytesAndCodesByDataType) {
  Variant bytes = VarByteArrayOf("\x01\x02\x03", 3);
  // Bytes and Code are what the encryptor must be handed. The data type decides them, not the kind
  // of variant: wide "ab" under dtExtAStr is narrowed to two bytes, and 42 under dtAStr becomes
  // the text "42". Wide text goes as UTF-16 with the low byte first and no terminator, so U+0416
  // followed by "z" gives the four bytes 16 04 7A 00. Expected strings with zero bytes need an
  // explicit length, or they would be cut at the first zero.
  struct TCase {
    const char* Name;
    Word DataType;
    Variant Value;
    std::string Bytes;
    Word Code;
  } cases[] = {
      {"ansi text", dtAStr, Variant(AnsiString("abc")), "abc", 1},
      {"ansi heap text from wide", dtExtAStr, Variant(u"ab"), "ab", 1},
      {"wide text", dtWStr, Variant(u"\u0416z"), std::string("\x16\x04z\x00", 4), 3},
      {"wide heap text", dtExtWStr, Variant(AnsiString("q")), std::string("q\x00", 2), 3},
      {"byte array", dtVarBytes, bytes, "\x01\x02\x03", 27},
      {"bytes from text", dtBytes, Variant(AnsiString("xy")), "xy", 27},
      {"memo text", dtMemo, Variant(AnsiString("memo")), "memo", 27},
      {"integer as text", dtAStr, Variant(42), "42", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingEncryptor encryptor;
    TParamDesc param;
    // The data type and the encryptor must be in place before the value, because SetValue encrypts
    // at once and stores the answer.
    param.SetDataType(c.DataType);
    param.SetEncryptor(encryptor.Method());
    param.SetValue(c.Value);
    EXPECT_EQ(encryptor.Bytes, c.Bytes);
    EXPECT_EQ(encryptor.Code, c.Code);
    EXPECT_EQ(param.GetValue().ToAnsiString(), "E:" + c.Bytes);
    EXPECT_FALSE(param.GetNull());
  }
}

TEST(ParamEncryptionTest, EmptyNullAndRefusedValuesStayClear) {
  TRecordingEncryptor encryptor;
  TParamDesc param;
  param.SetDataType(dtAStr);
  param.SetEncryptor(encryptor.Method());
  param.SetValue(Variant::Null());
  EXPECT_EQ(encryptor.Code, 0);  // not called
  EXPECT_TRUE(param.GetNull());
  encryptor.Refuse = true;
  param.SetValue(Variant(AnsiString("plain")));
  // The encryptor was called this time, but its answer of length 0 makes the descriptor store the
  // value as given.
  EXPECT_EQ(encryptor.Code, 1);
  EXPECT_EQ(param.GetValue().ToAnsiString(), "plain");
}

TEST(ParamEncryptionTest, RowValuesAreEncryptedToo) {
  TRecordingEncryptor encryptor;
  Variant rows = VarArrayCreate({0, 1}, varVariant);
  TParamDesc param;
  param.SetDataType(dtAStr);
  param.SetEncryptor(encryptor.Method());
  param.SetValue(rows);
  param.SetItemValue(1, Variant(AnsiString("r")));
  // The row is written through to the caller's array, so the caller finds the encrypted text
  // there, not "r".
  EXPECT_EQ(rows.Item(1).ToAnsiString(), "E:r");
}

TEST(ParamEncryptionTest, UnsupportedTypeIsNamed) {
  TRecordingEncryptor encryptor;
  TParamDesc param;
  param.SetDataType(dtInt32);
  param.SetEncryptor(encryptor.Method());
  try {
    // The type is checked when a value arrives: setting dtInt32 and the encryptor above raises
    // nothing.
    param.SetValue(Variant(1));
    FAIL() << "no error";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Data type cannot be encrypted: 9");
  }
}

TEST(ParamEncryptionTest, BlobsAreEncryptedIntoAnOwnedCopy) {
  // The codes here differ from those for plain values: a dtMemo object goes out as 31, while text
  // set on a dtMemo parameter goes out as 27.
  struct TCase {
    const char* Name;
    Word DataType;
    bool Unicode;
    Word Code;
  } cases[] = {
      {"blob", dtBlob, false, 27},
      {"memo", dtMemo, false, 31},
      {"unicode memo", dtWideMemo, true, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingEncryptor encryptor;
    encryptor.AnswerBytes = true;
    auto blob = MakeSharedRef<TBlob>(c.Unicode);
    // The content is set as raw bytes, so the encryptor receives "ab" in the Unicode case as well,
    // without any conversion.
    blob->SetAsBytes({'a', 'b'});
    TParamDesc param;
    param.SetDataType(c.DataType);
    param.SetEncryptor(encryptor.Method());
    param.SetObject(blob.Get());
    EXPECT_EQ(encryptor.Code, c.Code);
    EXPECT_EQ(encryptor.Bytes, "ab");
    auto* stored = dynamic_cast<TBlob*>(param.GetObject());
    ASSERT_NE(stored, nullptr);
    // The descriptor must hold a blob of its own; encrypting in place would change the data the
    // caller still uses.
    EXPECT_NE(stored, blob.Get());
    EXPECT_EQ(stored, param.EncryptedBlob());
    const TBytes encrypted = stored->AsBytes();
    EXPECT_EQ(std::string(encrypted.begin(), encrypted.end()), "E:ab");
    const TBytes original = blob->AsBytes();
    EXPECT_EQ(std::string(original.begin(), original.end()),
              "ab");  // the caller's blob is untouched
    // A second object releases the first copy (the sanitizer checks the counts).
    param.SetObject(blob.Get());
  }
}

TEST(ParamEncryptionTest, RefusedBlobIsSharedAndWrongTypeRaises) {
  TRecordingEncryptor encryptor;
  encryptor.Refuse = true;
  auto blob = MakeSharedRef<TBlob>();
  blob->SetAsBytes({'z'});
  TParamDesc param;
  param.SetDataType(dtBlob);
  param.SetEncryptor(encryptor.Method());
  param.SetObject(blob.Get());
  auto* stored = dynamic_cast<TBlob*>(param.GetObject());
  // After a refusal the content is shared, not duplicated; the check compares the data of the two
  // blobs, not the blob objects.
  EXPECT_EQ(stored->GetData(), blob->GetData());
  param.SetObject(nullptr);
  EXPECT_EQ(param.GetObject(), nullptr);
  param.SetDataType(dtAStr);
  // With an encryptor set, an object is refused under a text data type.
  EXPECT_THROW(param.SetObject(blob.Get()), Exception);
}

TEST(ParamEncryptionTest, RoundTripThroughTheValueEncryptor) {
  // The library's value encryptor: what the descriptor stores comes back out
  // of its decryptor (an ANSI field holds the layout as hexadecimal text).
  TCREncryptor encryptor(nullptr);
  encryptor.SetPassword("secret");
  TParamDesc param;
  param.SetDataType(dtAStr);
  param.SetEncryptor(TCREncryptorUtils::Encryptor(&encryptor));
  param.SetValue(Variant(AnsiString("hello")));
  std::string text = param.GetValue().ToAnsiString();
  EXPECT_NE(text, "hello");
  // The length is taken before the terminator is appended, so that the extra zero is not decrypted
  // as part of the text.
  uint32_t length = static_cast<uint32_t>(text.size());
  text.push_back('\0');
  // Starting from ddtError proves that the decryptor itself reported success.
  TCRDecryptedDataType state = ddtError;
  TCREncryptorUtils::Decryptor (&encryptor)(text.data(), dtAStr, length, state);
  EXPECT_EQ(state, ddtDecrypted);
  // Decryption works in the buffer and shortens length, but text keeps its old size, so only the
  // first length characters are the result.
  EXPECT_EQ(text.substr(0, length), "hello");
}

}  // namespace
