// Shared objects and blobs. In order: TSharedObject (reference counts);
// TCRBlobData, the chain of pieces of a blob's content (allocation, reading
// and writing across pieces, which have no gaps: asserted in Write; the
// line-end and ANSI/UTF-16 conversions of memo text); TBlob, the field value
// over one or two such contents (the current one and the rollback copy),
// whose text accessors assert the blob's unicode flag.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "CodePages.h"
#include "Exceptions.h"
#include "MemData.h"
#include "MemUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// TSharedObject

namespace {

#ifndef NDEBUG
// Live shared objects (debug builds): lets the checks tell a destroyed object
// from a live one by its address alone.
struct TLiveObjects {
  std::mutex Lock;
  std::unordered_set<const TSharedObject*> Objects;
};

TLiveObjects& LiveObjects() {
  static TLiveObjects* live = new TLiveObjects;  // outlives every static object
  return *live;
}
#endif

}  // namespace

// Debug builds record the address here and drop it in the destructor, so membership in the set is
// what IsAlive means. The lock is needed because the set is shared by every thread that creates or
// destroys objects.
TSharedObject::TSharedObject() {
#ifndef NDEBUG
  TLiveObjects& live = LiveObjects();
  std::lock_guard<std::mutex> lock(live.Lock);
  live.Objects.insert(this);
#endif
}

TSharedObject::~TSharedObject() {
  FRefCount = 0;
#ifndef NDEBUG
  TLiveObjects& live = LiveObjects();
  std::lock_guard<std::mutex> lock(live.Lock);
  live.Objects.erase(this);
#endif
}

// Debug builds look the address up without touching the object, so a dangling pointer may be
// passed. A new object at a reused address counts as alive. With NDEBUG only null is rejected.
bool TSharedObject::IsAlive(const TSharedObject* obj) {
#ifndef NDEBUG
  TLiveObjects& live = LiveObjects();
  std::lock_guard<std::mutex> lock(live.Lock);
  return live.Objects.count(obj) != 0;
#else
  return obj != nullptr;
#endif
}

// The last reference deletes the object instead of counting down to 0, so the caller must not
// touch it afterwards. A count of 0 or less on entry means one release too many and is reported
// with the class name.
void TSharedObject::Release() {
  if (FRefCount <= 0) {
    const std::string message = ClassName() + ".Free RefCount = " + std::to_string(FRefCount);
    AssertFailed(message.c_str(), __FILE__, __LINE__);
  }
  if (FRefCount == 1)
    delete this;
  else
    --FRefCount;
}

void TSharedObject::CheckValid(const TSharedObject* obj) {
  // IsAlive must come first: it rejects null before the count is read through the pointer.
  if (!IsAlive(obj) || obj->FRefCount == 0) throw Exception("Invalid SharedObject");
}

Variant TSharedObject::ToVariant() { return Variant::FromObject(static_cast<TObject*>(this)); }

// A clear variant gives nullptr, while one that holds some other class throws. No reference is
// added for the caller.
TSharedObject* TSharedObject::FromVariant(const Variant& source) {
  if (source.IsClear()) return nullptr;
  VEX_ASSERT(source.VType() == varByRef);
  // ToVariant stored the TObject base pointer, so the pointer is taken back as TObject before
  // dynamic_cast goes on to TSharedObject. Casting straight to TSharedObject could give a wrong
  // address.
  TSharedObject* obj = dynamic_cast<TSharedObject*>(static_cast<TObject*>(source.Object()));
  if (obj == nullptr) throw EInvalidCast("Invalid class typecast");
  return obj;
}

// The handle is made on the first call and kept, so later calls return the same one.
void* TSharedObject::GCHandle() {
  if (FGCHandle == nullptr) FGCHandle = AllocObjectHandle(this);
  return FGCHandle;
}

// ---------------------------------------------------------------------------
// TCRBlobData

