// ConverterTextSource: a text source of one of the four text storage forms
// (dtAStr, dtExtAStr, dtWStr, dtExtWStr) for the converter fixture. The heap
// forms keep the text in a buffer of the fixture's string heap (released
// with the object) and hand over the slot bytes holding its address. TextIn
// reads back the text a converter left in a destination of one of the forms.
#pragma once

#include <cstring>
#include <string>

#include "CodePages.h"
#include "ConverterTestSupport.h"
#include "MemData.h"

namespace vex::test {

enum class TTextForm { AStr, ExtAStr, WStr, ExtWStr };

inline constexpr TTextForm kTextForms[] = {TTextForm::AStr, TTextForm::ExtAStr, TTextForm::WStr,
                                           TTextForm::ExtWStr};
inline constexpr const char* kTextFormNames[] = {"AStr", "ExtAStr", "WStr", "ExtWStr"};

inline bool IsWide(TTextForm form) { return form == TTextForm::WStr || form == TTextForm::ExtWStr; }
inline bool IsExt(TTextForm form) {
  return form == TTextForm::ExtAStr || form == TTextForm::ExtWStr;
}

// The text a converter left, as UTF-8; "(none)" when an Ext slot is empty.
inline std::string TextIn(const TConverterResult& r, TTextForm form) {
  const char* p = IsExt(form) ? static_cast<const char*>(r.As<void*>()) : r.Dest.data();
  if (p == nullptr) return "(none)";
  if (IsWide(form)) return Utf16ToUtf8(reinterpret_cast<const char16_t*>(p));
  return AnsiToUtf8(p);
}

class TTextSource {
 public:
  // ansi: the bytes of the ANSI forms; wide: the units of the UTF-16 forms.
  TTextSource(TStringHeap& heap, TTextForm form, const std::string& ansi,
              const std::u16string& wide)
      : FHeap(heap) {
    const std::string stored =
        IsWide(form)
            ? std::string(reinterpret_cast<const char*>(wide.c_str()), 2 * (wide.size() + 1))
            : ansi + '\0';
    if (!IsExt(form)) {
      FBytes = stored;
      return;
    }
    FBuffer = FHeap.NewBuf(static_cast<int>(stored.size()));
    std::memcpy(FBuffer, stored.data(), stored.size());
    FBytes = BytesOf(FBuffer);
  }
  ~TTextSource() {
    if (FBuffer) FHeap.DisposeBuf(FBuffer);
  }
  TTextSource(const TTextSource&) = delete;
  TTextSource& operator=(const TTextSource&) = delete;

  // The source bytes of a converter call.
  const std::string& Bytes() const { return FBytes; }

 private:
  TStringHeap& FHeap;
  std::string FBytes;
  void* FBuffer = nullptr;
};

}  // namespace vex::test
