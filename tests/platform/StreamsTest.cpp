#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "FileFaults.h"
#include "FileOps.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

std::string Bytes(TMemoryStream& s) {
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

TEST(TMemoryStream, ReadsWithinBoundsAndRaisesOnShortReadBuffer) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  EXPECT_EQ(s.Position(), 6);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 4), 0);  // at the end
  s.SetPosition(4);
  EXPECT_EQ(s.Read(buf, 4), 2);  // only what is there
  EXPECT_EQ(std::string(buf, 2), "ef");
  s.Seek(-3, soFromEnd);
  s.ReadBuffer(buf, 3);
  EXPECT_EQ(std::string(buf, 3), "def");
  s.Seek(-2, soFromCurrent);
  EXPECT_EQ(s.Position(), 4);
  try {
    s.ReadBuffer(buf, 3);
    FAIL();
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Stream read error");
  }
  s.SetPosition(-1);  // a negative position reads nothing
  EXPECT_EQ(s.Read(buf, 1), 0);
  EXPECT_EQ(s.Write("x", 1), 0);
}

TEST(TMemoryStream, WritingBeyondTheEndFillsTheGapWithZeros) {
  TMemoryStream s;
  s.Seek(3, soFromBeginning);
  s.WriteBuffer("xy", 2);
  EXPECT_EQ(Bytes(s), std::string("\0\0\0xy", 5));
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  EXPECT_EQ(s.Size(), 2);
  s.SetSize(4);
  EXPECT_EQ(Bytes(s), std::string(4, '\0'));
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(TStream, CopyFromCopiesAllOrACountAndRaisesWhenShort) {
  TMemoryStream source;
  std::string data(100000, 'q');
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
  source.WriteBuffer(data.data(), static_cast<int>(data.size()));
  TMemoryStream all;
  EXPECT_EQ(all.CopyFrom(source, 0), 100000);  // 0: the whole source, from its start
  EXPECT_EQ(Bytes(all), data);
  source.SetPosition(99990);
  TMemoryStream part;
  EXPECT_EQ(part.CopyFrom(source, 10), 10);
  EXPECT_EQ(Bytes(part), data.substr(99990));
  source.SetPosition(99995);
  EXPECT_THROW(part.CopyFrom(source, 10), EReadError);
}

TEST(TStringStream, GivesBackItsText) {
  TStringStream s("hello");
  EXPECT_EQ(s.Position(), 0);
  s.Seek(0, soFromEnd);
  s.WriteBuffer(" world", 6);
  EXPECT_EQ(s.DataString(), "hello world");
}

TEST(TFileStream, WritesReadsAndResizesAFile) {
  test::TTempDir dir;
  std::string path = dir.File("data.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("0123456789", 10);
    s.SetSize(6);
    EXPECT_EQ(s.Size(), 6);
    EXPECT_EQ(s.FileName(), path);
  }
  EXPECT_EQ(test::ReadFileBytes(path), "012345");
  {
    TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
    s.Seek(-2, soFromEnd);
    s.WriteBuffer("AB", 2);
    s.SetPosition(0);
    char buf[6];
    s.ReadBuffer(buf, 6);
    EXPECT_EQ(std::string(buf, 6), "0123AB");
    EXPECT_THROW(s.ReadBuffer(buf, 1), EReadError);
  }
  {
    TFileStream s(path, fmOpenRead);
    try {
      s.WriteBuffer("x", 1);
      FAIL();
    } catch (const EWriteError& e) {
      EXPECT_EQ(e.Message(), "Stream write error");
    }
  }
  TMemoryStream m;
  m.LoadFromFile(path);
  EXPECT_EQ(Bytes(m), "0123AB");
  m.SaveToFile(dir.File("copy.bin"));
  EXPECT_EQ(test::ReadFileBytes(dir.File("copy.bin")), "0123AB");
}

TEST(TFileStream, WritesInTheHeadReachTheFileAsWritesDo) {
  test::TTempDir dir;
  const std::string path = dir.File("head.bin");
  const std::string start(100, '.');
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer(start.data(), int32_t(start.size()));
    if (!s.WriteInHead(4, "WXYZ", 4)) {
      GTEST_SKIP() << "the temporary folder's file system takes no mapped writes";
    }
    // Another descriptor reads the bytes at once, as after a write.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char got[8] = {};
    EXPECT_EQ(::pread(fd, got, 8, 2), 8);
    EXPECT_EQ(std::string(got, 8), "..WXYZ..");
    ::close(fd);
    // Bytes the file does not reach yet go the usual way.
    EXPECT_FALSE(s.WriteInHead(98, "abcd", 4));
    EXPECT_FALSE(s.WriteInHead(-1, "a", 1));
    EXPECT_TRUE(s.WriteInHead(96, "abcd", 4));
    // Other file operations in place see every write: none is mapped.
    class TOtherOps : public TPosixFileOps {};
    TOtherOps other;
    TFileOps* const before = SetFileOps(&other);
    EXPECT_FALSE(s.WriteInHead(0, "Q", 1));
    SetFileOps(before);
    EXPECT_TRUE(s.WriteInHead(0, "Q", 1));
  }
  std::string expected = start;
  expected.replace(0, 1, "Q").replace(4, 4, "WXYZ").replace(96, 4, "abcd");
  EXPECT_EQ(test::ReadFileBytes(path), expected);
  // Open for reading only: nothing to write through.
  TFileStream reader(path, fmOpenRead);
  EXPECT_FALSE(reader.WriteInHead(0, "R", 1));
  EXPECT_EQ(test::ReadFileBytes(path), expected);
}

