// The MDX production index of dBase IV, V and VII tables: the bytes of new
// files, leaf and root splits, keys kept through inserts, edits and
// rollbacks, tags whose keys cannot be built, damaged files, and our files
// read by the independent index reader of libdbd-xbase-perl.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "ByteOrder.h"
#include "DBFMdx.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

std::vector<TVirtualValue> Row(std::vector<TVirtualValue> values) { return values; }

TTableMembers KeyedMembers(std::vector<TColumnInfo> columns, int keyColumn) {
  TTableMembers m = Members(std::move(columns));
  m.Constraints.push_back({ctPrimaryKey, "PK", {{keyColumn, false}}});
  return m;
}

uint32_t LE32(const std::string& bytes, size_t at) { return ReadLE32(ByteSpan(bytes), at); }
uint16_t LE16(const std::string& bytes, size_t at) { return ReadLE16(ByteSpan(bytes), at); }

std::string Block(const std::string& file, uint32_t page) { return file.substr(page * 512, 1024); }

// Frees a search chain when it leaves scope, also on an error.
struct TChain {
  PDBFLinkedListEntry Leaf = nullptr;
  ~TChain() { FreeLinkedList(Leaf); }
};

// The record numbers under one key, found through the index.
std::vector<int32_t> Lookup(TDBFIndexFile& index, int tag, const std::string& key) {
  std::vector<int32_t> found;
  bool isFound = false;
  TChain first{index.FindFirstEntry(tag, key, isFound)};
  if (isFound) {
    TChain last{index.GetEqualRightEntry(first.Leaf, tag, key, isFound)};
    index.FillListByEntries(first.Leaf, last.Leaf, tag, found);
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every record number of a tag, leftmost to rightmost.
std::vector<int32_t> Walk(TDBFIndexFile& index, int tag) {
  std::vector<int32_t> all;
  TChain first{index.GetLeftmostEntry(tag)};
  TChain last{index.GetRightmostEntry(tag)};
  index.FillListByEntries(first.Leaf, last.Leaf, tag, all);
  return all;
}

std::string CharKey(const std::string& text, size_t length) {
  std::string key = text;
  key.resize(length, ' ');
  return key;
}

TEST(DBFMdx, NewFileBytes) {
  TFixedClock clock;
  TTempDir dir;
  MakeTable(dfdBaseIV, dir.Path(), "T")
      ->CreateTable(dir.Path(), "T", KeyedMembers({Col("NAME", "CHAR", 10)}, 0));
  const std::string table = ReadFileBytes(dir.File("T.DBF"));
  EXPECT_EQ(table[28], 1);       // production index flag
  EXPECT_EQ(table[32 + 31], 1);  // the field is a tag's key
  const std::string mdx = ReadFileBytes(dir.File("T.MDX"));
  ASSERT_EQ(mdx.size(), 8u * 512);
  EXPECT_EQ(ToHex(mdx.substr(0, 47)), ToHex(Hex("02 7E 0C 0A") + "T" + Zeros(15) +
                                            Hex("02 00 00 04 01 30 20 00 01 00 02 57") +
                                            Hex("08 00 00 00") + Zeros(8) + Hex("7E 0C 0A")));
  // Slot 0 is the dummy; tag 0 in slot 1 at 544: header page 4, name, info.
  EXPECT_EQ(mdx[512 + 4 + 11 + 2], 1);
  EXPECT_EQ(LE32(mdx, 544), 4u);
  EXPECT_EQ(mdx.substr(548, 3), std::string("PK\0", 3));
  EXPECT_EQ(ToHex(mdx.substr(544 + 15, 6)), "10 00 00 00 02 43");
  const std::string header = mdx.substr(4 * 512, 260);
  EXPECT_EQ(LE32(header, 0), 6u);  // root page
  EXPECT_EQ(LE32(header, 4), 2u);  // pages of the tag
  EXPECT_EQ(header[8], 16);        // key format
  EXPECT_EQ(header[9], 'C');
  EXPECT_EQ(LE16(header, 10), 0x5700);
  EXPECT_EQ(LE16(header, 12), 10);  // key length
  EXPECT_EQ(LE16(header, 14), 72);  // keys per block
  EXPECT_EQ(LE16(header, 18), 14);  // entry length
  EXPECT_EQ(header[20], 1);
  EXPECT_EQ(header.substr(24, 5), std::string("NAME\0", 5));
  EXPECT_EQ(LE32(header, 248), 6u);
  EXPECT_EQ(LE32(header, 252), 6u);
  EXPECT_EQ(Block(mdx, 6), Zeros(1024));
  // The first key marks the tag as holding keys.
  auto t = MakeTable(dfdBaseIV, dir.Path(), "T");
  t->Open();
  ASSERT_NE(t->IndexFile(), nullptr);
  EXPECT_TRUE(t->GetFieldIsKey(0));
  auto row = Row({Str("abc")});
  t->InsertRecord(row);
  const std::string after = ReadFileBytes(dir.File("T.MDX"));
  EXPECT_EQ(after[4 * 512 + 20], 2);
  EXPECT_EQ(after[4 * 512 + 246], 1);
  EXPECT_EQ(ToHex(Block(after, 6).substr(0, 26)),
            ToHex(Hex("01 00 00 00 00 00 00 00 01 00 00 00") + CharKey("abc", 10) + Zeros(4)));
}

// A primary key on a field whose keys cannot be built is refused before any file is written.
TEST(DBFMdx, PrimaryKeyOnAnUnindexableFieldIsRefused) {
  struct Case {
    TDBFFormat format;
    const char* type;
  } cases[] = {{dfdBaseIV, "LOGICAL"}, {dfdBaseVII, "DOUBLE"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TTempDir dir;
    try {
      MakeTable(c.format, dir.Path(), "u")
          ->CreateTable(dir.Path(), "u", KeyedMembers({Col("F", c.type)}, 0));
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("field F"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(RunCommand("ls " + dir.Path()), "");
  }
}

TEST(DBFMdx, KeyEncodings) {
  TTempDir dir;
  auto t = CreateAndOpen(
      dfdBaseIV, dir.Path(), "k",
      KeyedMembers({Col("N", "NUMERIC", 10, 2), Col("D", "DATE"), Col("C", "CHAR", 5)}, 0));
  // A second and third tag on the date and the text, the text upper-cased.
  auto* index = t->IndexFile();
  index->AddIndex(1, "DT", {deNONE, 1, {0, 0}});
  index->AddIndex(2, "UP", {deUPPER, 2, {0, 0}});
  EXPECT_EQ(ToHex(t->GetIndexKeyData(VirtualAnsiString("2024-03-05"), 1, 1)),
            ToHex(Hex("00 00 00 80 6B C5 42 41")));  // 2460375.0
  EXPECT_EQ(t->GetIndexKeyData(VirtualAnsiString("abc"), 2, 2), "ABC  ");
  EXPECT_EQ(ToHex(DBaseNumericKey(std::string("0"))), ToHex(Hex("34 01") + Zeros(10)));
  EXPECT_EQ(ToHex(DBaseNumericKey(std::string("123.5"))), ToHex(Hex("37 11 12 35") + Zeros(8)));
  EXPECT_EQ(ToHex(DBaseNumericKey(-0.05)), ToHex(Hex("33 85 50") + Zeros(9)));
  // Numeric keys order as their numbers.
  const std::vector<double> numbers = {-1e6, -12.5, -1,   -0.05, 0,     0.001,
                                       0.5,  1,     9.99, 10,    123.5, 1e15};
  for (size_t i = 0; i + 1 < numbers.size(); ++i) {
    EXPECT_EQ(CompareDBaseNumeric(DBaseNumericKey(numbers[i]), DBaseNumericKey(numbers[i + 1])), -1)
        << numbers[i] << " < " << numbers[i + 1];
  }
  EXPECT_EQ(CompareDBaseNumeric(DBaseNumericKey(std::string("12.50")), DBaseNumericKey(12.5)), 0);
}

// A full leaf of 72 keys splits where the new key falls.
TEST(DBFMdx, LeafSplitsAtThreePositions) {
  struct Case {
    const char* key;
    uint32_t left, right;
  } cases[] = {{"K011", 38, 35}, {"K101", 37, 36}, {"K999", 72, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    TTempDir dir;
    auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "s", KeyedMembers({Col("K", "CHAR", 10)}, 0));
    for (int i = 0; i < 72; ++i) {
      char key[8];
      std::snprintf(key, sizeof key, "K%03d", i * 2);
      auto row = Row({Str(key)});
      t->InsertRecord(row);
    }
    EXPECT_EQ(LE32(ReadFileBytes(dir.File("s.MDX")), 6 * 512), 72u);
    auto row = Row({Str(c.key)});
    t->InsertRecord(row);
    const std::string mdx = ReadFileBytes(dir.File("s.MDX"));
    const uint32_t root = LE32(mdx, 4 * 512);
    ASSERT_EQ(root, 10u);  // pages 8 and 9: the new leaf; 10: the new root
    const std::string rootBlock = Block(mdx, root);
    EXPECT_EQ(LE32(rootBlock, 0), 1u);
    EXPECT_EQ(LE32(rootBlock, 8), 6u);
    EXPECT_EQ(LE32(rootBlock, 8 + 14), 8u);
    EXPECT_EQ(LE32(Block(mdx, 6), 0), c.left);
    EXPECT_EQ(LE32(Block(mdx, 8), 0), c.right);
    // The separator is the greatest key of the left leaf.
    EXPECT_EQ(rootBlock.substr(12, 10), Block(mdx, 6).substr(8 + (c.left - 1) * 14 + 4, 10));
    EXPECT_EQ(Lookup(*t->IndexFile(), 0, CharKey(c.key, 10)), std::vector<int32_t>{73});
    EXPECT_EQ(Walk(*t->IndexFile(), 0).size(), 73u);
  }
}

// Random inserts, edits, deletes and rollbacks keep every tag in order with
// each record present once under the key of its value.
TEST(DBFMdx, RandomChangesKeepTheTreesSound) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "r",
                         KeyedMembers({Col("C", "CHAR", 6), Col("N", "NUMERIC", 8, 1)}, 0));
  t->IndexFile()->AddIndex(1, "NUM", {deNONE, 1, {0, 0}});
  std::mt19937 random(28);
  std::vector<std::pair<std::string, double>> rows;
  auto randomRow = [&] {
    char text[8];
    std::snprintf(text, sizeof text, "%04u", unsigned(random() % 3000));
    return std::make_pair(std::string(text), double(int(random() % 20000) - 10000) / 10);
  };
  for (int op = 0; op < 12000; ++op) {
    const auto [text, number] = randomRow();
    auto row = Row({Str(text), VirtualFloat(number)});
    if (rows.empty() || random() % 3 != 0) {
      t->InsertRecord(row);
      rows.emplace_back(text, number);
    } else {
      const int32_t recNo = int32_t(random() % rows.size());
      t->SetRecno(recNo);
      const bool rollback = random() % 5 == 0;
      t->SetInTransaction(rollback);
      t->EditRecord(row);
      if (rollback) {
        t->RollbackTransaction();
        t->ClearTransactionData();
        t->SetInTransaction(false);
      } else {
        rows[size_t(recNo)] = {text, number};
      }
    }
  }
  t->Close();
  t->Open();
  TDBFIndexFile& index = *t->IndexFile();
  for (int tag = 0; tag < 2; ++tag) {
    std::vector<int32_t> all = Walk(index, tag);
    ASSERT_EQ(all.size(), rows.size());
    std::vector<int32_t> sorted = all;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], int32_t(i + 1));
    // In key order: the values of the records taken in walk order ascend.
    for (size_t i = 1; i < all.size(); ++i) {
      const auto& a = rows[size_t(all[i - 1] - 1)];
      const auto& b = rows[size_t(all[i] - 1)];
      if (tag == 0) {
        ASSERT_LE(a.first, b.first);
      } else {
        ASSERT_LE(a.second, b.second);
      }
    }
  }
  // Each value is found under its key.
  for (size_t i = 0; i < rows.size(); i += 97) {
    const auto found = Lookup(index, 0, CharKey(rows[i].first, 6));
    EXPECT_TRUE(std::binary_search(found.begin(), found.end(), int32_t(i + 1))) << i;
    const auto byNumber = Lookup(index, 1, DBaseNumericKey(rows[i].second));
    EXPECT_TRUE(std::binary_search(byNumber.begin(), byNumber.end(), int32_t(i + 1))) << i;
  }
}

TEST(DBFMdx, RolledBackEditIsFoundAgainByKey) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "b", KeyedMembers({Col("C", "CHAR", 4)}, 0));
  auto a = Row({Str("A")});
  t->InsertRecord(a);
  t->SetRecno(0);
  t->SetInTransaction(true);
  auto b = Row({Str("B")});
  t->EditRecord(b);
  EXPECT_EQ(Lookup(*t->IndexFile(), 0, "B   "), std::vector<int32_t>{1});
  EXPECT_TRUE(Lookup(*t->IndexFile(), 0, "A   ").empty());
  t->RollbackTransaction();
  EXPECT_EQ(Lookup(*t->IndexFile(), 0, "A   "), std::vector<int32_t>{1});
  EXPECT_TRUE(Lookup(*t->IndexFile(), 0, "B   ").empty());
}

