// The node codec of the FoxPro compound index: exact bytes of compressed
// leaves and interior nodes, round trips, damaged nodes, and a file built
// from our nodes read by the independent index reader of libdbd-xbase-perl.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "Exceptions.h"
#include "TempDir.h"

namespace vex::test {
namespace {

// The text must not be longer than length: the size_t subtraction would wrap around and the string
// constructor would throw. Zero bytes inside text are kept, because sizes are used and not C
// strings.
std::string Pad(const std::string& text, int length, char pad = ' ') {
  return text + std::string(size_t(length) - text.size(), pad);
}

// Keeps the keys in the order given, without sorting, and passes 0 as the child offset since only
// interior entries point to a node. Tests that need a non-root leaf overwrite Attributes
// afterwards.
TCDXNode Leaf(const std::vector<std::pair<std::string, int32_t>>& keys) {
  TCDXNode node;
  node.Attributes = kCdxRoot | kCdxLeaf;
  for (const auto& [key, recNo] : keys) node.Records.push_back(CdxRecord(key, recNo, 0));
  return node;
}

// A refusal is recorded as a test failure but does not stop the caller, which goes on with
// whatever bytes holds.
std::string Encode(const TCDXNode& node, int keyLength, char keyType) {
  std::string bytes;
  EXPECT_TRUE(CdxEncodeNode(node, keyLength, keyType, bytes));
  return bytes;
}

// These widths decide the leaf layout checked below: a key length of 10 needs 4 bits for each
// count, a key length of 4 needs 3, and record number 100000 needs 17. Zero takes no bits.
TEST(DBFCdx, BitLength) {
  const std::pair<uint32_t, int> cases[] = {{0, 0},  {1, 1},   {2, 2},   {3, 2},      {8, 4},
                                            {15, 4}, {128, 8}, {255, 8}, {65535, 16}, {100000, 17}};
  for (const auto& [value, bits] : cases) EXPECT_EQ(CdxBitLength(value), bits) << value;
}

// The directory leaf of a new file with one tag NAME whose header is at 1536.
TEST(DBFCdx, DirectoryLeafBytes) {
  const std::string bytes = Encode(Leaf({{Pad("NAME", 10, '\0'), 1536}}), 10, 'C');
  EXPECT_EQ(ReadLE16(ByteSpan(bytes), 0), 3);
  EXPECT_EQ(ReadLE16(ByteSpan(bytes), 2), 1);
  // A missing sibling is stored as -1, so all 32 bits are set.
  EXPECT_EQ(ReadLE32(ByteSpan(bytes), 4), 0xFFFFFFFFu);
  EXPECT_EQ(ReadLE32(ByteSpan(bytes), 8), 0xFFFFFFFFu);
  // A 512-byte node less its 24-byte leaf header leaves 488 bytes. One 3-byte entry info and the
  // four letters of NAME leave 481.
  EXPECT_EQ(ReadLE16(ByteSpan(bytes), 12), 481);
  EXPECT_EQ(ReadLE32(ByteSpan(bytes), 14), 0xFFFFu);
  // In order: duplicate mask, trailing mask, then the bit widths 16, 4 and 4 for record number,
  // duplicates and trailing, and last the 3 bytes they fill together.
  EXPECT_EQ(bytes.substr(18, 6), std::string("\x0F\x0F\x10\x04\x04\x03", 6));
  // Read as little-endian this is 0x600600: the low 16 bits are 1536, the next 4 are 0 duplicates
  // and the top 4 are 6 trailing bytes. A directory leaf thus keeps the tag header offset where
  // other leaves keep the record number.
  EXPECT_EQ(bytes.substr(24, 3), std::string("\x00\x06\x60", 3));
  // Key bytes are packed from the end of the node backwards, so the first key ends at byte 511.
  EXPECT_EQ(bytes.substr(508, 4), "NAME");
}

TEST(DBFCdx, LeafCompression) {
  // FreeSpace is written as 488 less the stored key bytes less the entry infos. RecNoBits is what
  // the two counts leave over: 3 bytes give 24 - 4 - 4 = 16 bits, and with key length 4 they give
  // 24 - 3 - 3 = 18.
  struct TCase {
    std::vector<std::pair<std::string, int32_t>> Keys;
    int KeyLength;
    char KeyType;
    int InfoBytes, RecNoBits, FreeSpace;
  };
  const TCase cases[] = {
      // ABC and ABD store three bytes and one (duplicates 2, trailing 7).
      {{{Pad("ABC", 10), 1}, {Pad("ABD", 10), 2}}, 10, 'C', 3, 16, 488 - 4 - 6},
      // Record numbers past 65535 widen the entry infos.
      {{{Pad("ABC", 10), 100000}}, 10, 'C', 4, 24, 488 - 3 - 4},
      // Numeric keys trail zero bytes, not spaces.
      {{{std::string("\x80\x01\0\0\0\0\0\0", 8), 7}, {std::string("\x80\x02\0\0\0\0\0\0", 8), 9}},
       8,
       'N',
       3,
       16,
       488 - 3 - 6},
      // Equal keys store nothing after the first.
      {{{Pad("X", 4), 1}, {Pad("X", 4), 2}, {Pad("", 4), 3}}, 4, 'C', 3, 18, 488 - 1 - 9},
  };
  for (const TCase& c : cases) {
    const TCDXNode node = Leaf(c.Keys);
    const std::string bytes = Encode(node, c.KeyLength, c.KeyType);
    EXPECT_EQ(uint8_t(bytes[23]), c.InfoBytes);
    EXPECT_EQ(uint8_t(bytes[20]), c.RecNoBits);
    EXPECT_EQ(ReadLE16(ByteSpan(bytes), 12), c.FreeSpace);
    // Key length and type are not taken from the node, so decoding must be given the same values
    // as encoding; the type tells which byte refills the trimmed tail.
    const TCDXNode back = CdxDecodeNode(bytes, c.KeyLength, c.KeyType, {"t.cdx", 1024});
    EXPECT_EQ(back.Records, node.Records);
    EXPECT_EQ(back.Attributes, node.Attributes);
  }
  const std::string abc = Encode(Leaf(cases[0].Keys), 10, 'C');
  // The second key keeps only its D, placed in front of the first key's ABC.
  EXPECT_EQ(abc.substr(508, 4), "DABC");
  // Entry infos start at byte 24 and take 3 bytes each, so the second one is bytes 27 to 29, low
  // byte first. It says record 2, 2 duplicates and 7 trailing, which leaves 10 - 2 - 7 = 1 stored
  // byte.
  const uint32_t second = uint32_t(uint8_t(abc[27])) | uint32_t(uint8_t(abc[28])) << 8 |
                          uint32_t(uint8_t(abc[29])) << 16;
  EXPECT_EQ(second & 0xFFFF, 2u);
  EXPECT_EQ((second >> 16) & 15, 2u);
  EXPECT_EQ(second >> 20, 7u);
}

// Interior entries are not compressed: each is the full key, the record number and the child
// offset, 10 + 4 + 4 = 18 bytes, starting right after a 12-byte header.
TEST(DBFCdx, InteriorNodes) {
  TCDXNode node;
  node.Attributes = kCdxRoot;
  node.LeftSibling = 4096;
  node.RightSibling = 5120;
  node.Records = {CdxRecord(Pad("M", 10), 5, 2048), CdxRecord(Pad("Z", 10), 9, 2560)};
  const std::string bytes = Encode(node, 10, 'C');
  EXPECT_EQ(bytes.substr(12, 10), Pad("M", 10));
  // Both numbers are big-endian here, unlike the little-endian header fields and leaf infos.
  EXPECT_EQ(ReadBE32(ByteSpan(bytes), 22), 5u);
  EXPECT_EQ(ReadBE32(ByteSpan(bytes), 26), 2048u);
  const TCDXNode back = CdxDecodeNode(bytes, 10, 'C', {"t.cdx", 0});
  EXPECT_EQ(back.Records, node.Records);
  EXPECT_EQ(back.LeftSibling, 4096);
  EXPECT_EQ(back.RightSibling, 5120);
  // 500 bytes is the limit: 27 entries of 18 fit, 28 do not.
  node.Records.assign(27, CdxRecord(Pad("A", 10), 1, 1024));
  std::string out;
  EXPECT_TRUE(CdxEncodeNode(node, 10, 'C', out));
  // 27 entries take 486 bytes, and one more makes 504.
  node.Records.push_back(node.Records.back());
  EXPECT_FALSE(CdxEncodeNode(node, 10, 'C', out));
}

// Random keys fill a leaf until it refuses; whatever fits reads back.
TEST(DBFCdx, LeafFillsUpAndRoundTrips) {
  // The fixed seed gives the same keys on every run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    std::vector<std::string> keys;
    for (int i = 0; i < 200; ++i) {
      std::string key = std::to_string(random() % 100000);
      // Cutting each number to a random prefix of at least one character yields many shared
      // prefixes and equal keys, which exercises the duplicate counts.
      keys.push_back(Pad(key.substr(0, random() % key.size() + 1), 12));
    }
    // Sorting puts keys with common prefixes side by side, as in a real leaf.
    std::sort(keys.begin(), keys.end());
    TCDXNode node = Leaf({});
    node.Attributes = kCdxLeaf;
    std::string bytes;
    for (size_t i = 0; i < keys.size(); ++i) {
      // Record numbers up to 200000 pass 65535, so the entry infos can widen while the leaf is
      // filling, and earlier entries then need more room too.
      node.Records.push_back(CdxRecord(keys[i], int32_t(random() % 200000 + 1), 0));
      if (!CdxEncodeNode(node, 12, 'C', bytes)) {
        node.Records.pop_back();
        break;
      }
    }
    // The last call in the loop was refused, so the node is encoded again without the entry that
    // did not fit. The 200 keys can never all fit, since their infos alone would need 600 of the
    // 488 bytes.
    ASSERT_TRUE(CdxEncodeNode(node, 12, 'C', bytes));
    ASSERT_GT(node.Records.size(), 20u);
    EXPECT_EQ(CdxDecodeNode(bytes, 12, 'C', {"t.cdx", 0}).Records, node.Records);
  }
}

TEST(DBFCdx, DamagedNodesRaise) {
  const std::string good = Encode(Leaf({{Pad("ABC", 10), 1}, {Pad("ABD", 10), 2}}), 10, 'C');
  struct TCase {
    const char* What;
    size_t At;
    std::string Bytes;
  };
  // Each patch breaks one rule of a valid node. A record number width of 0x20 needs 32 + 4 + 4 =
  // 40 bits where 3 bytes hold 24. Byte 26 holds the counts of the first entry: 0x61 means 1
  // duplicate and 6 trailing, which still leaves 3 stored bytes, so only the duplicate without a
  // previous key is wrong.
  const TCase cases[] = {
      {"key count past the node", 2, std::string("\xFF\x00", 2)},
      {"info bytes 0", 23, std::string(1, '\0')},
      {"bits beyond the info bytes", 20, std::string(1, '\x20')},
      {"mask not matching", 14, std::string("\xFF\x00\x00\x00", 4)},
      {"duplicates on the first key", 26, std::string(1, '\x61')},
  };
  for (const TCase& c : cases) {
    std::string bad = good;
    bad.replace(c.At, c.Bytes.size(), c.Bytes);
    try {
      // The name and offset passed here serve to locate the damage in the message.
      CdxDecodeNode(bad, 10, 'C', {"t.cdx", 3072});
      ADD_FAILURE() << c.What;
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find("t.cdx: at offset 3072"), std::string::npos) << e.what();
    }
  }
  std::string interior = good;
  // Clearing the leaf bit makes the decoder read the same bytes as an interior node, where a count
  // of 28 would need 504 bytes.
  interior[0] = 1;
  interior[2] = 28;
  EXPECT_THROW(CdxDecodeNode(interior, 10, 'C', {"t.cdx", 0}), Exception);
  // A buffer shorter than a whole node is refused as well.
  EXPECT_THROW(CdxDecodeNode(good.substr(0, 100), 10, 'C', {"t.cdx", 0}), Exception);
}