// The file's bytes as another descriptor reads them.
std::string OnDisk(const std::string& path) { return test::ReadFileBytes(path); }

std::string ReadAll(TFileStream& s) {
  std::string bytes(size_t(s.Size()), '\0');
  EXPECT_EQ(s.ReadAt(0, bytes.data(), bytes.size()), int64_t(bytes.size()));
  return bytes;
}

// A holding stream keeps its changes in memory; its reads, Seek and Size
// see them, the file does not until WriteHeld; DropHeld forgets them.
TEST(TFileStream, HeldChangesAreSeenByTheStreamAndReachTheFileWhenWritten) {
  test::TTempDir dir;
  const std::string path = dir.File("held.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("0123456789", 10);
  }
  TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
  s.SetHolding(true);
  EXPECT_EQ(s.WriteAt(2, "ab", 2), 2);
  s.Seek(8, soBeginning);
  s.WriteBuffer("XYZW", 4);
  EXPECT_EQ(s.Position(), 12);
  EXPECT_EQ(s.WriteAt(4, "cd", 2), 2);  // touches "ab": one range
  EXPECT_EQ(s.HeldBytes(), 8);
  EXPECT_EQ(s.Size(), 12);
  EXPECT_EQ(s.Seek(-1, soEnd), 11);
  EXPECT_EQ(ReadAll(s), "01abcd67XYZW");
  s.SetPosition(3);
  char got[20] = {};
  EXPECT_EQ(s.Read(got, 20), 9);
  EXPECT_EQ(std::string(got, 9), "bcd67XYZW");
  EXPECT_EQ(s.Position(), 12);
  EXPECT_EQ(OnDisk(path), "0123456789");
  // A cut, then growth: the file's bytes past the cut read as zeros.
  s.SetSize(5);
  EXPECT_EQ(ReadAll(s), "01abc");
  s.SetSize(7);
  EXPECT_EQ(s.WriteAt(6, "Q", 1), 1);
  EXPECT_EQ(ReadAll(s), std::string("01abc\0Q", 7));
  EXPECT_EQ(OnDisk(path), "0123456789");
  EXPECT_TRUE(s.WriteHeld());
  EXPECT_FALSE(s.HoldsChanges());
  EXPECT_EQ(s.HeldBytes(), 0);
  EXPECT_EQ(OnDisk(path), std::string("01abc\0Q", 7));
  // Dropped: the stream is the file again.
  s.WriteAt(0, "zz", 2);
  s.SetSize(20);
  s.DropHeld();
  EXPECT_EQ(s.Size(), 7);
  EXPECT_EQ(ReadAll(s), std::string("01abc\0Q", 7));
  // Not holding: a write goes to the file at once.
  s.SetHolding(false);
  s.WriteAt(0, "A", 1);
  EXPECT_EQ(OnDisk(path), std::string("A1abc\0Q", 7));
}

