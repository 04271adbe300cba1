// The compound index file of FoxPro tables: the bytes of new files, node
// splits, keys kept through inserts, edits, rollbacks and removals with the
// tree invariants, tags added and dropped by name, tags whose keys cannot be
// built, zap, damaged files, and our files read by the independent index
// reader of libdbd-xbase-perl.
#include <algorithm>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "DBFMdx.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

uint32_t LE32(const std::string& bytes, size_t at) { return ReadLE32(ByteSpan(bytes), at); }
uint16_t LE16(const std::string& bytes, size_t at) { return ReadLE16(ByteSpan(bytes), at); }

std::string CharKey(const std::string& text, size_t length) {
  std::string key = text;
  key.resize(length, ' ');
  return key;
}

TCDXFile& Cdx(TDBFDBase& table) {
  auto* cdx = dynamic_cast<TCDXFile*>(table.IndexFile());
  if (!cdx) throw Exception("no CDX index");
  return *cdx;
}

// Checks a tag's tree: attributes, leaf order along the sibling chain and
// back, separators (every interior key but a node's last bounds its subtree
// from above and the next subtree from below; a last key may be stale), and
// returns the leaf records in order.
std::vector<std::string> CheckTree(TCDXFile& cdx, int tag, int* staleKeys = nullptr) {
  const TCDXIndexInfo& info = cdx.Info(tag);
  const int keyLength = info.KeyLength;
  auto compare = [&](const std::string& a, const std::string& b) {
    return CdxCompareKeys(a, b, keyLength, info.KeyType == 0 ? 'C' : info.KeyType);
  };
  std::vector<int32_t> leaves;
  std::vector<std::string> records;
  // Returns the least and greatest key of the subtree.
  std::function<std::pair<std::string, std::string>(int32_t, bool)> visit =
      [&](int32_t offset, bool isRoot) -> std::pair<std::string, std::string> {
    const TCDXNode node = cdx.ReadNode(tag, offset);
    EXPECT_EQ((node.Attributes & kCdxRoot) != 0, isRoot) << offset;
    if (node.Attributes & kCdxLeaf) {
      leaves.push_back(offset);
      for (const std::string& r : node.Records) records.push_back(r);
      if (node.Records.empty()) {
        EXPECT_TRUE(isRoot) << "an empty leaf stays linked at " << offset;
        return {};
      }
      return {node.Records.front(), node.Records.back()};
    }
    EXPECT_FALSE(node.Records.empty()) << offset;
    std::pair<std::string, std::string> range;
    std::string previousKey;
    for (size_t i = 0; i < node.Records.size(); ++i) {
      const auto [least, greatest] = visit(CdxRecordChild(node.Records[i], keyLength), false);
      if (i == 0) range.first = least;
      range.second = greatest;
      if (i > 0) {
        EXPECT_LE(compare(previousKey, least), 0) << "separator above next subtree";
      }
      if (i + 1 < node.Records.size()) {
        EXPECT_LE(compare(greatest, node.Records[i]), 0) << "subtree above its separator";
      } else if (staleKeys && compare(greatest, node.Records[i]) > 0) {
        ++*staleKeys;
      }
      previousKey = node.Records[i];
    }
    return range;
  };
  visit(info.RootNode, true);
  for (size_t i = 1; i < records.size(); ++i) {
    EXPECT_LE(compare(records[i - 1], records[i]), 0) << "leaf keys out of order at " << i;
  }
  for (size_t i = 0; i < leaves.size(); ++i) {
    const TCDXNode node = cdx.ReadNode(tag, leaves[i]);
    EXPECT_EQ(node.LeftSibling, i == 0 ? -1 : leaves[i - 1]);
    EXPECT_EQ(node.RightSibling, i + 1 == leaves.size() ? -1 : leaves[i + 1]);
  }
  return records;
}

TEST(DBFCdxFile, NewFileBytes) {
  TTempDir dir;
  MakeTable(dfFoxPro2, dir.Path(), "T")
      ->CreateTable(dir.Path(), "T", KeyedMembers({Col("NAME", "CHAR", 20)}, 0, "NAME"));
  const std::string table = ReadFileBytes(dir.File("T.DBF"));
  EXPECT_EQ(table[28] & 1, 1);  // production index flag
  const std::string cdx = ReadFileBytes(dir.File("T.CDX"));
  ASSERT_EQ(cdx.size(), 3072u);
  // File header: directory root 1024, key length 10, options 0xE0, signature 1.
  EXPECT_EQ(ToHex(cdx.substr(0, 16)), "00 04 00 00 00 00 00 00 00 00 00 00 0A 00 E0 01");
  EXPECT_EQ(ToHex(cdx.substr(502, 10)), "00 00 01 00 01 00 00 00 01 00");
  EXPECT_EQ(cdx.substr(512, 512), Zeros(512));
  // The directory root: a leaf with one key NAME (header 1536), 481 bytes free.
  const std::string dirRoot = cdx.substr(1024, 512);
  EXPECT_EQ(ToHex(dirRoot.substr(0, 24)),
            "03 00 01 00 FF FF FF FF FF FF FF FF E1 01 FF FF 00 00 "
            "0F 0F 10 04 04 03");
  EXPECT_EQ(ToHex(dirRoot.substr(24, 3)), "00 06 60");
  EXPECT_EQ(dirRoot.substr(508, 4), "NAME");
  // The tag header: root 2560, key length 20, options 0x60, "name".
  const std::string tag = cdx.substr(1536, 1024);
  EXPECT_EQ(LE32(tag, 0), 2560u);
  EXPECT_EQ(LE16(tag, 12), 20);
  EXPECT_EQ(uint8_t(tag[14]), 0x60);
  EXPECT_EQ(tag[15], 1);
  EXPECT_EQ(LE16(tag, 504), 5);
  EXPECT_EQ(LE16(tag, 506), 1);
  EXPECT_EQ(LE16(tag, 510), 5);
  EXPECT_EQ(tag.substr(512, 5), std::string("name\0", 5));
  // Its empty root leaf.
  const std::string root = cdx.substr(2560, 512);
  EXPECT_EQ(LE16(root, 0), 3);
  EXPECT_EQ(LE16(root, 2), 0);
  EXPECT_EQ(LE16(root, 12), 488);
  // Keys of record numbers above 65535 widen the entry infos.
  auto t = MakeTable(dfFoxPro2, dir.Path(), "T");
  t->Open();
  EXPECT_TRUE(t->GetFieldIsKey(0));
  TCDXFile& index = Cdx(*t);
  EXPECT_EQ(index.GetIndexName(0), "name");
  EXPECT_EQ(index.Info(0).Name, "NAME");
  index.Add(0, 100000, CharKey("abc", 20));
  const std::string leaf = ReadFileBytes(dir.File("T.CDX")).substr(2560, 512);
  EXPECT_EQ(leaf[20], 22);  // record-number bits: 32 less twice 5 count bits
  EXPECT_EQ(leaf[23], 4);   // info bytes
  EXPECT_EQ(LE32(leaf, 24) & 0x3FFFFF, 100000u);
  EXPECT_EQ(leaf.substr(509, 3), "abc");
}

