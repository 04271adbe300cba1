// The MDX production index of dBase IV, V and VII tables: the bytes of new
// files, leaf and root splits, keys kept through inserts, edits and
// rollbacks, tags whose keys cannot be built, damaged files, and our files
// read by the independent index reader of libdbd-xbase-perl.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <random>
#include <set>

#include "ByteOrder.h"
#include "DBFMdx.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

uint32_t LE32(const std::string& bytes, size_t at) { return ReadLE32(ByteSpan(bytes), at); }
uint16_t LE16(const std::string& bytes, size_t at) { return ReadLE16(ByteSpan(bytes), at); }

std::string Block(const std::string& file, uint32_t page) { return file.substr(page * 512, 1024); }

// What XBase::Index reads from table's MDX file through the tag: a line of
// the tag names, then "key recno" per entry in the index's order.
std::string XBaseIndexDump(const TTempDir& dir, const std::string& table, const std::string& tag) {
  const std::string script =
      "use XBase; use XBase::Index;\n"
      "my $i = XBase::Index->new('" +
      dir.File(table + ".MDX") + "', dbf => XBase->new('" + dir.File(table + ".DBF") +
      "'), tag => '" + tag +
      "') or die XBase::Index->errstr;\n"
      "print join(',', $i->tags), \"\\n\"; $i->prepare_select;\n"
      "while (my @k = $i->fetch) { $k[0] =~ s/\\s+$//; print \"$k[0] $k[1]\\n\"; }\n";
  int status = 0;
  WriteFileBytes(dir.File("read.pl"), script);
  const std::string out = RunCommand("perl " + dir.File("read.pl") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

bool HaveXBaseIndex() { return RunCommand("perl -MXBase::Index -e 1 2>&1").empty(); }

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

// dBase VII: version 3 with 43-byte tag slots (XBase::Index misreads these,
// so their bytes are checked here), the key field flagged in its 48-byte
// descriptor.
TEST(DBFMdx, DBase7NewFileBytes) {
  TFixedClock clock;
  TTempDir dir;
  MakeTable(dfdBaseVII, dir.Path(), "S")
      ->CreateTable(dir.Path(), "S",
                    KeyedMembers({Col("ID", "INTEGER"), Col("NAME", "CHAR", 10)}, 0));
  const std::string table = ReadFileBytes(dir.File("S.DBF"));
  EXPECT_EQ(table[28], 1);
  EXPECT_EQ(table[68 + 37], 1);       // DB7FlagMDX of ID
  EXPECT_EQ(table[68 + 48 + 37], 0);  // NAME is no key
  const std::string mdx = ReadFileBytes(dir.File("S.MDX"));
  ASSERT_EQ(mdx.size(), 10u * 512);
  EXPECT_EQ(ToHex(mdx.substr(0, 4) + mdx.substr(20, 27)),
            ToHex(Hex("03 7E 0C 0A 02 00 00 04 01 30 2B 00 01 00 02 57") + Hex("0A 00 00 00") +
                  Zeros(8) + Hex("7E 0C 0A")));
  EXPECT_EQ(mdx[512 + 4 + 33 + 2], 1);  // the dummy slot's ForwardTagMore
  const std::string slot = mdx.substr(512 + 43, 43);
  EXPECT_EQ(LE32(slot, 0), 6u);
  EXPECT_EQ(slot.substr(4, 3), std::string("PK\0", 3));
  EXPECT_EQ(ToHex(slot.substr(37, 6)), "10 00 00 00 02 49");
  const std::string header = Block(mdx, 6);
  EXPECT_EQ(LE32(header, 0), 8u);                // root page
  EXPECT_EQ(header[9], 'I');                     // key type
  EXPECT_EQ(LE16(header, 12), 4);                // key length
  EXPECT_EQ(LE16(header, 14), (1024 - 12) / 8);  // keys per block
  EXPECT_EQ(LE16(header, 18), 8);                // entry length
  EXPECT_EQ(header.substr(24, 3), std::string("ID\0", 3));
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
  // A key is zero only when all ten digit bytes are: one digit byte set
  // anywhere makes it a number of its sign.
  const std::string zero = DBaseNumericKey(std::string("0"));
  for (size_t at = 2; at < 12; ++at) {
    for (const char sign : {char(0x01), char(0x81)}) {
      std::string key = zero;
      key[1] = sign;
      key[at] = 0x01;
      const int expected = sign == char(0x81) ? -1 : 1;
      EXPECT_EQ(CompareDBaseNumeric(key, zero), expected) << "digit byte " << at;
      EXPECT_EQ(CompareDBaseNumeric(zero, key), -expected) << "digit byte " << at;
    }
  }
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
  // The trees hold every row once in key order, and find each by its key;
  // then again after a quarter of the rows is deleted and packed away.
  auto check = [&] {
    t->Close();
    t->Open();
    TDBFIndexFile& index = *t->IndexFile();
    for (int tag = 0; tag < 2; ++tag) {
      std::vector<int32_t> all = Walk(index, tag);
      ASSERT_EQ(all.size(), rows.size());
      std::vector<int32_t> sorted = all;
      std::sort(sorted.begin(), sorted.end());
      for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], int32_t(i + 1));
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
    for (size_t i = 0; i < rows.size(); i += 97) {
      const auto found = Lookup(index, 0, CharKey(rows[i].first, 6));
      EXPECT_TRUE(std::binary_search(found.begin(), found.end(), int32_t(i + 1))) << i;
      const auto byNumber = Lookup(index, 1, DBaseNumericKey(rows[i].second));
      EXPECT_TRUE(std::binary_search(byNumber.begin(), byNumber.end(), int32_t(i + 1))) << i;
    }
  };
  check();
  std::vector<std::pair<std::string, double>> kept;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (random() % 4 == 0) {
      t->SetRecno(int32_t(r));
      t->SetRecordDeleted(true);
    } else {
      kept.push_back(rows[r]);
    }
  }
  t->PackTable(false, true);
  rows = kept;
  check();
}