TEST(DBFMdx, TagsAddedAndDroppedByName) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseV, dir.Path(), "g",
                         KeyedMembers({Col("A", "CHAR", 4), Col("B", "CHAR", 4)}, 0));
  TDBFIndexFile& index = *t->IndexFile();
  index.AddIndex(1, "i", {deNONE, 1, {0, 0}});
  EXPECT_THROW(index.AddIndex(1, "I", {deNONE, 1, {0, 0}}), Exception);
  EXPECT_EQ(index.GetIndexNo("i"), 1);
  index.DeleteIndex("i");
  EXPECT_EQ(index.GetIndexCount(), 1);
  EXPECT_THROW(index.DeleteIndex("i"), Exception);
  t->Close();
  t->Open();
  EXPECT_EQ(t->IndexFile()->GetIndexCount(), 1);
  EXPECT_EQ(t->IndexFile()->GetIndexName(0), "PK");
  // The tag slots of a version 2 file end at page 4: 47 tags fit, not 48.
  for (int i = 1; i < 47; ++i)
    t->IndexFile()->AddIndex(1, "T" + std::to_string(i), {deNONE, 1, {0, 0}});
  EXPECT_THROW(t->IndexFile()->AddIndex(1, "T47", {deNONE, 1, {0, 0}}), Exception);
  t->Close();
  t->Open();
  EXPECT_EQ(t->IndexFile()->GetIndexCount(), 47);
  EXPECT_EQ(t->IndexFile()->GetIndexName(46), "T46");
}

