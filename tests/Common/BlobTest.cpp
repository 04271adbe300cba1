// Shared objects and blobs of memory pieces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CodePages.h"
#include "Exceptions.h"
#include "MemData.h"
#include "SharedRef.h"
#include "TempDir.h"

namespace vex {
namespace {

// Sets the process ANSI code page for one test.
class TCodePageScope {
 public:
  explicit TCodePageScope(unsigned codePage) : FSaved(GetACP()) { SetACP(codePage); }
  // Runs on any way out of the test body, including the early return of a failed ASSERT or FAIL,
  // so the next test starts with the old code page.
  ~TCodePageScope() { SetACP(FSaved); }
  TCodePageScope(const TCodePageScope&) = delete;
  TCodePageScope& operator=(const TCodePageScope&) = delete;

 private:
  unsigned FSaved;
};

// Follows the Next chain and lists the used bytes of each piece, so a test can check the layout as
// well as the content. A piece that was emptied but kept shows up as 0.
std::vector<int> PieceUsed(const TBlob& blob) {
  std::vector<int> used;
  for (PPieceHeader piece = blob.FirstPiece(); piece != nullptr; piece = piece->Next)
    used.push_back(piece->Used);
  return used;
}

// Appends by writing at the current size. Whether a new piece appears depends on the room left in
// the existing ones, which is how the tests below build texts split at chosen places.
void WriteText(TBlob& blob, const std::string& text) {
  blob.Write(blob.Size(), static_cast<int>(text.size()), text.data());
}

// Write counts bytes, not characters, hence two per UTF-16 unit.
void WriteWide(TBlob& blob, const std::u16string& text) {
  blob.Write(blob.Size(), static_cast<int>(text.size() * 2), text.data());
}

// A count of 0 asks Read for everything from the position to the end, so the buffer has to be
// sized to the whole blob first.
std::string Content(TBlob& blob) {
  std::string text(static_cast<size_t>(blob.Size()), '\0');
  if (!text.empty()) blob.Read(0, 0, text.data());
  return text;
}

// ---------------------------------------------------------------------------
// Shared objects

TEST(SharedObject, CountsReferencesAndTravelsInVariants) {
  TVariantObject* obj = new TVariantObject;
  // A new object starts with one reference that belongs to its creator; this test gives it back by
  // hand with the last Release.
  EXPECT_EQ(obj->RefCount(), 1);
  obj->AddRef();
  EXPECT_EQ(obj->RefCount(), 2);
  // The variant carries the address without a reference of its own: the count goes from 2 to 1
  // with the single Release below, while v is still in scope.
  const Variant v = obj->ToVariant();
  EXPECT_EQ(v.VType(), varByRef);
  EXPECT_EQ(TSharedObject::FromVariant(v), obj);
  EXPECT_EQ(TSharedObject::FromVariant(Variant::Null()), nullptr);
  EXPECT_EQ(TSharedObject::FromVariant(Variant()), nullptr);
  EXPECT_EQ(obj->GCHandle(), static_cast<void*>(obj));
  obj->Release();
  EXPECT_EQ(obj->RefCount(), 1);
  EXPECT_TRUE(TSharedObject::IsAlive(obj));
  obj->Release();
#ifndef NDEBUG
  // The second Release took the count to 0 and destroyed the object. IsAlive gets only the old
  // address here, and this answer is checked in debug builds only.
  EXPECT_FALSE(TSharedObject::IsAlive(obj));
#endif
}

TEST(SharedObject, FromVariantRefusesOtherObjects) {
  TObject other;
  EXPECT_THROW(TSharedObject::FromVariant(Variant::FromObject(&other)), EInvalidCast);
  // Two different refusals: an object of another class is a failed cast, while a variant that
  // holds no object at all, such as an integer, fails an assertion.
  EXPECT_THROW(TSharedObject::FromVariant(Variant(int32_t{5})), EAssertionFailed);
}

#ifndef NDEBUG
// The checks of destroyed objects look the address up; they never read the
// freed object (the sanitizers would report it).
TEST(SharedObject, DestroyedObjectsAreRecognised) {
  TBlob* blob = new TBlob;
  TBlob::CheckBlob(blob);
  TSharedObject::CheckValid(blob);
  blob->Release();
  try {
    TBlob::CheckBlob(blob);
    // FAIL records the failure and returns from the test, so a check that wrongly lets the blob
    // pass never reaches the message comparison.
    FAIL() << "a destroyed blob passed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid BLOB");
  }
  try {
    TSharedObject::CheckValid(blob);
    FAIL() << "a destroyed object passed";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Invalid SharedObject");
  }
}
#endif

// ---------------------------------------------------------------------------
// Pieces

TEST(Blob, NewBlobIsNullAndEmptyUntilWritten) {
  auto blob = MakeSharedRef<TBlob>();
  EXPECT_TRUE(blob->IsNull());
  EXPECT_TRUE(blob->IsEmpty());
  // Null and empty are separate states: a write of zero bytes adds no content, yet it ends the
  // null state.
  blob->Write(0, 0, "");
  EXPECT_FALSE(blob->IsNull());
  EXPECT_TRUE(blob->IsEmpty());
  EXPECT_EQ(blob->Size(), 0);
}

TEST(Blob, WritesGrowPiecesDefragAndTruncate) {
  auto blob = MakeSharedRef<TBlob>();
  const std::string hundred(100, 'a');
  WriteText(*blob, hundred);
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{100}));
  WriteText(*blob, std::string(10, 'b'));
  // The first piece was made exactly as large as its 100 bytes, so the next write finds no room
  // and adds a piece of 10.
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{100, 10}));
  EXPECT_EQ(blob->Size(), 110);

  // Bytes read across the piece boundary.
  char middle[6] = {};
  // Positions 97 to 99 are the last three bytes of the first piece, 100 to 102 the first three of
  // the second.
  EXPECT_EQ(blob->Read(97, 6, middle), 6);
  EXPECT_EQ(std::string(middle, 6), "aaabbb");
  // Reading at the very end gives 0 bytes and no error. With a count of 0, as in the next check,
  // the rest is read: 110 - 105 = 5 bytes, which fit the buffer of 6.
  EXPECT_EQ(blob->Read(110, 5, middle), 0);
  EXPECT_EQ(blob->Read(105, 0, middle), 5);

  // A write beyond the size appends at the end.
  blob->Write(500, 2, "cc");
  // The position 500 is not kept and no gap is filled: 110 + 2 = 112, and the new bytes directly
  // follow the last 'b'.
  EXPECT_EQ(blob->Size(), 112);
  EXPECT_EQ(Content(*blob).substr(108), "bbcc");

  // With 0 as the minimum size all pieces are merged into one; the content must come out
  // unchanged.
  blob->Defrag(0);
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{112}));
  EXPECT_EQ(Content(*blob), hundred + std::string(10, 'b') + "cc");
}

