// Throughput of the ciphers and hashes the value encryptor leans on:
// AES-128 in CBC mode, SHA-1 and MD5, over buffers of the sizes
// `openssl speed` uses. crypto_vs_openssl.sh sets the figures beside
// openssl's own (without its assembler paths) as ratios.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "CRCipher.h"
#include "CRHash.h"
#include "Startup.h"

namespace {

std::vector<uint8_t> Buffer(size_t size) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 31 + 7);
  return bytes;
}

void BM_AES128_CBC(benchmark::State& state) {
  vex::TCipher_Rijndael cipher;
  const std::vector<uint8_t> key = Buffer(16), iv = Buffer(16);
  cipher.AssignKey(key);
  cipher.AssignIV(iv);
  std::vector<uint8_t> data = Buffer(size_t(state.range(0)));
  for (auto _ : state) {
    cipher.EncodeBuffer(data.data(), data.data(), data.size());
    benchmark::DoNotOptimize(data.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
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
BENCHMARK(BM_SHA1)->Arg(1024)->Arg(16384);
BENCHMARK(BM_MD5)->Arg(1024)->Arg(16384);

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