// Tags whose keys this system cannot build refuse changes; reading goes on.
TEST(DBFMdx, FilteredOrCompoundTagsRefuseChanges) {
  struct Case {
    const char* name;
    size_t at;
    std::string bytes;
  } cases[] = {{"FOR filter", 4 * 512 + 245, "\x01"},
               {"A+B", 4 * 512 + 24, std::string("A+B\0", 4)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    {
      auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "f",
                             KeyedMembers({Col("A", "CHAR", 4), Col("B", "CHAR", 4)}, 0));
      auto row = Row({Str("x"), Str("y")});
      t->InsertRecord(row);
    }
    std::string mdx = ReadFileBytes(dir.File("f.MDX"));
    mdx.replace(c.at, c.bytes.size(), c.bytes);
    WriteFileBytes(dir.File("f.MDX"), mdx);
    const std::string table = ReadFileBytes(dir.File("f.DBF"));
    auto t = MakeTable(dfdBaseIV, dir.Path(), "f");
    t->Open();
    t->First();
    ASSERT_TRUE(t->ReadRecord());
    EXPECT_EQ(t->GetFieldAsString(0), "x");
    auto row = Row({Str("z"), Str("z")});
    try {
      t->InsertRecord(row);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("PK"), std::string::npos) << e.Message();
    }
    t->SetRecno(0);
    EXPECT_THROW(t->EditRecord(row), Exception);
    EXPECT_EQ(ReadFileBytes(dir.File("f.DBF")), table);
  }
}