TEST(Blob, TruncateKeepsEmptiedPieces) {
  auto blob = MakeSharedRef<TBlob>();
  WriteText(*blob, std::string(100, 'a'));
  WriteText(*blob, std::string(10, 'b'));
  blob->Truncate(5);
  // The cut falls in the first piece. The second one loses its bytes but stays in the chain with
  // its capacity.
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{5, 0}));
  EXPECT_EQ(blob->Size(), 5);
  // The emptied capacity is reused by the next write: no gap, no new piece.
  WriteText(*blob, std::string(100, 'c'));
  // The first piece takes 95 of the new bytes up to its capacity of 100, and the remaining 5 go
  // into the emptied second piece.
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{100, 5}));
  EXPECT_EQ(Content(*blob), std::string(5, 'a') + std::string(100, 'c'));
  blob->Truncate(0);
  // Cutting to 0 is different from cutting to 5: here the whole chain goes and no emptied piece is
  // left.
  EXPECT_EQ(blob->FirstPiece(), nullptr);
}

TEST(Blob, DefragToMinimumPieceSize) {
  auto blob = MakeSharedRef<TBlob>();
  std::string all;
  for (int i = 0; i < 6; ++i) {
    const std::string part(10, static_cast<char>('a' + i));
    WriteText(*blob, part);
    all += part;
  }
  blob->Truncate(55);  // last piece 5 bytes
  all.resize(55);
  blob->Defrag(-1);  // only empty pieces go; none here
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{10, 10, 10, 10, 10, 5}));
  // The 55 bytes are regrouped as 25 + 25 + 5. The third old piece is split between the first two
  // new ones, and only the last piece may stay below the minimum.
  blob->Defrag(25);
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{25, 25, 5}));
  EXPECT_EQ(Content(*blob), all);
}

