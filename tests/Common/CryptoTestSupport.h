// Helpers of the cryptography tests: hexadecimal text, and the independent
// oracles (the openssl command, Debian's python3 with python3-cryptography)
// run on inputs written to a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "CRCryptoUtils.h"
#include "TempDir.h"

namespace vex::test {

using TByteVector = std::vector<uint8_t>;

inline std::string Hex(const uint8_t* data, size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < size; ++i) {
    text += digits[data[i] >> 4];
    text += digits[data[i] & 15];
  }
  return text;
}
inline std::string Hex(const TByteVector& bytes) { return Hex(bytes.data(), bytes.size()); }

inline TByteVector Unhex(const std::string& text) {
  TByteVector bytes;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not a hex digit");
  };
  for (size_t i = 0; i + 1 < text.size(); i += 2)
    bytes.push_back(uint8_t(nibble(text[i]) * 16 + nibble(text[i + 1])));
  return bytes;
}

// Bytes 0, 1, 2, ... of a repeating pattern mixed with Salt.
inline TByteVector PatternBytes(size_t size, uint8_t salt = 0) {
  TByteVector bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = uint8_t(i * 7 + salt + (i >> 8));
  return bytes;
}

// Runs `openssl <arguments> -in <input file> -out <output file>` (the input
// file as the last argument instead for commands such as dgst) and returns the
// output file's bytes. Legacy algorithms need the legacy provider.
inline TByteVector OpenSSL(const std::string& arguments, const TByteVector& input,
                           bool legacy = false, bool inputLast = false) {
  TTempDir dir;
  WriteFileBytes(dir.File("in.bin"), std::string(input.begin(), input.end()));
  std::string command =
      "openssl " + arguments + (legacy ? " -provider legacy -provider default" : "") + " -out " +
      dir.File("out.bin") + (inputLast ? " " : " -in ") + dir.File("in.bin") + " 2>&1";
  int status = -1;
  std::string log = RunCommand(command, &status);
  if (status != 0) throw std::runtime_error(command + " failed: " + log);
  std::string out = ReadFileBytes(dir.File("out.bin"));
  return TByteVector(out.begin(), out.end());
}

// Runs the check with the processor's AES and SHA-1 instructions allowed,
// then with the portable code alone; both must give the same bytes. (Where
// the processor has no such instructions, both runs take the portable code.)
inline void ForEachCryptoPath(const std::function<void()>& check) {
  struct TRestore {
    ~TRestore() { SetCpuCryptoAllowed(true); }
  } restore;
  for (bool allowed : {true, false}) {
    SCOPED_TRACE(allowed && (CpuHasAes() || CpuHasSha()) ? "processor instructions"
                                                         : "portable code");
    SetCpuCryptoAllowed(allowed);
    check();
  }
}

// Runs a python3 script (with `import` lines of its own) that prints hex text
// on its standard output; returns the bytes.
inline TByteVector Python(const std::string& script) {
  TTempDir dir;
  WriteFileBytes(dir.File("oracle.py"), script);
  int status = -1;
  std::string out =
      RunCommand(std::string(DebianPython()) + " " + dir.File("oracle.py") + " 2>&1", &status);
  if (status != 0) throw std::runtime_error("python oracle failed: " + out);
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return Unhex(out);
}

}  // namespace vex::test