// The headers of a new file with one tag NAME on a 20-character field.
TEST(DBFCdx, HeaderBytes) {
  const std::string file = CdxHeaderBytes(1024, 10, true, false, "");
  EXPECT_EQ(ReadLE32(ByteSpan(file), 0), 1024u);
  EXPECT_EQ(ReadLE16(ByteSpan(file), 12), 10);
  // The file header and the tag header differ in the first of these bytes, 0xE0 against 0x60. The
  // fourth argument adds the low bit, giving 0x61 further down.
  EXPECT_EQ(file.substr(14, 2), "\xE0\x01");
  EXPECT_EQ(ReadLE16(ByteSpan(file), 504), 1);
  EXPECT_EQ(ReadLE16(ByteSpan(file), 506), 1);
  EXPECT_EQ(ReadLE16(ByteSpan(file), 510), 1);
  const std::string tag = CdxHeaderBytes(2560, 20, false, false, "NAME");
  EXPECT_EQ(ReadLE32(ByteSpan(tag), 0), 2560u);
  EXPECT_EQ(ReadLE16(ByteSpan(tag), 12), 20);
  EXPECT_EQ(tag.substr(14, 2), "\x60\x01");
  // The lengths count the closing zero: "name" takes 5 bytes, and the empty filter takes 1.
  EXPECT_EQ(ReadLE16(ByteSpan(tag), 504), 5);
  EXPECT_EQ(ReadLE16(ByteSpan(tag), 510), 5);
  // The expression pool starts at 512, and the expression is stored in lower case although it was
  // passed in upper case.
  EXPECT_EQ(tag.substr(512, 5), std::string("name\0", 5));
  EXPECT_EQ(tag.substr(517), std::string(1024 - 517, '\0'));
  EXPECT_EQ(uint8_t(CdxHeaderBytes(2560, 20, false, true, "NAME")[14]), 0x61);
  const TCDXHeader h = CdxParseHeader(tag, {"t.cdx", 1536});
  EXPECT_EQ(h.RootNode, 2560);
  EXPECT_EQ(h.KeyLength, 20);
  EXPECT_EQ(h.Expression, "name");
  EXPECT_EQ(h.FilterLen, 1);
  // The damages set a key length of 501, a key length of 0, the value 513 at byte 504, and a
  // length of 511 at byte 506, which after the 5 bytes of the expression ends at 516 in a pool of
  // 512.
  EXPECT_FALSE(h.Descending);
  // Damaged headers: key length past the node, expression past the pool.
  const std::pair<size_t, std::string> damages[] = {{12, std::string("\xF5\x01", 2)},
                                                    {12, std::string("\0\0", 2)},
                                                    {504, std::string("\x01\x02", 2)},
                                                    {506, std::string("\xFF\x01", 2)}};
  for (const auto& [at, bytes] : damages) {
    std::string bad = tag;
    bad.replace(at, bytes.size(), bytes);
    EXPECT_THROW(CdxParseHeader(bad, {"t.cdx", 1536}), Exception) << at;
  }
  // A header takes 1024 bytes, so 600 are too few.
  EXPECT_THROW(CdxParseHeader(tag.substr(0, 600), {"t.cdx", 1536}), Exception);
}

