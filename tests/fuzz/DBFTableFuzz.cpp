// The DBF table and memo readers of every format: a table file and its memo
// file (DBT, FPT or SMT by the format) opened through the table factory,
// every record and every field read, memo fields through the memo file. A
// malformed file is refused with the library's error; nothing else may
// escape, no check of file bytes may be an assertion, and no read may cross
// a buffer.
#include "DBFEngineVex.h"
#include "DBFFuzzFiles.h"
#include "Exceptions.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr TDBFFormat kFormats[] = {dfdBaseIII, dfdBaseIV,      dfdBaseV,  dfdBaseVII,
                                   dfFoxPro2,  dfVisualFoxPro, dfHiPerSix};

const char* MemoExtension(TDBFFormat format) {
  switch (format) {
    case dfFoxPro2:
    case dfVisualFoxPro:
      return "FPT";
    case dfHiPerSix:
      return "SMT";
    default:
      return "DBT";
  }
}

void ReadTable(TDBFFormat format) {
  auto table = CreateDBFTableObject(format, fuzz::TDBFFuzzFiles::Folder(), fuzz::kFuzzTableName,
                                    dpDefault, cmShared, ikNative);
  table->Open();
  FuzzCheck(table->FieldCount() >= 0, "field count");
  int idx = 1;
  for (int i = 0; i < table->FieldCount(); ++i) {
    TVirtualFieldDesc desc;
    table->DescribeField(i, idx, desc);
  }
  int records = 0;
  for (table->First(); table->RecNo() >= 0 && !table->Eof() && records++ < 4096; table->Next()) {
    if (!table->ReadRecord()) continue;
    for (int i = 0; i < table->FieldCount(); ++i) {
      Variant value;
      table->GetFieldNull(i);
      table->GetFieldValue(i, value);
      table->GetFieldAsString(i);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Damage notices are part of a sound open; they need not reach the console.
  static const bool quiet = (SetDBFDamageNotice([](const std::string&) {}), true);
  (void)quiet;
  fuzz::TFuzzInput input(data, size);
  const TDBFFormat format = kFormats[input.TakeChoice(std::size(kFormats))];
  fuzz::TDBFFuzzFiles files;
  files.Write(input, MemoExtension(format));
  fuzz::Refusable([&] {
    try {
      ReadTable(format);
    } catch (const EAssertionFailed& e) {
      FuzzCheck(false, e.Message().c_str());
    }
  });
  return 0;
}