TEST(Blob, SetSizeAppendsZerosOrTruncates) {
  auto blob = MakeSharedRef<TBlob>();
  WriteText(*blob, "abc");
  blob->SetSize(6);
  // The explicit length 6 is needed because a string built from the bare literal would end at its
  // first zero.
  EXPECT_EQ(Content(*blob), std::string("abc\0\0\0", 6));
  blob->SetSize(2);
  EXPECT_EQ(Content(*blob), "ab");
}

// ---------------------------------------------------------------------------
// Line ends

TEST(Blob, LineEndConversion) {
  // WithCR is the result of AddCR and WithoutCR the result of RemoveCR, both starting from the
  // same original pieces rather than one from the other's output.
  struct TCase {
    const char* Name;
    std::vector<std::string> Pieces;  // written one after the other
    std::string WithCR;
    std::string WithoutCR;
  };
  const TCase cases[] = {
      {"lone LF", {"a\nb"}, "a\r\nb", "a\nb"},
      {"pair kept", {"a\r\nb"}, "a\r\nb", "a\nb"},
      {"pair split between pieces", {"a\r", "\nb"}, "a\r\nb", "a\nb"},
      {"LF ends a piece", {"a\n", "b"}, "a\r\nb", "a\nb"},
      {"last CR becomes a pair", {"ab\r"}, "ab\r\n", "ab\r"},
      {"lone CR inside", {"a\rb"}, "a\rb", "a\rb"},
      {"empty lines", {"\n\n"}, "\r\n\r\n", "\n\n"},
      // Unlike the zero-terminated buffer helpers, a blob converts past a zero.
      {"zero byte inside",
       {std::string("a\0\nb\r\n", 6)},
       std::string("a\0\r\nb\r\n", 7),
       std::string("a\0\nb\n", 5)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto blob = MakeSharedRef<TBlob>();
    for (const std::string& piece : c.Pieces) WriteText(*blob, piece);
    // Makes sure the writes really stayed in separate pieces; if they were merged, the cases about
    // piece boundaries would test nothing.
    EXPECT_EQ(PieceUsed(*blob).size(), c.Pieces.size());
    blob->AddCR();
    EXPECT_EQ(Content(*blob), c.WithCR);
    // A fresh blob, because the first one has already been changed by AddCR.
    auto back = MakeSharedRef<TBlob>();
    for (const std::string& piece : c.Pieces) WriteText(*back, piece);
    back->RemoveCR();
    EXPECT_EQ(Content(*back), c.WithoutCR);
  }
}

TEST(Blob, UnicodeLineEndConversion) {
  auto blob = MakeSharedRef<TBlob>(true);
  // The first piece ends with CR and the second starts with LF. The conversion has to see them as
  // one pair across the boundary and must not add another CR.
  WriteWide(*blob, u"x\r");
  WriteWide(*blob, u"\ny\nz\r");
  blob->AddCR();
  EXPECT_EQ(blob->AsWideString(), u"x\r\ny\r\nz\r");  // a final CR stays in UTF-16
  blob->RemoveCR();
  EXPECT_EQ(blob->AsWideString(), u"x\ny\nz\r");
}

TEST(Blob, ConversionOfALargeTextSpansPieces) {
  auto blob = MakeSharedRef<TBlob>();
  blob->SetPieceSize(64);
  std::string text;
  // The lines come to 10 * 7 + 40 * 8 = 390 bytes, and to 440 once each LF has its CR, so at 64
  // bytes a piece the conversions cross several boundaries.
  for (int i = 0; i < 50; ++i) text += "line " + std::to_string(i) + "\n";
  WriteText(*blob, text);
  blob->AddCR();
  std::string expected;
  // The expected text is built one character at a time, without the blob's own conversion code.
  // The source has no CR, so each LF gains one.
  for (char c : text) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Content(*blob), expected);
  EXPECT_GT(PieceUsed(*blob).size(), 1u);
  blob->RemoveCR();
  EXPECT_EQ(Content(*blob), text);
}