// A directory of 60 tags split over three leaves under an interior root:
// every tag is read, and damaged links raise instead of looping.
TEST(DBFCdx, DirectoryWalksEveryLeaf) {
  std::vector<std::string> names;
  // Numbers 10 to 69 all have two digits, so the names are already in key order.
  for (int i = 0; i < 60; ++i) names.push_back("TAG" + std::to_string(10 + i));
  std::map<int32_t, std::string> nodes;
  TCDXNode root;
  root.Attributes = kCdxRoot;
  const int32_t leaves[] = {1536, 2048, 2560};
  for (int l = 0; l < 3; ++l) {
    TCDXNode leaf = Leaf({});
    leaf.Attributes = kCdxLeaf;
    leaf.LeftSibling = l > 0 ? leaves[l - 1] : -1;
    leaf.RightSibling = l < 2 ? leaves[l + 1] : -1;
    for (int i = l * 20; i < l * 20 + 20; ++i) {
      // The header offsets lie past the 3072 given to the walk below, and are still returned: the
      // limit applies to the nodes visited, not to the headers the entries name.
      leaf.Records.push_back(CdxRecord(Pad(names[size_t(i)], 10, '\0'), 4096 + i * 1024, 0));
    }
    nodes[leaves[l]] = Encode(leaf, 10, 'C');
    // An interior entry carries the last key of its child, here names 19, 39 and 59.
    root.Records.push_back(CdxRecord(Pad(names[size_t(l * 20 + 19)], 10), 1, leaves[l]));
  }
  nodes[1024] = Encode(root, 10, 'C');
  // The map is captured by reference, so nodes replaced later are seen by the same reader. An
  // unknown offset would raise std::out_of_range and not Exception, so the checks below pass only
  // if a bad link is caught before it is read.
  auto reader = [&](int32_t offset) { return nodes.at(offset); };
  const auto entries = CdxReadDirectory(reader, 1024, 10, 3072, "t.cdx");
  ASSERT_EQ(entries.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(entries[i].Name, names[i]);
    EXPECT_EQ(entries[i].HeaderOffset, int32_t(4096 + i * 1024));
  }
  // The last leaf links back to the first; then a link past the file.
  TCDXNode last = CdxDecodeNode(nodes[2560], 10, 'C', {"t.cdx", 2560});
  // 1536 closes a ring of leaves, each of them valid by itself; 4096 lies beyond the limit of
  // 3072.
  for (const int32_t link : {1536, 4096}) {
    last.RightSibling = link;
    nodes[2560] = Encode(last, 10, 'C');
    EXPECT_THROW(CdxReadDirectory(reader, 1024, 10, 3072, "t.cdx"), Exception) << link;
  }
  // A root whose first child is itself.
  root.Records[0] = CdxRecord(Pad("A", 10), 1, 1024);
  nodes[1024] = Encode(root, 10, 'C');
  EXPECT_THROW(CdxReadDirectory(reader, 1024, 10, 3072, "t.cdx"), Exception);
}