// Held writes that overlap or touch become one range, whatever their order;
// a range that grows at its end keeps its place.
TEST(TFileStream, HeldRangesCoalesce) {
  test::TTempDir dir;
  const std::string path = dir.File("ranges.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer(std::string(40, '.').data(), 40);
  }
  struct TCase {
    std::vector<std::pair<int, std::string>> Writes;
    int64_t Held;
    std::string Expected;
  };
  const TCase cases[] = {
      {{{0, "aa"}, {5, "bb"}, {10, "cc"}, {1, "XXXXXXXXXX"}}, 12, "aXXXXXXXXXXc"},
      {{{20, "aa"}, {18, "XXX"}}, 4, "..................XXXa"},
      {{{0, "aaaa"}, {1, "b"}, {4, "cc"}, {6, "dd"}}, 8, "abaaccdd"},
      {{{3, "a"}, {7, "b"}, {5, "c"}}, 3, "...a.c.b"},
  };
  for (const TCase& c : cases) {
    TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
    s.SetHolding(true);
    for (const auto& [at, bytes] : c.Writes) s.WriteAt(at, bytes.data(), bytes.size());
    EXPECT_EQ(s.HeldBytes(), c.Held);
    std::string all = ReadAll(s);
    EXPECT_EQ(all.substr(0, c.Expected.size()), c.Expected);
    EXPECT_EQ(all.substr(c.Expected.size()), std::string(40 - c.Expected.size(), '.'));
    s.DropHeld();
  }
}

// A write that fails while the held bytes go out keeps what is not written
// yet: the stream reads the same, and WriteHeld tried again finishes.
TEST(TFileStream, AFailedWriteOfHeldBytesKeepsThem) {
  test::TTempDir dir;
  const std::string path = dir.File("fail.bin");
  {
    TFileStream s(path, fmCreate);
    s.WriteBuffer("0123456789", 10);
  }
  class TFailWrites : public TPosixFileOps {
   public:
    int64_t WriteAt(int, const void*, size_t, int64_t) override {
      errno = ENOSPC;
      return -1;
    }
  };
  TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
  s.SetHolding(true);
  s.WriteAt(1, "a", 1);
  s.WriteAt(12, "b", 1);
  {
    TFailWrites fail;
    TFileOps* const before = SetFileOps(&fail);
    EXPECT_FALSE(s.WriteHeld());
    EXPECT_EQ(errno, ENOSPC);
    SetFileOps(before);
  }
  EXPECT_TRUE(s.HoldsChanges());
  EXPECT_EQ(ReadAll(s), std::string("0a23456789\0\0b", 13));
  EXPECT_TRUE(s.WriteHeld());
  EXPECT_EQ(OnDisk(path), std::string("0a23456789\0\0b", 13));
}

