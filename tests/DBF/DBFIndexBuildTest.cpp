// Building the tags of MDX and CDX files at once (CREATE INDEX, REINDEX):
// the files written are the same to the byte whether the keys were sorted
// in memory or spilled to a run file in many runs, and the same as the
// files these builds have always written; a failed spill raises and leaves
// no run file.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "DBFKeySort.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

std::string Fnv64(const std::string& bytes) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) h = (h ^ c) * 0x100000001b3ull;
  char text[20];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
  return text;
}

std::string DateText(int day) {
  int y = 0, m = 0, d = 0;
  DecodeDate(EncodeDate(1990, 1, 1) + day, y, m, d);
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
  return text;
}

struct TBuildFormat {
  const char* Name;
  TDBFFormat Format;
  const char* IndexExt;
  // FNV-1a hash of the index file REINDEX writes for MakeBuildTable's table,
  // recorded from the builds that sorted every key in memory.
  const char* Expected;
};

// The tags, in order: NAME (character, many equal keys and blanks), QTY
// (numeric), DAY (date, some blank), CODE (character, descending), ALT
// (character, unique: few distinct keys).
constexpr int kBuildRows = 6000;
const char* const kTags[] = {"NAME", "QTY", "DAY", "CODE", "ALT"};

// A table of kBuildRows records (every eleventh deleted) with the five tags
// built by CREATE INDEX, then CODE made descending and ALT unique in the
// index file's own bytes.
void MakeBuildTable(const TBuildFormat& f, const TTempDir& dir, int rows = kBuildRows) {
  {
    auto t =
        CreateAndOpen(f.Format, dir.Path(), "b",
                      Members({Col("NAME", "CHAR", 12), Col("QTY", "NUMERIC", 9, 2),
                               Col("DAY", "DATE"), Col("CODE", "CHAR", 8), Col("ALT", "CHAR", 6)}));
    std::mt19937 random(73);
    for (int i = 0; i < rows; ++i) {
      char name[16], qty[24], code[16], alt[16];
      std::snprintf(name, sizeof name, "n%04u", unsigned(random() % 700));
      std::snprintf(qty, sizeof qty, "%d.%02u", int(random() % 20000) - 10000,
                    unsigned(random() % 100));
      std::snprintf(code, sizeof code, "c%05u", unsigned(random() % 5000));
      std::snprintf(alt, sizeof alt, "a%02u", unsigned(random() % 40));
      const int day = int(random() % 12000);
      auto row = Row({Str(i % 17 == 0 ? "" : name), Str(qty), Str(i % 13 == 0 ? "" : DateText(day)),
                      Str(code), Str(alt)});
      t->InsertRecord(row);
    }
    for (int r = 0; r < rows; r += 11) {
      t->SetRecno(r);
      t->SetRecordDeleted(true);
    }
  }
  for (const char* tag : kTags)
    MakeTable(f.Format, dir.Path(), "b")->AlterTableCreateIndex(IndexStatement(tag, tag));
  auto t = MakeTable(f.Format, dir.Path(), "b");
  t->Open();
  std::vector<int64_t> headers;  // the offsets of CODE's and ALT's headers
  if (auto* cdx = dynamic_cast<TCDXFile*>(t->IndexFile())) {
    headers = {cdx->Info(3).RecNo, cdx->Info(4).RecNo};
  }
  t->Close();
  const std::string file = dir.File(std::string("b") + f.IndexExt);
  std::string bytes = ReadFileBytes(file);
  if (headers.empty()) {
    // MDX: the key format byte of each tag's index header.
    auto keyFormat = [&](int tag) -> char& {
      return bytes[ReadLE32(ByteSpan(bytes), size_t(512 + 32 * (tag + 1))) * 512 + 8];
    };
    keyFormat(3) = char(keyFormat(3) | 0x08);
    keyFormat(4) = char(keyFormat(4) | 0x40);
  } else {
    // CDX: the descending flag and the options' unique bit of a tag header.
    bytes[size_t(headers[0] + 502)] = 1;
    bytes[size_t(headers[1] + 14)] = char(bytes[size_t(headers[1] + 14)] | 1);
  }
  WriteFileBytes(file, bytes);
  t->Open();
  ASSERT_TRUE(t->IndexFile()->GetIndexIsDescending(3));
  ASSERT_TRUE(t->IndexFile()->GetIndexIsUnique(4));
}