TEST(DBFCdx, CompareKeys) {
  struct TCase {
    std::string A, B;
    char Type;
    int Sign;
  };
  // The 0xE0 literal is split because a hex escape would also swallow the following B and C as
  // digits. Both keys of a pair have the same length, as the size of A is used for both.
  const TCase cases[] = {
      {"ABC", "ABD", 'C', -1},
      {std::string("\xE0"
                   "BC",
                   3),
       "ABC", 'C', 1},                                             // unsigned bytes
      {std::string("AB\0X", 4), std::string("AB\0Y", 4), 'C', 0},  // stops at a shared zero
      {std::string("AB\0X", 4), std::string("AB\0Y", 4), 'N', -1},
      {std::string("\x80\0", 2), std::string("\x7F\xFF", 2), 'N', 1},
      {"same", "same", 'D', 0},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(CdxCompareKeys(c.A, c.B, int(c.A.size()), c.Type), c.Sign) << c.A << c.Type;
    // Swapping the keys must give exactly the opposite sign, so the result is always -1, 0 or 1
    // here.
    EXPECT_EQ(CdxCompareKeys(c.B, c.A, int(c.A.size()), c.Type), -c.Sign) << c.A << c.Type;
  }
  try {
    CdxCompareKeys("a", "b", 1, 'M');
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Unknown type M or cannot be indexed");
  }
}