// A run of writes one after the other fills a held range up to
// kHeldRangeBound bytes and goes on in a range that touches it; a run going
// backwards leaves small ranges, each touching the next. Reads, writes, cuts
// and WriteHeld (in either order) across those seams give the bytes one
// range would.
TEST(TFileStream, HeldRangesThatTouchActAsOne) {
  test::TTempDir dir;
  const std::string path = dir.File("touching.bin");
  const int64_t bound = kHeldRangeBound;
  std::string start(size_t(3 * bound), '\0');
  for (size_t i = 0; i < start.size(); ++i) start[i] = char('a' + i % 26);
  for (const bool lastFirst : {false, true}) {
    SCOPED_TRACE(lastFirst ? "written from the last range" : "written from the first range");
    test::WriteFileBytes(path, start);
    std::string model = start;
    std::vector<bool> held(model.size());
    TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
    s.SetHolding(true);
    const auto write = [&](int64_t at, const std::string& bytes) {
      EXPECT_EQ(s.WriteAt(at, bytes.data(), bytes.size()), int64_t(bytes.size()));
      model.replace(size_t(at), bytes.size(), bytes);
      std::fill_n(held.begin() + at, bytes.size(), true);
    };
    const auto heldCount = [&] { return int64_t(std::count(held.begin(), held.end(), true)); };
    const auto cut = [&](int64_t size) {
      s.SetSize(size);
      model.resize(size_t(size), '\0');
      held.resize(size_t(size));
    };
    const auto readsBack = [&](int64_t at, int64_t count) {
      std::string got(size_t(count), '\0');
      EXPECT_EQ(s.ReadAt(at, got.data(), got.size()), count);
      EXPECT_EQ(got, model.substr(size_t(at), size_t(count))) << "at " << at;
    };

    // Records of 43 bytes from offset 100 on, past twice the bound: the
    // ranges end where one first holds the bound's bytes.
    const int64_t perRange = (bound + 42) / 43 * 43;
    const int64_t seam1 = 100 + perRange, seam2 = seam1 + perRange;
    int64_t at = 100;
    for (int i = 0; at < seam2 + 5000; ++i, at += 43)
      write(at, std::string(43, char('A' + i % 26)));
    const int64_t runEnd = at;
    // Backwards below it: 7 bytes at a time down to offset 2.
    for (int64_t back = 93; back >= 2; back -= 7) write(back, "0123456");
    EXPECT_EQ(s.HeldBytes(), heldCount());
    EXPECT_EQ(ReadAll(s), model);
    for (const int64_t seam : {int64_t(2), int64_t(9), int64_t(100), seam1, seam2, runEnd}) {
      readsBack(std::max<int64_t>(0, seam - 50), 100);
      readsBack(seam, 1);
      readsBack(seam - 1, 2);
    }

    // Writes across the seams: in place over touching ranges, and over a
    // range, a gap and the range after it.
    write(seam1 - 20, std::string(40, '#'));
    write(50, std::string(100, '$'));
    write(runEnd + 3000, "tail");
    write(runEnd - 10, std::string(3020, '%'));
    EXPECT_EQ(s.HeldBytes(), heldCount());
    EXPECT_EQ(ReadAll(s), model);

    // A cut at a seam, then one inside a range; growth past it, a write
    // after a gap.
    cut(seam2);
    EXPECT_EQ(s.HeldBytes(), heldCount());
    readsBack(seam2 - 100, 100);
    cut(seam1 + 10);
    EXPECT_EQ(s.HeldBytes(), heldCount());
    cut(seam1 + 100);
    write(seam1 + 50, "after the cut");
    EXPECT_EQ(s.HeldBytes(), heldCount());
    EXPECT_EQ(ReadAll(s), model);
    EXPECT_EQ(OnDisk(path), start);

    EXPECT_TRUE(s.WriteHeld(lastFirst));
    EXPECT_EQ(s.HeldBytes(), 0);
    EXPECT_EQ(OnDisk(path), model);
  }
}