namespace {

uint32_t NewOwnerTag() {
  static std::atomic<uint32_t> last{0};
  uint32_t tag;
  // Tag 0 is skipped when the counter wraps, because a piece whose Blob is 0 counts as not being
  // in a chain.
  do tag = ++last;
  while (tag == 0);
  return tag;
}

char* PieceBytes(PPieceHeader piece) { return reinterpret_cast<char*>(piece) + kPieceHeaderSize; }

// The system locale has characters of more than one byte (a far-eastern code page).
bool IsMultiByteLocale() { return MaxCharSize(GetACP()) > 1; }

// Bytes of the ANSI character at text[i] (a lead byte and its trail byte
// count as one character; an invalid byte as one).
int AnsiCharLength(const char* text, int length, int i) {
  // A last byte has no partner to test and ASCII needs no test, so both count as 1 without a
  // conversion call.
  if (i + 1 >= length || static_cast<unsigned char>(text[i]) < 0x80) return 1;
  char16_t one[2];
  const int n1 = MultiByteToWideChar(CP_ACP, text + i, 1, one, 2);
  // A byte that converts alone to a real character stands for itself. Otherwise it is tried
  // together with the next byte, and only a pair that gives exactly one valid unit counts as 2.
  if (n1 == 1 && one[0] != 0xFFFD) return 1;
  char16_t two[2];
  const int n2 = MultiByteToWideChar(CP_ACP, text + i, 2, two, 2);
  return n2 == 1 && two[0] != 0xFFFD ? 2 : 1;
}

}  // namespace

TCRBlobData::TCRBlobData() : FTag(NewOwnerTag()) {}

TCRBlobData::~TCRBlobData() { TCRBlobData::Clear(); }

void* TCRBlobData::GetPieceData(PPieceHeader piece) {
  return piece == nullptr ? nullptr : PieceBytes(piece);
}

const void* TCRBlobData::GetPieceData(const TPieceHeader* piece) {
  return piece == nullptr ? nullptr : reinterpret_cast<const char*>(piece) + kPieceHeaderSize;
}

// Makes a piece that belongs to no chain yet: Blob stays 0 until AppendPiece or ReplaceContent
// tags it. The content bytes are not set, so a caller must fill them before raising Used.
void TCRBlobData::AllocPiece(PPieceHeader& piece, int size) {
  VEX_ASSERT(size > 0);
  piece = static_cast<PPieceHeader>(
      Marshal::AllocHGlobal(static_cast<size_t>(kPieceHeaderSize) + size));
  piece->Blob = 0;
  piece->Size = size;
  piece->Used = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
  piece->Test = 0;
}

// Resizes a piece in or out of a chain. Size 0 frees it and sets the caller's pointer to null. The
// block may move, so any other pointer to the piece is invalid after the call.
void TCRBlobData::ReallocPiece(PPieceHeader& piece, int size) {
  if (size == 0) {
    FreePiece(piece);
    piece = nullptr;
    return;
  }
  if (size == piece->Size) return;
  // Read before the reallocation, since the old block may be gone afterwards. Only a listed piece
  // has a chain whose links must be repaired.
  const bool listed = piece->Blob != 0;
  PPieceHeader moved = static_cast<PPieceHeader>(
      Marshal::ReallocHGlobal(piece, static_cast<size_t>(kPieceHeaderSize) + size));
  moved->Size = size;
  // Shrinking below Used cuts off the end of the content, which keeps Used within Size.
  if (moved->Used > size) moved->Used = size;
  // The neighbours, or FFirstPiece for the head, still point to the old address and are turned to
  // the new one.
  if (listed) {
    if (moved->Prev != nullptr)
      moved->Prev->Next = moved;
    else
      FFirstPiece = moved;
    if (moved->Next != nullptr) moved->Next->Prev = moved;
  }
  piece = moved;
}

// A listed piece is unlinked before its memory goes, so freeing the head moves FFirstPiece on. The
// loops that free FFirstPiece until it is null depend on this.
void TCRBlobData::FreePiece(PPieceHeader piece) {
  if (piece->Blob != 0) DeletePiece(piece);
  Marshal::FreeHGlobal(piece);
}

// Takes ownership of an unlisted piece. The end is found by walking the chain, so the cost grows
// with the number of pieces.
void TCRBlobData::AppendPiece(PPieceHeader piece) {
  piece->Blob = FTag;
  piece->Next = nullptr;
  if (FFirstPiece == nullptr) {
    piece->Prev = nullptr;
    FFirstPiece = piece;
    return;
  }
  PPieceHeader last = FFirstPiece;
  while (last->Next != nullptr) last = last->Next;
  last->Next = piece;
  piece->Prev = last;
}