// A rolled-back edit restores the record's keys in MDX and CDX files alike.
TEST(DBFIndexUpkeep, RolledBackEditIsFoundAgainByKey) {
  for (TDBFFormat format : {dfdBaseIV, dfFoxPro2}) {
    SCOPED_TRACE(int(format));
    TTempDir dir;
    auto t = CreateAndOpen(format, dir.Path(), "b", KeyedMembers({Col("C", "CHAR", 4)}, 0));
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
    const char* expression;
  } cases[] = {{"FOR filter", 4 * 512 + 245, "\x01", "A"},
               {"A+B", 4 * 512 + 24, std::string("A+B\0", 4), "A+B"},
               {"function then more", 4 * 512 + 24, std::string("UPPER(A)+B\0", 11), "UPPER(A)+B"}};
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
    // Whole-table changes refuse too, naming the tag and its expression.
    const std::string expression = c.expression;
    const std::vector<std::function<void(TDBFDBase&)>> rewrites = {
        [](TDBFDBase& x) { x.PackTable(false, true); },
        [](TDBFDBase& x) { x.ReindexTable(); },
        [](TDBFDBase& x) { x.AlterTableAddField(Members({Col("C", "CHAR", 2)})); },
        [](TDBFDBase& x) { x.AlterTableAlterField(Members({Col("B", "CHAR", 9)})); },
        [](TDBFDBase& x) { x.AlterTableCreateIndex(Members({Col("B", "CHAR")})); },
    };
    for (const auto& rewrite : rewrites) {
      try {
        rewrite(*MakeTable(dfdBaseIV, dir.Path(), "f"));
        ADD_FAILURE();
      } catch (const Exception& e) {
        EXPECT_NE(e.Message().find("PK (" + expression + ")"), std::string::npos) << e.Message();
      }
    }
    EXPECT_EQ(ReadFileBytes(dir.File("f.DBF")), table);
  }
}