// A cut or damaged index never crashes: the table opens when the header and
// tags survive, and a search gives the right rows or an error.
TEST(DBFMdx, CutAtEveryBlockBoundary) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "c", KeyedMembers({Col("K", "CHAR", 20)}, 0));
    for (int i = 0; i < 400; ++i) {
      auto row = Row({Str("key" + std::to_string(i * 7919 % 400))});
      t->InsertRecord(row);
    }
  }
  const std::string whole = ReadFileBytes(dir.File("c.MDX"));
  for (size_t cut = 0; cut <= whole.size(); cut += 512) {
    SCOPED_TRACE(cut);
    WriteFileBytes(dir.File("c.MDX"), whole.substr(0, cut));
    auto t = MakeTable(dfdBaseIV, dir.Path(), "c");
    try {
      t->Open();
    } catch (const Exception&) {
      EXPECT_LE(cut, 4u * 512);  // only a cut header or index header fails the open
      continue;
    }
    int rows = 0;
    for (t->First(); !t->Eof(); t->Next()) rows += t->ReadRecord() ? 1 : 0;
    EXPECT_EQ(rows, 400);
    try {
      const auto found = Lookup(*t->IndexFile(), 0, CharKey("key17", 20));
      for (int32_t r : found) {
        t->SetRecno(r - 1);
        ASSERT_TRUE(t->ReadRecord());
        EXPECT_EQ(t->GetFieldAsString(0), "key17");
      }
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("c.MDX"), std::string::npos) << e.Message();
    }
  }
  // Bit flips in the tree blocks raise or answer; none crashes or loops.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = whole;
    const size_t at = 6 * 512 + random() % (whole.size() - 6 * 512);
    bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
    WriteFileBytes(dir.File("c.MDX"), bytes);
    auto t = MakeTable(dfdBaseIV, dir.Path(), "c");
    try {
      t->Open();
      Walk(*t->IndexFile(), 0);
      Lookup(*t->IndexFile(), 0, CharKey("key5", 20));
    } catch (const Exception&) {
    }
  }
}