void TCRBlobData::DeletePiece(PPieceHeader piece) {
  // Unlinking through the wrong object could change that object's FFirstPiece, so the tag must
  // match this owner.
  VEX_ASSERT(piece->Blob == FTag);
  if (piece->Prev != nullptr)
    piece->Prev->Next = piece->Next;
  else
    FFirstPiece = piece->Next;
  if (piece->Next != nullptr) piece->Next->Prev = piece->Prev;
  piece->Blob = 0;
  piece->Prev = nullptr;
  piece->Next = nullptr;
}

// Gives back the unused end of a piece. A piece with Used 0 is freed by ReallocPiece and the
// caller's pointer becomes null.
void TCRBlobData::CompressPiece(PPieceHeader& piece) {
  if (piece->Used < piece->Size) ReallocPiece(piece, piece->Used);
}

void TCRBlobData::Compress() {
  PPieceHeader piece = FFirstPiece;
  while (piece != nullptr) {
    // Taken first, because CompressPiece may move or free the current piece.
    PPieceHeader next = piece->Next;
    CompressPiece(piece);
    piece = next;
  }
}

int TCRBlobData::GetSize() const {
  int size = 0;
  for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next) size += piece->Used;
  return size;
}

// Growth adds one zero-filled piece of exactly the missing length; 10 bytes set to 25 gain a piece
// of 15. Existing pieces keep their spare room.
void TCRBlobData::SetSize(int value) {
  const int size = GetDataSize();
  if (value < size) {
    Truncate(value);
  } else if (value > size) {
    PPieceHeader piece;
    AllocPiece(piece, value - size);
    std::memset(PieceBytes(piece), 0, static_cast<size_t>(value - size));
    piece->Used = value - size;
    AppendPiece(piece);
  }
}

// Differs from Truncate(0) only in the null flag: truncating leaves an empty value that is not
// null, clearing makes it null.
void TCRBlobData::Clear() {
  TCRBlobData::Truncate(0);
  FIsNull = true;
}

// Size 0 frees the pieces. Any other size only lowers Used and keeps the memory: pieces of 10, 10
// and 10 bytes cut to 15 become 10, 5 and 0. A size beyond the content changes nothing.
void TCRBlobData::Truncate(int newSize) {
  if (newSize == 0) {
    while (FFirstPiece != nullptr) FreePiece(FFirstPiece);
    return;
  }
  int remaining = newSize;
  for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next) {
    if (piece->Used > remaining) piece->Used = remaining;
    remaining -= piece->Used;
  }
}

bool TCRBlobData::IsEmpty() const { return FFirstPiece == nullptr || FFirstPiece->Used == 0; }

// Copies up to count bytes and returns how many were copied. Count 0 means everything from
// position to the end, so a caller with a limited buffer must not let its count fall to 0.
int TCRBlobData::Read(int position, int count, void* dest) {
  if (FFirstPiece == nullptr) return 0;
  const int size = GetDataSize();
  if (position >= size) return 0;
  const int end = count == 0 ? size : std::min(position + count, size);
  int q = 0;
  int out = 0;
  // q is the offset in the whole content at which the piece starts. With two pieces of 10 bytes,
  // position 8 and count 5, the first gives 2 bytes and the second 3.
  for (PPieceHeader piece = FFirstPiece; piece != nullptr && q < end; piece = piece->Next) {
    const int from = std::max(position, q);
    const int to = std::min(end, q + static_cast<int>(piece->Used));
    if (to > from) {
      std::memcpy(static_cast<char*>(dest) + out, PieceBytes(piece) + (from - q),
                  static_cast<size_t>(to - from));
      out += to - from;
    }
    q += piece->Used;
  }
  return out;
}

