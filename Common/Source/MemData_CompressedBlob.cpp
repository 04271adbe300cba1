// Compressed blobs: blob content kept as one piece in the compressed layout
// (see MemData.h) and expanded on demand.
#include <cstring>

#include "ByteOrder.h"
#include "Exceptions.h"
#include "MemData.h"
#include "MemUtils.h"

namespace vex {

// {F19D8C39-5558-3849-A652-87CEE0C6DA7E} in binary form.
const uint8_t kCompressedBlobMarker[kCompressedMarkerSize] = {
    0x39, 0x8C, 0x9D, 0xF1, 0x58, 0x55, 0x49, 0x38, 0xA6, 0x52, 0x87, 0xCE, 0xE0, 0xC6, 0xDA, 0x7E};

namespace {

uint8_t* Bytes(PPieceHeader piece) {
  return static_cast<uint8_t*>(TCRBlobData::GetPieceData(piece));
}

}  // namespace

// The length is tested before the marker, so a short piece is not read past its end and a header
// without any data behind it does not count as compressed. Only the first piece is examined, since
// compressed content is kept as one piece.
bool TCompressedBlobData::IsCompressed() const {
  const PPieceHeader piece = FFirstPiece;
  return piece != nullptr && piece->Used > kCompressedHeaderSize &&
         std::memcmp(GetPieceData(static_cast<const TPieceHeader*>(piece)), kCompressedBlobMarker,
                     kCompressedMarkerSize) == 0;
}

// The header comes from the database: a size of 0, or one that no deflate
// stream of the stored length can expand to, is refused here before anyone
// allocates by it (test CompressedBlob.CorruptInputIsRefused).
uint32_t TCompressedBlobData::UnCompressedSize() const {
  VEX_ASSERT(IsCompressed());
  const uint32_t size =
      ReadLE32(ByteSpan(GetPieceData(static_cast<const TPieceHeader*>(FFirstPiece)),
                        static_cast<size_t>(FFirstPiece->Used)),
               kCompressedSizeAt);
  // The base class size is needed here, because GetSize of this class calls this method for
  // compressed content and would recurse. The multiplication is done in 64 bits so that a large
  // stored length does not overflow the limit.
  const int64_t stored = TCRBlobData::GetSize() - kCompressedHeaderSize;
  if (size == 0 || static_cast<int64_t>(size) > kZlibMaxExpansion * stored ||
      size > static_cast<uint32_t>(INT32_MAX))
    throw Exception("Invalid uncompressed blob size");
  return size;
}

// The result is the stored length including the header, not the length of the deflate stream
// alone.
int TCompressedBlobData::GetCompressedSize() const {
  if (!IsCompressed()) throw Exception("Blob is not compressed");
  return TCRBlobData::GetSize();
}

// Callers see the expanded length whichever way the content is stored, so positions and counts
// elsewhere refer to uncompressed bytes.
int TCompressedBlobData::GetSize() const {
  if (IsCompressed()) return static_cast<int>(UnCompressedSize());
  return TCRBlobData::GetSize();
}

void TCompressedBlobData::SetSize(int value) {
  if (IsCompressed()) {
    // Compressed content can be emptied or left at its present size. Another size is a caller
    // error, since resizing the stored piece would cut or stretch the deflate stream.
    if (value == 0) {
      TCRBlobData::Truncate(0);
      return;
    }
    VEX_ASSERT(value == GetSize());
    return;
  }
  TCRBlobData::SetSize(value);
}

void TCompressedBlobData::Truncate(int newSize) {
  // newSize counts uncompressed bytes, so the content is expanded before it is cut. Cutting to 0
  // skips that work because nothing is kept.
  if (newSize != 0 && IsCompressed()) SetCompressed(false);
  TCRBlobData::Truncate(newSize);
}

PPieceHeader TCompressedBlobData::CompressData(const void* source, int length) {
  CheckZLibHooks();
  PPieceHeader piece;
  // Room is left for data that grows when compressed: 1000 bytes get 1000 / 5 + 1000 + 32 = 1232.
  AllocPiece(piece, length / 5 + length + 32);
  uint32_t compressedLength = static_cast<uint32_t>(piece->Size - kCompressedHeaderSize);
  bool gain = false;
  try {
    CompressBlock(Bytes(piece) + kCompressedHeaderSize, compressedLength, source,
                  static_cast<uint32_t>(length));
    // Compression must save space with the header counted, otherwise the piece is dropped and null
    // tells the caller to keep the plain form. A returned piece belongs to the caller, who has to
    // append it.
    gain = kCompressedHeaderSize + static_cast<int64_t>(compressedLength) < length;
  } catch (...) {
    // A failed compression is silent: the value stays as it is.
  }
  if (!gain) {
    FreePiece(piece);
    return nullptr;
  }
  std::memcpy(Bytes(piece) + kCompressedMarkerAt, kCompressedBlobMarker, kCompressedMarkerSize);
  WriteLE32(ByteSpan(Bytes(piece), static_cast<size_t>(piece->Size)), kCompressedSizeAt,
            static_cast<uint32_t>(length));
  piece->Used = kCompressedHeaderSize + static_cast<int>(compressedLength);
  CompressPiece(piece);
  return piece;
}

int TCompressedBlobData::DecompressTo(void* dest, uint32_t size) {
  VEX_ASSERT(FFirstPiece != nullptr);
  // The header and the stream must lie together in one piece before the stream is handed over as a
  // single block.
  Defrag(0);
  VEX_ASSERT(FFirstPiece->Next == nullptr);
  const int used = FFirstPiece->Used;
  if (used <= kCompressedHeaderSize) throw Exception("Invalid compressed blob size");
  if (std::memcmp(Bytes(FFirstPiece), kCompressedBlobMarker, kCompressedMarkerSize) != 0)
    throw Exception("Invalid compressed blob header");
  CheckZLibHooks();
  // The variable carries the room in dest into the call and the number of bytes written out of it.
  // The callers compare that number with the size in the header.
  uint32_t produced = size;
  try {
    UncompressBlock(dest, produced, Bytes(FFirstPiece) + kCompressedHeaderSize,
                    static_cast<uint32_t>(used - kCompressedHeaderSize));
  } catch (...) {
    throw Exception("Invalid compressed blob data");
  }
  return static_cast<int>(produced);
}

bool TCompressedBlobData::SetCompressed(bool value) {
  // Empty content and content already in the wanted form are left alone, and false reports that
  // nothing was attempted.
  if (TCRBlobData::GetSize() == 0 || IsCompressed() == value) return false;
  if (value) {
    if (TCRBlobData::GetSize() > kMinCompressSize) {
      Defrag(0);
      PPieceHeader piece = CompressData(Bytes(FFirstPiece), FFirstPiece->Used);
      if (piece != nullptr) {
        FreePiece(FFirstPiece);
        AppendPiece(piece);
      }
    }
    // True is returned even if the content stayed plain because it was short or did not shrink, so
    // it is no proof of compression; ask IsCompressed for that.
    return true;
  }
  const uint32_t size = UnCompressedSize();
  PPieceHeader piece;
  AllocPiece(piece, static_cast<int>(size));
  try {
    piece->Used = DecompressTo(Bytes(piece), size);
    // The old piece is freed only after this check, so a failed expansion leaves the compressed
    // content in place.
    if (piece->Used != piece->Size) throw Exception("Invalid uncompressed blob size");
  } catch (...) {
    FreePiece(piece);
    throw;
  }
  FreePiece(FFirstPiece);
  AppendPiece(piece);
  return true;
}

int TCompressedBlobData::Read(int position, int count, void* dest) {
  if (IsCompressed() && position == 0) {
    const uint32_t size = UnCompressedSize();
    // A read of the whole content expands straight into dest and leaves the blob compressed. A
    // count of 0 also means the whole content, so dest must then have room for the full size.
    if (count == 0 || count == static_cast<int>(size)) {
      const int produced = DecompressTo(dest, size);
      // A stream shorter than its header says is bad data, not a broken invariant.
      if (produced != static_cast<int>(size)) throw Exception("Invalid uncompressed blob size");
      return produced;
    }
  }
  // A read of a part needs random access, so the blob itself is expanded and stays expanded for
  // later reads.
  if (IsCompressed()) SetCompressed(false);
  return TCRBlobData::Read(position, count, dest);
}

void TCompressedBlobData::Write(int position, int count, const void* source) {
  if (IsCompressed()) {
    // Replacing the whole content does not need the old bytes, so they are dropped without being
    // expanded and the new ones are compressed if that helps. Otherwise the plain write at the end
    // stores them.
    if (position == 0 && count == static_cast<int>(UnCompressedSize())) {
      TCRBlobData::Truncate(0);
      if (count > kMinCompressSize) {
        PPieceHeader piece = CompressData(source, count);
        if (piece != nullptr) {
          // The base Write is skipped on this path, so the null flag has to be cleared here.
          FIsNull = false;
          AppendPiece(piece);
          return;
        }
      }
    } else {
      // A partial write addresses uncompressed positions, so the content must be expanded before
      // the base class writes into it.
      SetCompressed(false);
    }
  }
  TCRBlobData::Write(position, count, source);
}

// ---------------------------------------------------------------------------
// TCompressedBlob

TCompressedBlob::TCompressedBlob(bool isUnicode) : TBlob(isUnicode, new TCompressedBlobData) {}

// The data object made here must be of this type, or the cast in CompressedData would fail its
// assertion.
TCRBlobData* TCompressedBlob::CreateBlobData() { return new TCompressedBlobData; }

TCompressedBlobData* TCompressedBlob::CompressedData() const {
  auto* data = dynamic_cast<TCompressedBlobData*>(FData);
  VEX_ASSERT(data != nullptr);
  return data;
}

bool TCompressedBlob::Compressed() { return CompressedData()->IsCompressed(); }

void TCompressedBlob::SetCompressed(bool value) {
  // The content is loaded first, because SetCompressed on data that is still empty returns without
  // doing anything.
  EnsureLoaded();
  CompressedData()->SetCompressed(value);
}

// This raises an exception when the blob is not compressed, so callers test Compressed first.
int TCompressedBlob::CompressedSize() { return CompressedData()->GetCompressedSize(); }

}  // namespace vex