const TBuildFormat kBuildFormats[] = {
    {"dBase IV", dfdBaseIV, ".MDX", "3b81b64b255f86d5"},
    {"Visual FoxPro", dfVisualFoxPro, ".CDX", "6199470bf50fd5b1"},
};

// The budget of the key sorts, lowered for one test.
class TSortBudget {
 public:
  explicit TSortBudget(size_t bytes) { SetKeySortBudget(bytes); }
  ~TSortBudget() { SetKeySortBudget(kDefaultKeySortBudget); }
};

// The run files in the folder (none may outlive a build).
std::vector<std::string> RunFiles(const TTempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = entry.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".SRT") found.push_back(name);
  }
  return found;
}

// Creates and writes counted through the file operations while work runs.
int FileStepsOf(unsigned steps, const std::function<void()>& work) {
  TFileFaults count(TFileFaults::TAction::Fail, 1 << 30, steps);
  work();
  return count.Counted();
}

// REINDEX writes today's bytes with the keys sorted in memory and with a
// budget so small that every tag spills many runs (the spilling build
// creates one file more: its run file, gone when the build ends).
TEST(DBFIndexBuild, SpilledRunsWriteTheSameFile) {
  TFixedClock clock;
  for (const TBuildFormat& f : kBuildFormats) {
    SCOPED_TRACE(f.Name);
    TTempDir dir, spilled;
    MakeBuildTable(f, dir);
    const std::string index = std::string("b") + f.IndexExt;
    for (const std::string& file : {std::string("b.DBF"), index})
      WriteFileBytes(spilled.File(file), ReadFileBytes(dir.File(file)));
    const int inMemoryCreates =
        FileStepsOf(fsCreate, [&] { MakeTable(f.Format, dir.Path(), "b")->ReindexTable(); });
    int spilledCreates = 0;
    {
      TSortBudget budget(4096);
      spilledCreates =
          FileStepsOf(fsCreate, [&] { MakeTable(f.Format, spilled.Path(), "b")->ReindexTable(); });
    }
    EXPECT_EQ(spilledCreates, inMemoryCreates + 1);
    const std::string inMemory = ReadFileBytes(dir.File(index));
    EXPECT_EQ(Fnv64(inMemory), f.Expected);
    EXPECT_TRUE(ReadFileBytes(spilled.File(index)) == inMemory);
    EXPECT_EQ(RunFiles(spilled), std::vector<std::string>{});
  }
}

// CREATE INDEX over a table whose index spills: the new tag's file is the
// one the in-memory build writes, and it finds every record by its key.
TEST(DBFIndexBuild, CreateIndexSpillingMatchesInMemory) {
  TFixedClock clock;
  for (const TBuildFormat& f : kBuildFormats) {
    SCOPED_TRACE(f.Name);
    TTempDir dir, spilled;
    MakeBuildTable(f, dir, 900);
    const std::string index = std::string("b") + f.IndexExt;
    for (const std::string& file : {std::string("b.DBF"), index})
      WriteFileBytes(spilled.File(file), ReadFileBytes(dir.File(file)));
    MakeTable(f.Format, dir.Path(), "b")->AlterTableDropIndex(IndexStatement("CODE", "CODE"));
    MakeTable(f.Format, dir.Path(), "b")->AlterTableCreateIndex(IndexStatement("CODE", "CODE"));
    {
      TSortBudget budget(512);
      MakeTable(f.Format, spilled.Path(), "b")->AlterTableDropIndex(IndexStatement("CODE", "CODE"));
      MakeTable(f.Format, spilled.Path(), "b")
          ->AlterTableCreateIndex(IndexStatement("CODE", "CODE"));
    }
    EXPECT_TRUE(ReadFileBytes(spilled.File(index)) == ReadFileBytes(dir.File(index)));
    auto t = MakeTable(f.Format, spilled.Path(), "b");
    t->Open();
    const int tag = t->IndexFile()->GetIndexNo("CODE");
    ASSERT_GE(tag, 0);
    for (int32_t r = 1; r < 900; r += 89) {
      if (r % 11 == 0) continue;  // deleted
      t->SetRecno(r);
      t->ReadRecord();
      const std::string key = t->GetIndexKeyData(Str(t->GetFieldAsString(3)), 3, tag);
      const std::vector<int32_t> found = Lookup(*t->IndexFile(), tag, key);
      EXPECT_NE(std::find(found.begin(), found.end(), r + 1), found.end()) << key;
    }
  }
}