void TCRBlobData::Write(int position, int count, const void* source) {
  // Set before the count is checked, so writing zero bytes turns a null value into an empty one
  // that is not null.
  FIsNull = false;
  const int size = GetDataSize();
  // A start beyond the end is pulled back to the end, so such a write appends.
  if (position > size) position = size;
  if (count <= 0) return;
  const int end = position + count;
  const char* src = static_cast<const char*>(source);
  int q = 0;
  PPieceHeader piece = FFirstPiece;
  while (q < end) {
    if (piece == nullptr) {
      // Pieces are sized by the whole count, not by what is left. With FPieceSize 4, writing 10
      // bytes at 0 makes three pieces of 4, the last with Used 2.
      AllocPiece(piece, count > FPieceSize ? FPieceSize : count);
      AppendPiece(piece);
    }
    // The test uses Size, not Used, so an append first fills the spare room of the last piece.
    // Adding 3 bytes at position 10 to pieces of 4, 4 and 2 used bytes (each of size 4) puts 2
    // into the third piece and 1 into a new one.
    if (q + piece->Size > position) {
      const int start = std::max(position - q, 0);
      VEX_ASSERT(start <= piece->Used);  // no gaps
      const int n = std::min(static_cast<int>(piece->Size) - start, end - (q + start));
      if (n > 0) {
        std::memcpy(PieceBytes(piece) + start, src + (q + start - position),
                    static_cast<size_t>(n));
        // Used only grows here; overwriting bytes inside a piece must not shorten it.
        if (start + n > piece->Used) piece->Used = start + n;
      }
    }
    q += piece->Used;
    piece = piece->Next;
  }
}

// Joins small pieces. A minimum of 0, or one above the total, packs the content into a single
// piece. Empty pieces met on the way are freed.
void TCRBlobData::Defrag(int minPieceSize) {
  if (FFirstPiece == nullptr) return;
  const int total = GetDataSize();
  if (minPieceSize == 0 || minPieceSize > total) minPieceSize = total;
  PPieceHeader piece = FFirstPiece;
  int before = 0;
  while (piece != nullptr) {
    PPieceHeader next = piece->Next;
    if (piece->Used == 0) {
      FreePiece(piece);
      piece = next;
      continue;
    }
    // The last piece with content may stay below the minimum, since nothing follows to join it
    // with; before + Used equals total there. Pieces already passed are large enough and stay
    // untouched.
    if (minPieceSize > 0 && piece->Used < minPieceSize && before + piece->Used < total) {
      // Pack everything from this piece on into pieces of at least minPieceSize.
      std::vector<char> rest(static_cast<size_t>(total - before));
      int at = 0;
      for (PPieceHeader p = piece; p != nullptr; p = p->Next) {
        std::memcpy(rest.data() + at, PieceBytes(p), static_cast<size_t>(p->Used));
        at += p->Used;
      }
      at = 0;
      PPieceHeader p = piece;
      // The chain cannot run out before the bytes do: each piece takes up to its Size, which is at
      // least the Used it contributed.
      while (p != nullptr && at < static_cast<int>(rest.size())) {
        if (p->Size < minPieceSize) ReallocPiece(p, minPieceSize);
        const int n = std::min(static_cast<int>(p->Size), static_cast<int>(rest.size()) - at);
        std::memcpy(PieceBytes(p), rest.data() + at, static_cast<size_t>(n));
        p->Used = n;
        at += n;
        p = p->Next;
      }
      while (p != nullptr) {
        PPieceHeader n = p->Next;
        FreePiece(p);
        p = n;
      }
      return;
    }
    before += piece->Used;
    piece = next;
  }
}

// Hands the existing pieces to dest and keeps a copy in one new piece here, so both end with the
// same bytes. Dest must be another object, because its own pieces are freed.
void TCRBlobData::CopyTo(TCRBlobData& dest) {
  // The copy is made before the pieces change hands, so that a failed
  // allocation leaves both objects as they were.
  const int size = GetDataSize();
  PPieceHeader copy = nullptr;
  if (size > 0) {
    AllocPiece(copy, size);
    copy->Used = TCRBlobData::Read(0, 0, PieceBytes(copy));
  }
  dest.Truncate(0);
  dest.FIsNull = FIsNull;
  if (FFirstPiece == nullptr) {
    if (copy != nullptr) FreePiece(copy);
    return;
  }
  dest.FFirstPiece = FFirstPiece;
  // The pieces need the new owner's tag, or DeletePiece would fail its assertion when dest frees
  // them.
  for (PPieceHeader piece = FFirstPiece; piece != nullptr; piece = piece->Next)
    piece->Blob = dest.FTag;
  FFirstPiece = nullptr;
  if (copy != nullptr) AppendPiece(copy);
}

