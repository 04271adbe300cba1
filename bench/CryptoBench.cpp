// Throughput of the ciphers and hashes the value encryptor and the database
// codec lean on: AES-128 in CBC mode (encoding and decoding), SHA-1 and MD5,
// over buffers of the sizes `openssl speed` uses (crypto_vs_openssl.sh sets
// the 16 KB figures beside `openssl speed -evp`'s, as ratios: both sides with
// the processor's AES and SHA instructions, openssl with its assembler
// paths); and the codec's own primitives on 4 KB pages: AES-256 in CTR mode,
// the RC4 key stream, and the encoding and decoding of a whole page.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "CRCipher.h"
#include "CRHash.h"
#include "LiteCodec.h"
#include "Startup.h"

namespace {

std::vector<uint8_t> Buffer(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + 7);
  return bytes;
}

// The cipher in the mode, over buffers of the benchmark's size.
template <class TCipher>
void RunCipher(benchmark::State& state, vex::TCipherMode mode, size_t keyBytes,
               bool decode = false) {
  TCipher cipher;
  cipher.SetMode(mode);
  cipher.AssignKey(Buffer(keyBytes));
  if (mode != vex::cmECB) cipher.AssignIV(Buffer(size_t(cipher.BlockSize())));
  std::vector<uint8_t> data = Buffer(size_t(state.range(0)));
  for (auto _ : state) {
    if (decode)
      cipher.DecodeBuffer(data.data(), data.data(), data.size());
    else
      cipher.EncodeBuffer(data.data(), data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_AES128_CBC(benchmark::State& state) {
  RunCipher<vex::TCipher_Rijndael>(state, vex::cmCBC, 16);
}
void BM_AES128_CBC_Decrypt(benchmark::State& state) {
  RunCipher<vex::TCipher_Rijndael>(state, vex::cmCBC, 16, true);
}
void BM_AES256_CTR(benchmark::State& state) {
  RunCipher<vex::TCipher_Rijndael>(state, vex::cmCTR, 32);
}
// The key stream XORed onto the data (RC4 takes no IV).
void BM_RC4(benchmark::State& state) { RunCipher<vex::TCipher_RC4>(state, vex::cmECB, 16); }

// One 4 KB database page encoded (nonce, encryption, MAC) or decoded.
void BM_CodecPage(benchmark::State& state, vex::TLiteCipher cipher, bool decode) {
  vex::TLiteCodecKey key(cipher, Buffer(8), vex::TSalt{}, 16);
  std::vector<uint8_t> page = Buffer(4096), stored = page;
  key.EncodePage(stored.data(), stored.size(), 7, false);
  for (auto _ : state) {
    if (decode) {
      page = stored;
      key.DecodePage(page.data(), page.size(), 7, false);
    } else {
      key.EncodePage(page.data(), page.size(), 7, false);
    }
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * 4096);
}

template <class THash>
void BM_Hash(benchmark::State& state) {
  THash hash;
  const std::vector<uint8_t> data = Buffer(size_t(state.range(0)));
  for (auto _ : state) {
    auto digest = hash.ComputeHash(data);
    benchmark::DoNotOptimize(digest.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_SHA1(benchmark::State& state) { BM_Hash<vex::THash_SHA1>(state); }
void BM_MD5(benchmark::State& state) { BM_Hash<vex::THash_MD5>(state); }

BENCHMARK(BM_AES128_CBC)->Arg(1024)->Arg(16384);
BENCHMARK(BM_AES128_CBC_Decrypt)->Arg(1024)->Arg(16384);
BENCHMARK(BM_SHA1)->Arg(1024)->Arg(16384);
BENCHMARK(BM_MD5)->Arg(1024)->Arg(16384);
BENCHMARK(BM_AES256_CTR)->Arg(4096);
BENCHMARK(BM_RC4)->Arg(4096);
BENCHMARK_CAPTURE(BM_CodecPage, AES256_Encode, vex::TLiteCipher::AES256, false);
BENCHMARK_CAPTURE(BM_CodecPage, AES256_Decode, vex::TLiteCipher::AES256, true);
BENCHMARK_CAPTURE(BM_CodecPage, RC4_Encode, vex::TLiteCipher::RC4, false);
BENCHMARK_CAPTURE(BM_CodecPage, RC4_Decode, vex::TLiteCipher::RC4, true);

// Deriving one key: PBKDF2-HMAC-SHA1 at the format's iteration count.
void BM_CodecKeyDerivation(benchmark::State& state) {
  for (auto _ : state) {
    vex::TLiteCodecKey key(vex::TLiteCipher::AES256, Buffer(8), vex::TSalt{});
    benchmark::DoNotOptimize(key.KeyId());
  }
}
BENCHMARK(BM_CodecKeyDerivation)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  vex::StartupUnits();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vex::ShutdownUnits();
  return 0;
}