// A REINDEX whose n-th create, write or removal fails, for every n: it
// raises (a failed spill names the run file) or, where the failed step was
// the removal of the run file's name, completes; either way it leaves no run
// file and no temporary, and the index file holds what it held.
TEST(DBFIndexBuild, FailedSpillRaisesAndLeavesNoRunFile) {
  TFixedClock clock;
  constexpr unsigned kSteps = fsCreate | fsWrite | fsRemove;
  for (const TBuildFormat& f : kBuildFormats) {
    SCOPED_TRACE(f.Name);
    TTempDir dir;
    MakeBuildTable(f, dir, 300);
    auto reindex = [&] { MakeTable(f.Format, dir.Path(), "b")->ReindexTable(); };
    reindex();
    const std::string index = std::string("b") + f.IndexExt;
    const std::string before = ReadFileBytes(dir.File(index));
    TSortBudget budget(1024);
    const int steps = FileStepsOf(kSteps, reindex);
    int runFileErrors = 0;
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("failing step " + std::to_string(n));
      bool done = true;
      {
        TFileFaults faults(TFileFaults::TAction::Fail, n, kSteps);
        try {
          reindex();
        } catch (const Exception& e) {
          done = false;
          if (e.Message().find(std::string(f.IndexExt) + ".SRT: ") != std::string::npos)
            ++runFileErrors;
        }
      }
      EXPECT_EQ(RunFiles(dir), std::vector<std::string>{});
      if (!done) ExpectFailedRewriteLeftNoTemporary(dir, "b");
      // The next opener carries out a commit list the failure left.
      MakeTable(f.Format, dir.Path(), "b")->Open();
      EXPECT_TRUE(ReadFileBytes(dir.File(index)) == before);
    }
    // The run file's creation and its writes (many runs of every tag).
    EXPECT_GT(runFileErrors, 10);
  }
}

// Every tag's walk, or "damage" where the walk raises.
std::vector<std::string> WalkEveryTag(TDBFDBase& t) {
  std::vector<std::string> walks;
  for (int tag = 0; tag < t.IndexFile()->GetIndexCount(); ++tag) {
    try {
      std::string text;
      for (int32_t recNo : Walk(*t.IndexFile(), tag)) text += std::to_string(recNo) + " ";
      walks.push_back(text);
    } catch (const Exception&) {
      walks.push_back("damage");
    }
  }
  return walks;
}

