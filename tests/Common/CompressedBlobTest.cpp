// Compressed blobs: the stored layout (checked against Python's zlib), the
// size threshold, in-place expansion and corrupt input from a database.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemData.h"
#include "SharedRef.h"
#include "TempDir.h"

namespace vex {
namespace {

// Bytes are taken as unsigned char because a negative char would give a negative index after the
// shift. Byte 0x9c yields 9 and then c.
std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += digits[c >> 4];
    hex += digits[c & 15];
  }
  return hex;
}

// Takes two digits at a time and drops a single one left at the end; stoi throws if a pair doesn't
// start with a hex digit.
std::string Unhex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// The stored bytes of the blob's pieces, as they would go to the database.
std::string Stored(TBlob& blob) {
  // Takes Used bytes from each piece in list order, so neither unused room in a piece nor the way
  // the value is split shows in the result.
  std::string bytes;
  for (PPieceHeader piece = blob.FirstPiece(); piece != nullptr; piece = piece->Next)
    bytes.append(static_cast<const char*>(TCRBlobData::GetPieceData(piece)),
                 static_cast<size_t>(piece->Used));
  return bytes;
}

// Puts stored bytes into the blob unchanged, as a provider does while fetching.
void Load(TBlob& blob, const std::string& stored) {
  // The qualified call runs the base class's Write, so the bytes aren't taken as new content to be
  // expanded or compressed.
  blob.GetData()->TCRBlobData::Write(0, static_cast<int>(stored.size()), stored.data());
}

std::string Whole(TBlob& blob) {
  // Size() gives the uncompressed length, which is what Read needs room for. A count of 0 asks
  // Read for the whole value.
  std::string text(static_cast<size_t>(blob.Size()), '\0');
  if (!text.empty()) {
    EXPECT_EQ(blob.Read(0, 0, text.data()), blob.Size());
  }
  return text;
}

// The length is given explicitly, so a zero byte in the marker wouldn't cut it short.
std::string Marker() {
  return std::string(reinterpret_cast<const char*>(kCompressedBlobMarker), 16);
}

// Lowest byte first, whatever the machine's own order: 400 is 0x190 and becomes 90 01 00 00.
std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// Data travels as hex both ways, so no byte needs quoting in the script. No output from Python
// gives an empty string, which a real zlib stream can't be.
std::string PythonZlib(const std::string& data) {
  const std::vector<std::string> lines = test::RunPython(
      "import zlib\nprint(zlib.compress(bytes.fromhex('" + Hex(data) + "')).hex())\n");
  return lines.empty() ? std::string() : Unhex(lines[0]);
}

// The standard fixes mt19937's sequence for a given seed, so these bytes are the same on each run,
// and so is whether they shrink.
std::string RandomBytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

