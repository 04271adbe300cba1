// Compressed blob content as it comes from a database column: the stored
// bytes are put into a compressed blob unchanged and read every way a record
// set reads them (size, whole read, partial read, expansion in place, the
// text sizes of a memo). Corrupt content raises the blob's errors; content
// that reads must expand to exactly the size it claims and compress again to
// the same content.
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "MemData.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

class TBlobRef {
 public:
  explicit TBlobRef(bool isUnicode) : FBlob(new TCompressedBlob(isUnicode)) {}
  ~TBlobRef() { FBlob->Release(); }
  TBlobRef(const TBlobRef&) = delete;
  TBlobRef& operator=(const TBlobRef&) = delete;
  TCompressedBlob* operator->() const { return FBlob; }
  TCompressedBlob* Get() const { return FBlob; }

 private:
  TCompressedBlob* FBlob;
};

std::string Marker() {
  return std::string(reinterpret_cast<const char*>(kCompressedBlobMarker), 16);
}

std::string LE32(uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  return s;
}

// The stored value: the bytes as they are (choice 0), behind the marker (1),
// or a valid zlib stream of them behind the marker and a size from the input
// (2; the size is the real one when the four input bytes are zero).
std::string StoredValue(fuzz::TFuzzInput& input) {
  const unsigned form = input.TakeChoice(3);
  if (form == 0) return std::string(input.Rest());
  if (form == 1) return Marker() + std::string(input.Rest());
  uint32_t size = 0;
  for (int i = 0; i < 4; ++i) size |= static_cast<uint32_t>(input.TakeByte()) << (8 * i);
  const std::string_view content = input.Rest();
  uLongf length = compressBound(content.size());
  std::string stream(length, '\0');
  FuzzCheck(compress(reinterpret_cast<Bytef*>(stream.data()), &length,
                     reinterpret_cast<const Bytef*>(content.data()), content.size()) == Z_OK,
            "zlib compresses");
  stream.resize(length);
  return Marker() + LE32(size != 0 ? size : static_cast<uint32_t>(content.size())) + stream;
}

std::string WholeRead(TCompressedBlob* blob) {
  const int size = blob->Size();
  FuzzCheck(size >= 0, "blob size");
  std::string bytes(static_cast<size_t>(size), '\0');
  if (size > 0) FuzzCheck(blob->Read(0, 0, bytes.data()) == size, "a whole read gives Size bytes");
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned actions = input.TakeByte();
  const bool isUnicode = actions & 1;
  const std::string stored = StoredValue(input);

  TBlobRef blob(isUnicode);
  blob->GetData()->TCRBlobData::Write(0, static_cast<int>(stored.size()), stored.data());
  blob->Compressed();
  std::string content;
  try {
    content = WholeRead(blob.Get());
  } catch (const Exception&) {
    // Corrupt: every other access refuses it too, never reads past it.
    fuzz::Refusable([&] { blob->SetCompressed(false); });
    std::vector<char> buffer(64);
    fuzz::Refusable([&] { blob->Read(1, 5, buffer.data()); });
    return 0;
  }
  if (actions & 2) {
    std::vector<char> buffer(16);
    const int position = static_cast<int>(actions >> 4);
    const int read = blob->Read(position, 16, buffer.data());
    FuzzCheck(read >= 0 && read <= 16, "a partial read stays in its buffer");
    if (static_cast<size_t>(position) <= content.size())
      FuzzCheck(content.compare(static_cast<size_t>(position), static_cast<size_t>(read),
                                buffer.data(), static_cast<size_t>(read)) == 0,
                "a partial read gives the content");
  }
  if (actions & 4) {
    fuzz::Refusable([&] { isUnicode ? blob->GetSizeAnsi() : blob->GetSizeUnicode(); });
  }
  // Content that itself starts with the marker reads as compressed once it is
  // stored plain: the stored form has no other mark of compression.
  if (content.size() > kCompressedHeaderSize && content.compare(0, 16, Marker()) == 0) return 0;
  blob->SetCompressed(false);
  FuzzCheck(WholeRead(blob.Get()) == content, "expansion keeps the content");
  blob->SetCompressed(true);
  FuzzCheck(WholeRead(blob.Get()) == content, "compression keeps the content");
  return 0;
}