// A load whose n-th write fails (a spill of keys while they are added, a
// block while a tag is built), for every n: each tag is afterwards whole or
// reads as damage, never a tag with some of its keys or none.
TEST(DBFIndexBuild, FailedBuildLeavesEveryTagWholeOrDamaged) {
  TFixedClock clock;
  for (const TBuildFormat& f : kBuildFormats) {
    SCOPED_TRACE(f.Name);
    TTempDir dir, work;
    MakeBuildTable(f, dir, 300);
    MakeTable(f.Format, dir.Path(), "b")->ReindexTable();
    const std::string index = std::string("b") + f.IndexExt;
    TSortBudget budget(1024);
    // The zap comes first, the writes counted and failed are the load's.
    std::unique_ptr<TDBFDBase> t;
    auto zap = [&] {
      t = MakeTable(f.Format, work.Path(), "b");
      t->Open();
      t->IndexFile()->ZapIndex();
    };
    auto load = [&] {
      TDBFIndexFile& file = *t->IndexFile();
      for (int32_t r = 0; r < t->GetRecordCount(); ++r) {
        t->SetRecno(r);
        t->ReadRecord();
        if (t->GetRecordDeleted()) continue;
        for (int tag = 0; tag < file.GetIndexCount(); ++tag) {
          const int field = file.GetIndexExpression(tag).FieldNo;
          file.Add(tag, r + 1, t->GetIndexKeyData(Str(t->GetFieldAsString(field)), field, tag));
        }
      }
      file.Close();
    };
    auto fresh = [&] {
      for (const std::string& file : {std::string("b.DBF"), index})
        WriteFileBytes(work.File(file), ReadFileBytes(dir.File(file)));
    };
    fresh();
    zap();
    const int steps = FileStepsOf(fsWrite, load);
    t.reset();
    auto whole = MakeTable(f.Format, work.Path(), "b");
    whole->Open();
    const std::vector<std::string> complete = WalkEveryTag(*whole);
    whole.reset();
    for (const std::string& walk : complete) ASSERT_NE(walk, "damage");
    int failed = 0;
    for (int n = 1; n <= steps; ++n) {
      SCOPED_TRACE("failing write " + std::to_string(n));
      fresh();
      zap();
      {
        TFileFaults faults(TFileFaults::TAction::Fail, n, fsWrite);
        try {
          load();
        } catch (const Exception&) {
          ++failed;
        }
      }
      t.reset();
      EXPECT_EQ(RunFiles(work), std::vector<std::string>{});
      auto reopened = MakeTable(f.Format, work.Path(), "b");
      reopened->Open();
      const std::vector<std::string> walks = WalkEveryTag(*reopened);
      ASSERT_EQ(walks.size(), complete.size());
      for (size_t tag = 0; tag < walks.size(); ++tag) {
        EXPECT_TRUE(walks[tag] == "damage" || walks[tag] == complete[tag]) << "tag " << tag;
      }
    }
    EXPECT_EQ(failed, steps);
  }
}

// A unique CDX tag packs its leaves for the greatest record number it keeps:
// a key added again by a record numbered past 65,535 is dropped and leaves
// the file as if it had never been added, whether the keys spilled or not.
TEST(DBFIndexBuild, UniqueCdxTagPacksForTheRecordsItKeeps) {
  TFixedClock clock;
  TTempDir dir;
  {
    auto t =
        CreateAndOpen(dfVisualFoxPro, dir.Path(), "u", KeyedMembers({Col("K", "CHAR", 10)}, 0));
    const int64_t header = dynamic_cast<TCDXFile&>(*t->IndexFile()).Info(0).RecNo;
    t->Close();
    std::string bytes = ReadFileBytes(dir.File("u.CDX"));
    bytes[size_t(header + 14)] = char(bytes[size_t(header + 14)] | 1);  // unique
    WriteFileBytes(dir.File("u.CDX"), bytes);
  }
  const std::string empty = ReadFileBytes(dir.File("u.CDX"));
  auto build = [&](bool again, size_t budget) {
    TSortBudget sortBudget(budget);
    WriteFileBytes(dir.File("u.CDX"), empty);
    auto t = MakeTable(dfVisualFoxPro, dir.Path(), "u");
    t->Open();
    ASSERT_TRUE(t->IndexFile()->GetIndexIsUnique(0));
    t->IndexFile()->ZapIndex();
    auto key = [&](int i) { return t->GetIndexKeyData(Str("k" + std::to_string(i)), 0, 0); };
    for (int i = 1; i <= 3000; ++i) t->IndexFile()->Add(0, i, key(i));
    if (again) t->IndexFile()->Add(0, 70000, key(5));
    t->IndexFile()->Close();
  };
  for (size_t budget : {kDefaultKeySortBudget, size_t(2048)}) {
    SCOPED_TRACE(budget);
    build(false, budget);
    const std::string without = ReadFileBytes(dir.File("u.CDX"));
    build(true, budget);
    EXPECT_TRUE(ReadFileBytes(dir.File("u.CDX")) == without);
  }
}

}  // namespace
}  // namespace vex::test