// A leaf of 37 incompressible 10-byte keys is full; the 38th splits it.
TEST(DBFCdxFile, LeafSplitsAtThreePositions) {
  auto key = [](int i) { return std::string(1, char(40 + i)) + "ABCDEFGHI"; };
  struct TCase {
    const char* Name;
    int NewKey;  // in units of the key function
    size_t Left, Right;
  } cases[] = {{"first", 0, 19, 19}, {"middle", 38, 19, 19}, {"append", 80, 37, 1}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "s", KeyedMembers({Col("K", "CHAR", 10)}, 0));
    TCDXFile& cdx = Cdx(*t);
    for (int i = 0; i < 37; ++i) cdx.Add(0, i + 1, key(2 * i + 1));
    const int32_t root = cdx.Info(0).RootNode;
    EXPECT_EQ(cdx.ReadNode(0, root).Records.size(), 37u);
    const int64_t size = int64_t(ReadFileBytes(dir.File("s.CDX")).size());
    cdx.Add(0, 38, key(c.NewKey));
    // The root stays in place; the right half comes first, the left after it.
    const TCDXNode top = cdx.ReadNode(0, root);
    EXPECT_EQ(top.Attributes, kCdxRoot);
    ASSERT_EQ(top.Records.size(), 2u);
    EXPECT_EQ(CdxRecordChild(top.Records[0], 10), size + 512);
    EXPECT_EQ(CdxRecordChild(top.Records[1], 10), size);
    const TCDXNode left = cdx.ReadNode(0, int32_t(size + 512));
    const TCDXNode right = cdx.ReadNode(0, int32_t(size));
    EXPECT_EQ(left.Records.size(), c.Left);
    EXPECT_EQ(right.Records.size(), c.Right);
    EXPECT_EQ(left.Attributes, kCdxLeaf);
    EXPECT_EQ(left.RightSibling, size);
    EXPECT_EQ(right.LeftSibling, size + 512);
    EXPECT_EQ(CdxRecordKey(top.Records[0], 10), CdxRecordKey(left.Records.back(), 10));
    EXPECT_EQ(CdxRecordKey(top.Records[1], 10), CdxRecordKey(right.Records.back(), 10));
    EXPECT_EQ(CheckTree(cdx, 0).size(), 38u);
    // A key beyond all others goes to the last leaf and becomes its parent's key.
    cdx.Add(0, 39, key(90));
    EXPECT_EQ(CdxRecordKey(cdx.ReadNode(0, root).Records[1], 10), key(90));
    CheckTree(cdx, 0);
  }
}