void TCRBlobData::ReplaceContent(const std::vector<char>& bytes) {
  // The new pieces are allocated, as an unlisted chain, before the old ones
  // go: a failed allocation leaves the content as it was (test
  // Blob.FailedLineEndConversionKeepsTheContent).
  PPieceHeader first = nullptr;
  PPieceHeader last = nullptr;
  try {
    for (size_t at = 0; at < bytes.size();) {
      const int n = static_cast<int>(std::min(bytes.size() - at, static_cast<size_t>(FPieceSize)));
      PPieceHeader piece;
      AllocPiece(piece, n);
      std::memcpy(PieceBytes(piece), bytes.data() + at, static_cast<size_t>(n));
      piece->Used = n;
      // Links are set by hand while Blob stays 0, so the chain is not yet visible through
      // FFirstPiece.
      piece->Prev = last;
      (last != nullptr ? last->Next : first) = piece;
      last = piece;
      at += static_cast<size_t>(n);
    }
  } catch (...) {
    while (first != nullptr) {
      // FreePiece does not unlink an untagged piece, so the next pointer must be saved before the
      // memory goes.
      PPieceHeader next = first->Next;
      FreePiece(first);
      first = next;
    }
    throw;
  }
  while (FFirstPiece != nullptr) FreePiece(FFirstPiece);
  FFirstPiece = first;
  // Tagging comes last and makes these listed pieces, which FreePiece and DeletePiece can then
  // unlink.
  for (PPieceHeader piece = first; piece != nullptr; piece = piece->Next) piece->Blob = FTag;
}

// Line ends. The content is read as one run of units, so a CR LF pair split
// between two pieces is one pair; the converted content goes into new pieces
// of at most PieceSize bytes that replace the old ones.
template <class TUnit, class TConvert>
void TCRBlobData::ConvertUnits(TConvert convert) {
  if (FFirstPiece == nullptr) return;
  const int size = GetDataSize();
  const size_t units = static_cast<size_t>(size) / sizeof(TUnit);
  std::vector<char> raw(static_cast<size_t>(size));
  if (size > 0) TCRBlobData::Read(0, 0, raw.data());
  std::vector<TUnit> in(units);
  std::memcpy(in.data(), raw.data(), units * sizeof(TUnit));
  std::vector<TUnit> out;
  convert(in, out);
  // Leaves room for bytes that do not fill a unit. With 5 bytes of UTF-16, two units are converted
  // and the fifth byte is put back at the end.
  std::vector<char> bytes(out.size() * sizeof(TUnit) + static_cast<size_t>(size) % sizeof(TUnit));
  std::memcpy(bytes.data(), out.data(), out.size() * sizeof(TUnit));
  if (size % static_cast<int>(sizeof(TUnit)) != 0) bytes.back() = raw.back();
  ReplaceContent(bytes);
}

template <class TUnit>
void TCRBlobData::AddCR(bool lastCRBecomesPair) {
  ConvertUnits<TUnit>([lastCRBecomesPair](const std::vector<TUnit>& in, std::vector<TUnit>& out) {
    // Worst case, where every unit is a line feed that becomes two units; the second resize cuts
    // the result to the length actually produced.
    out.resize(in.size() * 2);
    out.resize(
        LfToCrLfUnits(in.data(), in.size(), out.data(), out.size(), false, lastCRBecomesPair));
  });
}

template <class TUnit>
void TCRBlobData::RemoveCR() {
  ConvertUnits<TUnit>([](const std::vector<TUnit>& in, std::vector<TUnit>& out) {
    out.resize(in.size());
    out.resize(CrLfToLfUnits(in.data(), in.size(), out.data(), out.size()));
  });
}

// The two AddCR forms differ in more than unit size: this one passes true for lastCRBecomesPair
// and AddCRUnicode passes false.
void TCRBlobData::AddCRString() { AddCR<char>(true); }
void TCRBlobData::RemoveCRString() { RemoveCR<char>(); }
void TCRBlobData::AddCRUnicode() { AddCR<char16_t>(false); }
void TCRBlobData::RemoveCRUnicode() { RemoveCR<char16_t>(); }

// Sizes and positions between ANSI and UTF-16 forms: one byte per character
// against two in a single-byte locale; measured character by character in a
// multibyte one.
int TCRBlobData::GetSizeAnsi() {
  const int size = GetDataSize();
  if (!IsMultiByteLocale()) return size / 2;
  std::u16string text(static_cast<size_t>(size / 2), u'\0');
  // With a single byte, size / 2 * 2 is 0, which Read takes as "to the end"; the guard keeps that
  // byte from being copied into an empty buffer.
  if (size >= 2) TCRBlobData::Read(0, size / 2 * 2, text.data());
  return static_cast<int>(WideToAnsi(text).size());
}