// A holding stream against a plain string model of the file: the same
// writes, cuts and reads on both, in the patterns its users make (runs of
// small appends, writes out of order, the same bytes written over and over,
// appends cut back again and again), must read the same, count the same held
// bytes, keep its memory within twice those bytes and two blocks, and leave
// the file as the model once written, in either order.
TEST(TFileStream, HeldBytesActAsAPlainModelOfTheFile) {
  test::TTempDir dir;
  const std::string path = dir.File("model.bin");
  std::string start(size_t(256) << 10, '\0');
  for (size_t i = 0; i < start.size(); ++i) start[i] = char('a' + i * 7 % 26);
  struct TModel {
    TFileStream& Stream;
    std::string Bytes;
    std::vector<bool> Held;
    std::mt19937 Random;
    void Write(int64_t at, size_t count) {
      std::string bytes(count, '\0');
      for (char& c : bytes) c = char('A' + Random() % 26);
      EXPECT_EQ(Stream.WriteAt(at, bytes.data(), count), int64_t(count));
      if (Bytes.size() < size_t(at) + count) {
        Bytes.resize(size_t(at) + count, '\0');
        Held.resize(Bytes.size());
      }
      Bytes.replace(size_t(at), count, bytes);
      std::fill_n(Held.begin() + at, count, true);
    }
    void Cut(int64_t size) {
      Stream.SetSize(size);
      Bytes.resize(size_t(size), '\0');
      Held.resize(size_t(size));
    }
    void ReadsBack(int64_t at, size_t count) {
      std::string got(count, '\0');
      const int64_t expected = std::clamp<int64_t>(int64_t(Bytes.size()) - at, 0, int64_t(count));
      ASSERT_EQ(Stream.ReadAt(at, got.data(), count), expected) << "at " << at;
      EXPECT_EQ(got.substr(0, size_t(expected)), Bytes.substr(size_t(at), size_t(expected)))
          << "at " << at;
    }
    void Check() {
      EXPECT_EQ(Stream.HeldBytes(), int64_t(std::count(Held.begin(), Held.end(), true)));
      EXPECT_EQ(Stream.Size(), int64_t(Bytes.size()));
      EXPECT_LE(Stream.HeldRoom(), 2 * Stream.HeldBytes() + 2 * kHeldRangeBound);
      for (int i = 0; i < 20; ++i) {
        const int64_t at = int64_t(Random() % (Bytes.size() + 100));
        ReadsBack(at, 1 + Random() % 9000);
      }
    }
  };
  const int64_t size = int64_t(start.size());
  struct TCase {
    const char* Name;
    std::function<void(TModel&)> Work;
  };
  const TCase cases[] = {
      {"records appended one after the other past the end",
       [&](TModel& m) {
         for (int i = 0; i < 40000; ++i) m.Write(size + 52 * i, 52);
         EXPECT_LE(m.Stream.HeldRoom(), m.Stream.HeldBytes() + kHeldRangeBound);
       }},
      {"records edited in order, every third in one pass, then every one",
       [&](TModel& m) {
         for (int64_t at = 0; at + 52 <= size; at += 52 * 3) m.Write(at, 52);
         m.Check();
         for (int64_t at = 0; at + 52 <= size; at += 52) m.Write(at, 52);
       }},
      {"records written from the last to the first",
       [&](TModel& m) {
         for (int64_t at = size - 52; at >= 0; at -= 52 * 3) m.Write(at, 52);
       }},
      {"writes of any length anywhere, past the end too",
       [&](TModel& m) {
         for (int i = 0; i < 3000; ++i) {
           m.Write(int64_t(m.Random() % (size + 20000)), 1 + m.Random() % 700);
           if (i % 500 == 0) m.Check();
         }
       }},
      {"records written at random, as updates by key write them",
       [&](TModel& m) {
         for (int i = 0; i < 6000; ++i) {
           m.Write(52 * int64_t(m.Random() % uint32_t(size / 52)), 52);
           if (i % 1500 == 0) m.Check();
         }
       }},
      {"the same pages written over and over",
       [&](TModel& m) {
         for (int i = 0; i < 20000; ++i) m.Write(4096 + int64_t(m.Random() % 8192), 512);
         EXPECT_LE(m.Stream.HeldRoom(), 4 * m.Stream.HeldBytes());
       }},
      {"appends cut back again and again, among edits below the end",
       [&](TModel& m) {
         for (int round = 0; round < 300; ++round) {
           const int64_t end = int64_t(m.Bytes.size());
           for (int i = 0; i < 200; ++i) m.Write(end + 52 * i, 52);
           m.Write(int64_t(m.Random() % size), 52);
           m.Write(0, 12);
           if (round % 50 == 0) m.Check();
           m.Cut(round % 2 ? end : end + 52 * 100);
         }
       }},
      {"cuts inside the file and growth past them",
       [&](TModel& m) {
         for (int i = 0; i < 400; ++i) {
           m.Write(int64_t(m.Random() % size), 1 + m.Random() % 3000);
           if (i % 40 == 39) m.Cut(int64_t(m.Random() % (m.Bytes.size() + 1)));
         }
       }},
  };
  for (const TCase& c : cases) {
    for (const bool lastFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (lastFirst ? ", written from the last range" : ""));
      test::WriteFileBytes(path, start);
      TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
      s.SetHolding(true);
      TModel m{s, start, std::vector<bool>(start.size()), std::mt19937(7)};
      c.Work(m);
      m.Check();
      EXPECT_EQ(ReadAll(s), m.Bytes);
      EXPECT_EQ(OnDisk(path), start);
      EXPECT_TRUE(s.WriteHeld(lastFirst));
      EXPECT_EQ(s.HeldBytes(), 0);
      EXPECT_EQ(s.HeldRoom(), 0);
      EXPECT_EQ(OnDisk(path), m.Bytes);
    }
  }
}