// Thousands of inserts, edits (some rolled back) and deletions of keys:
// every tree stays sound and every record is found under its key.
TEST(DBFCdxFile, RandomChangesKeepTheTreesSound) {
  TTempDir dir;
  auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "r",
                         KeyedMembers({Col("C", "CHAR", 12), Col("N", "NUMERIC", 8, 1)}, 0));
  t->IndexFile()->AddIndex(1, "NUM", {deNONE, 1, {0, 0}});
  std::mt19937 random(28);
  std::vector<std::pair<std::string, double>> rows;
  auto randomRow = [&] {
    char text[16];
    std::snprintf(text, sizeof text, "k%04u", unsigned(random() % 3000));
    return std::make_pair(std::string(text), double(int(random() % 20000) - 10000) / 10);
  };
  // A run of ascending keys in the middle appends below the last entries of
  // interior nodes, as record numbers and dates do.
  for (int op = 0; op < 12000; ++op) {
    auto [text, number] = randomRow();
    const bool ascending = op >= 5000 && op < 7000;
    if (ascending) {
      text = "m" + std::to_string(10000 + op);
      number = 1000 + op / 10.0;
    }
    auto row = Row({Str(text), VirtualFloat(number)});
    if (rows.empty() || ascending || random() % 3 != 0) {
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
  TCDXFile& cdx = Cdx(*t);
  ASSERT_EQ(cdx.GetIndexCount(), 2);
  // Tags come in directory order, by name: NUM before PK.
  const int byText = cdx.GetIndexNo("c"), byNumber = cdx.GetIndexNo("n");
  ASSERT_EQ(byNumber, 0);
  ASSERT_EQ(byText, 1);
  int staleKeys = 0;
  for (int tag = 0; tag < 2; ++tag) {
    SCOPED_TRACE(tag);
    const std::vector<std::string> records = CheckTree(cdx, tag, &staleKeys);
    ASSERT_EQ(records.size(), rows.size());
    std::vector<int32_t> all = Walk(cdx, tag);
    ASSERT_EQ(all.size(), rows.size());
    std::set<int32_t> distinct(all.begin(), all.end());
    EXPECT_EQ(distinct.size(), rows.size());
    // Each record's key is the one its values build.
    for (const std::string& r : records) {
      const int32_t recNo = CdxRecordRecNo(r, cdx.Info(tag).KeyLength);
      const auto& row = rows.at(size_t(recNo - 1));
      const TVirtualValue value = tag == byText ? Str(row.first) : VirtualFloat(row.second);
      ASSERT_EQ(ToHex(CdxRecordKey(r, cdx.Info(tag).KeyLength)),
                ToHex(t->GetIndexKeyData(value, tag == byText ? 0 : 1, tag)))
          << recNo << " " << row.first << " " << row.second;
    }
  }
  // Appends below a last interior entry leave its key below its subtree's.
  EXPECT_GT(staleKeys, 0);
  // Backwards from the rightmost entry, the same records in reverse.
  {
    std::vector<int32_t> back;
    TDBFSearchPath at = cdx.GetRightmostEntry(byText);
    do {
      const TCDXNode node = cdx.ReadNode(byText, at.Leaf().BlockNo);
      back.push_back(CdxRecordRecNo(node.Records.at(size_t(at.Leaf().EntryNo)), 12));
    } while (cdx.DecEntryNo(at, byText));
    std::vector<int32_t> forward = Walk(cdx, byText);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(back, forward);
  }
  // A value above every key: after the last key of the last leaf, not found.
  bool isFound = true;
  const TDBFSearchPath past = cdx.FindFirstEntry(byText, CharKey("zzz", 12), isFound);
  EXPECT_FALSE(isFound);
  const TDBFSearchPath rightmost = cdx.GetRightmostEntry(byText);
  EXPECT_EQ(past.Leaf().BlockNo, rightmost.Leaf().BlockNo);
  EXPECT_EQ(past.Leaf().EntryNo, rightmost.Leaf().EntryNo + 1);
  for (size_t i = 0; i < rows.size(); i += 97) {
    const auto found = Lookup(cdx, byText, CharKey(rows[i].first, 12));
    EXPECT_TRUE(std::binary_search(found.begin(), found.end(), int32_t(i + 1))) << i;
    const auto numbers =
        Lookup(cdx, byNumber, t->GetIndexKeyData(VirtualFloat(rows[i].second), 1, byNumber));
    EXPECT_TRUE(std::binary_search(numbers.begin(), numbers.end(), int32_t(i + 1))) << i;
  }
}

// Removing keys empties leaves, which leave the sibling chain and their
// parents; a root left without keys is an empty leaf that takes keys again.
TEST(DBFCdxFile, RemovalsUnlinkEmptiedNodes) {
  TTempDir dir;
  auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "d", KeyedMembers({Col("K", "CHAR", 30)}, 0));
  TCDXFile& cdx = Cdx(*t);
  std::mt19937 random(5);
  std::map<int32_t, std::string> live;
  for (int32_t r = 1; r <= 20000; ++r) {
    live[r] = CharKey("v" + std::to_string(random() % 50000), 30);
    cdx.Add(0, r, live[r]);
  }
  std::vector<int32_t> order;
  for (const auto& [r, k] : live) order.push_back(r);
  std::shuffle(order.begin(), order.end(), random);
  for (size_t i = 0; i < order.size(); ++i) {
    cdx.Delete(0, order[i], live[order[i]]);
    live.erase(order[i]);
    if (i % 4000 == 0 || live.size() < 3) {
      const std::vector<std::string> records = CheckTree(cdx, 0);
      ASSERT_EQ(records.size(), live.size()) << i;
    }
  }
  // Deleting a record number that is not under its key changes nothing.
  cdx.Delete(0, 1, CharKey("none", 30));
  const TCDXNode root = cdx.ReadNode(0, cdx.Info(0).RootNode);
  EXPECT_EQ(root.Attributes, kCdxRoot | kCdxLeaf);
  EXPECT_TRUE(root.Records.empty());
  EXPECT_TRUE(Walk(cdx, 0).empty());
  cdx.Add(0, 7, CharKey("again", 30));
  EXPECT_EQ(Lookup(cdx, 0, CharKey("again", 30)), std::vector<int32_t>{7});
}

