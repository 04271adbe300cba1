// Memo files: new files of each kind, block arithmetic, damaged files.
#include "DBFMemos.h"

#include <gtest/gtest.h>

#include "ByteOrder.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

// Exercises the four memo file classes against real files in a temporary directory. The two
// helpers hand back an owned object, either newly created with its header written or reopened from
// disk, so a test body can treat the formats alike. Tests write values, then check the block
// numbers, the raw bytes or the text read back. Damage is done by editing a file's bytes after the
// writing object is gone and opening the result afresh, since an open object could still hold the
// old header.
template <class T>
std::unique_ptr<TDBFMemoFile> NewMemo(const std::string& path, unsigned codePage = 0) {
  auto m = std::make_unique<T>(path, true, cmShared, codePage);
  m->CreateMemo();
  return m;
}

// Takes just a path, so an instance of it fits directly into the one-argument std::function fields
// of the case tables.
template <class T>
std::unique_ptr<TDBFMemoFile> OpenMemo(const std::string& path) {
  auto m = std::make_unique<T>(path, false, cmShared, 0);
  m->Open();
  return m;
}

TEST(DBFMemos, NewFilesAreTheirHeaderBlock) {
  TTempDir dir;
  // The returned object is a temporary, destroyed at the semicolon, so the file is closed before
  // its bytes are read.
  NewMemo<TDBFMemoFile>(dir.File("a.DBT"));
  EXPECT_EQ(ReadFileBytes(dir.File("a.DBT")), Hex("01 00 00 00") + Zeros(508));
  // The dot inside the name shows that just the last extension is dropped for the header's name
  // field.
  NewMemo<TDBFIVMemo>(dir.File("sub.name.DBT"));
  EXPECT_EQ(ReadFileBytes(dir.File("sub.name.DBT")),
            Hex("01 00 00 00 00 00 00 00") + "sub.name" + Hex("00 00 02 01 00 04") + Zeros(1002));
  NewMemo<TDBFFoxProMemo>(dir.File("a.FPT"));
  EXPECT_EQ(ReadFileBytes(dir.File("a.FPT")), Hex("00 00 00 08 00 00 00 40") + Zeros(504));
  NewMemo<TDBFHiPerSixMemo>(dir.File("a.SMT"));
  EXPECT_EQ(ReadFileBytes(dir.File("a.SMT")),
            Hex("08 00 00 00 40 00 00 00") + "SIxMemo" + Zeros(497));
}

TEST(DBFMemos, BlockArithmetic) {
  TTempDir dir;
  int64_t size = 0;
  {
    auto m = NewMemo<TDBFMemoFile>(dir.File("a.DBT"));
    EXPECT_EQ(m->Write(Str(std::string(600, 'x')), size), 1u);
    // 600 bytes need two 512-byte blocks, so blocks 1 and 2 are taken and 3 is next; with the
    // header that makes 3 * 512 = 1536 bytes.
    EXPECT_EQ(m->NextBlock(), 3u);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("a.DBT")).size(), 1536u);
  {
    auto m = NewMemo<TDBFFoxProMemo>(dir.File("a.FPT"));
    // Blocks are 64 bytes and the header fills 512, so the first value lands in block 512 / 64 =
    // 8. Its 8-byte block header plus 10 bytes of text fit one block, which moves the next free
    // number to 9.
    EXPECT_EQ(m->Write(Str("0123456789"), size), 8u);
    const std::string b = ReadFileBytes(dir.File("a.FPT"));
    EXPECT_EQ(b.substr(512, 18), Hex("00 00 00 01 00 00 00 0A") + "0123456789");
    EXPECT_EQ(b.substr(0, 4), Hex("00 00 00 09"));
  }
  {
    auto m = NewMemo<TDBFIVMemo>(dir.File("b.DBT"));
    // Boundary case: 1016 bytes plus the 8-byte block header fill one 1024-byte block exactly, and
    // no extra block may be taken.
    EXPECT_EQ(m->Write(VirtualBlob(std::string(1016, 'y')), size), 1u);
    EXPECT_EQ(m->NextBlock(), 2u);
    EXPECT_EQ(m->Write(Str(""), size), 2u);
    std::string blob = "?";
    m->Read(blob, 2, 0);
    // Reading an empty value leaves the caller's string untouched, hence the "?" put there
    // beforehand.
    EXPECT_EQ(blob, "?");
  }
  {
    auto m = NewMemo<TDBFHiPerSixMemo>(dir.File("a.SMT"));
    EXPECT_EQ(m->Write(Str("abc"), size), 8u);
    EXPECT_EQ(m->Write(Str("def"), size), 9u);
    std::string blob;
    // Here the length comes from the caller: 3 is the size of "def".
    m->Read(blob, 9, 3);
    EXPECT_EQ(blob, "def");
  }
}