// WriteHeld sends held ranges that touch, or lie a narrow gap apart within
// the file, as one write (the gap keeps the file's bytes). A write failed at
// any point leaves the file with the runs written before it, whole, and the
// rest held: the stream reads the same, and WriteHeld again writes only
// what was left.
TEST(TFileStream, HeldRangesGoOutInRunsAndAFailedRunKeepsTheRest) {
  test::TTempDir dir;
  const std::string path = dir.File("runs.bin");
  const int64_t size = 64 << 10;
  std::string start(size_t(size), '\0');
  for (size_t i = 0; i < start.size(); ++i) start[i] = char('a' + i % 26);
  const int64_t gap = kHeldGapMerged;
  struct TCase {
    const char* Name;
    std::vector<std::pair<int64_t, int64_t>> Writes;  // offset, length
    int Runs;
  };
  std::vector<std::pair<int64_t, int64_t>> records, spread, appended;
  for (int i = 0; i < 400; ++i) records.push_back({100 + 52 * (399 - i), 52});
  // Three groups of four, narrow gaps within a group, wide ones between.
  for (int i = 0; i < 12; ++i) spread.push_back({i * 1000 + i / 4 * (gap + 1000), 100});
  for (int i = 0; i < 30000; ++i) appended.push_back({size + 52 * i, 52});
  const TCase cases[] = {
      {"records that touch, written from the last", records, 1},
      {"ranges a narrow gap apart", {{10, 5}, {10 + 5 + gap, 3}, {100, 1}}, 1},
      {"ranges a wide gap apart", {{10, 5}, {10 + 5 + gap + 1, 3}}, 2},
      {"ranges apart past the file's end", {{size - 10, 10}, {size + 20, 4}}, 2},
      {"groups of ranges spread over the file", spread, 3},
      {"a run of appends longer than the bound", appended, 2},
  };
  const auto hold = [&](TFileStream& s, const TCase& c) {
    s.SetHolding(true);
    std::string model = start;
    char next = 'A';
    for (const auto& [at, count] : c.Writes) {
      const std::string bytes(size_t(count), next);
      next = next == 'Z' ? 'A' : char(next + 1);
      s.WriteAt(at, bytes.data(), bytes.size());
      if (model.size() < size_t(at + count)) model.resize(size_t(at + count), '\0');
      model.replace(size_t(at), bytes.size(), bytes);
    }
    return model;
  };
  for (const TCase& c : cases) {
    for (const bool lastFirst : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (lastFirst ? ", written from the last range" : ""));
      test::WriteFileBytes(path, start);
      std::string model;
      {
        TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
        model = hold(s, c);
        const test::TFileFaults counting(test::TFileFaults::TAction::Fail, 0, test::fsWrite);
        EXPECT_TRUE(s.WriteHeld(lastFirst));
        EXPECT_EQ(counting.Counted(), c.Runs);
      }
      EXPECT_EQ(OnDisk(path), model);
      for (int n = 1; n <= c.Runs; ++n) {
        SCOPED_TRACE("write " + std::to_string(n) + " failed");
        test::WriteFileBytes(path, start);
        TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
        hold(s, c);
        {
          const test::TFileFaults failing(test::TFileFaults::TAction::Fail, n, test::fsWrite);
          EXPECT_FALSE(s.WriteHeld(lastFirst));
          EXPECT_EQ(errno, EIO);
        }
        EXPECT_GT(s.HeldBytes(), 0);
        EXPECT_EQ(ReadAll(s), model);
        // Each byte is as before or as written, and those written come all
        // before (after, from the last) those still held.
        std::string disk = OnDisk(path);
        int64_t lastWritten = -1, firstHeld = int64_t(model.size());
        for (size_t i = 0; i < model.size(); ++i) {
          const char was = i < start.size() ? start[i] : '\0';
          const char now = i < disk.size() ? disk[i] : '\0';
          if (model[i] == was) continue;
          ASSERT_TRUE(now == was || now == model[i]) << "at " << i;
          if (now == model[i]) {
            lastWritten = std::max(lastWritten, int64_t(i));
          } else {
            firstHeld = std::min(firstHeld, int64_t(i));
          }
        }
        if (lastFirst) {
          int64_t firstWritten = int64_t(model.size()), lastHeld = -1;
          for (size_t i = 0; i < model.size(); ++i) {
            const char was = i < start.size() ? start[i] : '\0';
            const char now = i < disk.size() ? disk[i] : '\0';
            if (model[i] == was) continue;
            if (now == model[i]) firstWritten = std::min(firstWritten, int64_t(i));
            if (now != model[i]) lastHeld = std::max(lastHeld, int64_t(i));
          }
          EXPECT_LT(lastHeld, firstWritten);
        } else {
          EXPECT_LT(lastWritten, firstHeld);
        }
        const test::TFileFaults counting(test::TFileFaults::TAction::Fail, 0, test::fsWrite);
        EXPECT_TRUE(s.WriteHeld(lastFirst));
        EXPECT_EQ(counting.Counted(), c.Runs - (n - 1));
        EXPECT_EQ(OnDisk(path), model);
      }
    }
  }
}

