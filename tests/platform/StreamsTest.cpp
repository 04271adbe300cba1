#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "Exceptions.h"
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