// Visual FoxPro keys come from the decoded field values: binary numbers,
// date-times, currency, variable lengths and null flags, through inserts,
// edits and a rollback.
TEST(DBFCdxFile, VisualFoxProKeysFollowTheValues) {
  TTempDir dir;
  auto t = CreateAndOpen(dfVisualFoxPro, dir.Path(), "v",
                         KeyedMembers({Col("I", "INTEGER"), Col("T", "DATETIME"),
                                       Col("Y", "CURRENCY"), Col("V", "VARCHAR", 8)},
                                      0, "I"));
  for (int f = 1; f < 4; ++f) {
    t->IndexFile()->AddIndex(f, std::string(1, "ITYV"[f]), {deNONE, f, {0, 0}});
  }
  t->Close();
  t->Open();
  TDBFIndexFile& index = *t->IndexFile();
  ASSERT_EQ(index.GetIndexCount(), 4);
  std::vector<std::vector<TVirtualValue>> rows;
  for (int i = 0; i < 300; ++i) {
    rows.push_back(
        {VirtualInteger(i % 7 == 0 ? -i : i),
         Str("2024-03-" + std::to_string(10 + i % 9) + " 0" + std::to_string(i % 10) + ":15:30"),
         Str(std::to_string(i * 1000003) + ".0" + std::to_string(i % 10)),
         Str("v" + std::to_string(i % 13))});
    if (i % 11 == 0) rows.back()[0] = TVirtualValue();
    auto row = rows.back();
    t->InsertRecord(row);
  }
  for (int i = 0; i < 300; i += 3) {
    t->SetRecno(i);
    auto row = Row({i % 2 ? TVirtualValue() : VirtualInteger(5000 + i), Str("2025-01-01"),
                    Str("-1.5"), Str("edited")});
    const bool rollback = i % 9 == 0;
    t->SetInTransaction(rollback);
    t->EditRecord(row);
    if (rollback) {
      t->RollbackTransaction();
      t->ClearTransactionData();
    } else {
      rows[size_t(i)] = row;
    }
    t->SetInTransaction(false);
  }
  for (int tag = 0; tag < 4; ++tag) {
    const int fieldNo = index.GetIndexExpression(tag).FieldNo;
    SCOPED_TRACE(fieldNo);
    EXPECT_EQ(Walk(index, tag).size(), rows.size());
    for (size_t r = 0; r < rows.size(); r += 7) {
      const auto found =
          Lookup(index, tag, t->GetIndexKeyData(rows[r][size_t(fieldNo)], fieldNo, tag));
      EXPECT_TRUE(std::binary_search(found.begin(), found.end(), int32_t(r + 1))) << r;
    }
  }
}

TEST(DBFCdxFile, TagsAddedAndDroppedByName) {
  TTempDir dir;
  auto t = CreateAndOpen(
      dfFoxPro2, dir.Path(), "g",
      KeyedMembers({Col("A", "CHAR", 4), Col("B", "CHAR", 4), Col("L", "CHAR", 241)}, 0));
  TDBFIndexFile& index = *t->IndexFile();
  // CREATE INDEX i ON g b, then DROP INDEX i: found by its name, not its expression.
  index.AddIndex(1, "i", {deNONE, 1, {0, 0}});
  EXPECT_EQ(index.GetIndexNo("B"), 1);
  EXPECT_THROW(index.AddIndex(0, "I", {deUPPER, 0, {0, 0}}), Exception);  // same name
  // A second tag on the same expression is refused, under any name.
  try {
    index.AddIndex(1, "j", {deNONE, 1, {0, 0}});
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Index I already exists on B: a CDX file keeps one tag per key, so index j is "
                 "not made");
  }
  // Keys over 240 bytes would leave too few per node to split.
  EXPECT_THROW(index.AddIndex(2, "long", {deNONE, 2, {0, 0}}), Exception);
  // A primary key of such keys is refused before the table file is written.
  EXPECT_THROW(
      CreateAndOpen(dfVisualFoxPro, dir.Path(), "long", KeyedMembers({Col("L", "CHAR", 241)}, 0)),
      Exception);
  EXPECT_FALSE(FileExists(dir.File("long.DBF")));
  index.DeleteIndex("I");
  EXPECT_EQ(index.GetIndexCount(), 1);
  try {
    index.DeleteIndex("i");
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Index i not found");
  }
  t->Close();
  t->Open();
  ASSERT_EQ(t->IndexFile()->GetIndexCount(), 1);
  EXPECT_EQ(t->IndexFile()->GetIndexName(0), "a");
  // A directory of 60 tags whose names hardly compress splits; reopened,
  // every tag is there and kept.
  TTempDir many;
  std::vector<TColumnInfo> columns;
  auto tagName = [](int i) {
    return std::string{char('A' + i % 26), char('A' + i / 26)} + "QWERTYUI";
  };
  for (int i = 0; i < 60; ++i) columns.push_back(Col("F" + std::to_string(i), "CHAR", 6));
  auto w = CreateAndOpen(dfFoxPro2, many.Path(), "w", KeyedMembers(columns, 0, tagName(0)));
  for (int i = 1; i < 60; ++i) w->IndexFile()->AddIndex(i, tagName(i), {deNONE, i, {0, 0}});
  w->Close();
  w->Open();
  TCDXFile& cdx = Cdx(*w);
  ASSERT_EQ(cdx.GetIndexCount(), 60);
  EXPECT_NE(cdx.ReadNode(-1, cdx.Info(-1).RootNode).Attributes & kCdxLeaf, kCdxLeaf);
  std::set<std::string> names;
  for (int i = 0; i < 60; ++i) names.insert(cdx.Info(i).Name);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(names.count(tagName(i)), 1u) << i;
  std::vector<TVirtualValue> row;
  for (int i = 0; i < 60; ++i) row.push_back(Str("r" + std::to_string(i)));
  w->InsertRecord(row);
  for (int i = 0; i < 60; ++i) {
    const int tag = cdx.GetIndexNo("f" + std::to_string(i));
    ASSERT_GE(tag, 0) << i;
    EXPECT_EQ(Lookup(cdx, tag, CharKey("r" + std::to_string(i), 6)), std::vector<int32_t>{1});
  }
  std::string dropped = tagName(37);
  for (char& c : dropped) c = char(std::tolower(uint8_t(c)));
  cdx.DeleteIndex(dropped);
  w->Close();
  w->Open();
  EXPECT_EQ(w->IndexFile()->GetIndexCount(), 59);
  EXPECT_EQ(w->IndexFile()->GetIndexNo("f37"), -1);
  CheckTree(Cdx(*w), -1);
}