// Whether the tags' keys can be built is known again whenever the tags are
// read afresh: a table that changed records under buildable tags refuses
// once its index file, read again, has a tag it cannot keep, and goes on
// once that tag is gone again.
TEST(DBFMdx, TagsReadAgainAreCheckedAgain) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "f",
                         KeyedMembers({Col("A", "CHAR", 4), Col("B", "CHAR", 4)}, 0));
  auto row = Row({Str("x"), Str("y")}), edit = Row({Str("z"), Str("w")});
  t->InsertRecord(row);
  t->SetRecno(0);
  t->EditRecord(edit);
  const std::string sound = ReadFileBytes(dir.File("f.MDX"));
  std::string filtered = sound;
  filtered[4 * 512 + 245] = '\x01';  // the tag gets a FOR filter
  WriteFileBytes(dir.File("f.MDX"), filtered);
  t->IndexFile()->Open();
  auto expectRefused = [](const std::function<void()>& change) {
    try {
      change();
      ADD_FAILURE() << "a change went through under a tag whose keys cannot be built";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("cannot build"), std::string::npos) << e.Message();
    }
  };
  expectRefused([&] {
    t->SetRecno(0);
    t->EditRecord(row);
  });
  expectRefused([&] { t->InsertRecord(row); });
  WriteFileBytes(dir.File("f.MDX"), sound);
  t->IndexFile()->Open();
  t->SetRecno(0);
  t->EditRecord(row);
  ASSERT_TRUE(t->ReadRecord());
  EXPECT_EQ(t->GetFieldAsString(0), "x");
  EXPECT_EQ(t->GetRecordCount(), 1);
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
    // With its header and tags whole, REINDEX rebuilds the tree.
    if (cut >= 6u * 512) {
      auto rebuilt = MakeTable(dfdBaseIV, dir.Path(), "c");
      rebuilt->ReindexTable();
      EXPECT_EQ(Walk(*rebuilt->IndexFile(), 0).size(), 400u);
      EXPECT_EQ(Lookup(*rebuilt->IndexFile(), 0, CharKey("key17", 20)),
                std::vector<int32_t>{144});  // record 143 holds key17
    }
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
  if (!HaveXBaseIndex()) GTEST_SKIP() << "no XBase::Index";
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
  const std::string out = XBaseIndexDump(dir, "x", "PK");
  const std::vector<std::string> lines = SplitLines(out);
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