int TCRBlobData::GetSizeUni() {
  const int size = GetDataSize();
  if (!IsMultiByteLocale()) return size * 2;
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) TCRBlobData::Read(0, 0, text.data());
  return static_cast<int>(AnsiToWide(text).size()) * 2;
}

// Takes a byte offset in the ANSI form and returns the matching byte offset in the stored UTF-16
// content. In a single-byte locale 3 gives 6, with no check against the size.
int TCRBlobData::TranslatePositionToAnsi(int position) {
  if (position == 0) return 0;
  if (!IsMultiByteLocale()) return position * 2;
  const int size = GetDataSize();
  std::u16string text(static_cast<size_t>(size / 2), u'\0');
  if (size >= 2) TCRBlobData::Read(0, size / 2 * 2, text.data());
  int ansi = 0;
  for (size_t i = 0; i < text.size();) {
    // A high surrogate is converted together with the unit after it, since half a pair has no ANSI
    // form of its own.
    const size_t units = (text[i] >= 0xD800 && text[i] < 0xDC00 && i + 1 < text.size()) ? 2 : 1;
    ansi += static_cast<int>(WideToAnsi(std::u16string_view(text).substr(i, units)).size());
    i += units;
    // Only offsets on a character boundary match. For a two-byte character followed by "a", offset
    // 2 gives 2 and 3 gives 4, while 1 lies inside the character and throws, as does an offset
    // past the end.
    if (ansi == position) return static_cast<int>(i) * 2;
    if (ansi > position) break;
  }
  throw Exception("Invalid BLOB position");
}

// The reverse direction: a byte offset in the UTF-16 form becomes one in the stored ANSI content.
// An odd offset is rounded down in a single-byte locale, but throws in a multibyte one, where the
// running total is always even.
int TCRBlobData::TranslatePositionToUni(int position) {
  if (position == 0) return 0;
  if (!IsMultiByteLocale()) return position / 2;
  const int size = GetDataSize();
  std::string text(static_cast<size_t>(size), '\0');
  if (size > 0) TCRBlobData::Read(0, 0, text.data());
  int uni = 0;
  for (int i = 0; i < size;) {
    const int n = AnsiCharLength(text.data(), size, i);
    uni += 2 * static_cast<int>(AnsiToWide(std::string_view(text).substr(static_cast<size_t>(i),
                                                                         static_cast<size_t>(n)))
                                    .size());
    i += n;
    if (uni == position) return i;
    if (uni > position) break;
  }
  throw Exception("Invalid BLOB position");
}

// ---------------------------------------------------------------------------
// TBlob

TBlob::TBlob(bool isUnicode) : TBlob(isUnicode, new TCRBlobData) {}

TBlob::TBlob(bool isUnicode, TCRBlobData* data)
    : FData(TSharedRef<TCRBlobData>::Adopt(data)), FIsUnicode(isUnicode) {}

TBlob::~TBlob() = default;

TCRBlobData* TBlob::CreateBlobData() { return new TCRBlobData; }

TBlob* TBlob::CreateClone() { return new TBlob(FIsUnicode); }

void TBlob::CheckBlob(const TBlob* blob) {
  if (!IsAlive(blob)) throw Exception("Invalid BLOB");
}

// Saves the old content before the first change in cached mode. It must run before the data is
// touched; later changes find FRollback set and keep that first copy.
void TBlob::CheckRollback() {
  if (FNeedRollback && FRollback == nullptr) SaveToRollback();
}

int TBlob::Read(int position, int count, void* dest) {
  EnsureLoaded();
  return FData->Read(position, count, dest);
}

void TBlob::Write(int position, int count, const void* source) {
  CheckRollback();
  FData->Write(position, count, source);
}

void TBlob::Clear() {
  // Clearing a null value takes no rollback copy; pieces that are still present are freed all the
  // same.
  if (FData->IsNull()) {
    if (FData->FirstPiece() != nullptr) FData->Clear();
    return;
  }
  CheckRollback();
  FData->Clear();
}

void TBlob::Truncate(int newSize) {
  CheckRollback();
  FData->Truncate(newSize);
}