TEST(CompressedBlob, LayoutIsMarkerSizeAndZlibStream) {
  auto blob = MakeSharedRef<TCompressedBlob>();
  std::string text;
  for (int i = 0; i < 40; ++i) text += "row " + std::to_string(i) + " of the same text; ";
  blob->Write(0, static_cast<int>(text.size()), text.data());
  blob->SetCompressed(true);
  ASSERT_TRUE(blob->Compressed());
  const std::string stored = Stored(*blob);
  EXPECT_EQ(blob->CompressedSize(), static_cast<int>(stored.size()));
  EXPECT_LT(stored.size(), text.size());
  // Spelled out instead of taken from Marker(), so a change to the constant, which would orphan
  // values already stored, fails here.
  EXPECT_EQ(Hex(stored.substr(0, 16)), "398c9df158554938a65287cee0c6da7e");
  EXPECT_EQ(stored.substr(16, 4), LE32(static_cast<uint32_t>(text.size())));
  // Python's zlib reads the stream after the 20-byte prefix.
  const std::vector<std::string> lines =
      test::RunPython("import zlib\nd = zlib.decompress(bytes.fromhex('" + Hex(stored.substr(20)) +
                      "'))\nprint(d.hex())\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Unhex(lines[0]), text);
  // Size is the uncompressed size, and a whole read leaves the stored form.
  EXPECT_EQ(blob->Size(), static_cast<int>(text.size()));
  EXPECT_EQ(Whole(*blob), text);
  EXPECT_TRUE(blob->Compressed());
}

TEST(CompressedBlob, ValueWrittenByPythonIsRead) {
  const std::string text = std::string(300, 'q') + "tail";
  const std::string stored = Marker() + LE32(static_cast<uint32_t>(text.size())) + PythonZlib(text);
  auto blob = MakeSharedRef<TCompressedBlob>();
  // SetCompressed isn't called: the blob recognises the form from the loaded bytes alone.
  Load(*blob, stored);
  EXPECT_TRUE(blob->Compressed());
  EXPECT_EQ(blob->Size(), static_cast<int>(text.size()));
  EXPECT_EQ(Whole(*blob), text);
  EXPECT_EQ(Stored(*blob), stored);
}

TEST(CompressedBlob, SizeThreshold) {
  struct TCase {
    const char* Name;
    std::string Value;
    bool Compressed;
  };
  // Compression starts above 50 bytes. The random value is long enough but doesn't shrink, so it
  // stays plain: SetCompressed(true) is a request, and Compressed() tells the outcome.
  const TCase cases[] = {
      {"50 repeated bytes", std::string(50, 'x'), false},
      {"51 repeated bytes", std::string(51, 'x'), true},
      {"1000 random bytes", RandomBytes(1000, 7), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto blob = MakeSharedRef<TCompressedBlob>();
    blob->Write(0, static_cast<int>(c.Value.size()), c.Value.data());
    blob->SetCompressed(true);
    EXPECT_EQ(blob->Compressed(), c.Compressed);
    EXPECT_EQ(Whole(*blob), c.Value);
    if (!c.Compressed) {
      try {
        blob->CompressedSize();
        FAIL();
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "Blob is not compressed");
      }
    }
  }
}

TEST(CompressedBlob, TwentyBytesWithTheMarkerAreNotCompressed) {
  auto blob = MakeSharedRef<TCompressedBlob>();
  // Marker and size field make exactly 20 bytes with no stream behind them, so this counts as
  // plain content, and Size() is 20 and not the 5 in the size field.
  Load(*blob, Marker() + LE32(5));
  EXPECT_FALSE(blob->Compressed());
  EXPECT_EQ(blob->Size(), 20);
}

TEST(CompressedBlob, PartialAccessExpandsInPlace) {
  const std::string text(200, 'a');
  {
    auto blob = MakeSharedRef<TCompressedBlob>();
    blob->Write(0, 200, text.data());
    blob->SetCompressed(true);
    char part[10];
    // Offsets refer to the uncompressed content, so a read of part of it first replaces the stored
    // form with the plain bytes.
    EXPECT_EQ(blob->Read(5, 10, part), 10);
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(Stored(*blob), text);
  }
  {
    auto blob = MakeSharedRef<TCompressedBlob>();
    blob->Write(0, 200, text.data());
    blob->SetCompressed(true);
    // Appends at the end of the uncompressed value; offset 200 would mean nothing within the much
    // shorter stored form.
    blob->Write(200, 1, "b");
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(Whole(*blob), text + "b");
  }
  {
    auto blob = MakeSharedRef<TCompressedBlob>();
    blob->Write(0, 200, text.data());
    blob->SetCompressed(true);
    blob->Truncate(100);
    EXPECT_FALSE(blob->Compressed());
    EXPECT_EQ(Whole(*blob), text.substr(0, 100));
    // The remaining 100 bytes are above the threshold and compress again, so truncating to nothing
    // also starts from the compressed form.
    blob->SetCompressed(true);
    blob->Truncate(0);
    EXPECT_EQ(blob->Size(), 0);
  }
}

TEST(CompressedBlob, LineEndsAndTextSizesSeeTheExpandedContent) {
  auto memo = MakeSharedRef<TCompressedBlob>(true);
  std::u16string text;
  // Twenty lines of seven characters make 140 characters, and GetSizeAnsi is expected to count one
  // byte for each.
  for (int i = 0; i < 20; ++i) text += u"строка\n";
  memo->SetAsWideString(text);
  memo->SetCompressed(true);
  ASSERT_TRUE(memo->Compressed());
  EXPECT_EQ(memo->GetSizeAnsi(), static_cast<int>(text.size()));
  EXPECT_FALSE(memo->Compressed());
  // Asking for the size expanded the value, so it is compressed again to make AddCR start from the
  // stored form too.
  memo->SetCompressed(true);
  memo->AddCR();
  std::u16string expected;
  for (char16_t c : text) expected += c == u'\n' ? std::u16string(u"\r\n") : std::u16string(1, c);
  EXPECT_EQ(memo->AsWideString(), expected);
}

TEST(CompressedBlob, WholeRewriteCompressesAgain) {
  auto blob = MakeSharedRef<TCompressedBlob>();
  blob->Write(0, 200, std::string(200, 'a').data());
  blob->SetCompressed(true);
  const std::string next(200, 'z');
  // A write from 0 over the full 200 bytes replaces the value, so the compressed state carries
  // over to the new content, unlike a partial write.
  blob->Write(0, 200, next.data());
  EXPECT_TRUE(blob->Compressed());
  EXPECT_EQ(Whole(*blob), next);
  // Rewriting the whole value with data that does not shrink stores it plainly.
  const std::string noise = RandomBytes(200, 3);
  blob->Write(0, 200, noise.data());
  EXPECT_FALSE(blob->Compressed());
  EXPECT_EQ(Stored(*blob), noise);
  blob->SetCompressed(false);  // nothing to do
  EXPECT_EQ(Stored(*blob), noise);
}

TEST(CompressedBlob, CorruptInputIsRefused) {
  const std::string text(400, 'k');
  const std::string stream = PythonZlib(text);
  ASSERT_FALSE(stream.empty());
  // The largest size a stream of this length is believed to expand to. One more than this is
  // refused, whatever the stream holds.
  const int64_t bound = kZlibMaxExpansion * static_cast<int64_t>(stream.size());
  struct TCase {
    const char* Name;
    std::string Stored;
    const char* Message;
  };
  // The stream really holds 400 bytes. A stated 399 is too little room and is reported as bad
  // data, while 401 is within the bound but isn't reached and is reported as a bad size. The
  // damaged case keeps the two-byte zlib header and one byte more, so the error lies in the body.
  const TCase cases[] = {
      {"truncated stream", Marker() + LE32(400) + stream.substr(0, stream.size() / 2),
       "Invalid compressed blob data"},
      {"damaged stream",
       Marker() + LE32(400) + stream.substr(0, 3) + std::string(stream.size() - 3, '\x55'),
       "Invalid compressed blob data"},
      {"zero size", Marker() + LE32(0) + stream, "Invalid uncompressed blob size"},
      {"size above the bound", Marker() + LE32(static_cast<uint32_t>(bound + 1)) + stream,
       "Invalid uncompressed blob size"},
      {"huge size", Marker() + LE32(0xFFFFFFFFu) + stream, "Invalid uncompressed blob size"},
      {"size below the content", Marker() + LE32(399) + stream, "Invalid compressed blob data"},
      {"size above the content", Marker() + LE32(401) + stream, "Invalid uncompressed blob size"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto blob = MakeSharedRef<TCompressedBlob>();
    Load(*blob, c.Stored);
    // Recognition goes by the marker and length, so corrupt values still count as compressed and
    // fail when their content is needed.
    ASSERT_TRUE(blob->Compressed());
    // Runs one way of reaching the content and expects the same message from each. As a refusal
    // leaves the stored bytes alone, the three attempts can share one blob.
    auto expectRefused = [&](auto action) {
      try {
        action();
        ADD_FAILURE() << "accepted";
      } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), c.Message);
      }
      EXPECT_EQ(Stored(*blob), c.Stored);  // the stored bytes stay as they came
    };
    std::vector<char> buffer(1024);
    // Whole reads decompress straight into the caller's buffer: size the
    // buffer from Size() only when it is believable.
    expectRefused([&] {
      // A size that Size() refuses ends the action here, before anything is allocated from it.
      const int size = blob->Size();
      std::vector<char> dest(static_cast<size_t>(size));
      blob->Read(0, 0, dest.data());
    });
    expectRefused([&] { blob->SetCompressed(false); });
    // A partial read has to expand the value first, so it meets the same checks even though it
    // wants five bytes.
    expectRefused([&] { blob->Read(1, 5, buffer.data()); });
  }
}

TEST(CompressedBlob, BoundAllowsDeflatesBestRatio) {
  // A long run of one byte compresses close to deflate's 1032:1 limit; the
  // bound must still accept it.
  const std::string text(1 << 20, '\0');
  auto blob = MakeSharedRef<TCompressedBlob>();
  blob->Write(0, static_cast<int>(text.size()), text.data());
  blob->SetCompressed(true);
  ASSERT_TRUE(blob->Compressed());
  // 1048576 zero bytes at 1032 to 1 come to about 1017 bytes; the 20-byte prefix and zlib's own
  // framing still fit under 1100.
  EXPECT_LT(blob->CompressedSize(), 1100);
  EXPECT_EQ(blob->Size(), static_cast<int>(text.size()));
  EXPECT_EQ(Whole(*blob), text);
}

}  // namespace
}  // namespace vex