// Our files read by XBase::Index: tag names, key counts and key order.
TEST(DBFMdx, ReadByXBaseIndex) {
  if (RunCommand("perl -MXBase::Index -e 1 2>&1").size() > 0) GTEST_SKIP() << "no XBase::Index";
  TTempDir dir;
  std::vector<std::string> names;
  {
    auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "x", KeyedMembers({Col("NAME", "CHAR", 12)}, 0));
    std::mt19937 random(3);
    for (int i = 0; i < 500; ++i) {
      const std::string name = "n" + std::to_string(random() % 100000);
      auto row = Row({Str(name)});
      t->InsertRecord(row);
      names.push_back(name);
    }
    // Some edits move keys between leaves.
    for (int i = 0; i < 50; ++i) {
      t->SetRecno(i * 7);
      names[size_t(i * 7)] = "e" + std::to_string(i);
      auto row = Row({Str(names[size_t(i * 7)])});
      t->EditRecord(row);
    }
  }
  const std::string script =
      "use XBase; use XBase::Index;\n"
      "my $i = XBase::Index->new('" +
      dir.File("x.MDX") + "', dbf => XBase->new('" + dir.File("x.DBF") +
      "'), tag => 'PK') or die XBase::Index->errstr;\n"
      "print join(',', $i->tags), \"\\n\"; $i->prepare_select;\n"
      "while (my @k = $i->fetch) { $k[0] =~ s/\\s+$//; print \"$k[0] $k[1]\\n\"; }\n";
  int status = 0;
  WriteFileBytes(dir.File("read.pl"), script);
  const std::string out = RunCommand("perl " + dir.File("read.pl") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  std::vector<std::string> lines;
  for (size_t at = 0; at < out.size();) {
    const size_t nl = out.find('\n', at);
    lines.push_back(out.substr(at, nl - at));
    at = nl == std::string::npos ? out.size() : nl + 1;
  }
  ASSERT_FALSE(lines.empty()) << out;
  EXPECT_EQ(lines[0], "PK") << out;
  std::vector<std::string> expected;
  for (size_t i = 0; i < names.size(); ++i) expected.push_back(names[i]);
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> keys;
  std::set<int> recNos;
  for (size_t i = 1; i < lines.size(); ++i) {
    const size_t space = lines[i].rfind(' ');
    keys.push_back(lines[i].substr(0, space));
    recNos.insert(std::atoi(lines[i].c_str() + space + 1));
    EXPECT_EQ(names.at(size_t(std::atoi(lines[i].c_str() + space + 1) - 1)), keys.back());
  }
  EXPECT_EQ(keys, expected) << out.substr(0, 2000);
  EXPECT_EQ(recNos.size(), names.size());
}

}  // namespace
}  // namespace vex::test
