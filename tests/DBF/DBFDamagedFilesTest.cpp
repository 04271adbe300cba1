// Damaged table and memo files: seeded byte flips and cuts of valid files of
// every format. Opening and reading every record and field may fail with the
// library's errors, never crash or read out of bounds (the sanitizers watch).
#include <gtest/gtest.h>

#include <random>

#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

struct TSample {
  TDBFFormat format;
  const char* memoExt;
};

// Opens the table and reads every field of every record.
void ReadEverything(TDBFFormat format, const std::string& folder) {
  auto t = MakeTable(format, folder, "s");
  t->Open();
  for (t->First(); t->RecNo() >= 0 && !t->Eof(); t->Next()) {
    t->ReadRecord();
    int idx = 1;
    for (int i = 0; i < t->FieldCount(); ++i) {
      Variant v;
      t->GetFieldNull(i);
      t->GetFieldValue(i, v);
      TVirtualFieldDesc desc;
      t->DescribeField(i, idx, desc);
    }
  }
}

TEST(DBFDamagedFiles, FlipsAndCutsRaiseErrorsOnly) {
  const TSample samples[] = {{dfdBaseIII, "DBT"}, {dfdBaseV, "DBT"},       {dfdBaseVII, "DBT"},
                             {dfFoxPro2, "FPT"},  {dfVisualFoxPro, "FPT"}, {dfHiPerSix, "SMT"}};
  std::mt19937 random(26);
  for (const TSample& s : samples) {
    SCOPED_TRACE(DBFFormatName(s.format));
    TTempDir dir;
    std::vector<TColumnInfo> cols = {Col("C", "CHAR", 6), Col("N", "NUMERIC", 8, 2),
                                     Col("D", "DATE"), Col("L", "LOGICAL"), Col("M", "MEMO")};
    if (s.format == dfdBaseVII) {
      cols.push_back(Col("I", "INTEGER"));
      cols.push_back(Col("T", "TIMESTAMP"));
    }
    if (s.format == dfVisualFoxPro) {
      cols.push_back(Col("V", "VARCHAR", 5));
      cols.push_back(Col("T", "DATETIME"));
      cols.push_back(Col("Y", "CURRENCY"));
    }
    {
      auto t = CreateAndOpen(s.format, dir.Path(), "s", Members(cols));
      for (int r = 0; r < 4; ++r) {
        std::vector<TVirtualValue> row = {Str("abc"), VirtualFloat(r * 1.5), Str("2024-03-05"),
                                          VirtualInteger(r % 2),
                                          Str(std::string(size_t(r * 300), 'm'))};
        row.resize(cols.size() + 1);
        t->InsertRecord(row);
      }
    }
    const std::string table = ReadFileBytes(dir.File("s.DBF"));
    const std::string memo = ReadFileBytes(dir.File(std::string("s.") + s.memoExt));
    ReadEverything(s.format, dir.Path());
    for (int round = 0; round < 150; ++round) {
      std::string t = table, m = memo;
      std::string& target = round % 3 == 2 ? m : t;
      if (round % 5 == 4) {
        target.resize(random() % (target.size() + 1));
      } else {
        for (int k = 0; k < 1 + int(random() % 4); ++k) {
          // Flips land mostly in the header and descriptors, where counts live.
          const size_t at = random() % std::min<size_t>(target.size(), round % 2 ? 600 : 100000);
          target[at] = char(random());
        }
      }
      WriteFileBytes(dir.File("s.DBF"), t);
      WriteFileBytes(dir.File(std::string("s.") + s.memoExt), m);
      try {
        ReadEverything(s.format, dir.Path());
      } catch (const Exception&) {
        // A damaged file may be refused; it may not crash.
      }
    }
  }
}

}  // namespace
}  // namespace vex::test