// Tags whose keys this system cannot build refuse changes; reading goes on.
TEST(DBFCdxFile, FilteredOrCompoundTagsRefuseChanges) {
  struct Case {
    const char* name;
    size_t at;  // in the tag header at 1536
    std::string bytes;
  } cases[] = {{"FOR filter", 506, std::string("\x03\x00", 2)},
               {"a+b", 504,
                std::string("\x04\x00", 2) + Zeros(4) + std::string("\x04\x00", 2) +
                    std::string("a+b\0", 4)},
               {"str(a)+b", 504,
                std::string("\x09\x00", 2) + Zeros(4) + std::string("\x09\x00", 2) +
                    std::string("str(a)+b\0", 9)},
               {"str(a)", 504,
                std::string("\x07\x00", 2) + Zeros(4) + std::string("\x07\x00", 2) +
                    std::string("str(a)\0", 7)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    {
      auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "f",
                             KeyedMembers({Col("A", "CHAR", 4), Col("B", "CHAR", 4)}, 0));
      auto row = Row({Str("x"), Str("y")});
      t->InsertRecord(row);
    }
    std::string cdx = ReadFileBytes(dir.File("f.CDX"));
    cdx.replace(1536 + c.at, c.bytes.size(), c.bytes);
    WriteFileBytes(dir.File("f.CDX"), cdx);
    const std::string table = ReadFileBytes(dir.File("f.DBF"));
    auto t = MakeTable(dfFoxPro2, dir.Path(), "f");
    t->Open();
    t->First();
    ASSERT_TRUE(t->ReadRecord());
    EXPECT_EQ(t->GetFieldAsString(0), "x");
    EXPECT_EQ(Walk(*t->IndexFile(), 0), std::vector<int32_t>{1});
    auto row = Row({Str("z"), Str("z")});
    try {
      t->InsertRecord(row);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("cannot build"), std::string::npos) << e.Message();
    }
    t->SetRecno(0);
    EXPECT_THROW(t->EditRecord(row), Exception);
    EXPECT_EQ(ReadFileBytes(dir.File("f.DBF")), table);
  }
}

TEST(DBFCdxFile, ZapEmptiesEveryTag) {
  TTempDir dir;
  auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "z",
                         KeyedMembers({Col("A", "CHAR", 8), Col("N", "NUMERIC", 6)}, 0));
  t->IndexFile()->AddIndex(1, "N", {deNONE, 1, {0, 0}});
  t->Close();
  t->Open();
  const size_t empty = ReadFileBytes(dir.File("z.CDX")).size();
  for (int i = 0; i < 500; ++i) {
    auto row = Row({Str("a" + std::to_string(i)), VirtualInteger(i)});
    t->InsertRecord(row);
  }
  EXPECT_GT(ReadFileBytes(dir.File("z.CDX")).size(), empty);
  t->IndexFile()->ZapIndex();
  EXPECT_EQ(ReadFileBytes(dir.File("z.CDX")).size(), empty);
  for (int tag = 0; tag < 2; ++tag) EXPECT_TRUE(Walk(*t->IndexFile(), tag).empty());
  t->IndexFile()->Add(1, 3, t->GetIndexKeyData(VirtualInteger(5), 1, 1));
  EXPECT_EQ(Walk(*t->IndexFile(), 1), std::vector<int32_t>{3});
}

// A cut or damaged index never crashes: the table opens when the header,
// directory and tag headers survive, and a search gives the right rows or an
// error naming the file.
TEST(DBFCdxFile, CutAtEveryNodeBoundary) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "c", KeyedMembers({Col("K", "CHAR", 20)}, 0));
    for (int i = 0; i < 400; ++i) {
      auto row = Row({Str("key" + std::to_string(i * 7919 % 400))});
      t->InsertRecord(row);
    }
  }
  const std::string whole = ReadFileBytes(dir.File("c.CDX"));
  for (size_t cut = 0; cut <= whole.size(); cut += 512) {
    SCOPED_TRACE(cut);
    WriteFileBytes(dir.File("c.CDX"), whole.substr(0, cut));
    auto t = MakeTable(dfFoxPro2, dir.Path(), "c");
    try {
      t->Open();
    } catch (const Exception& e) {
      EXPECT_LE(cut, 2560u);  // only a cut header, directory or tag header fails the open
      EXPECT_NE(e.Message().find("c.CDX"), std::string::npos) << e.Message();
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
      Walk(*t->IndexFile(), 0);
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("c.CDX"), std::string::npos) << e.Message();
    }
  }
  // Bit flips in the nodes raise or answer; none crashes or loops.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    std::string bytes = whole;
    const size_t at = 2560 + random() % (whole.size() - 2560);
    bytes[at] = char(bytes[at] ^ (1 << (random() % 8)));
    WriteFileBytes(dir.File("c.CDX"), bytes);
    auto t = MakeTable(dfFoxPro2, dir.Path(), "c");
    try {
      t->Open();
      Walk(*t->IndexFile(), 0);
      Lookup(*t->IndexFile(), 0, CharKey("key5", 20));
      auto row = Row({Str("key5")});
      t->InsertRecord(row);
    } catch (const Exception&) {
    }
  }
}