// Text is written in the table's code page; in a multi-byte page the fill to
// the block boundary counts the bytes written, not the characters.
TEST(DBFMemos, TextInTheTableCodePage) {
  TTempDir dir;
  int64_t size = 0;
  auto m = NewMemo<TDBFMemoFile>(dir.File("c.DBT"), 932);
  const std::string text = std::string(255, 'a') + "日本";  // 255 + 4 bytes in cp932
  m->Write(WStr(text + text), size);
  // 2 * (255 + 4) = 518 bytes, where counting characters would give 514.
  EXPECT_EQ(size, 518);
  EXPECT_EQ(m->NextBlock(), 3u);
  std::string blob;
  m->Read(blob, 1, 0);
  EXPECT_EQ(AnsiToUtf8(blob, 932), text + text);
  auto cyr = NewMemo<TDBFFoxProMemo>(dir.File("c.FPT"), 866);
  cyr->Write(Str("Мир"), size);
  // Block 8 starts at byte 512 and its header takes 8 bytes, so the text begins at 520, one byte
  // per letter in this code page.
  EXPECT_EQ(ReadFileBytes(dir.File("c.FPT")).substr(520, 3), Utf8ToAnsi("Мир", 866));
}

TEST(DBFMemos, DamagedFilesRaiseErrors) {
  TTempDir dir;
  int64_t size = 0;
  NewMemo<TDBFIVMemo>(dir.File("d.DBT"))->Write(Str("hello"), size);
  NewMemo<TDBFFoxProMemo>(dir.File("d.FPT"))->Write(Str("hello"), size);
  NewMemo<TDBFMemoFile>(dir.File("d3.DBT"))->Write(Str("hello"), size);
  struct Case {
    const char* name;
    std::string file;
    std::function<void(std::string&)> damage;
    std::function<std::unique_ptr<TDBFMemoFile>(const std::string&)> open;
    int64_t block;
    const char* message;
  } cases[] = {
      {"IV length past the end", "d.DBT", [](std::string& b) { b[1024 + 5] = 0x10; },
       OpenMemo<TDBFIVMemo>, 1, "runs past the end"},
      {"IV bad sign", "d.DBT", [](std::string& b) { b[1024] = 0; }, OpenMemo<TDBFIVMemo>, 1,
       "Wrong DBT BlockHeader Sign"},
      {"IV block outside", "d.DBT", [](std::string&) {}, OpenMemo<TDBFIVMemo>, 99,
       "lies outside the file"},
      {"IV zero block size", "d.DBT", [](std::string& b) { b[20] = b[21] = 0; },
       OpenMemo<TDBFIVMemo>, 1, "block size 0"},
      {"FoxPro length past the end", "d.FPT", [](std::string& b) { b[512 + 4] = 1; },
       OpenMemo<TDBFFoxProMemo>, 8, "runs past the end"},
      {"FoxPro cut header", "d.FPT", [](std::string& b) { b.resize(100); },
       OpenMemo<TDBFFoxProMemo>, 8, "TMemoFile.Open exception"},
      {"III no end mark", "d3.DBT", [](std::string& b) { b.resize(515); }, OpenMemo<TDBFMemoFile>,
       1, "DBT read error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = ReadFileBytes(dir.File(c.file));
    c.damage(bytes);
    // The damaged copy gets its own name, so the next case starts again from the intact file.
    const std::string path = dir.File("x" + c.file);
    WriteFileBytes(path, bytes);
    try {
      // Opening belongs inside the try because some damage, such as the cut header, is already
      // reported there.
      auto m = c.open(path);
      std::string blob;
      m->Read(blob, c.block, 0);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
}

// A header whose next-free number is 0 or lower than the file's end (other
// writers leave both) never places a new value over the header or over an
// earlier value: new values go past the end of the file.
TEST(DBFMemos, StaleNextFreeBlockNeverOverwrites) {
  struct Case {
    const char* name;
    const char* file;
    std::function<std::unique_ptr<TDBFMemoFile>(const std::string&)> create, open;
    bool bigEndian;
  } cases[] = {
      {"dBase III", "a.DBT", [](auto& p) { return NewMemo<TDBFMemoFile>(p); },
       OpenMemo<TDBFMemoFile>, false},
      {"dBase IV", "b.DBT", [](auto& p) { return NewMemo<TDBFIVMemo>(p); }, OpenMemo<TDBFIVMemo>,
       false},
      {"FoxPro", "c.FPT", [](auto& p) { return NewMemo<TDBFFoxProMemo>(p); },
       OpenMemo<TDBFFoxProMemo>, true},
      {"HiPer-Six", "d.SMT", [](auto& p) { return NewMemo<TDBFHiPerSixMemo>(p); },
       OpenMemo<TDBFHiPerSixMemo>, false},
  };
  // The middle text spans several blocks in each format, so a wrongly placed write would hit the
  // header or an earlier value.
  const std::vector<std::string> texts = {"first", std::string(1500, 's'), "third"};
  for (const Case& c : cases) {
    // Block 2 is where the second value starts in the dBase files, but with 64-byte blocks it is
    // byte 128, inside the header.
    for (uint32_t claimed : {0u, 2u}) {
      SCOPED_TRACE(std::string(c.name) + ", next free block " + std::to_string(claimed));
      TTempDir dir;
      const std::string path = dir.File(c.file);
      std::vector<uint32_t> blocks;
      std::vector<int64_t> sizes;
      {
        auto m = c.create(path);
        for (const std::string& text : texts) {
          int64_t size = 0;
          blocks.push_back(m->Write(Str(text), size));
          sizes.push_back(size);
        }
      }
      std::string bytes = ReadFileBytes(path);
      if (c.bigEndian) {
        WriteBE32(ByteSpan(bytes), 0, claimed);
      } else {
        WriteLE32(ByteSpan(bytes), 0, claimed);
      }
      WriteFileBytes(path, bytes);
      auto m = c.open(path);
      int64_t size = 0;
      const uint32_t block = m->Write(Str("fourth"), size);
      EXPECT_GT(block, blocks.back());
      for (size_t i = 0; i < texts.size(); ++i) {
        std::string blob;
        m->Read(blob, blocks[i], sizes[i]);
        EXPECT_EQ(blob, texts[i]) << "value " << i;
      }
      std::string blob;
      m->Read(blob, block, size);
      EXPECT_EQ(blob, "fourth");
      // The header says the truth again, and keeps the rest of its fields.
      const std::string after = ReadFileBytes(path);
      const uint32_t next =
          c.bigEndian ? ReadBE32(ByteSpan(after), 0) : ReadLE32(ByteSpan(after), 0);
      // At least, not equal: the last block need not be filled up to its boundary.
      EXPECT_GE(int64_t(next) * m->BlockSize(), int64_t(after.size()));
      // Bytes 4 to 21 cover the block size fields and the dBase IV name; just the number in the
      // first four bytes may change.
      EXPECT_EQ(after.substr(4, 18), bytes.substr(4, 18));
    }
  }
}

}  // namespace
}  // namespace vex::test