namespace vex::test {
namespace {

// The tag keyed on a text field agrees with the table: every live record
// once, in the order of the field's values (equal values by record number),
// and each found again by its key. Returns "value recno" lines in that order.
std::vector<std::string> ExpectTextTagMatches(TDBFDBase& t, int tag, int field) {
  std::vector<std::pair<std::string, int32_t>> live;
  for (int32_t r = 0; r < t.GetRecordCount(); ++r) {
    t.SetRecno(r);
    t.ReadRecord();
    if (!t.GetRecordDeleted()) live.emplace_back(t.GetFieldAsString(field), r + 1);
  }
  std::sort(live.begin(), live.end());
  TDBFIndexFile& index = *t.IndexFile();
  const std::vector<int32_t> walked = Walk(index, tag);
  std::vector<std::string> lines;
  std::vector<int32_t> expected;
  for (const auto& [value, recNo] : live) {
    expected.push_back(recNo);
    lines.push_back(value + " " + std::to_string(recNo));
  }
  EXPECT_EQ(walked, expected);
  const size_t keyLen = size_t(index.GetIndexKeyLength(tag));
  for (size_t i = 0; i < live.size(); i += 17) {
    const auto found = Lookup(index, tag, CharKey(live[i].first, keyLen));
    EXPECT_TRUE(std::binary_search(found.begin(), found.end(), live[i].second)) << live[i].first;
  }
  return lines;
}

// PACK, REINDEX, ALTER and ZAP keep every tag in step with the records, and
// XBase::Index reads the same keys in the same order after each.
TEST(DBFMdxMaintenance, RewritesKeepTheIndex) {
  TTempDir dir;
  FillRewriteTable(dfdBaseIV, dir.Path(), "m");
  for (const TRewriteStep& step : RewriteSteps()) {
    SCOPED_TRACE(step.name);
    step.run(*MakeTable(dfdBaseIV, dir.Path(), "m"));
    auto t = MakeTable(dfdBaseIV, dir.Path(), "m");
    t->Open();
    ASSERT_NE(t->IndexFile(), nullptr);
    ASSERT_EQ(t->IndexFile()->GetIndexCount(), 2);
    const std::vector<std::string> lines = ExpectTextTagMatches(*t, 0, 0);
    // The number tag: every live record once, in the order of the numbers.
    const std::vector<int32_t> byQty = Walk(*t->IndexFile(), 1);
    EXPECT_EQ(byQty.size(), lines.size());
    double last = -1e9;
    for (int32_t recNo : byQty) {
      t->SetRecno(recNo - 1);
      ASSERT_TRUE(t->ReadRecord());
      EXPECT_FALSE(t->GetRecordDeleted());
      EXPECT_LE(last, t->GetFieldAsFloat(1));
      last = t->GetFieldAsFloat(1);
    }
    if (HaveXBaseIndex()) {
      std::vector<std::string> dumped = SplitLines(XBaseIndexDump(dir, "m", "PK"));
      ASSERT_FALSE(dumped.empty());
      EXPECT_EQ(dumped.front(), "PK,QTY");
      dumped.erase(dumped.begin());
      EXPECT_EQ(dumped, lines);
    }
  }
  MakeTable(dfdBaseIV, dir.Path(), "m")->DropTable();
  EXPECT_EQ(RunCommand("ls " + dir.Path() + " | grep -v read.pl"), "");
}

// An insert cut short leaves keys of a record the table never counted:
// REINDEX removes them.
TEST(DBFMdxMaintenance, ReindexRemovesKeysOfUncountedRecords) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseV, dir.Path(), "u", KeyedMembers({Col("K", "CHAR", 4)}, 0));
  auto row = Row({Str("a")});
  t->InsertRecord(row);
  t->IndexFile()->Add(0, 2, CharKey("b", 4));
  EXPECT_EQ(Walk(*t->IndexFile(), 0).size(), 2u);
  t->ReindexTable();
  EXPECT_EQ(Walk(*t->IndexFile(), 0), std::vector<int32_t>{1});
  EXPECT_FALSE(FileExists(dir.File("u.TMP.MDX")));
}

// CREATE INDEX i ON t f, then DROP INDEX I finds the tag by its name; the
// last tag takes the index file with it. Formats without an index class refuse.
TEST(DBFMdxMaintenance, CreateAndDropIndexByName) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseV, dir.Path(), "c", Members({Col("F", "CHAR", 6)}));
    for (const char* v : {"pear", "apple", "fig"}) {
      auto row = Row({Str(v)});
      t->InsertRecord(row);
    }
  }
  MakeTable(dfdBaseV, dir.Path(), "c")->AlterTableCreateIndex(IndexStatement("F", "i"));
  {
    auto t = MakeTable(dfdBaseV, dir.Path(), "c");
    t->Open();
    EXPECT_TRUE(t->HasProductionIndex());
    ASSERT_NE(t->IndexFile(), nullptr);
    EXPECT_EQ(t->IndexFile()->GetIndexName(0), "I");
    EXPECT_EQ(Walk(*t->IndexFile(), 0), (std::vector<int32_t>{2, 3, 1}));
  }
  if (HaveXBaseIndex()) {
    EXPECT_EQ(SplitLines(XBaseIndexDump(dir, "c", "I")),
              (std::vector<std::string>{"I", "apple 2", "fig 3", "pear 1"}));
  }
  MakeTable(dfdBaseV, dir.Path(), "c")->AlterTableCreateIndex(IndexStatement("F", "j"));
  TTableMembers drop;
  drop.Constraints.push_back({ctUnique, "i", {}});
  MakeTable(dfdBaseV, dir.Path(), "c")->AlterTableDropIndex(drop);
  {
    auto t = MakeTable(dfdBaseV, dir.Path(), "c");
    t->Open();
    ASSERT_EQ(t->IndexFile()->GetIndexCount(), 1);
    EXPECT_EQ(t->IndexFile()->GetIndexName(0), "J");
    try {
      t->AlterTableDropIndex(drop);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Index I not found");
    }
  }
  drop.Constraints[0].Name = "J";
  MakeTable(dfdBaseV, dir.Path(), "c")->AlterTableDropIndex(drop);
  EXPECT_FALSE(FileExists(dir.File("c.MDX")));
  auto t = MakeTable(dfdBaseV, dir.Path(), "c");
  t->Open();
  EXPECT_FALSE(t->HasProductionIndex());

  auto plain = CreateAndOpen(dfdBaseIII, dir.Path(), "p", Members({Col("F", "CHAR", 6)}));
  try {
    plain->AlterTableCreateIndex(IndexStatement("F", "i"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "CREATE INDEX is not supported");
  }
}