bool HaveXBaseIndex() { return RunCommand("perl -MXBase::Index -e 1 2>&1").empty(); }

// XBase::Index's reading of one tag of table.CDX: the sorted tag names, then
// "key recno" lines in index order (keys of type "N" as numbers).
std::string XBaseCdxDump(const TTempDir& dir, const std::string& table, const std::string& tag,
                         const std::string& type) {
  const std::string script =
      "use XBase::Index;\n"
      "my $i = XBase::Index->new('" +
      dir.File(table + ".CDX") + "', type => '" + type + "', tag => '" + tag +
      "') or die XBase::Index->errstr;\n"
      "print join(',', sort $i->tags), \"\\n\"; $i->prepare_select;\n"
      "while (my @k = $i->fetch) { $k[0] =~ s/\\s+$//; print \"$k[0] $k[1]\\n\"; }\n";
  WriteFileBytes(dir.File("read.pl"), script);
  int status = 0;
  const std::string out = RunCommand("perl " + dir.File("read.pl") + " 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// Our files read by XBase::Index: tag names, key counts and key order of
// "C", "N" (a double) and "D" (read as a number: the Julian day) tags.
TEST(DBFCdxFile, ReadByXBaseIndex) {
  if (!HaveXBaseIndex()) GTEST_SKIP() << "no XBase::Index";
  TTempDir dir;
  struct TRow {
    std::string Name;
    int Qty;
    int Day;  // days after 2000-01-01
  };
  std::vector<TRow> rows;
  {
    auto t = CreateAndOpen(
        dfFoxPro2, dir.Path(), "x",
        KeyedMembers({Col("NAME", "CHAR", 12), Col("QTY", "NUMERIC", 8), Col("D", "DATE")}, 0,
                     "NAME"));
    t->IndexFile()->AddIndex(1, "QTY", {deNONE, 1, {0, 0}});
    t->IndexFile()->AddIndex(2, "D", {deNONE, 2, {0, 0}});
    t->Close();
    t->Open();
    std::mt19937 random(3);
    auto date = [](int day) {
      int y = 0, m = 0, d = 0;
      DecodeDate(EncodeDate(2000, 1, 1) + day, y, m, d);
      char text[16];
      std::snprintf(text, sizeof text, "%04d%02d%02d", y, m, d);
      return std::string(text);
    };
    for (int i = 0; i < 700; ++i) {
      rows.push_back({"n" + std::to_string(random() % 100000), int(random() % 20000) - 10000,
                      int(random() % 9000)});
      auto row =
          Row({Str(rows.back().Name), VirtualInteger(rows.back().Qty), Str(date(rows.back().Day))});
      t->InsertRecord(row);
    }
    for (int i = 0; i < 60; ++i) {
      t->SetRecno(i * 7);
      TRow& r = rows[size_t(i * 7)];
      r = {"e" + std::to_string(i), -i, 9000 + i};
      auto row = Row({Str(r.Name), VirtualInteger(r.Qty), Str(date(r.Day))});
      t->EditRecord(row);
    }
  }
  auto read = [&](const std::string& tag, const std::string& type) {
    std::vector<std::string> lines = SplitLines(XBaseCdxDump(dir, "x", tag, type));
    EXPECT_FALSE(lines.empty());
    if (lines.empty()) return std::vector<std::pair<std::string, int>>();
    EXPECT_EQ(lines[0], "D,NAME,QTY");
    std::vector<std::pair<std::string, int>> keys;
    for (size_t k = 1; k < lines.size(); ++k) {
      const size_t space = lines[k].rfind(' ');
      keys.emplace_back(lines[k].substr(0, space), std::atoi(lines[k].c_str() + space + 1));
    }
    return keys;
  };
  const auto byName = read("NAME", "C");
  const auto byQty = read("QTY", "N");
  const auto byDay = read("D", "N");
  ASSERT_EQ(byName.size(), rows.size());
  ASSERT_EQ(byQty.size(), rows.size());
  ASSERT_EQ(byDay.size(), rows.size());
  const double julian2000 = 2451545;  // the Julian day of 2000-01-01
  for (size_t i = 0; i < rows.size(); ++i) {
    const TRow& a = rows.at(size_t(byName[i].second - 1));
    EXPECT_EQ(byName[i].first, a.Name);
    if (i > 0) {
      EXPECT_LE(byName[i - 1].first, byName[i].first);
    }
    const TRow& q = rows.at(size_t(byQty[i].second - 1));
    EXPECT_EQ(std::stod(byQty[i].first), q.Qty);
    if (i > 0) {
      EXPECT_LE(std::stod(byQty[i - 1].first), std::stod(byQty[i].first));
    }
    const TRow& d = rows.at(size_t(byDay[i].second - 1));
    EXPECT_EQ(std::stod(byDay[i].first), julian2000 + d.Day);
    if (i > 0) {
      EXPECT_LE(std::stod(byDay[i - 1].first), std::stod(byDay[i].first));
    }
  }
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// The live records as "value recno" lines in the order of a text field's
// values (equal values by record number).
std::vector<std::string> LiveLines(TDBFDBase& t, int field) {
  std::vector<std::pair<std::string, int32_t>> live;
  for (int32_t r = 0; r < t.GetRecordCount(); ++r) {
    t.SetRecno(r);
    t.ReadRecord();
    if (!t.GetRecordDeleted()) live.emplace_back(t.GetFieldAsString(field), r + 1);
  }
  std::sort(live.begin(), live.end());
  std::vector<std::string> lines;
  for (const auto& [value, recNo] : live) lines.push_back(value + " " + std::to_string(recNo));
  return lines;
}

std::vector<std::string> WalkLines(TDBFDBase& t, int tag, int field) {
  std::vector<std::string> lines;
  for (int32_t recNo : Walk(*t.IndexFile(), tag)) {
    t.SetRecno(recNo - 1);
    t.ReadRecord();
    lines.push_back(t.GetFieldAsString(field) + " " + std::to_string(recNo));
  }
  return lines;
}

// PACK, REINDEX, ALTER and ZAP keep every tag of a CDX file in step with the
// records, under their names, and XBase::Index reads the same keys in the
// same order after each.
TEST(DBFCdxMaintenance, RewritesKeepTheIndex) {
  TTempDir dir;
  FillRewriteTable(dfFoxPro2, dir.Path(), "m");
  for (const TRewriteStep& step : RewriteSteps()) {
    SCOPED_TRACE(step.name);
    step.run(*MakeTable(dfFoxPro2, dir.Path(), "m"));
    auto t = MakeTable(dfFoxPro2, dir.Path(), "m");
    t->Open();
    ASSERT_NE(t->IndexFile(), nullptr);
    TCDXFile& cdx = Cdx(*t);
    ASSERT_EQ(cdx.GetIndexCount(), 2);
    const int byName = cdx.GetIndexNo("name"), byQty = cdx.GetIndexNo("qty");
    ASSERT_GE(byName, 0);
    ASSERT_GE(byQty, 0);
    EXPECT_EQ(cdx.GetIndexTagName(byName), "PK");
    EXPECT_EQ(cdx.GetIndexTagName(byQty), "QTY");
    const std::vector<std::string> lines = LiveLines(*t, 0);
    EXPECT_EQ(WalkLines(*t, byName, 0), lines);
    CheckTree(cdx, byName);
    const std::vector<int32_t> numbers = Walk(cdx, byQty);
    EXPECT_EQ(numbers.size(), lines.size());
    double last = -1e9;
    for (int32_t recNo : numbers) {
      t->SetRecno(recNo - 1);
      ASSERT_TRUE(t->ReadRecord());
      EXPECT_FALSE(t->GetRecordDeleted());
      EXPECT_LE(last, t->GetFieldAsFloat(1));
      last = t->GetFieldAsFloat(1);
    }
    if (HaveXBaseIndex()) {
      std::vector<std::string> dumped = SplitLines(XBaseCdxDump(dir, "m", "PK", "C"));
      ASSERT_FALSE(dumped.empty());
      EXPECT_EQ(dumped.front(), "PK,QTY");
      dumped.erase(dumped.begin());
      EXPECT_EQ(dumped, lines);
      std::vector<std::string> byNumber = SplitLines(XBaseCdxDump(dir, "m", "QTY", "N"));
      ASSERT_FALSE(byNumber.empty());
      EXPECT_EQ(byNumber.size() - 1, numbers.size());
      for (size_t i = 1; i < byNumber.size(); ++i) {
        const size_t space = byNumber[i].rfind(' ');
        EXPECT_EQ(std::atoi(byNumber[i].c_str() + space + 1), numbers[i - 1]) << byNumber[i];
      }
    }
  }
}

// An insert cut short leaves keys of a record the table never counted:
// REINDEX removes them.
TEST(DBFCdxMaintenance, ReindexRemovesKeysOfUncountedRecords) {
  TTempDir dir;
  auto t = CreateAndOpen(dfVisualFoxPro, dir.Path(), "u", KeyedMembers({Col("K", "INTEGER")}, 0));
  auto row = Row({VirtualInteger(4)});
  t->InsertRecord(row);
  t->IndexFile()->Add(0, 2, t->GetIndexKeyData(VirtualInteger(9), 0, 0));
  EXPECT_EQ(Walk(*t->IndexFile(), 0).size(), 2u);
  t->ReindexTable();
  EXPECT_EQ(Walk(*t->IndexFile(), 0), std::vector<int32_t>{1});
  EXPECT_FALSE(FileExists(dir.File("u.TMP.CDX")));
}

// A CDX file cut at a node boundary after its headers: REINDEX rebuilds
// every tag from the records.
TEST(DBFCdxMaintenance, ReindexRebuildsACutFile) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "c", KeyedMembers({Col("K", "CHAR", 20)}, 0));
    for (int i = 0; i < 300; ++i) {
      auto row = Row({Str("key" + std::to_string(i * 7919 % 300))});
      t->InsertRecord(row);
    }
  }
  const std::string whole = ReadFileBytes(dir.File("c.CDX"));
  ASSERT_GT(whole.size(), 2560u + 3 * 512);  // several nodes to cut away
  for (size_t cut = 2560; cut <= whole.size(); cut += 512) {
    SCOPED_TRACE(cut);
    WriteFileBytes(dir.File("c.CDX"), whole.substr(0, cut));
    MakeTable(dfFoxPro2, dir.Path(), "c")->ReindexTable();
    auto t = MakeTable(dfFoxPro2, dir.Path(), "c");
    t->Open();
    const std::vector<std::string> lines = LiveLines(*t, 0);
    ASSERT_EQ(lines.size(), 300u);
    EXPECT_EQ(WalkLines(*t, 0, 0), lines);
    EXPECT_EQ(Lookup(*t->IndexFile(), 0, CharKey("key17", 20)).size(), 1u);
  }
}

