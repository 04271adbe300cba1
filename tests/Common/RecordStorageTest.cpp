// Record storage base: field values in record buffers, null indicators,
// complex fields and their reference counts, blob access, line-end helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "CodePages.h"
#include "Exceptions.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

namespace vex {
namespace {

using test::TRecBuf;
using test::TTestData;
using test::TTestField;

// The order matters: LayoutPlacesSlotsAndIndicators walks the offsets in this same sequence and
// counts eleven indicator bytes, so adding, removing or moving a field means changing that test
// too. The list mixes slots that hold the value itself, such as CODE and QTY, with pointer-sized
// ones, such as NAME and NOTE.
std::vector<TTestField> MixedFields() {
  return {
      {"CODE", dtAStr, 5},    {"NAME", dtExtAStr},    {"WIDE", dtWStr, 3},   {"WNAME", dtExtWStr},
      {"QTY", dtInt32},       {"NOTE", dtMemo},       {"WNOTE", dtWideMemo}, {"ANY", dtVariant},
      {"RAW", dtExtVarBytes}, {"BIN", dtVarBytes, 4}, {"WHEN", dtDateTime},
  };
}

// GoogleTest builds a new fixture for each test, so an option switched on in one test does not
// reach the next. Opening in the constructor is what describes the fields; before that there are
// no descriptors for F to find.
class RecordStorage : public testing::Test {
 protected:
  RecordStorage() : Data(MixedFields()) { Data.Open(); }
  TTestData Data;
};

TEST_F(RecordStorage, LayoutPlacesSlotsAndIndicators) {
  const int p = kPointerSlotSize;
  // CODE 6 @0, NAME p @6, WIDE 8 @6+p (even), WNAME p, QTY 4, NOTE, WNOTE, ANY,
  // RAW p each, BIN 6, WHEN 8.
  int at = 0;
  // Returns where a slot starts and moves the running offset past it, so the calls must follow the
  // field order. With 8-byte pointer slots, CODE takes 0 to 5, NAME 6 to 13, and WIDE starts at
  // 14, which is already even.
  auto next = [&](int size, bool even = false) {
    if (even && at % 2 != 0) ++at;
    const int offset = at;
    at += size;
    return offset;
  };
  EXPECT_EQ(Data.F("CODE")->Offset(), next(6));
  EXPECT_EQ(Data.F("NAME")->Offset(), next(p));
  EXPECT_EQ(Data.F("WIDE")->Offset(), next(8, true));
  EXPECT_EQ(Data.F("WNAME")->Offset(), next(p));
  EXPECT_EQ(Data.F("QTY")->Offset(), next(4));
  EXPECT_EQ(Data.F("NOTE")->Offset(), next(p));
  EXPECT_EQ(Data.F("WNOTE")->Offset(), next(p));
  EXPECT_EQ(Data.F("ANY")->Offset(), next(p));
  EXPECT_EQ(Data.F("RAW")->Offset(), next(p));
  EXPECT_EQ(Data.F("BIN")->Offset(), next(6));
  EXPECT_EQ(Data.F("WHEN")->Offset(), next(8));
  EXPECT_EQ(Data.DataSize(), at);
  // One indicator byte per field follows the data, and the sum is rounded up to an even size. With
  // 8-byte pointer slots the data ends at 80, 80 + 11 gives 91, and the record takes 92 bytes.
  EXPECT_EQ(Data.RecordSize(), (at + 11 + 1) / 2 * 2);
  EXPECT_TRUE(Data.HasBlobFields());
  EXPECT_TRUE(Data.HasComplexFields());
  TFieldTypeSet types;
  types.set(dtVariant);
  // The set is matched by exact data type: the memo fields make HasBlobFields true, yet a set
  // holding just dtBlob finds nothing.
  EXPECT_TRUE(Data.HasFields(types));
  types.reset().set(dtBlob);
  EXPECT_FALSE(Data.HasFields(types));

  // No complex fields are created here, so the indicators are seen just as InitRecord leaves them,
  // and there are no values to free at the end.
  TRecBuf rec(Data, false);
  for (int i = 0; i < Data.Fields().Count(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(static_cast<uint8_t*>(rec.Get())[Data.DataSize() + i], 1);
    EXPECT_TRUE(Data.GetNull(Data.Fields()[i], rec));
  }
}

TEST_F(RecordStorage, ValuesRoundTripThroughSlots) {
  TRecBuf rec(Data);
  bool blank = false;

  Data.PutField(Data.F("CODE"), rec, "ABCDEFG");  // cut to Length
  char text[16] = {};
  Data.GetField(Data.F("CODE"), rec, text, false, blank);
  EXPECT_FALSE(blank);
  EXPECT_STREQ(text, "ABCDE");

  Data.PutField(Data.F("NAME"), rec, "heap text");
  Data.GetField(Data.F("NAME"), rec, text, false, blank);
  EXPECT_STREQ(text, "heap text");

  Data.PutField(Data.F("WIDE"), rec, u"wxyz");
  char16_t wide[8] = {};
  Data.GetField(Data.F("WIDE"), rec, wide, false, blank);
  EXPECT_EQ(std::u16string(wide), u"wxy");

  Data.PutField(Data.F("WNAME"), rec, u"Привет");
  Data.GetField(Data.F("WNAME"), rec, wide, false, blank);
  EXPECT_EQ(std::u16string(wide), u"Привет");

  const int32_t qty = -42;
  Data.PutField(Data.F("QTY"), rec, &qty);
  int32_t qtyBack = 0;
  Data.GetField(Data.F("QTY"), rec, &qtyBack, false, blank);
  EXPECT_EQ(qtyBack, -42);

  // The count word is stored low byte first, so 3, 0 announces three data bytes.
  const uint8_t raw[] = {3, 0, 7, 8, 9};  // count word, then the bytes
  Data.PutField(Data.F("RAW"), rec, raw);
  uint8_t rawBack[5] = {};
  Data.GetField(Data.F("RAW"), rec, rawBack, false, blank);
  EXPECT_EQ(std::memcmp(raw, rawBack, 5), 0);

  // A value beyond 32 bits, so a narrowing anywhere on the way would show up in the type or in the
  // number.
  const Variant any(int64_t{1} << 40);
  Data.PutField(Data.F("ANY"), rec, &any);
  Variant anyBack;
  Data.GetField(Data.F("ANY"), rec, &anyBack, false, blank);
  EXPECT_EQ(anyBack.VType(), varInt64);
  EXPECT_EQ(anyBack.ToInt64(), int64_t{1} << 40);

  // Date-time slots travel as milliseconds since 0001-01-01.
  const double msecs = 693594.0 * 86400000.0 + 43200000.0;
  // The slot itself holds days, with zero at day 693594 of the travelling form. The input is that
  // day plus 43200000 ms, half of 86400000, so 0.5 is stored. Both numbers are exact in a double,
  // which is why plain equality works.
  Data.PutField(Data.F("WHEN"), rec, &msecs);
  double stored;
  std::memcpy(&stored, static_cast<char*>(rec.Get()) + Data.F("WHEN")->Offset(), 8);
  EXPECT_EQ(stored, 0.5);
  double msecsBack = 0;
  Data.GetField(Data.F("WHEN"), rec, &msecsBack, false, blank);
  EXPECT_EQ(msecsBack, msecs);

  // Length 4 gives BIN a six-byte slot: the count word and up to four data bytes. Two are used
  // here, so the comparison stops after four bytes.
  const uint8_t bin[] = {2, 0, 0xAA, 0xBB};
  Data.PutField(Data.F("BIN"), rec, bin);
  uint8_t binBack[6] = {};
  Data.GetField(Data.F("BIN"), rec, binBack, false, blank);
  EXPECT_EQ(std::memcmp(bin, binBack, 4), 0);
  const uint8_t tooLong[] = {5, 0, 1, 2, 3, 4, 5};  // more bytes than the slot holds
  EXPECT_THROW(Data.PutField(Data.F("BIN"), rec, tooLong), EAssertionFailed);

  Data.PutField(Data.F("QTY"), rec, nullptr);
  EXPECT_TRUE(Data.GetNull(Data.F("QTY"), rec));
  // TRecBuf frees the buffer but not the strings, blobs and variants its slots point to, so they
  // have to be released while the buffer still exists.
  Data.FreeComplexFields(rec, true);
}

TEST_F(RecordStorage, EmptyStringsBecomeNullOnlyWhenAsked) {
  TRecBuf rec(Data);
  Data.PutField(Data.F("CODE"), rec, "");
  EXPECT_FALSE(Data.GetNull(Data.F("CODE"), rec));
  Data.PutField(Data.F("WNAME"), rec, u"");
  EXPECT_FALSE(Data.GetNull(Data.F("WNAME"), rec));
  // Both fields already hold an empty value that is not null. They are put again because it is the
  // new put that is expected to set the indicator.
  Data.SetSetEmptyStrToNull(true);
  Data.PutField(Data.F("CODE"), rec, "");
  EXPECT_TRUE(Data.GetNull(Data.F("CODE"), rec));
  Data.PutField(Data.F("WNAME"), rec, u"");
  EXPECT_TRUE(Data.GetNull(Data.F("WNAME"), rec));
  // A real value has to clear the indicator that the empty put has just set.
  Data.PutField(Data.F("CODE"), rec, "x");
  EXPECT_FALSE(Data.GetNull(Data.F("CODE"), rec));
  Data.FreeComplexFields(rec, true);
}

TEST_F(RecordStorage, TrimmingOfCharacterFields) {
  TRecBuf rec(Data);
  char text[16];
  bool blank;
  Data.PutField(Data.F("CODE"), rec, "ab  ");
  Data.GetField(Data.F("CODE"), rec, text, false, blank);
  EXPECT_STREQ(text, "ab  ");
  // CODE is not written again: the same stored bytes now read back shorter, so trimming happens on
  // reading and the slot keeps its blanks.
  Data.SetTrimVarChar(true);
  Data.GetField(Data.F("CODE"), rec, text, false, blank);
  EXPECT_STREQ(text, "ab");
  Data.PutField(Data.F("WNAME"), rec, u"w \0");
  char16_t wide[8];
  Data.GetField(Data.F("WNAME"), rec, wide, false, blank);
  EXPECT_EQ(std::u16string(wide), u"w");
  Data.FreeComplexFields(rec, true);
}

TEST_F(RecordStorage, BlobFieldsHandOutTheirBlobAndFollowItsContent) {
  TRecBuf rec(Data);
  TFieldDesc* note = Data.F("NOTE");
  TBlob* blob = Data.GetBlob(note, rec);
  ASSERT_NE(blob, nullptr);
  EXPECT_NE(dynamic_cast<TCompressedBlob*>(blob), nullptr);
  EXPECT_TRUE(blob->RollbackEnabled());
  EXPECT_TRUE(Data.GetBlob(Data.F("WNOTE"), rec)->IsUnicode());

  // A null memo still hands out its handle.
  void* handle = nullptr;
  bool blank = false;
  Data.GetField(note, rec, &handle, false, blank);
  EXPECT_TRUE(blank);
  EXPECT_EQ(handle, static_cast<void*>(blob));
  // Heap values of a null field are not handed out.
  void* heap = reinterpret_cast<void*>(1);
  // The value 1 is a marker that no real heap string would have as its address; finding it
  // unchanged shows that the destination was not written.
  Data.GetField(Data.F("NAME"), rec, &heap, false, blank);
  EXPECT_EQ(heap, reinterpret_cast<void*>(1));

  // A null-flagged blob field whose blob holds data reads as not null.
  blob->Write(0, 3, "abc");
  // The write went straight to the blob object, past the record's own put methods. GetNull has to
  // look at the blob, and once it has answered, the indicator byte reads 0. FieldNo counts from 1,
  // hence the minus one below.
  EXPECT_FALSE(Data.GetNull(note, rec));
  EXPECT_EQ(static_cast<uint8_t*>(rec.Get())[Data.DataSize() + note->FieldNo() - 1], 0);
  // Setting it null clears the blob.
  Data.SetNull(note, rec, true);
  // The pointer taken at the start is still good: setting the field null empties the blob object
  // and leaves it in place.
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(Data.GetNull(note, rec));

  try {
    // QTY keeps an integer in its slot, which must not be taken for a blob handle.
    Data.GetBlob(Data.F("QTY"), rec);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field is not BLOB");
  }
  Data.FreeComplexFields(rec, true);
}

TEST_F(RecordStorage, BlobAccessInTheCallersForm) {
  // The literals below are converted with code page 1251, while the storage calls are given no
  // code page. On another system code page the expectations would not hold, so the test stops
  // here.
  ASSERT_EQ(GetACP(), 1251u);
  TRecBuf rec(Data);
  TFieldDesc* wnote = Data.F("WNOTE");
  // ANSI data into a UTF-16 blob.
  const AnsiString ansi = WideToAnsi(u"Дом и сад", 1251);
  // A count of -1 takes the text up to its terminating zero, here nine characters.
  Data.WriteBlob(wnote, rec, 0, -1, ansi.c_str(), false);
  EXPECT_FALSE(Data.GetNull(wnote, rec));
  EXPECT_EQ(Data.GetBlob(wnote, rec)->AsWideString(), u"Дом и сад");
  // Sizes are given in the caller's form, chosen by the last argument: nine ANSI bytes, or 18
  // bytes for the same nine characters in UTF-16.
  EXPECT_EQ(Data.GetBlobSize(wnote, rec, false, false), 9);
  EXPECT_EQ(Data.GetBlobSize(wnote, rec, false, true), 18);
  char part[16] = {};
  // The position is in the caller's form as well: ANSI offset 4 is the fifth character, although
  // it lies at byte 8 of the UTF-16 blob.
  EXPECT_EQ(Data.ReadBlob(wnote, rec, 4, 1, part, false, false), 1);
  EXPECT_EQ(std::string(part, 1), WideToAnsi(u"и", 1251));
  // Offset 9 is the current ANSI length, so this write appends and the text grows to 13
  // characters.
  Data.WriteBlob(wnote, rec, 9, 4, WideToAnsi(u" ...", 1251).c_str(), false);
  EXPECT_EQ(Data.GetBlob(wnote, rec)->AsWideString(), u"Дом и сад ...");

  // UTF-16 data read from an ANSI memo.
  TFieldDesc* note = Data.F("NOTE");
  Data.WriteBlob(note, rec, 0, static_cast<int>(ansi.size()), ansi.data(), false);
  char16_t wide[16] = {};
  // Position and count are bytes of the UTF-16 form even though the memo holds ANSI: 8 skips four
  // characters and 6 reads three.
  EXPECT_EQ(Data.ReadBlob(note, rec, 8, 6, wide, false, true), 6);
  EXPECT_EQ(std::u16string(wide, 3), u"и с");
  // A count of 0 reads the whole value, 18 bytes for nine characters.
  EXPECT_EQ(Data.ReadBlob(note, rec, 0, 0, wide, false, true), 18);
  EXPECT_EQ(std::u16string(wide, 9), u"Дом и сад");

  // Six ANSI bytes stand for six characters, so the cut falls after the second blank and not in
  // the middle of the UTF-16 data.
  Data.SetBlobSize(wnote, rec, 6, false, false);
  EXPECT_EQ(Data.GetBlob(wnote, rec)->AsWideString(), u"Дом и ");
  Data.TruncateBlob(wnote, rec, 0, false);
  EXPECT_TRUE(Data.GetNull(wnote, rec));
  EXPECT_EQ(Data.GetBlobSize(wnote, rec, false, false), 0);
  Data.FreeComplexFields(rec, true);
}

#ifndef NDEBUG
// A slot whose blob was destroyed behind the record's back is refused where
// the handle is turned back into an object, not used.
TEST_F(RecordStorage, StaleBlobHandleIsRefused) {
  TRecBuf rec(Data);
  TFieldDesc* note = Data.F("NOTE");
  // Drops the blob's one reference while the slot still holds its handle.
  Data.GetBlob(note, rec)->Release();
  try {
    Data.GetBlob(note, rec);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid BLOB");
  }
  Variant value;
  EXPECT_THROW(Data.GetFieldAsVariant(note, rec, value), Exception);
  EXPECT_THROW(Data.FreeComplexFields(rec, true), Exception);
  // Emptying the slot by hand lets the second call get past NOTE and release the remaining complex
  // fields; the call above threw on the stale handle.
  Marshal::WriteIntPtr(static_cast<char*>(rec.Get()) + note->Offset(), nullptr);
  Data.FreeComplexFields(rec, true);
}
#endif

TEST_F(RecordStorage, SharedHeapStringKeepsItsSlotUntilTheLastReference) {
  TRecBuf first(Data);
  Data.PutField(Data.F("NAME"), first, "shared");
  const int at = Data.F("NAME")->Offset();
  // Created without complex fields, because the copy below overwrites the slots and would lose
  // whatever they pointed to.
  TRecBuf second(Data, false);
  // The copy duplicates the pointers but adds no references. AddRefComplexFields has to follow
  // before either buffer is freed, or the two would release the same values on a single reference.
  std::memcpy(second.Get(), first.Get(), static_cast<size_t>(Data.RecordSize()));
  Data.AddRefComplexFields(second);
  void* buf = Marshal::ReadIntPtr(static_cast<char*>(first.Get()) + at);
  EXPECT_EQ(TStringHeap::RefCount(buf), kHeapRefCountOne + 1);
  TBlob* blob = Data.GetBlob(Data.F("NOTE"), first);
  EXPECT_EQ(blob->RefCount(), 2);

  Data.FreeComplexFields(first, true);
  // The slot of the first record still names the buffer, but the reference now belongs to the
  // second, so the first must not be freed again.
  EXPECT_EQ(Marshal::ReadIntPtr(static_cast<char*>(first.Get()) + at), buf);  // kept: still shared
  EXPECT_EQ(TStringHeap::RefCount(buf), kHeapRefCountOne);
  EXPECT_EQ(blob->RefCount(), 1);
  Data.FreeComplexFields(second, true);
  EXPECT_EQ(Marshal::ReadIntPtr(static_cast<char*>(second.Get()) + at), nullptr);  // the last one
  EXPECT_EQ(Marshal::ReadIntPtr(static_cast<char*>(second.Get()) + Data.F("NOTE")->Offset()),
            nullptr);
}

TEST_F(RecordStorage, EditPostAndCancelKeepTheStoredRecordIndependent) {
  {
    // There is no FreeComplexFields in this block: the stored record goes on using the values
    // after the buffer is gone, as the reads below show.
    TRecBuf rec(Data);
    Data.PutField(Data.F("NAME"), rec, "before");
    Data.GetBlob(Data.F("NOTE"), rec)->SetAsAnsiString("old note");
    const Variant v(u"old");
    Data.PutField(Data.F("ANY"), rec, &v);
    Data.AppendRecord(rec);
  }
  TRecBuf edit(Data, false);
  Data.SetToBegin();
  Data.GetNextRecord(edit);
  // EditRecord has to come before the puts: it separates the buffer's values from the stored ones,
  // so that a cancel can leave the stored record as it was.
  Data.EditRecord(edit);
  Data.PutField(Data.F("NAME"), edit, "after");
  Data.GetBlob(Data.F("NOTE"), edit)->SetAsAnsiString("new note");
  const Variant v(u"new");
  Data.PutField(Data.F("ANY"), edit, &v);
  Data.CancelRecord(edit);

  TRecBuf stored(Data, false);
  Data.GetRecord(stored);
  char text[16];
  bool blank;
  Data.GetField(Data.F("NAME"), stored, text, false, blank);
  EXPECT_STREQ(text, "before");
  EXPECT_EQ(Data.GetBlob(Data.F("NOTE"), stored)->AsAnsiString(), "old note");
  Variant any;
  Data.GetFieldAsVariant(Data.F("ANY"), stored, any);
  EXPECT_EQ(VarToWideStr(any), u"old");

  // The cancelled buffer is filled again from the stored record before a second edit starts.
  Data.GetRecord(edit);
  Data.EditRecord(edit);
  Data.PutField(Data.F("NAME"), edit, "after");
  Data.GetBlob(Data.F("NOTE"), edit)->SetAsAnsiString("new note");
  Data.PostRecord(edit);
  // Posting makes the new content final, so the blob keeps no older state to return to.
  EXPECT_FALSE(Data.GetBlob(Data.F("NOTE"), edit)->CanRollback());
  Data.GetRecord(stored);
  Data.GetField(Data.F("NAME"), stored, text, false, blank);
  EXPECT_STREQ(text, "after");
  EXPECT_EQ(Data.GetBlob(Data.F("NOTE"), stored)->AsAnsiString(), "new note");
  Data.Close();
}

TEST_F(RecordStorage, AppendBlankRecordIsAllNull) {
  Data.AppendBlankRecord();
  EXPECT_EQ(Data.RecordCount(), 1);
  TRecBuf rec(Data, false);
  // GetRecord works without SetToBegin here, because appending leaves the new record current.
  Data.GetRecord(rec);
  for (int i = 0; i < Data.Fields().Count(); ++i) EXPECT_TRUE(Data.GetNull(Data.Fields()[i], rec));
}

TEST_F(RecordStorage, ChildFieldPaths) {
  // These descriptors are not added to Fields(), so the test owns them and deletes them itself at
  // the end.
  TFieldDesc* top = Data.CreateFieldDesc();
  top->SetName("ADDR");
  top->SetDataType(dtObject);
  TFieldDesc* street = Data.CreateFieldDesc();
  street->SetName("STREET");
  street->SetParentField(top);
  TFieldDesc* lines = Data.CreateFieldDesc();
  lines->SetName("LINES");
  lines->SetDataType(dtArray);
  lines->SetParentField(street);
  TFieldDesc* element = Data.CreateFieldDesc();
  element->SetName(Data.FormatArrayIndex(2));
  element->SetParentField(lines);
  // The path leaves out the topmost parent, ADDR, and joins names with dots, except that an array
  // index follows its array directly.
  EXPECT_EQ(Data.GetChildFieldPath(street), "STREET");
  EXPECT_EQ(Data.GetChildFieldPath(lines), "STREET.LINES");
  EXPECT_EQ(Data.GetChildFieldPath(element), "STREET.LINES[2]");
  for (TFieldDesc* f : {top, street, lines, element}) delete f;
}

TEST(RecordStorageLifecycle, OpenCloseAndFilterText) {
  TTestData data({{"ID", dtInt32}});
  int changes = 0;
  data.OnFieldsChanged = [&] { ++changes; };
  // The text is kept even while the storage is closed, but text alone does not count as an omit
  // filter; that takes the function set further down.
  data.SetFilterText("ID > 1");
  EXPECT_EQ(data.FilterText(), "ID > 1");
  EXPECT_FALSE(data.HasOmitFilter());
  data.Open();
  EXPECT_TRUE(data.Active());
  EXPECT_EQ(data.Fields().Count(), 1);
  EXPECT_GT(changes, 0);
  data.SetFilterFunc([](void*) { return true; });
  EXPECT_TRUE(data.HasOmitFilter());
  data.Close();
  EXPECT_FALSE(data.Active());
  EXPECT_EQ(data.Fields().Count(), 0);  // cleared with AutoInitFields when not prepared
  data.Prepare();
  data.Open();
  data.Close();
  EXPECT_EQ(data.Fields().Count(), 1);  // prepared: kept
  data.UnPrepare();
  EXPECT_EQ(data.Fields().Count(), 0);
}

TEST(RecordStorageHelpers, LineEnds) {
  struct TCase {
    const char* Name;
    std::string Source;
    int DestLen;
    std::string ToCrLf;
  };
  // DestLen counts characters without the terminating zero. In the last case "ab" and the inserted
  // CR use up the three places, so the pair is split and its LF dropped.
  const TCase cases[] = {
      {"lone LF", "a\nb", 10, "a\r\nb"},
      {"pair kept", "a\r\nb", 10, "a\r\nb"},
      {"stops at zero", std::string("a\n\0b", 4), 10, "a\r\n"},
      {"cut to the destination", "ab\ncd", 3, "ab\r"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    char dest[32];
    const int n = LfToCrLfAnsi(c.Source.data(), static_cast<int>(c.Source.size()), dest, c.DestLen);
    EXPECT_EQ(std::string(dest, static_cast<size_t>(n)), c.ToCrLf);
    EXPECT_EQ(dest[n], 0);
    char16_t wdest[32];
    // Widening character by character is correct because the cases are plain ASCII, and it lets
    // one table serve both versions.
    const std::u16string wide(c.Source.begin(), c.Source.end());
    const int wn = LfToCrLfWide(wide.data(), static_cast<int>(wide.size()), wdest, c.DestLen);
    EXPECT_EQ(std::u16string(wdest, static_cast<size_t>(wn)),
              std::u16string(c.ToCrLf.begin(), c.ToCrLf.end()));
  }
  char dest[16];
  // The length is given explicitly because the text contains a zero. Unlike the opposite
  // conversion, this one goes on past it: eight characters in, six out.
  const std::string source("a\r\nb\0c\r\n", 8);
  const int n = CrLfToLfAnsi(source.data(), 8, dest, 15);
  EXPECT_EQ(std::string(dest, static_cast<size_t>(n)), std::string("a\nb\0c\n", 6));
  char16_t wdest[16];
  EXPECT_EQ(CrLfToLfWide(u"x\r\ny", 4, wdest, 15), 3);
  EXPECT_EQ(std::u16string(wdest), u"x\ny");
}

TEST(RecordStorageHelpers, HooksDoNothingUntilSet) {
  NotifyBusyBegin();
  NotifyBusyEnd();
  EXPECT_EQ(GetHostTitle(), "");
  // Static, so that the lambdas can use it without a capture.
  static int calls = 0;
  StartWaitProc = [] { ++calls; };
  StopWaitProc = [] { calls += 10; };
  GetHostTitleProc = [] { return std::string("Host"); };
  NotifyBusyBegin();
  NotifyBusyEnd();
  // The hooks add different amounts, so 11 shows that each ran exactly once.
  EXPECT_EQ(calls, 11);
  EXPECT_EQ(GetHostTitle(), "Host");
  // The hooks are global and would otherwise stay set for later tests in the same process.
  StartWaitProc = nullptr;
  StopWaitProc = nullptr;
  GetHostTitleProc = nullptr;
  EXPECT_THROW(RaiseDataError("boom"), Exception);
}

}  // namespace
}  // namespace vex