bool TBlob::IsEmpty() {
  EnsureLoaded();
  return FData->IsEmpty();
}

bool TBlob::IsNull() {
  EnsureLoaded();
  return FData->IsNull();
}

// Turns compression off before work that goes through the pieces directly. Data of any other class
// is left alone.
void TBlob::ExpandForPieceAccess() {
  if (auto* compressed = dynamic_cast<TCompressedBlobData*>(FData.Get()))
    compressed->SetCompressed(false);
}

void TBlob::AddCR() {
  EnsureLoaded();
  ExpandForPieceAccess();
  // Comes after the expansion, so the rollback copy is taken from the uncompressed content.
  CheckRollback();
  if (FIsUnicode)
    FData->AddCRUnicode();
  else
    FData->AddCRString();
}

void TBlob::RemoveCR() {
  EnsureLoaded();
  ExpandForPieceAccess();
  CheckRollback();
  if (FIsUnicode)
    FData->RemoveCRUnicode();
  else
    FData->RemoveCRString();
}

int TBlob::GetSize() { return FData->GetSize(); }

void TBlob::SetSize(int value) { FData->SetSize(value); }

void TBlob::SetIsUnicode(bool value) {
  if (value == FIsUnicode) return;
  // The flag only says how the bytes are read and nothing converts them, so it may change only
  // while there are none.
  if (GetSize() > 0) throw Exception("Cannot change IsUnicode if Size > 0");
  FIsUnicode = value;
}

int TBlob::GetSizeAnsi() {
  VEX_ASSERT(FIsUnicode);
  ExpandForPieceAccess();
  return FData->GetSizeAnsi();
}

int TBlob::GetSizeUnicode() {
  VEX_ASSERT(!FIsUnicode);
  ExpandForPieceAccess();
  return FData->GetSizeUni();
}

int TBlob::TranslatePositionToAnsi(int position) {
  VEX_ASSERT(FIsUnicode);
  ExpandForPieceAccess();
  return FData->TranslatePositionToAnsi(position);
}

int TBlob::TranslatePositionToUni(int position) {
  VEX_ASSERT(!FIsUnicode);
  ExpandForPieceAccess();
  return FData->TranslatePositionToUni(position);
}

void TBlob::Defrag(int minPieceSize) { FData->Defrag(minPieceSize); }

// With fromRollback the clone gets the saved copy, or the current data if none was saved;
// cloneData is then ignored. With neither flag it starts empty. The data object is shared, not
// copied. The caller receives the reference.
TBlob* TBlob::Clone(bool fromRollback, bool cloneData) {
  TSharedRef<TBlob> clone = TSharedRef<TBlob>::Adopt(CreateClone());
  if (fromRollback)
    clone->SetData(FRollback != nullptr ? FRollback.Get() : FData.Get());
  else if (cloneData)
    clone->SetData(FData.Get());
  return clone.Detach();
}

void TBlob::SetData(TCRBlobData* value) {
  if (value == FData.Get()) return;
  // While the rollback view is on, FData is the rollback copy and the current data waits in
  // FStoredData, so a new FData would be lost when the view is switched off.
  VEX_ASSERT(!UseRollback());
  VEX_ASSERT(value != nullptr);
  FData = TSharedRef<TCRBlobData>::Share(value);
}

void TBlob::SaveToRollback() {
  // A direct call replaces an existing rollback copy; CheckRollback is the way in that keeps the
  // first one.
  if (!FNeedRollback) throw Exception("Blob must be in cached mode");
  // A failed copy leaves the blob as it was and frees the new data.
  TSharedRef<TCRBlobData> rollback = TSharedRef<TCRBlobData>::Adopt(CreateBlobData());
  FData->CopyTo(*rollback);
  FRollback = std::move(rollback);
}

// Accepts the changes by dropping the saved copy. In cached mode the next change then saves a new
// one.
void TBlob::Commit() { FRollback.Reset(); }

void TBlob::Cancel() {
  if (FRollback == nullptr) return;
  FData = std::move(FRollback);
}

// Switches reads to the rollback copy and back. Without a saved copy, switching on does nothing.
// The FStoredData test stops a second call from storing the rollback copy as if it were the
// current data.
void TBlob::SetUseRollback(bool value) {
  if (value) {
    if (FRollback != nullptr && FStoredData == nullptr) {
      FStoredData = std::move(FData);
      FData = FRollback;
    }
  } else if (FStoredData != nullptr) {
    FData = std::move(FStoredData);
  }
}