// CREATE INDEX i ON t f, then DROP INDEX i finds the tag by its name; the
// last tag takes the index file with it.
TEST(DBFCdxMaintenance, CreateAndDropIndexByName) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "c",
                           Members({Col("F", "CHAR", 6), Col("G", "CHAR", 6)}));
    for (const char* v : {"pear", "apple", "fig"}) {
      auto row = Row({Str(v), Str(v)});
      t->InsertRecord(row);
    }
  }
  MakeTable(dfFoxPro2, dir.Path(), "c")->AlterTableCreateIndex(IndexStatement("F", "i"));
  {
    auto t = MakeTable(dfFoxPro2, dir.Path(), "c");
    t->Open();
    EXPECT_TRUE(t->HasProductionIndex());
    ASSERT_NE(t->IndexFile(), nullptr);
    EXPECT_EQ(t->IndexFile()->GetIndexTagName(0), "I");
    EXPECT_EQ(t->IndexFile()->GetIndexName(0), "f");
    EXPECT_EQ(Walk(*t->IndexFile(), 0), (std::vector<int32_t>{2, 3, 1}));
  }
  if (HaveXBaseIndex()) {
    EXPECT_EQ(SplitLines(XBaseCdxDump(dir, "c", "I", "C")),
              (std::vector<std::string>{"I", "apple 2", "fig 3", "pear 1"}));
  }
  // One tag per expression: a second one on F is refused and changes nothing.
  try {
    MakeTable(dfFoxPro2, dir.Path(), "c")->AlterTableCreateIndex(IndexStatement("F", "k"));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Index I already exists on F: a CDX file keeps one tag per key, so index k is not "
              "made");
  }
  MakeTable(dfFoxPro2, dir.Path(), "c")->AlterTableCreateIndex(IndexStatement("G", "j"));
  TTableMembers drop;
  drop.Constraints.push_back({ctUnique, "i", {}});
  MakeTable(dfFoxPro2, dir.Path(), "c")->AlterTableDropIndex(drop);
  {
    auto t = MakeTable(dfFoxPro2, dir.Path(), "c");
    t->Open();
    ASSERT_EQ(t->IndexFile()->GetIndexCount(), 1);
    EXPECT_EQ(t->IndexFile()->GetIndexTagName(0), "J");
    EXPECT_EQ(Walk(*t->IndexFile(), 0), (std::vector<int32_t>{2, 3, 1}));
    try {
      t->AlterTableDropIndex(drop);
      ADD_FAILURE();
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Index i not found");
    }
  }
  drop.Constraints[0].Name = "J";
  MakeTable(dfFoxPro2, dir.Path(), "c")->AlterTableDropIndex(drop);
  EXPECT_FALSE(FileExists(dir.File("c.CDX")));
  auto t = MakeTable(dfFoxPro2, dir.Path(), "c");
  t->Open();
  EXPECT_FALSE(t->HasProductionIndex());
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// REINDEX builds each tag from its sorted keys at once: the tree passes the
// checker, holds the same records in the same order as the tree the inserts
// built key by key, and XBase::Index reads the same keys from it.
TEST(DBFCdxBulk, BuiltTagsMatchOneByOne) {
  struct Case {
    const char* name;
    int rows;
    bool unique;
  } cases[] = {{"one key", 1, false},
               {"one leaf", 20, false},
               {"three levels", 9000, false},
               {"unique keys", 3000, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir one, bulk;
    std::set<std::string> distinct;
    {
      auto t = CreateAndOpen(dfVisualFoxPro, one.Path(), "b",
                             KeyedMembers({Col("C", "CHAR", 10), Col("N", "NUMERIC", 8, 1)}, 0));
      if (c.unique) {
        const std::string cdx = one.File("b.CDX");
        std::string bytes = ReadFileBytes(cdx);
        bytes[size_t(Cdx(*t).Info(0).RecNo) + 14] |= 1;  // tag options: unique
        t->Close();
        WriteFileBytes(cdx, bytes);
        t->Open();
      }
      std::mt19937 random(unsigned(c.rows));
      for (int i = 0; i < c.rows; ++i) {
        char text[12];
        std::snprintf(text, sizeof text, "n%05u", unsigned(random() % unsigned(c.rows / 3 + 1)));
        distinct.insert(text);
        auto row = Row({Str(text), VirtualFloat(double(i % 50) / 2)});
        t->InsertRecord(row);
      }
    }
    for (const char* file : {"b.DBF", "b.CDX"})
      WriteFileBytes(bulk.File(file), ReadFileBytes(one.File(file)));
    MakeTable(dfVisualFoxPro, bulk.Path(), "b")->ReindexTable();
    auto a = MakeTable(dfVisualFoxPro, one.Path(), "b");
    auto b = MakeTable(dfVisualFoxPro, bulk.Path(), "b");
    a->Open();
    b->Open();
    const std::vector<std::string> expected = CheckTree(Cdx(*a), 0);
    EXPECT_EQ(expected.size(), c.unique ? distinct.size() : size_t(c.rows));
    EXPECT_EQ(CheckTree(Cdx(*b), 0), expected);
    for (int32_t r = 0; r < c.rows; r += 97) {
      a->SetRecno(r);
      a->ReadRecord();
      const std::string key = CharKey(a->GetFieldAsString(0), 10);
      EXPECT_EQ(Lookup(*b->IndexFile(), 0, key), Lookup(*a->IndexFile(), 0, key)) << key;
    }
    if (HaveXBaseIndex()) {
      EXPECT_EQ(XBaseCdxDump(bulk, "b", "PK", "C"), XBaseCdxDump(one, "b", "PK", "C"));
    }
  }
}

}  // namespace
}  // namespace vex::test