// A field added with a primary key to a table without index makes the index
// file with that one tag, filled for the records there.
TEST(DBFMdxMaintenance, AddedKeyFieldCreatesTheIndex) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "k", Members({Col("A", "CHAR", 4)}));
    for (const char* v : {"x", "y"}) {
      auto row = Row({Str(v)});
      t->InsertRecord(row);
    }
  }
  MakeTable(dfdBaseIV, dir.Path(), "k")->AlterTableAddField(KeyedMembers({Col("B", "CHAR", 4)}, 0));
  auto t = MakeTable(dfdBaseIV, dir.Path(), "k");
  t->Open();
  EXPECT_TRUE(t->HasProductionIndex());
  ASSERT_NE(t->IndexFile(), nullptr);
  ASSERT_EQ(t->IndexFile()->GetIndexCount(), 1);
  EXPECT_EQ(t->IndexFile()->GetIndexName(0), "PK");
  EXPECT_TRUE(t->GetFieldIsKey(1));
  EXPECT_EQ(Walk(*t->IndexFile(), 0), (std::vector<int32_t>{1, 2}));
  auto row = Row({Str("z"), Str("b")});
  t->InsertRecord(row);
  EXPECT_EQ(Lookup(*t->IndexFile(), 0, CharKey("b", 4)), std::vector<int32_t>{3});
}

// dBase VII keys of integer, autoincrement, double and time-stamp fields
// order as their values and are built as the key encodings say.
TEST(DBFMdxMaintenance, DBase7KeyTypes) {
  TTempDir dir;
  TTableMembers m = KeyedMembers(
      {Col("ID", "INTEGER"), Col("N", "AUTOINC"), Col("T", "TIMESTAMP"), Col("D", "DOUBLE")}, 0);
  m.Columns[1].IsAutoincrement = true;
  auto t = CreateAndOpen(dfdBaseVII, dir.Path(), "s", m);
  t->AlterTableCreateIndex(IndexStatement("T", "ts"));
  t->AlterTableCreateIndex(IndexStatement("N", "ai"));
  t->IndexFile()->AddIndex(3, "DBL", {deNONE, 3, {0, 0}});
  t->Close();
  t->Open();
  ASSERT_EQ(t->IndexFile()->GetIndexCount(), 4);
  const int ids[] = {5, -2, 100, -7, 1};
  const double doubles[] = {1.5, -3, 0.25, 2e10, -0.5};
  const char* stamps[] = {"2024-03-05 13:30:00", "1999-12-31 23:59:59", "2024-03-05 13:29:59",
                          "2030-01-01 00:00:00", "1970-06-15 08:00:00"};
  for (int i = 0; i < 5; ++i) {
    auto row =
        Row({VirtualInteger(ids[i]), TVirtualValue(), Str(stamps[i]), VirtualFloat(doubles[i])});
    t->InsertRecord(row);
  }
  const std::vector<std::vector<int32_t>> expected = {
      {4, 2, 5, 1, 3},  // ID: -7, -2, 1, 5, 100
      {5, 2, 3, 1, 4},  // T: 1970, 1999, 2024 13:29:59, 2024 13:30, 2030
      {1, 2, 3, 4, 5},  // N: 1..5 in insert order
      {2, 5, 3, 1, 4},  // D: -3, -0.5, 0.25, 1.5, 2e10
  };
  for (int round = 0; round < 2; ++round) {
    for (int tag = 0; tag < 4; ++tag) {
      SCOPED_TRACE(t->IndexFile()->GetIndexName(tag));
      EXPECT_EQ(Walk(*t->IndexFile(), tag), expected[size_t(tag)]);
    }
    t->ReindexTable();
  }
  EXPECT_EQ(ToHex(t->GetIndexKeyData(VirtualInteger(1), 0, 0)), "80 00 00 01");
  EXPECT_EQ(ToHex(t->GetIndexKeyData(VirtualInteger(-1), 0, 0)), "7F FF FF FF");
  EXPECT_EQ(ToHex(t->GetIndexKeyData(VirtualFloat(1.0), 3, 3)), "BF F0 00 00 00 00 00 00");
  // 2024-03-05 13:30 as milliseconds since day 1 of year 1 (Python's
  // date.toordinal), a big-endian double.
  EXPECT_EQ(ToHex(t->GetIndexKeyData(Str("2024-03-05 13:30:00"), 2, 1)), "42 CD 08 93 10 DD E0 00");
}