// A two-level tag assembled from our nodes, read by XBase::Index.
TEST(DBFCdx, NodesReadByXBaseIndex) {
  // Perl prints nothing when the module loads, and the redirect brings in its error text, so any
  // output means the module cannot be used.
  if (RunCommand("perl -MXBase::Index -e 1 2>&1").size() > 0) GTEST_SKIP() << "no XBase::Index";
  constexpr int kKeyLength = 10;
  std::vector<std::string> keys;
  // The keys run from K1000 to K1833 in steps of 7, already sorted and without duplicates.
  for (int i = 0; i < 120; ++i) keys.push_back(Pad("K" + std::to_string(1000 + i * 7), kKeyLength));
  // Offsets: file header 0, directory 1024, tag header 1536, root 2560,
  // leaves 3072 and 3584.
  std::string file = CdxHeaderBytes(1024, 10, true, false, "");
  // The pieces are appended in offset order, and no padding is added: headers take 1024 bytes and
  // nodes 512. Changing the order or a size means changing the offsets written into the nodes.
  file += Encode(Leaf({{Pad("NAME", 10, '\0'), 1536}}), 10, 'C');
  file += CdxHeaderBytes(2560, kKeyLength, false, false, "NAME");
  TCDXNode left = Leaf({}), right = Leaf({});
  left.Attributes = right.Attributes = kCdxLeaf;
  for (size_t i = 0; i < keys.size(); ++i) {
    (i < 60 ? left : right).Records.push_back(CdxRecord(keys[i], int32_t(i + 1), 0));
  }
  // The leaves must be linked before they are encoded.
  left.RightSibling = 3584;
  right.LeftSibling = 3072;
  TCDXNode root;
  root.Attributes = kCdxRoot;
  // The root repeats the last key and record number of each leaf, with the offset of that leaf: 60
  // entries end at record 60, and the rest at 120.
  root.Records = {CdxRecord(keys[59], 60, 3072),
                  CdxRecord(keys.back(), int32_t(keys.size()), 3584)};
  file += Encode(root, kKeyLength, 'C') + Encode(left, kKeyLength, 'C') +
          Encode(right, kKeyLength, 'C');
  TTempDir dir;
  WriteFileBytes(dir.File("t.cdx"), file);
  // The script prints the tag names, then one line per entry with the key, its padding removed,
  // and the record number.
  const std::string script =
      "use XBase::Index;\n"
      "my $i = XBase::Index->new('" +
      dir.File("t.cdx") +
      "', type => 'C', tag => 'NAME') or die XBase::Index->errstr;\n"
      "print join(',', $i->tags), \"\\n\"; $i->prepare_select;\n"
      "while (my @k = $i->fetch) { $k[0] =~ s/\\s+$//; print \"$k[0] $k[1]\\n\"; }\n";
  WriteFileBytes(dir.File("read.pl"), script);
  int status = 0;
  const std::string out = RunCommand("perl " + dir.File("read.pl") + " 2>&1", &status);
  // Stops here on a failed script and shows its output, which includes the error text.
  ASSERT_EQ(status, 0) << out;
  std::string expected = "NAME\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    expected += keys[i].substr(0, keys[i].find(' ')) + " " + std::to_string(i + 1) + "\n";
  }
  EXPECT_EQ(out, expected);
}

}  // namespace
}  // namespace vex::test