TBytes TBlob::AsBytes() {
  TBytes bytes(static_cast<size_t>(GetSize()));
  // Cut to the number of bytes Read returned, in case it is less than the size announced.
  if (!bytes.empty()) bytes.resize(static_cast<size_t>(Read(0, 0, bytes.data())));
  return bytes;
}

void TBlob::SetAsBytes(const TBytes& value) {
  // Write alone would leave the end of a longer old value in place. The Write still runs for an
  // empty value, so the result is empty but not null.
  Clear();
  Write(0, static_cast<int>(value.size()), value.data());
}

AnsiString TBlob::AsAnsiString() {
  if (FIsUnicode) return WideToAnsi(AsWideString());
  TBytes bytes = AsBytes();
  return AnsiString(bytes.begin(), bytes.end());
}

void TBlob::SetAsAnsiString(const AnsiString& value) {
  if (FIsUnicode) {
    SetAsWideString(AnsiToWide(value));
    return;
  }
  Clear();
  Write(0, static_cast<int>(value.size()), value.data());
}

std::u16string TBlob::AsWideString() {
  if (!FIsUnicode) return Encoding::Default()->GetWideString(AsBytes());
  const int size = GetSize();
  // Rounded up so that an odd last byte still has room: 5 bytes need 3 units, and the other half
  // of the third stays zero.
  std::u16string text(static_cast<size_t>((size + 1) / 2), u'\0');
  if (size > 0) Read(0, 0, text.data());
  return text;
}

void TBlob::SetAsWideString(const std::u16string& value) {
  Clear();
  if (FIsUnicode) {
    // Write counts bytes, so the number of UTF-16 units is doubled.
    Write(0, static_cast<int>(value.size() * 2), value.data());
  } else {
    const TBytes bytes = Encoding::Default()->GetBytes(value);
    Write(0, static_cast<int>(bytes.size()), bytes.data());
  }
}

// Goes through UTF-16 whatever the blob's flag, so the result is UTF-8 for ANSI content too.
std::string TBlob::AsString() { return Utf16ToUtf8(AsWideString()); }

void TBlob::SetAsString(const std::string& value) { SetAsWideString(Utf8ToUtf16(value)); }

// Replaces the value with the whole stream, whatever its current position. An empty stream leaves
// the value null, as Clear set it.
void TBlob::LoadFromStream(TStream& stream) {
  Clear();
  const int64_t size = stream.Size();
  if (size == 0) return;
  stream.SetPosition(0);
  std::vector<char> buffer(static_cast<size_t>(PieceSize()));
  int position = 0;
  for (;;) {
    const int n = stream.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n <= 0) break;
    Write(position, n, buffer.data());
    // Advances by what was actually read, so short reads leave no gaps.
    position += n;
  }
}

void TBlob::SaveToStream(TStream& stream) {
  stream.SetSize(0);
  stream.SetPosition(0);
  std::vector<char> buffer(static_cast<size_t>(PieceSize()));
  const int size = GetSize();
  for (int position = 0; position < size;) {
    // The count is never 0 inside the loop, which matters because Read would take 0 as "to the
    // end" and could overrun the buffer.
    const int n = Read(position, std::min(PieceSize(), size - position), buffer.data());
    if (n <= 0) break;
    stream.WriteBuffer(buffer.data(), n);
    position += n;
  }
}

void TBlob::LoadFromFile(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  LoadFromStream(stream);
}

void TBlob::SaveToFile(const std::string& fileName) {
  TFileStream stream(fileName, fmCreate);
  SaveToStream(stream);
}

void TBlob::Assign(TBlob& source) {
  // Clear must come first: SetIsUnicode throws if the flag differs while there is content. The
  // source must therefore be another blob that does not share its data with this one, or its
  // content would be gone before it is read.
  Clear();
  SetIsUnicode(source.IsUnicode());
  constexpr int kChunk = 65536;
  std::vector<char> buffer(kChunk);
  const int size = source.GetSize();
  for (int position = 0; position < size;) {
    const int n = source.Read(position, std::min(kChunk, size - position), buffer.data());
    if (n <= 0) break;
    Write(position, n, buffer.data());
    position += n;
  }
}

}  // namespace vex
