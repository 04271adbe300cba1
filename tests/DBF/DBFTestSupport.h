// Helpers of the DBF tests: column lists, table objects of each format, a
// fixed clock, and byte and hex helpers for the fixtures.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DBFDBase.h"
#include "DBFEngineVex.h"
#include "DBFFoxPro.h"
#include "DBFHiPerSix.h"
#include "Exceptions.h"
#include "TempDir.h"

namespace vex::test {

inline TColumnInfo Col(const std::string& name, const std::string& type, int length = -1,
                       int scale = -1, bool notNull = false) {
  TColumnInfo c;
  c.Name = name;
  c.DataType = type;
  c.Length = length;
  c.Scale = scale;
  c.NotNull = notNull;
  return c;
}

// Engine text (UTF-8 here) as the module hands it over: ANSI code-page bytes.
inline TVirtualValue Str(const std::string& utf8) { return VirtualAnsiString(Utf8ToAnsi(utf8)); }
// Text as a wide value, for characters the process's code page lacks.
inline TVirtualValue WStr(const std::string& utf8) { return VirtualWideString(Utf8ToUtf16(utf8)); }

inline TTableMembers Members(std::vector<TColumnInfo> columns) {
  TTableMembers m;
  m.Columns = std::move(columns);
  return m;
}

// A table object of the format's class (not opened).
inline std::unique_ptr<TDBFDBase> MakeTable(TDBFFormat format, const std::string& folder,
                                            const std::string& table,
                                            TDBFCodePage codePage = dpDefault) {
  return CreateDBFTableObject(format, folder, table, codePage, cmShared, ikNative);
}

// Creates the table and returns it opened.
inline std::unique_ptr<TDBFDBase> CreateAndOpen(TDBFFormat format, const std::string& folder,
                                                const std::string& table,
                                                const TTableMembers& members,
                                                TDBFCodePage codePage = dpDefault) {
  MakeTable(format, folder, table, codePage)->CreateTable(folder, table, members);
  auto t = MakeTable(format, folder, table, codePage);
  t->Open();
  return t;
}

// Sets the clock of new table headers to 10 December 2026 for one test.
class TFixedClock {
 public:
  TFixedClock() {
    SetDBFClock([] { return EncodeDate(2026, 12, 10); });
  }
  ~TFixedClock() { SetDBFClock(nullptr); }
};

// Bytes from a hex text ("03 7E 0C"); spaces ignored.
inline std::string Hex(const std::string& text) {
  std::string out;
  int hi = -1;
  for (char c : text) {
    if (c == ' ') continue;
    const int v = std::isdigit(uint8_t(c)) ? c - '0' : (std::toupper(uint8_t(c)) - 'A' + 10);
    if (hi < 0) {
      hi = v;
    } else {
      out += char(hi * 16 + v);
      hi = -1;
    }
  }
  return out;
}

inline std::string ToHex(const std::string& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

inline std::string Zeros(size_t n) { return std::string(n, '\0'); }

// Runs a rewrite with its n-th file step (write, flush or rename) failed;
// true when it completed all the same, false when it raised.
inline bool RunWithStepFailed(int n, const std::function<void()>& rewrite) {
  static int stepsLeft = 0;
  stepsLeft = n;
  SetDBFRewriteFault([](const char*) { return --stepsLeft == 0; });
  struct TReset {
    ~TReset() { SetDBFRewriteFault(nullptr); }
  } reset;
  try {
    rewrite();
    return true;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace vex::test