// An interrupted REINDEX or CREATE INDEX leaves an index that agrees with
// the table: the old one or the new one.
TEST(DBFMdxMaintenance, InterruptedIndexRewrites) {
  for (bool create : {false, true}) {
    SCOPED_TRACE(create ? "create index" : "reindex");
    for (int n = 1;; ++n) {
      SCOPED_TRACE(n);
      TTempDir dir;
      {
        auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "r",
                               KeyedMembers({Col("A", "CHAR", 6), Col("B", "CHAR", 6)}, 0));
        for (int i = 0; i < 200; ++i) {
          auto row = Row({Str("a" + std::to_string(i * 37 % 200)), Str("b" + std::to_string(i))});
          t->InsertRecord(row);
        }
      }
      const bool done = RunWithStepFailed(n, [&] {
        auto t = MakeTable(dfdBaseIV, dir.Path(), "r");
        create ? t->AlterTableCreateIndex(IndexStatement("B", "bb")) : t->ReindexTable();
      });
      if (!done) ExpectFailedRewriteLeftNoTemporary(dir, "r");
      auto t = MakeTable(dfdBaseIV, dir.Path(), "r");
      t->Open();
      EXPECT_EQ(RewriteLeftovers(dir, "r"), std::vector<std::string>{});
      ExpectTextTagMatches(*t, 0, 0);
      if (t->IndexFile()->GetIndexCount() == 2) ExpectTextTagMatches(*t, 1, 1);
      if (done) {
        EXPECT_EQ(t->IndexFile()->GetIndexCount(), create ? 2 : 1);
        break;
      }
      ASSERT_LT(n, 100);
    }
  }
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// Checks the tree of an ascending "C" tag from the file's bytes: key counts
// within the header's limit, a leaf's pointer after its last key 0 and an
// inner block's not, keys ascending, every inner key at least the keys of
// the subtree before it and at most those after it. Returns "key recno" of
// every leaf entry in order.
std::vector<std::string> CheckMdxTree(const std::string& mdx, int tag) {
  const uint32_t header = LE32(mdx, 512 + 32 * uint32_t(tag + 1));
  const std::string h = mdx.substr(header * 512, 260);
  const uint32_t keyLen = LE16(h, 12), maxKeys = LE16(h, 14), recLen = LE16(h, 18);
  std::vector<std::string> entries;
  std::function<std::pair<std::string, std::string>(uint32_t, int)> visit =
      [&](uint32_t page, int depth) -> std::pair<std::string, std::string> {
    EXPECT_LT(depth, 10);
    if (depth >= 10 || (page + 2) * 512 > mdx.size()) return {};
    const std::string block = Block(mdx, page);
    const uint32_t n = LE32(block, 0);
    EXPECT_LE(n, maxKeys) << page;
    if (n > maxKeys) return {};
    auto key = [&](uint32_t i) { return block.substr(8 + i * recLen + 4, keyLen); };
    auto pointer = [&](uint32_t i) { return LE32(block, 8 + i * recLen); };
    if (pointer(n) == 0) {
      for (uint32_t i = 0; i < n; ++i) {
        entries.push_back(key(i) + " " + std::to_string(pointer(i)));
        if (i > 0) {
          EXPECT_LE(key(i - 1), key(i)) << page;
        }
      }
      return n == 0 ? std::pair<std::string, std::string>() : std::make_pair(key(0), key(n - 1));
    }
    EXPECT_GT(n, 0u) << "an inner block without keys at page " << page;
    std::pair<std::string, std::string> range;
    for (uint32_t i = 0; i <= n; ++i) {
      const auto [least, greatest] = visit(pointer(i), depth + 1);
      if (i == 0) range.first = least;
      range.second = greatest;
      if (i < n && !greatest.empty()) {
        EXPECT_LE(greatest, key(i)) << page;
      }
      if (i > 0 && !least.empty()) {
        EXPECT_LE(key(i - 1), least) << page;
      }
    }
    return range;
  };
  visit(LE32(h, 0), 0);
  return entries;
}