// The converted content is allocated before the old pieces go: when that
// fails, the blob keeps what it had. A piece size of 0 makes the allocation of
// the new pieces refuse, as a failed allocation would.
TEST(Blob, FailedLineEndConversionKeepsTheContent) {
  // 14 bytes holding both a lone LF and a pair, so AddCR and RemoveCR each have something to
  // change and cannot succeed by doing nothing.
  const std::string text = "first\nsecond\r\n";
  for (bool addCR : {true, false}) {
    SCOPED_TRACE(addCR ? "AddCR" : "RemoveCR");
    auto blob = MakeSharedRef<TBlob>();
    blob->SetPieceSize(4);
    WriteText(*blob, text);
    // Set only after the text is written, since the write itself needs a usable piece size.
    blob->SetPieceSize(0);
    EXPECT_THROW(addCR ? blob->AddCR() : blob->RemoveCR(), EAssertionFailed);
    EXPECT_EQ(Content(*blob), text);
    // The layout is checked too: 14 bytes in pieces of 4 give 4 + 4 + 4 + 2, and the failed
    // conversion must leave exactly these.
    EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{4, 4, 4, 2}));
  }
}

// ---------------------------------------------------------------------------
// Text forms, sizes and positions

TEST(Blob, TextForms) {
  TCodePageScope cp(1251);
  auto ansi = MakeSharedRef<TBlob>();
  ansi->SetAsWideString(u"Привет");
  // A blob that is not Unicode stores wide text in the ANSI code page: six Cyrillic letters take
  // one byte each in 1251. AsString gives the same text as UTF-8.
  EXPECT_EQ(ansi->Size(), 6);
  EXPECT_EQ(ansi->AsAnsiString(), WideToAnsi(u"Привет", 1251));
  EXPECT_EQ(ansi->AsString(), "Привет");

  auto wide = MakeSharedRef<TBlob>(true);
  wide->SetAsAnsiString(WideToAnsi(u"Мир", 1251));
  // The opposite direction: three ANSI bytes are widened to three UTF-16 units, which take 6
  // bytes.
  EXPECT_EQ(wide->Size(), 6);
  EXPECT_EQ(wide->AsWideString(), u"Мир");
  EXPECT_EQ(wide->AsAnsiString(), WideToAnsi(u"Мир", 1251));

  // An odd byte count gives (Size + 1) / 2 code units.
  auto odd = MakeSharedRef<TBlob>(true);
  odd->Write(0, 3, "a\0b");
  // Three bytes give (3 + 1) / 2 = 2 units, the second filled from a single byte. Only the count
  // is checked.
  EXPECT_EQ(odd->AsWideString().size(), 2u);

  // Raw bytes pass without any text conversion, so 0 and 255 must survive as they are.
  const TBytes bytes = {1, 2, 0, 255};
  auto binary = MakeSharedRef<TBlob>();
  binary->SetAsBytes(bytes);
  EXPECT_EQ(binary->AsBytes(), bytes);
}

