// The MD4 family against the standards' vectors, the openssl command and
// Python's hashlib, including the padding boundaries and split updates.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "CRHash.h"
#include "CryptoTestSupport.h"
#include "Exceptions.h"

namespace vex {
namespace {

using test::Hex;
using test::TByteVector;

TByteVector Text(const std::string& text) { return TByteVector(text.begin(), text.end()); }

struct TDigestCase {
  const char* Name;
  std::function<std::unique_ptr<THashAlgorithm>()> Factory;
  const char* OpenSSLName;
  bool Legacy;
  int Size;
  const char* Abc;  // published digests of "abc", "" and a million "a"
  const char* Empty;
  const char* Million;
};

template <class T>
std::unique_ptr<THashAlgorithm> New() {
  return std::make_unique<T>();
}

const TDigestCase kDigestCases[] = {
    {"MD4", New<THash_MD4>, "md4", true, 16, "a448017aaf21d8525fc10ae87aa6729d",
     "31d6cfe0d16ae931b73c59d7e0c089c0", "bbce80cc6bb65e5c6745e30d4eeca9a4"},
    {"MD5", New<THash_MD5>, "md5", false, 16, "900150983cd24fb0d6963f7d28e17f72",
     "d41d8cd98f00b204e9800998ecf8427e", "7707d6ae4e027c70eea2a935c2296f21"},
    {"SHA-1", New<THash_SHA1>, "sha1", false, 20, "a9993e364706816aba3e25717850c26c9cd0d89d",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709", "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

// `openssl dgst -binary` of the bytes.
TByteVector OpenSSLDigest(const TDigestCase& c, const TByteVector& data) {
  return test::OpenSSL(std::string("dgst -") + c.OpenSSLName + " -binary", data, c.Legacy, true);
}

TEST(HashKnownAnswer, StandardVectorsMatchOpenSSL) {
  const TByteVector million(1000000, 'a');
  for (const TDigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.Name);
    auto hash = c.Factory();
    EXPECT_EQ(hash->HashSize(), c.Size);
    for (auto [data, published] :
         {std::pair{Text("abc"), c.Abc}, {TByteVector{}, c.Empty}, {million, c.Million}}) {
      const std::string digest = Hex(hash->ComputeHash(data));
      EXPECT_EQ(digest, published);
      EXPECT_EQ(digest, Hex(OpenSSLDigest(c, data)));
    }
  }
}

// Messages around the padding boundaries: 55 bytes need one final block,
// 56 to 63 two; MD4 against openssl, MD5 and SHA-1 against hashlib for every
// length from 0 to 200.
TEST(HashKnownAnswer, PaddingBoundaries) {
  const TByteVector data = test::PatternBytes(200, 0x5C);
  THash_MD4 md4;
  for (size_t length : {55, 56, 63, 64, 65, 119, 120}) {
    SCOPED_TRACE(length);
    const TByteVector message(data.begin(), data.begin() + length);
    EXPECT_EQ(Hex(md4.ComputeHash(message)), Hex(OpenSSLDigest(kDigestCases[0], message)));
  }
  const TByteVector expected = test::Python(
      "import hashlib\n"
      "data = bytes.fromhex('" +
      Hex(data) +
      "')\n"
      "print(''.join(hashlib.md5(data[:n]).hexdigest() + hashlib.sha1(data[:n]).hexdigest()"
      " for n in range(201)))\n");
  ASSERT_EQ(expected.size(), 201u * 36);
  THash_MD5 md5;
  for (size_t n = 0; n <= 200; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(Hex(md5.ComputeHash(data, 0, n)), Hex(expected.data() + 36 * n, 16));
  }
  test::ForEachCryptoPath([&] {
    THash_SHA1 sha1;
    for (size_t n = 0; n <= 200; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(Hex(sha1.ComputeHash(data, 0, n)), Hex(expected.data() + 36 * n + 16, 20));
    }
  });
}

// A message of many blocks in one call, and in pieces that leave the blocks
// misaligned, against openssl: MD5 and SHA-1, whose compressions run over
// whole runs of blocks at once.
TEST(HashKnownAnswer, ManyBlocksMatchOpenSSL) {
  const TByteVector data = test::PatternBytes(64 * 300 + 17, 0x3A);
  for (const TDigestCase& c : {kDigestCases[1], kDigestCases[2]}) {
    SCOPED_TRACE(c.Name);
    const std::string expected = Hex(OpenSSLDigest(c, data));
    test::ForEachCryptoPath([&] {
      auto hash = c.Factory();
      EXPECT_EQ(Hex(hash->ComputeHash(data)), expected);
      for (size_t piece : {1, 63, 65, 1000}) {
        SCOPED_TRACE(piece);
        for (size_t at = 0; at < data.size(); at += piece)
          hash->TransformBlock(data, at, std::min(piece, data.size() - at));
        hash->TransformFinalBlock(data, 0, 0);
        EXPECT_EQ(Hex(hash->Hash()), expected);
      }
    });
  }
}

// A message added in pieces of every size gives the one-call digest, and the
// object is ready for the next message after each final block.
TEST(HashTransform, SplitUpdatesAndSuccessiveMessages) {
  const TByteVector data = test::PatternBytes(300, 0x21);
  for (const TDigestCase& c : kDigestCases) {
    SCOPED_TRACE(c.Name);
    auto hash = c.Factory();
    const std::string whole = Hex(hash->ComputeHash(data));
    EXPECT_EQ(Hex(hash->ComputeHash(data)), whole);  // twice on one object
    for (size_t piece : {1, 3, 17, 63, 64, 65, 150}) {
      SCOPED_TRACE(piece);
      size_t at = 0;
      for (; at + piece < data.size(); at += piece) hash->TransformBlock(data, at, piece);
      EXPECT_EQ(hash->State(), 1);
      hash->TransformFinalBlock(data, at, data.size() - at);
      EXPECT_EQ(hash->State(), 0);
      EXPECT_EQ(Hex(hash->Hash()), whole);
    }
  }
}

// Mended: after TransformFinalBlock the next message starts from a fresh state.
TEST(HashTransform, FinalBlockStartsTheNextMessage) {
  THash_SHA1 sha1;
  const TByteVector abc = Text("abc");
  sha1.TransformFinalBlock(abc, 0, abc.size());
  sha1.TransformBlock(abc, 0, 1);
  sha1.TransformFinalBlock(abc, 1, 2);
  EXPECT_EQ(Hex(sha1.Hash()), kDigestCases[2].Abc);
}

TEST(HashTransform, CopyingFormCopiesAndChecksRanges) {
  THash_MD5 md5;
  const TByteVector abc = Text("abc");
  TByteVector out(5, 0);
  EXPECT_EQ(md5.TransformBlock(abc, 0, 3, out, 2), 3u);
  EXPECT_EQ(Hex(out), "0000616263");
  EXPECT_THROW(md5.TransformBlock(abc, 0, 3, out, 3), EArgumentException);
  EXPECT_THROW(md5.TransformBlock(abc, 2, 2), EArgumentException);
  md5.TransformFinalBlock(abc, 3, 0);
  EXPECT_EQ(Hex(md5.Hash()), kDigestCases[1].Abc);
}

}  // namespace
}  // namespace vex
