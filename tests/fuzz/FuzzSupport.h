// FuzzSupport: what the fuzz targets share. Each target is one reader's
// libFuzzer entry point (LLVMFuzzerTestOneInput); the same source is linked
// either with libFuzzer (scripts/fuzz.sh, clang) or with ReplayMain.cpp,
// which CTest runs over the target's corpus in the normal build.
//
// A target lets a reader refuse its input with the reader's own error
// (vex::Exception and its descendants); any other exception, a sanitizer
// report or a broken invariant (FuzzCheck) ends the process and is a finding.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "Exceptions.h"

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vex::fuzz {

// Reads choices from the front of an input; the bytes that are left are the
// reader's text. Past the end every choice is 0.
class TFuzzInput {
 public:
  TFuzzInput(const uint8_t* data, size_t size) : FText(reinterpret_cast<const char*>(data), size) {}

  uint8_t TakeByte() {
    if (FText.empty()) return 0;
    const auto b = static_cast<uint8_t>(FText.front());
    FText.remove_prefix(1);
    return b;
  }
  // A choice among count values (count > 0).
  unsigned TakeChoice(unsigned count) { return TakeByte() % count; }
  // Up to `max` bytes that end at the first zero byte (the zero is consumed).
  std::string_view TakeText(size_t max) {
    size_t n = FText.find('\0');
    const bool zero = n != std::string_view::npos && n < max;
    if (!zero) n = std::min(max, FText.size());
    std::string_view text = FText.substr(0, n);
    FText.remove_prefix(n + (zero ? 1 : 0));
    return text;
  }
  std::string_view Rest() const { return FText; }

 private:
  std::string_view FText;
};

// Runs a reader; its own errors are an answer, everything else escapes.
template <class TAction>
void Refusable(TAction action) {
  try {
    action();
  } catch (const Exception&) {
  }
}

// A property the reader promises for every input; a broken one aborts.
void FuzzCheck(bool condition, const char* what);

}  // namespace vex::fuzz
