// The blob stream of a TMemDataSet field: reads and writes in the state's
// record buffer, the opening checks, the edge positions and sizes, a wide memo as
// UTF-16 against Python, and negative positions and sizes.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "Exceptions.h"
#include "MemDS.h"
#include "MemDataSetSupport.h"

namespace vex {
namespace {

using test::TEventLog;
using test::TTestMemDataSet;

// Starts each test with one posted record. Every digit in B equals its own offset, so the bytes
// read back show the position they came from; M and W are left unset.
class BlobStream : public testing::Test {
 protected:
  BlobStream() : ds({{"ID", dtInt32}, {"B", dtBlob}, {"M", dtMemo}, {"W", dtWideMemo}}) {
    ds.Open();
    ds.Append();
    ds.FieldByName("ID")->SetAsInteger(1);
    Write("B", "0123456789");
    ds.Post();
  }
  // The data set must already be in edit or insert mode. The stream is closed when the function
  // returns, before the caller posts.
  void Write(const char* field, const std::string& bytes) {
    auto s = ds.CreateBlobStream(ds.FieldByName(field), bmWrite);
    s->WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  std::string ReadAll(const char* field) {
    auto s = ds.CreateBlobStream(ds.FieldByName(field), bmRead);
    std::string bytes(static_cast<size_t>(s->Size()), '\0');
    // An empty value has no bytes to fetch, so ReadBuffer is skipped.
    if (!bytes.empty()) s->ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return bytes;
  }
  TTestMemDataSet ds;
};

TEST_F(BlobStream, ReadsWritesAndSeeks) {
  EXPECT_EQ(ReadAll("B"), "0123456789");
  auto s = ds.CreateBlobStream(ds.FieldByName("B"), bmRead);
  char buf[4];
  // Ten bytes less three gives position 7, from which a read of 4 gets only the 3 that remain;
  // Read reports the short count and does not raise.
  EXPECT_EQ(s->Seek(-3, soEnd), 7);
  EXPECT_EQ(s->Read(buf, 4), 3);
  EXPECT_EQ(std::string(buf, 3), "789");
  EXPECT_EQ(s->Read(buf, 4), 0);  // at the end
  EXPECT_EQ(s->Seek(2, soBeginning), 2);
  EXPECT_EQ(s->Seek(3, soCurrent), 5);
  EXPECT_EQ(s->Read(buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "56");
}

TEST_F(BlobStream, OpeningChecks) {
  // The mark is cleared first because a marked field would skip the very checks tested here.
  static_cast<TBlobField*>(ds.FieldByName("B"))->SetModified(false);
  try {
    ds.CreateBlobStream(ds.FieldByName("B"), bmReadWrite);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Dataset not in edit or insert mode");
  }
  // Edit mode satisfies the first check, so the read-only one is reached.
  ds.Edit();
  ds.FieldByName("M")->SetReadOnly(true);
  try {
    ds.CreateBlobStream(ds.FieldByName("M"), bmWrite);
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Field 'M' cannot be modified");
  }
  ds.Cancel();
  // A field already marked modified skips the checks.
  static_cast<TBlobField*>(ds.FieldByName("B"))->SetModified(true);
  EXPECT_NO_THROW(ds.CreateBlobStream(ds.FieldByName("B"), bmReadWrite));
  // ID is an integer field, and the cast to a blob field fails.
  EXPECT_THROW(ds.CreateBlobStream(ds.FieldByName("ID"), bmRead), EInvalidCast);
}

TEST_F(BlobStream, WriteStreamEmptiesAtOnceAndMarksTheField) {
  ds.Edit();
  auto* field = static_cast<TBlobField*>(ds.FieldByName("B"));
  // Attached after Edit, so the events of entering edit mode are not recorded.
  TEventLog log(ds);
  {
    auto s = ds.CreateBlobStream(field, bmWrite);
    EXPECT_EQ(s->Size(), 0);
    // Drops whatever opening the stream logged; the single field change expected below therefore
    // comes from closing it at the end of the block.
    log.Events.clear();
  }
  EXPECT_TRUE(field->Modified());
  EXPECT_EQ(log.Events, (std::vector<std::string>{"de:" + std::to_string(deFieldChange)}));
  ds.Post();
  EXPECT_EQ(ReadAll("B"), "");
}

TEST_F(BlobStream, EmptyDataSetReadsNothingAndIgnoresWrites) {
  TTestMemDataSet empty({{"B", dtBlob}});
  empty.Open();
  // With no record there is no buffer to work on: reads and writes answer 0 instead of raising.
  auto s = empty.CreateBlobStream(empty.FieldByName("B"), bmReadWrite);
  char buf[4];
  EXPECT_EQ(s->Read(buf, 4), 0);
  EXPECT_EQ(s->Write("abcd", 4), 0);
  EXPECT_EQ(s->Size(), 0);
}

// A negative position or size does nothing and answers 0, where the storage
// would have put the written bytes over the start of the value.
TEST_F(BlobStream, NegativePositionsAndSizes) {
  ds.Edit();
  auto s = ds.CreateBlobStream(ds.FieldByName("B"), bmReadWrite);
  // The negative position is kept and returned, and the calls that follow are made from it.
  EXPECT_EQ(s->Seek(-5, soBeginning), -5);
  EXPECT_EQ(s->Write("XY", 2), 0);
  char buf[4];
  EXPECT_EQ(s->Read(buf, 4), 0);
  // WriteBuffer insists on the full count, so the 0 bytes written become an exception.
  EXPECT_THROW(s->WriteBuffer("XY", 2), EWriteError);
  static_cast<TBlobStream&>(*s).Truncate();
  s->SetSize(-1);
  EXPECT_EQ(s->Size(), 10);
  // Past the end a write appends.
  s->Seek(20, soBeginning);
  // Position 20 lies past the ten bytes, yet the Z lands at offset 10: the gap is not filled.
  EXPECT_EQ(s->Write("Z", 1), 1);
  // The stream is closed before Post ends the edit.
  s.reset();
  ds.Post();
  EXPECT_EQ(ReadAll("B"), "0123456789Z");
}

TEST_F(BlobStream, SizeAndTruncate) {
  ds.Edit();
  auto s = ds.CreateBlobStream(ds.FieldByName("B"), bmReadWrite);
  s->SetSize(4);
  EXPECT_EQ(s->Size(), 4);
  s->Seek(2, soBeginning);
  // Truncate cuts at the current position, here 2, leaving "01" of the four bytes kept by SetSize.
  static_cast<TBlobStream&>(*s).Truncate();
  EXPECT_EQ(s->Size(), 2);
  s.reset();
  ds.Post();
  EXPECT_EQ(ReadAll("B"), "01");
}

// Has Python encode the text, as an independent check of the conversion. The text is pasted into a
// quoted literal inside a shell command, so it must not contain quotes, backslashes or dollar
// signs. If Python cannot run, the result is empty and the comparison fails.
std::string PythonUtf16Hex(const std::string& text) {
  std::string cmd = "/usr/bin/python3 -c \"import sys; sys.stdout.write('" + text +
                    "'.encode('utf-16-le').hex())\"";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
  std::string out;
  char buf[256];
  while (pipe && fgets(buf, sizeof buf, pipe.get())) out += buf;
  return out;
}

TEST_F(BlobStream, WideMemoReadsAsUtf16) {
  ds.Edit();
  ds.FieldByName("W")->SetAsWideString(u"Жук и ёж");
  ds.Post();
  const std::string bytes = ReadAll("W");
  std::string hex;
  char two[3];
  // Unsigned, because a signed byte of 0x80 or more would be widened to a negative int and print
  // as more than two digits.
  for (unsigned char c : bytes) {
    std::snprintf(two, sizeof two, "%02x", c);
    hex += two;
  }
  EXPECT_EQ(hex, PythonUtf16Hex("Жук и ёж"));
  EXPECT_EQ(ds.FieldByName("W")->AsWideString(), u"Жук и ёж");
}

}  // namespace
}  // namespace vex