// REINDEX builds each tag from its sorted keys at once: the tree passes the
// checker and holds the same entries in the same order as the tree the
// inserts built key by key, unique and descending tags included; XBase::Index
// reads the same keys from it.
TEST(DBFMdxBulk, BuiltTagsMatchOneByOne) {
  struct Case {
    const char* name;
    int rows;
    uint8_t keyFormat;  // 0x40 unique, 0x08 descending
  } cases[] = {{"one key", 1, 0},
               {"one leaf", 50, 0},
               {"three levels", 9000, 0},
               {"unique keys", 3000, 0x40},
               {"descending", 2000, 0x08}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir one, bulk;
    std::set<std::string> distinct;
    {
      auto t = CreateAndOpen(dfdBaseIV, one.Path(), "b", KeyedMembers({Col("C", "CHAR", 10)}, 0));
      if (c.keyFormat) {
        t->Close();
        std::string bytes = ReadFileBytes(one.File("b.MDX"));
        bytes[LE32(bytes, 512 + 32) * 512 + 8] |= char(c.keyFormat);
        WriteFileBytes(one.File("b.MDX"), bytes);
        t->Open();
      }
      std::mt19937 random(unsigned(c.rows));
      for (int i = 0; i < c.rows; ++i) {
        char text[12];
        std::snprintf(text, sizeof text, "n%05u", unsigned(random() % unsigned(c.rows / 3 + 1)));
        distinct.insert(text);
        auto row = Row({Str(text)});
        t->InsertRecord(row);
      }
    }
    for (const char* file : {"b.DBF", "b.MDX"})
      WriteFileBytes(bulk.File(file), ReadFileBytes(one.File(file)));
    MakeTable(dfdBaseIV, bulk.Path(), "b")->ReindexTable();
    auto a = MakeTable(dfdBaseIV, one.Path(), "b");
    auto b = MakeTable(dfdBaseIV, bulk.Path(), "b");
    a->Open();
    b->Open();
    const std::vector<int32_t> walked = Walk(*a->IndexFile(), 0);
    EXPECT_EQ(walked.size(), c.keyFormat == 0x40 ? distinct.size() : size_t(c.rows));
    EXPECT_EQ(Walk(*b->IndexFile(), 0), walked);
    if (c.keyFormat != 0x08) {
      EXPECT_EQ(CheckMdxTree(ReadFileBytes(bulk.File("b.MDX")), 0),
                CheckMdxTree(ReadFileBytes(one.File("b.MDX")), 0));
    }
    for (int32_t r = 0; r < c.rows; r += 97) {
      a->SetRecno(r);
      a->ReadRecord();
      const std::string key = CharKey(a->GetFieldAsString(0), 10);
      EXPECT_EQ(Lookup(*b->IndexFile(), 0, key), Lookup(*a->IndexFile(), 0, key)) << key;
    }
    if (c.keyFormat == 0 && HaveXBaseIndex()) {
      EXPECT_EQ(XBaseIndexDump(bulk, "b", "PK"), XBaseIndexDump(one, "b", "PK"));
    }
  }
}

}  // namespace
}  // namespace vex::test