// Bytes the caller handed over (KnowBefore) reach the guard with the next
// change only when it changes exactly those bytes; any change, a cut, a new
// guard or the end of holding forgets them, so that the guard is never
// told bytes that are no longer there.
TEST(TFileStream, BytesKnownBeforeAChangeReachTheGuardWithThatChangeOnly) {
  test::TTempDir dir;
  const std::string path = dir.File("known.bin");
  class TGuard : public TFileChangeGuard {
   public:
    std::vector<std::string> Told;  // "offset:count:before" or "offset:count"
    void BeforeChange(TFileStream&, int64_t offset, int64_t count) override {
      Told.push_back(std::to_string(offset) + ":" + std::to_string(count));
    }
    void BeforeChangeOf(TFileStream&, int64_t offset, int64_t count, const char* before) override {
      Told.push_back(std::to_string(offset) + ":" + std::to_string(count) + ":" +
                     std::string(before, size_t(count)));
    }
  };
  struct TCase {
    const char* Name;
    std::function<void(TFileStream&, TGuard&)> Between;  // after KnowBefore(2, "cdef")
    std::vector<std::string> Told;
  };
  const TCase cases[] = {
      {"the change of those bytes", [](TFileStream&, TGuard&) {}, {"2:4:cdef"}},
      {"a change elsewhere first",
       [](TFileStream& s, TGuard&) { s.WriteAt(8, "x", 1); },
       {"8:1", "2:4"}},
      {"a change of part of them",
       [](TFileStream& s, TGuard&) { s.WriteAt(2, "xy", 2); },
       {"2:2", "2:4"}},
      {"a cut first", [](TFileStream& s, TGuard&) { s.SetSize(9); }, {"9:1", "2:4"}},
      {"a new guard", [](TFileStream& s, TGuard& g) { s.SetChangeGuard(&g); }, {"2:4"}},
      {"written and dropped held bytes",
       [](TFileStream& s, TGuard&) {
         s.WriteHeld();
         s.DropHeld();
       },
       {"2:4"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    test::WriteFileBytes(path, "abcdefghij");
    TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
    s.SetHolding(true);
    TGuard guard;
    s.SetChangeGuard(&guard);
    s.KnowBefore(2, "cdef", 4);
    c.Between(s, guard);
    s.WriteAt(2, "WXYZ", 4);
    EXPECT_EQ(guard.Told, c.Told);
    // Told once: the next change of the same bytes is told plainly.
    guard.Told.clear();
    s.WriteAt(2, "wxyz", 4);
    EXPECT_EQ(guard.Told, std::vector<std::string>{"2:4"});
  }
  // Without a guard nothing is kept for a guard set later.
  test::WriteFileBytes(path, "abcdefghij");
  TFileStream s(path, fmOpenReadWrite | fmShareDenyNone);
  s.KnowBefore(2, "cdef", 4);
  TGuard guard;
  s.SetChangeGuard(&guard);
  s.WriteAt(2, "WXYZ", 4);
  EXPECT_EQ(guard.Told, std::vector<std::string>{"2:4"});
}

// What the process wrote without a flush is known whichever stream of the
// file asks, also after the writer closed; a flush forgets it. The list is
// bounded: past kMaxUnflushedFiles files every file counts as unflushed,
// so a transaction flushes more than it needs and never less. (The overflow
// lasts for the process: this case ends with it.)
TEST(TFileStream, KnowsWhatItsProcessLeftUnflushedWithinABound) {
  test::TTempDir dir;
  const std::string path = dir.File("t.DBF");
  // Each file starts flushed: a new file may take the inode of one that an
  // earlier case wrote and deleted unflushed.
  const auto create = [](const std::string& name) {
    TFileStream created(name, fmCreate);
    created.WriteBuffer("head", 4);
    ASSERT_TRUE(created.Flush());
  };
  create(path);
  TFileStream reader(path, fmOpenReadWrite | fmShareDenyNone);
  EXPECT_FALSE(reader.Unflushed());
  {
    TFileStream writer(path, fmOpenReadWrite | fmShareDenyNone);
    writer.WriteBuffer("row", 3);
    EXPECT_TRUE(writer.Unflushed());
  }
  EXPECT_TRUE(reader.Unflushed()) << "the closed writer's bytes are still unflushed";
  ASSERT_TRUE(reader.Flush());
  EXPECT_FALSE(reader.Unflushed());
  reader.WriteBuffer("x", 1);
  EXPECT_TRUE(reader.Unflushed()) << "a write after the flush is noted again";
  ASSERT_TRUE(reader.Flush());

  const std::string quiet = dir.File("quiet.DBF");
  create(quiet);
  TFileStream untouched(quiet, fmOpenReadWrite | fmShareDenyNone);
  ASSERT_FALSE(untouched.Unflushed());
  for (std::size_t i = 0; i <= TFileStream::kMaxUnflushedFiles; ++i) {
    TFileStream s(dir.File("w" + std::to_string(i)), fmCreate);
    s.WriteBuffer("w", 1);
  }
  EXPECT_TRUE(untouched.Unflushed()) << "a full list answers for every file";
}

TEST(TFileStream, OpenAndCreateErrorsCarryTheSystemText) {
  test::TTempDir dir;
  std::string existing = dir.File("here.txt");
  test::WriteFileBytes(existing, "x");
  struct Case {
    const char* name;
    std::string path;
    std::uint16_t mode;
    bool create;
    const char* reason;
  };
  const Case cases[] = {
      {"open missing", dir.File("missing.txt"), fmOpenRead, false, "No such file or directory"},
      {"create in missing folder", dir.File("no/such.txt"), fmCreate, true,
       "No such file or directory"},
      {"exclusive create of existing", existing, fmCreate | fmExclusive, true, "File exists"},
      {"open a folder for writing", dir.Path(), fmOpenWrite, false, "Is a directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected = std::string(c.create ? "Cannot create file \"" : "Cannot open file \"") +
                           c.path + "\". " + c.reason;
    try {
      TFileStream s(c.path, c.mode);
      ADD_FAILURE() << "no error";
    } catch (const EFCreateError& e) {
      EXPECT_TRUE(c.create);
      EXPECT_EQ(e.Message(), expected);
    } catch (const EFOpenError& e) {
      EXPECT_FALSE(c.create);
      EXPECT_EQ(e.Message(), expected);
    }
  }
  EXPECT_EQ(test::ReadFileBytes(existing), "x");  // the refused exclusive create kept it
}

TEST(TFileHandle, ClosesOnceAndReportsFailure) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("f"), "");
  TFileHandle h(::open(dir.File("f").c_str(), O_RDONLY));
  ASSERT_TRUE(h.IsOpen());
  EXPECT_TRUE(h.Close());
  EXPECT_TRUE(h.Close());  // second time: nothing to do
  EXPECT_FALSE(h.IsOpen());
  TFileHandle bad(12345);  // not an open descriptor
  EXPECT_FALSE(bad.Close());
}

}  // namespace
}  // namespace vex