TEST(Blob, IsUnicodeChangesOnlyWhileEmpty) {
  auto blob = MakeSharedRef<TBlob>();
  blob->SetIsUnicode(true);
  EXPECT_TRUE(blob->IsUnicode());
  WriteText(*blob, "ab");
  try {
    // The flag decides how the stored bytes are read as text, so changing it over existing content
    // would give the same bytes another meaning.
    blob->SetIsUnicode(false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Cannot change IsUnicode if Size > 0");
  }
}

TEST(Blob, SizesAndPositionsInASingleByteLocale) {
  TCodePageScope cp(1251);
  auto wide = MakeSharedRef<TBlob>(true);
  wide->SetAsWideString(u"Привет");
  EXPECT_EQ(wide->GetSizeAnsi(), 6);
  // On a Unicode blob the argument is an ANSI byte position and the result is the matching byte
  // position in the UTF-16 data: three letters in, 3 * 2 = 6.
  EXPECT_EQ(wide->TranslatePositionToAnsi(3), 6);
  auto ansi = MakeSharedRef<TBlob>();
  ansi->SetAsWideString(u"Привет");
  EXPECT_EQ(ansi->GetSizeUnicode(), 12);
  // The inverse on an ANSI blob: byte position 6 of the UTF-16 form is three letters in, which is
  // byte 3 here.
  EXPECT_EQ(ansi->TranslatePositionToUni(6), 3);
}

TEST(Blob, SizesAndPositionsInAMultibyteLocale) {
  TCodePageScope cp(932);
  const std::u16string text = u"日本aｱ語";  // 2 + 2 + 1 + 1 (half-width kana) + 2 bytes in 932
  auto wide = MakeSharedRef<TBlob>(true);
  wide->SetAsWideString(text);
  EXPECT_EQ(wide->GetSizeAnsi(), static_cast<int>(WideToAnsi(text, 932).size()));
  // The fixed number backs up the computed one above, so an error shared by GetSizeAnsi and
  // WideToAnsi would still show.
  EXPECT_EQ(wide->GetSizeAnsi(), 8);
  struct TPos {
    int Ansi;
    int Uni;
  };
  // Both numbers are byte positions of the same character boundary. After the two kanji both stand
  // at 4; the one-byte 'a' then moves ANSI to 5 and UTF-16 to 6.
  for (const TPos& p : {TPos{0, 0}, TPos{2, 2}, TPos{4, 4}, TPos{5, 6}, TPos{6, 8}, TPos{8, 10}}) {
    SCOPED_TRACE(p.Ansi);
    EXPECT_EQ(wide->TranslatePositionToAnsi(p.Ansi), p.Uni);
  }
  // Positions 1, 3 and 7 fall in the middle of a two-byte character, and 9 lies beyond the 8 ANSI
  // bytes. None has a counterpart, so each is refused rather than rounded.
  for (int inside : {1, 3, 7, 9}) {
    SCOPED_TRACE(inside);
    try {
      wide->TranslatePositionToAnsi(inside);
      FAIL();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid BLOB position");
    }
  }

  auto ansi = MakeSharedRef<TBlob>();
  ansi->SetAsWideString(text);
  EXPECT_EQ(ansi->Size(), 8);
  EXPECT_EQ(ansi->GetSizeUnicode(), 10);
  for (const TPos& p : {TPos{0, 0}, TPos{2, 2}, TPos{4, 4}, TPos{5, 6}, TPos{6, 8}, TPos{8, 10}}) {
    SCOPED_TRACE(p.Uni);
    EXPECT_EQ(ansi->TranslatePositionToUni(p.Uni), p.Ansi);
  }
  // The UTF-16 form ends at 10, so 12 is past the end.
  EXPECT_THROW(ansi->TranslatePositionToUni(12), Exception);
  EXPECT_EQ(ansi->AsWideString(), text);
}

// ---------------------------------------------------------------------------
// Rollback copies

TEST(Blob, RollbackCopyIsTakenOnceAndRestoredByCancel) {
  auto blob = MakeSharedRef<TBlob>();
  WriteText(*blob, "old");
  // Saving a copy is an error until rollback has been enabled.
  EXPECT_THROW(blob->SaveToRollback(), Exception);
  blob->EnableRollback();
  // Enabling takes no copy yet; the first change does, which is why CanRollback turns true only
  // after the write.
  EXPECT_FALSE(blob->CanRollback());
  blob->Write(0, 3, "new");
  EXPECT_TRUE(blob->CanRollback());
  blob->Write(3, 4, "-two");  // no second copy
  EXPECT_EQ(Content(*blob), "new-two");

  // Switches reading to the saved copy and back without changing either content, unlike Cancel
  // below.
  blob->SetUseRollback(true);
  EXPECT_EQ(Content(*blob), "old");
  blob->SetUseRollback(false);
  EXPECT_EQ(Content(*blob), "new-two");

  // Clone(true) takes the saved content instead of the current one. The clone must still read
  // "old" after the original has been cancelled.
  auto clone = TSharedRef<TBlob>::Adopt(blob->Clone(true));
  EXPECT_EQ(Content(*clone), "old");
  auto sharing = TSharedRef<TBlob>::Adopt(blob->Clone());
  // A plain clone shares the data object instead of copying it, so both blobs give the same
  // pointer.
  EXPECT_EQ(sharing->GetData(), blob->GetData());

  blob->Cancel();
  EXPECT_FALSE(blob->CanRollback());
  EXPECT_EQ(Content(*blob), "old");
  EXPECT_EQ(Content(*clone), "old");

  blob->Write(0, 1, "b");
  // Commit drops the saved copy and makes "bld" the accepted content, so the Cancel that follows
  // has nothing to restore.
  blob->Commit();
  EXPECT_FALSE(blob->CanRollback());
  blob->Cancel();
  EXPECT_EQ(Content(*blob), "bld");
}

TEST(Blob, ClearOfANullBlobTakesNoRollbackCopy) {
  auto blob = MakeSharedRef<TBlob>();
  blob->EnableRollback();
  blob->Clear();
  EXPECT_FALSE(blob->CanRollback());
  WriteText(*blob, "x");
  // Makes "x" the accepted content, so that the copy seen after the next Clear can only come from
  // that Clear.
  blob->Commit();
  blob->Clear();
  EXPECT_TRUE(blob->CanRollback());
  EXPECT_TRUE(blob->IsNull());
  blob->Cancel();
  EXPECT_EQ(Content(*blob), "x");
}

// ---------------------------------------------------------------------------
// Streams and files

TEST(Blob, StreamsAndFiles) {
  test::TTempDir dir;
  std::string data;
  // The cast keeps the low byte of i * 7, which runs through all 256 values, zero included. The
  // pattern repeats after 256 bytes, so pieces of 1000 start at different values and a swapped
  // piece would show.
  for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7);
  test::WriteFileBytes(dir.File("in.bin"), data);
  auto blob = MakeSharedRef<TBlob>();
  blob->SetPieceSize(1000);
  blob->LoadFromFile(dir.File("in.bin"));
  EXPECT_EQ(PieceUsed(*blob), (std::vector<int>{1000, 1000, 1000}));
  EXPECT_EQ(Content(*blob), data);
  // The target already exists and is longer than the data: a save that did not cut the file would
  // leave 'z' bytes at the end.
  test::WriteFileBytes(dir.File("out.bin"), std::string(5000, 'z'));
  blob->SaveToFile(dir.File("out.bin"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("out.bin")), data);

  // Starts as Unicode on purpose, to show that Assign takes over the source's flag together with
  // its content.
  auto copy = MakeSharedRef<TBlob>(true);
  copy->Assign(*blob);
  EXPECT_FALSE(copy->IsUnicode());
  EXPECT_EQ(Content(*copy), data);
}

}  // namespace
}  // namespace vex
