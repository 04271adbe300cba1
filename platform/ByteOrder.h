// ByteOrder: explicit-endian reads and writes of integers and floating-point
// values at an offset of a byte span, for every byte layout that leaves the
// process (files, wire messages, stored values). Stateless and thread-safe.
//
// Every access is checked against the span: one that does not lie wholly
// inside it raises ERangeError naming the offset, the size of the value and
// the span's length. Values are assembled byte by byte, so neither the host's
// byte order nor the alignment of the buffer matters.
//
//     WriteBE32(header, kFileLengthAt, lengthInWords);
//     const uint32_t size = ReadLE32(piece, kSizeAt);
//     const int16_t delta = ReadLE<int16_t>(record, kDeltaAt);
#pragma once

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace vex {

using TByteSpan = std::span<std::byte>;
using TConstByteSpan = std::span<const std::byte>;

// Spans over the buffers the callers hold (bytes as uint8_t or char).
inline TByteSpan ByteSpan(void* data, size_t size) {
  return TByteSpan(static_cast<std::byte*>(data), size);
}
inline TConstByteSpan ByteSpan(const void* data, size_t size) {
  return TConstByteSpan(static_cast<const std::byte*>(data), size);
}
inline TByteSpan ByteSpan(std::vector<uint8_t>& bytes) {
  return ByteSpan(bytes.data(), bytes.size());
}
inline TConstByteSpan ByteSpan(const std::vector<uint8_t>& bytes) {
  return ByteSpan(bytes.data(), bytes.size());
}
inline TByteSpan ByteSpan(std::string& bytes) { return ByteSpan(bytes.data(), bytes.size()); }
inline TConstByteSpan ByteSpan(const std::string& bytes) {
  return ByteSpan(bytes.data(), bytes.size());
}

// The values a byte layout holds: 16-, 32- and 64-bit integers of either
// sign, float and double (IEEE 754, in the byte order of the same-sized integer).
template <class T>
concept ByteOrderValue = std::same_as<T, int16_t> || std::same_as<T, uint16_t> ||
    std::same_as<T, int32_t> || std::same_as<T, uint32_t> || std::same_as<T, int64_t> ||
    std::same_as<T, uint64_t> || std::same_as<T, float> || std::same_as<T, double>;

// Raises ERangeError: "<size> bytes at offset <at> lie outside a span of <length> bytes".
[[noreturn]] void RaiseByteRangeError(size_t at, size_t size, size_t length);

// Raises unless [at, at + size) lies inside a span of length bytes.
inline void CheckByteRange(size_t at, size_t size, size_t length) {
  if (at > length || size > length - at) RaiseByteRangeError(at, size, length);
}

namespace byte_order_detail {

template <size_t N>
using TUnsigned =
    std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;

// Shift of byte i of an N-byte value in the given order.
template <size_t N, bool BigEndian>
constexpr size_t ShiftOf(size_t i) {
  return 8 * (BigEndian ? N - 1 - i : i);
}

// One OR of shifted bytes (not a loop): compilers turn it into a single load,
// byte-swapped where the orders differ.
template <class U, bool BigEndian, size_t... I>
U Assemble(const std::byte* p, std::index_sequence<I...>) {
  return static_cast<U>(
      ((static_cast<U>(static_cast<U>(p[I]) << ShiftOf<sizeof(U), BigEndian>(I))) | ...));
}

template <ByteOrderValue T, bool BigEndian>
T Read(TConstByteSpan bytes, size_t at) {
  using U = TUnsigned<sizeof(T)>;
  CheckByteRange(at, sizeof(T), bytes.size());
  return std::bit_cast<T>(
      Assemble<U, BigEndian>(bytes.data() + at, std::make_index_sequence<sizeof(T)>()));
}

template <ByteOrderValue T, bool BigEndian>
void Write(TByteSpan bytes, size_t at, T value) {
  using U = TUnsigned<sizeof(T)>;
  CheckByteRange(at, sizeof(T), bytes.size());
  const U v = std::bit_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) {
    bytes[at + i] = static_cast<std::byte>(v >> ShiftOf<sizeof(T), BigEndian>(i));
  }
}

}  // namespace byte_order_detail

// The value type is named at the call (WriteLE<int32_t>(...)): a write never
// takes its size from whatever type the argument happens to have.
template <ByteOrderValue T>
T ReadLE(TConstByteSpan bytes, size_t at) {
  return byte_order_detail::Read<T, false>(bytes, at);
}
template <ByteOrderValue T>
T ReadBE(TConstByteSpan bytes, size_t at) {
  return byte_order_detail::Read<T, true>(bytes, at);
}
template <ByteOrderValue T>
void WriteLE(TByteSpan bytes, size_t at, std::type_identity_t<T> value) {
  byte_order_detail::Write<T, false>(bytes, at, value);
}
template <ByteOrderValue T>
void WriteBE(TByteSpan bytes, size_t at, std::type_identity_t<T> value) {
  byte_order_detail::Write<T, true>(bytes, at, value);
}

// Short forms for the unsigned integers and doubles most layouts hold.
inline uint16_t ReadLE16(TConstByteSpan bytes, size_t at) { return ReadLE<uint16_t>(bytes, at); }
inline uint32_t ReadLE32(TConstByteSpan bytes, size_t at) { return ReadLE<uint32_t>(bytes, at); }
inline uint64_t ReadLE64(TConstByteSpan bytes, size_t at) { return ReadLE<uint64_t>(bytes, at); }
inline double ReadLEDouble(TConstByteSpan bytes, size_t at) { return ReadLE<double>(bytes, at); }
inline uint16_t ReadBE16(TConstByteSpan bytes, size_t at) { return ReadBE<uint16_t>(bytes, at); }
inline uint32_t ReadBE32(TConstByteSpan bytes, size_t at) { return ReadBE<uint32_t>(bytes, at); }
inline uint64_t ReadBE64(TConstByteSpan bytes, size_t at) { return ReadBE<uint64_t>(bytes, at); }
inline double ReadBEDouble(TConstByteSpan bytes, size_t at) { return ReadBE<double>(bytes, at); }

inline void WriteLE16(TByteSpan bytes, size_t at, uint16_t value) {
  WriteLE<uint16_t>(bytes, at, value);
}
inline void WriteLE32(TByteSpan bytes, size_t at, uint32_t value) {
  WriteLE<uint32_t>(bytes, at, value);
}
inline void WriteLE64(TByteSpan bytes, size_t at, uint64_t value) {
  WriteLE<uint64_t>(bytes, at, value);
}
inline void WriteLEDouble(TByteSpan bytes, size_t at, double value) {
  WriteLE<double>(bytes, at, value);
}
inline void WriteBE16(TByteSpan bytes, size_t at, uint16_t value) {
  WriteBE<uint16_t>(bytes, at, value);
}
inline void WriteBE32(TByteSpan bytes, size_t at, uint32_t value) {
  WriteBE<uint32_t>(bytes, at, value);
}
inline void WriteBE64(TByteSpan bytes, size_t at, uint64_t value) {
  WriteBE<uint64_t>(bytes, at, value);
}
inline void WriteBEDouble(TByteSpan bytes, size_t at, double value) {
  WriteBE<double>(bytes, at, value);
}

}  // namespace vex
