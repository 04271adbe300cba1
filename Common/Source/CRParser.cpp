// CRParser: the lexer of every SQL dialect. In order: the process-wide lexeme
// tables (built at start-up; a parser made before them fails an assertion);
// construction and input (text or a stream read in blocks, of which the
// blocks the current lexeme spans are kept); the character rules a dialect
// overrides; reading (GetNext -> InternalGetNext -> quoted, dollar-quoted and
// symbol readers; Back and ToLexem over it); then TSQLParser's clause rules.
#include "CRParser.h"

#include <algorithm>
#include <climits>

#include "ByteOrder.h"
#include "CLRClasses.h"
#include "Exceptions.h"
#include "FormatSettings.h"
#include "Startup.h"
#include "Streams.h"
#include "Variants.h"

namespace vex {

namespace {

// The process-wide tables; built by InitializeParserTables, freed at shutdown.
struct TParserTables {
  TIntValueStringList ParserSymbols;
  TIntValueStringList ParserKeywords;
  TCharSet ParserSymbolChars;
  TIntValueStringList SQLSymbols;
  TIntValueStringList SQLKeywords;
  TCharSet SQLSymbolChars;
};

// A function-local static is constructed at the first call, so the registrar may run at any point
// of static initialisation and still find the pointer ready.
std::unique_ptr<TParserTables>& Tables() {
  static std::unique_ptr<TParserTables> tables;
  return tables;
}

const TParserTables& CheckedTables() {
  VEX_ASSERT_MSG(Tables() != nullptr, "CRParser: lexer tables used before unit start-up");
  return *Tables();
}

// Adds the symbols and sets the first byte of each in chars, which ReadSymbol tests before it
// searches the list. A symbol whose first byte is missing from the set would never be found.
void FillSymbols(TIntValueStringList& list, TCharSet& chars,
                 std::initializer_list<std::pair<const char*, int>> symbols) {
  for (const auto& [text, code] : symbols) {
    list.Add(text, code);
    chars.set(static_cast<unsigned char>(text[0]));
  }
  // FindLexem searches by halves, so a list must be sorted before its first use.
  list.Sort();
}

// The texts must be given in upper case: FindLexem folds the text it looks for but compares the
// keys as they stand.
void FillKeywords(TIntValueStringList& list,
                  std::initializer_list<std::pair<const char*, int>> keywords) {
  for (const auto& [text, code] : keywords) list.Add(text, code);
  list.Sort();
}

// Both symbol tables give "(" the code 8 and ")" the code 9, and the ToLexem methods count nesting
// by these numbers. Keyword codes differ between the tables: AND is 29 in the plain one and 101 in
// the SQL one.
void InitializeParserTables() {
  auto t = std::make_unique<TParserTables>();
  FillSymbols(t->ParserSymbols, t->ParserSymbolChars,
              {{"!", 1},  {"\"", 2}, {"#", 3},   {"$", 4},  {"%", 5},  {"&", 6},  {"'", 7},
               {"(", 8},  {")", 9},  {"*", 10},  {"+", 11}, {",", 12}, {"-", 13}, {".", 14},
               {"/", 15}, {":", 16}, {";", 17},  {"<", 18}, {"=", 19}, {">", 20}, {"?", 21},
               {"@", 22}, {"[", 23}, {"\\", 24}, {"]", 25}, {"^", 26}, {"_", 27}, {"`", 28}});
  FillKeywords(t->ParserKeywords, {{"AND", 29}, {"NOT", 30}, {"OR", 31}});
  FillSymbols(t->SQLSymbols, t->SQLSymbolChars,
              {{"*", 10},
               {",", 12},
               {".", 14},
               {"/", 15},
               {":", 16},
               {";", 17},
               {"=", 19},
               {"(", 8},
               {")", 9},
               {"@", 22},
               {"?", 21}});
  FillKeywords(t->SQLKeywords,
               {{"ALL", 100},     {"AND", 101},      {"AS", 102},        {"BEGIN", 103},
                {"BY", 104},      {"CASE", 105},     {"COMMIT", 106},    {"DELETE", 107},
                {"DESC", 108},    {"DISTINCT", 109}, {"ELSE", 110},      {"END", 111},
                {"EXECUTE", 112}, {"FETCH", 113},    {"FOR", 114},       {"FROM", 115},
                {"FULL", 116},    {"GROUP", 117},    {"HAVING", 118},    {"INNER", 119},
                {"INSERT", 120},  {"INTO", 122},     {"IS", 123},        {"JOIN", 124},
                {"LEFT", 125},    {"LIMIT", 126},    {"LOCK", 127},      {"MINUS", 128},
                {"NOT", 129},     {"OFFSET", 130},   {"ON", 131},        {"OR", 133},
                {"ORDER", 134},   {"OUTER", 135},    {"RELEASE", 136},   {"RETURNING", 137},
                {"RIGHT", 138},   {"ROLLBACK", 139}, {"SAVEPOINT", 140}, {"SELECT", 141},
                {"SET", 142},     {"THEN", 143},     {"TO", 144},        {"TRANSACTION", 145},
                {"UNION", 146},   {"UPDATE", 147},   {"WHEN", 148},      {"WHERE", 149},
                {"WITH", 150},    {"VALUES", 151},   {"WITHIN", 152}});
  // Published only when complete: an exception while filling leaves the pointer as it was, and
  // CheckedTables still reports missing tables.
  Tables() = std::move(t);
}

void FinalizeParserTables() { Tables().reset(); }

TUnitRegistrar registrar(240, "CRParser", &InitializeParserTables, &FinalizeParserTables);

// Folds ASCII letters only and ignores the locale, so the bytes of multi-byte UTF-8 characters
// pass unchanged.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Plain char may be signed; without this cast a byte above 127 could become a negative index or
// fail the range tests.
unsigned char Byte(char c) { return static_cast<unsigned char>(c); }

bool IsLineBreak(char c) { return c == '\n' || c == '\r'; }

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

// Whether a code page decodes each byte 0..127 to the same character
// (every ANSI code page does). Besides each byte alone, the shift sequences
// of the pages that give ASCII bytes another meaning after them (UTF-7,
// ISO-2022) are tried. A few short conversions, made once per stream block.
bool MapsAsciiToItself(const Encoding& encoding) {
  std::string probe(128, '\0');
  for (size_t i = 0; i < probe.size(); ++i) probe[i] = static_cast<char>(i);
  for (const std::string& bytes : {probe, std::string("+AGE-"), std::string("\x1B$B!!\x1B(B")}) {
    const std::u16string text = encoding.GetWideString(TBytes(bytes.begin(), bytes.end()));
    // The sizes are compared first because std::equal walks the length of text over bytes, and a
    // longer text would run past their end. A shift sequence that decodes to fewer characters
    // already fails here.
    if (text.size() != bytes.size() ||
        !std::equal(text.begin(), text.end(), bytes.begin(),
                    [](char16_t a, char b) { return a == static_cast<char16_t>(Byte(b)); }))
      return false;
  }
  return true;
}

// Positions are int while lengths are 64-bit, so a length is clamped to 0..INT_MAX: 3000000000
// becomes 2147483647, a negative one 0.
int CapLength(int64_t length) {
  return static_cast<int>(std::min<int64_t>(std::max<int64_t>(length, 0), INT_MAX));
}

}  // namespace

// ---------------------------------------------------------------------------
// Tables

const TIntValueStringList& TParser::ParserSymbolLexems() { return CheckedTables().ParserSymbols; }
const TIntValueStringList& TParser::ParserKeywordLexems() { return CheckedTables().ParserKeywords; }
const TCharSet& TParser::ParserSymbolChars() { return CheckedTables().ParserSymbolChars; }
const TIntValueStringList& TSQLParser::SQLSymbolLexems() { return CheckedTables().SQLSymbols; }
const TIntValueStringList& TSQLParser::SQLKeywordLexems() { return CheckedTables().SQLKeywords; }
const TCharSet& TSQLParser::SQLSymbolChars() { return CheckedTables().SQLSymbolChars; }

// Binary search that ignores the ASCII case of lexem; returns the index in the table, not the
// lexeme's code, or -1. It relies on the table's order agreeing with the byte comparison below.
int TParser::FindLexem(std::string_view lexem, const TIntValueStringList& table) {
  int lo = 0;
  int hi = table.Count() - 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    const std::string& key = table.GetKey(mid);
    const size_t n = std::min(key.size(), lexem.size());
    int c = 0;
    for (size_t i = 0; i < n && c == 0; ++i) {
      const unsigned char a = Byte(UpperAscii(lexem[i]));
      const unsigned char b = Byte(key[i]);
      if (a != b) c = a < b ? -1 : 1;
    }
    // When one text is a prefix of the other, the shorter sorts first: "or" against the key ORDER
    // gives -1, and the search goes on in the lower half, where OR stands.
    if (c == 0 && lexem.size() != key.size()) c = lexem.size() < key.size() ? -1 : 1;
    if (c == 0) return mid;
    if (c < 0)
      hi = mid - 1;
    else
      lo = mid + 1;
  }
  return -1;
}

// ---------------------------------------------------------------------------
// Construction

TParser::TParser(std::string_view text) {
  FCurrentBlock.assign(text);
  ResetInput();
  TParser::InitParser();
}

TParser::TParser(TStream* stream, Encoding* encoding)
    : FStream(stream), FEncoding(encoding != nullptr ? encoding : Encoding::Default()) {
  VEX_ASSERT(stream != nullptr);
  // Text may begin in the middle of a stream: ToBegin returns to this position, not to the start
  // of the stream.
  FStartOffset = stream->Position();
  TParser::InitParser();  // ToBegin reads nothing yet: blocks come on demand
}

TParser::~TParser() = default;

// For text input the whole string is the one current block, so block, text and stream lengths
// agree and GetCharSlow has nothing to read ahead.
void TParser::ResetInput() {
  FBlockSize = CapLength(static_cast<int64_t>(FCurrentBlock.size()));
  TextLength = FBlockSize;
  StreamLength = TextLength;
}

void TParser::SetText(std::string_view text) {
  // Cleared before ToBegin, which would otherwise call RestartStream and empty the block that has
  // just received the new text.
  FStream = nullptr;
  FStoredBlocks.clear();
  FCurrentBlock.assign(text);
  ResetInput();
  ToBegin();
}

// Puts the tables and the options set here back to the defaults and rewinds the input, so a
// caller's own settings of these options have to come afterwards.
void TParser::InitParser() {
  const TParserTables& t = CheckedTables();
  FSymbolLexems = &t.ParserSymbols;
  FSymbolChars = t.ParserSymbolChars;
  FKeywordLexems = &t.ParserKeywords;
  FCommentBegin = "/*";
  FCommentEnd = "*/";
  FDecSeparator = FormatSettings().DecimalSeparator;
  FOmitBlank = true;
  FUppered = true;
  FQuotedString = false;
  ToBegin();
}

// Positions count from 1, and -1 in FLexemPos or FSavedPos means none. Pos, FLexemPos,
// FCurrBegLine and the block offsets are relative; adding Offset makes them absolute, the form in
// which OldPos, OldOldPos and FPrevBegLine are kept.
void TParser::ToBegin() {
  Pos = 1;
  OldPos = 1;
  OldOldPos = 1;
  FCurrBegLine = 1;
  FPrevBegLine = 1;
  FFirstBlockOffset = 1;
  FBlockOffset = 1;
  FCurrLine = 0;
  FPrevLine = 0;
  Offset = 0;
  FToken = lcBlank;
  FLexem.clear();
  FLexemPos = -1;
  FLexemLength = 0;
  FSavedPos = -1;
  // Comes last because RestartStream works out TextLength from Offset, which must already be 0.
  if (FStream != nullptr) RestartStream();
}

// ---------------------------------------------------------------------------
// Character access

char TParser::GetCharSlow(int pos) {
  // A position outside the text gives 0 instead of an error, which lets the readers peek at Pos +
  // 1 without a range check of their own.
  if (pos < 1) return 0;
  while (FStream != nullptr && !FStreamAtEnd && pos >= FBlockOffset + FBlockSize) ReadNextBlock();
  if (pos > TextLength) return 0;
  if (pos >= FBlockOffset && pos < FBlockOffset + FBlockSize)
    return FCurrentBlock[static_cast<size_t>(pos - FBlockOffset)];
  if (pos < FBlockOffset) {
    int start = FFirstBlockOffset;
    // Walks the kept blocks by their sizes: with FFirstBlockOffset 1 and blocks of 65536 bytes,
    // position 70000 is not in the first; start moves to 65537 and the second block gives its byte
    // 4463.
    for (const std::string& block : FStoredBlocks) {
      const int size = static_cast<int>(block.size());
      if (pos >= start && pos < start + size) return block[static_cast<size_t>(pos - start)];
      start += size;
    }
    VEX_ASSERT_MSG(false, "CRParser: position in no kept block");
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Stream input
//
// The text is read in blocks of 65536 stream bytes, each decoded to UTF-8.
// FCurrentBlock holds the newest block at relative position FBlockOffset;
// FStoredBlocks the earlier blocks that the lexeme in progress (or a Back)
// still needs, contiguous from FFirstBlockOffset. Until the stream is read to
// its end, TextLength is an upper bound of the text's length (every stream
// byte may become up to three UTF-8 bytes); it becomes exact with the last
// block, and GetChar reads ahead before it compares a position with it.

namespace {

constexpr int kStreamBlockSize = 65536;

bool IsUtf16LE(const Encoding* e) {
  // The second cast rules out a big-endian encoding that also passes the first one.
  return dynamic_cast<const UnicodeEncoding*>(e) != nullptr &&
         dynamic_cast<const BigEndianUnicodeEncoding*>(e) == nullptr;
}
bool IsUtf16BE(const Encoding* e) {
  return dynamic_cast<const BigEndianUnicodeEncoding*>(e) != nullptr;
}
bool IsUtf8(const Encoding* e) { return dynamic_cast<const UTF8Encoding*>(e) != nullptr; }

// Bytes at the end of UTF-8 data that begin a character not yet complete.
size_t IncompleteUtf8Tail(const std::string& data) {
  const size_t n = data.size();
  // Looks back for the last lead byte. Data ending in E2 82 finds E2 at back 2, which needs three
  // bytes, so 2 is returned; with E2 82 AC the character is complete and the result is 0.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = static_cast<unsigned char>(data[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte: look further back
    size_t need = 1;
    if ((c & 0xE0) == 0xC0)
      need = 2;
    else if ((c & 0xF0) == 0xE0)
      need = 3;
    else if ((c & 0xF8) == 0xF0)
      need = 4;
    return need > back ? back : 0;
  }
  // Three continuation bytes at the end close a four-byte character or are malformed; in neither
  // case is there a beginning to hold back. Empty data ends here too.
  return 0;
}

}  // namespace

void TParser::RestartStream() {
  FStream->SetPosition(FStartOffset);
  FStoredBlocks.clear();
  FCurrentBlock.clear();
  FBlockOffset = 1;
  FFirstBlockOffset = 1;
  // A block of size 0 at offset 1 contains no position, so the first GetChar on a stream that is
  // not empty has to read.
  FBlockSize = 0;
  FCarry.clear();
  FDecodedLength = 0;
  FStreamAtEnd = FStream->Size() - FStartOffset <= 0;
  UpdateStreamLength();
}

void TParser::UpdateStreamLength() {
  const int64_t remaining = FStreamAtEnd
                                ? 0
                                : std::max<int64_t>(FStream->Size() - FStream->Position(), 0) +
                                      static_cast<int64_t>(FCarry.size());
  // UTF-8 keeps its byte count, and a UTF-16 unit of two bytes takes at most three in UTF-8, an
  // odd byte being rounded up: 5 remaining bytes give (5 + 1) / 2 * 3 = 9. At the end of the
  // stream remaining is 0 and only the decoded length counts.
  int64_t bound;
  if (IsUtf8(FEncoding))
    bound = remaining;
  else if (IsUtf16LE(FEncoding) || IsUtf16BE(FEncoding))
    bound = (remaining + 1) / 2 * 3;
  else
    bound = 3 * remaining;
  StreamLength = FDecodedLength + bound;
  TextLength = CapLength(StreamLength - Offset);
}

// Converts one raw block, which begins with the bytes carried over from the one before, to UTF-8.
// The bytes of a character cut at its end go into FCarry, and ReadNextBlock puts them in front of
// the next read.
std::string TParser::DecodeBlock(std::string raw, bool atEnd) {
  FCarry.clear();
  if (IsUtf8(FEncoding)) {
    // At the end of the stream no more bytes can complete a character, so a cut one is passed on
    // as it stands.
    const size_t tail = atEnd ? 0 : IncompleteUtf8Tail(raw);
    FCarry = raw.substr(raw.size() - tail);
    raw.resize(raw.size() - tail);
    return raw;
  }
  if (IsUtf16LE(FEncoding) || IsUtf16BE(FEncoding)) {
    const bool bigEndian = IsUtf16BE(FEncoding);
    size_t usable = raw.size() / 2 * 2;
    std::u16string units(usable / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = bigEndian ? ReadBE16(ByteSpan(raw), 2 * i) : ReadLE16(ByteSpan(raw), 2 * i);
    if (!atEnd && !units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF) {
      units.pop_back();  // a high surrogate waits for its pair
      usable -= 2;
    }
    // The carry holds an odd last byte, a withheld surrogate or both: of 7 bytes whose third unit
    // is a high surrogate, usable falls from 6 to 4 and 3 bytes are carried.
    FCarry = raw.substr(usable);
    return Utf16ToUtf8(units);
  }
  // A block of ASCII bytes is its own UTF-8 text in a code page that maps
  // every ASCII byte to itself: no conversion, and nothing to carry over.
  if (IsAscii(raw) && MapsAsciiToItself(*FEncoding)) return raw;
  // A code page: a multi-byte character cut at the block's end decodes to
  // U+FFFD; cut the fewest bytes that avoid it and carry them over.
  const TBytes bytes(raw.begin(), raw.end());
  std::u16string text = FEncoding->GetWideString(bytes);
  if (!atEnd && !text.empty() && text.back() == u'\uFFFD') {
    // If no cut of one to three bytes gets rid of the U+FFFD, the full decoding stands and nothing
    // is carried: the mark then belongs to the data, not to the block border.
    for (int cut = 1; cut < 4 && cut < static_cast<int>(bytes.size()); ++cut) {
      std::u16string shorter =
          FEncoding->GetWideString(bytes, 0, static_cast<int>(bytes.size()) - cut);
      if (!shorter.empty() && shorter.back() != u'\uFFFD') {
        text = std::move(shorter);
        FCarry = raw.substr(raw.size() - static_cast<size_t>(cut));
        break;
      }
    }
  }
  return Utf16ToUtf8(text);
}

// Called from GetCharSlow when a position lies beyond the newest block. It drops kept blocks
// nobody needs, moves the current block among the kept ones if it is still needed, then reads and
// decodes the next one.
void TParser::ReadNextBlock() {
  // The earliest position still needed: the scan mark, the lexeme start,
  // the current position or the reading start that Back returns to.
  int64_t earliest = Pos;
  // The value -1 must be left out, or the minimum would fall to it and every block would be kept.
  if (FSavedPos != -1) earliest = std::min<int64_t>(earliest, FSavedPos);
  if (FLexemPos != -1) earliest = std::min<int64_t>(earliest, FLexemPos);
  // OldPos is absolute, so Offset comes off before it is compared with the relative positions.
  earliest = std::max<int64_t>(1, std::min<int64_t>(earliest, OldPos - Offset));

  // A block goes once the position after its last byte is not beyond earliest: one covering
  // 1..65536 is dropped at earliest 65537 and kept at 65536.
  while (!FStoredBlocks.empty() &&
         FFirstBlockOffset + static_cast<int64_t>(FStoredBlocks.front().size()) <= earliest) {
    FFirstBlockOffset += static_cast<int>(FStoredBlocks.front().size());
    FStoredBlocks.erase(FStoredBlocks.begin());
  }
  // A size of 0 means that nothing has been read since the restart. A block lying wholly before
  // earliest is not stored and is replaced by the new one below.
  if (FBlockSize > 0 && earliest < FBlockOffset + FBlockSize) {
    if (FStoredBlocks.empty()) FFirstBlockOffset = FBlockOffset;
    FStoredBlocks.push_back(std::move(FCurrentBlock));
  }
  // Uses FBlockSize, which still has the old block's length; FCurrentBlock itself may have been
  // moved from.
  FBlockOffset += FBlockSize;
  if (FStoredBlocks.empty()) FFirstBlockOffset = FBlockOffset;

  std::string raw = FCarry;
  const size_t carried = raw.size();
  raw.resize(carried + kStreamBlockSize);
  const int32_t read = FStream->Read(raw.data() + carried, kStreamBlockSize);
  raw.resize(carried + static_cast<size_t>(std::max(read, 0)));
  // Has to be known before decoding, since DecodeBlock holds back a cut character only while more
  // bytes are to come. A failed read with a negative count also ends the input.
  FStreamAtEnd = read < kStreamBlockSize || FStream->Position() >= FStream->Size();
  FCurrentBlock = DecodeBlock(std::move(raw), FStreamAtEnd);
  FBlockSize = CapLength(static_cast<int64_t>(FCurrentBlock.size()));
  FDecodedLength += FBlockSize;
  UpdateStreamLength();
}

std::string TParser::GetText(int pos, int count) {
  VEX_ASSERT_MSG(count >= 0, "CRParser: negative lexeme length");
  if (count == 0) return std::string();
  // Text inside the newest block is copied at once; a lexeme that crosses a block border is
  // gathered byte by byte below.
  if (pos >= FBlockOffset && pos + count <= FBlockOffset + FBlockSize)
    return FCurrentBlock.substr(static_cast<size_t>(pos - FBlockOffset),
                                static_cast<size_t>(count));
  std::string text;
  text.reserve(static_cast<size_t>(count));
  // GetChar may read another block here. Positions past the real end give 0 bytes, so a marker
  // compared near the end, while TextLength is still an upper bound, simply fails to match.
  for (int i = 0; i < count; ++i) text += GetChar(pos + i);
  return text;
}

void TParser::ShiftBlocks() {
  // Stream input only: moves every relative position down once the kept
  // blocks no longer reach back to the first 64 KB, so that relative
  // positions stay 32-bit while absolute ones grow.
  if (FStream == nullptr) return;
  const int first = FStoredBlocks.empty() ? FBlockOffset : FFirstBlockOffset;
  if (first <= 65536) return;
  // With first at 131073 delta is 131072: Pos 131080 becomes 8 and Offset grows by the same
  // amount, so their sum stays the same. OldPos, OldOldPos and FPrevBegLine are absolute and must
  // not be moved.
  const int delta = first - 1;
  Pos -= delta;
  // May fall below 1 when the line began in a block no longer kept; adding Offset still gives its
  // absolute position.
  FCurrBegLine -= delta;
  FBlockOffset -= delta;
  FFirstBlockOffset -= delta;
  if (FLexemPos != -1) FLexemPos -= delta;
  if (FSavedPos != -1) FSavedPos -= delta;
  Offset += delta;
  TextLength = CapLength(StreamLength - Offset);
}

// ---------------------------------------------------------------------------
// Character rules

bool TParser::IsSymbol(char c) const {
  const unsigned char b = Byte(c);
  // The gap at 95 is the underscore, which IsAlpha takes. Control characters below 32 belong to no
  // class, and InternalGetNext throws on those that are not blanks.
  return (b >= 33 && b <= 47) || (b >= 58 && b <= 64) || (b >= 91 && b <= 94) || b == 96 ||
         (b >= 123 && b <= 127);
}

bool TParser::IsAlpha(char c) const {
  const unsigned char b = Byte(c);
  // Bytes above 127 count as letters, so a multi-byte UTF-8 character stays whole inside an
  // identifier.
  return (b >= 'A' && b <= 'Z') || b == '_' || (b >= 'a' && b <= 'z') || b > 127;
}

bool TParser::IsNumber(char c) const { return c >= '0' && c <= '9'; }

bool TParser::IsStringQuote(char c) const { return c == '"' || c == '\''; }

bool TParser::IsIdentQuote(char c) const {
  (void)c;
  return false;
}

bool TParser::IsInlineComment(int pos) { return GetChar(pos) == '/' && GetChar(pos + 1) == '/'; }

void TParser::ToRightQuote(char rightQuote) {
  while (Pos <= TextLength && GetChar(Pos) != rightQuote) ++Pos;
}

// Stops on the quote without passing it, or at TextLength + 1 if there is none; the caller tells
// the two apart by comparing Pos with TextLength.
void TParser::ToRightQuoteCountingLines(char rightQuote) {
  while (Pos <= TextLength) {
    const char c = GetChar(Pos);
    if (c == rightQuote) break;
    if (IsLineBreak(c))
      CountLineBreak(Pos);
    else
      ++Pos;
  }
}

// Expects pos on a line break and moves it past. In "a\r\nb" a pos of 2 becomes 4, which is also
// the start of the new line. The position is a parameter because some readers scan with a local
// one and set Pos later.
void TParser::CountLineBreak(int& pos) {
  // CR, LF and CR LF each end one line.
  if (GetChar(pos) == '\r' && pos + 1 <= TextLength && GetChar(pos + 1) == '\n')
    pos += 2;
  else
    pos += 1;
  ++FCurrLine;
  FCurrBegLine = pos;
}

// ---------------------------------------------------------------------------
// Reading

int TParser::InternalGetNext() {
  // Has to come before any position is taken: the readers keep start positions in local variables,
  // which a shift in the middle of a lexeme would make stale.
  ShiftBlocks();
  OldOldPos = OldPos;
  // Together with the line values below this is what Back restores, so it is saved before blanks
  // and comments are skipped.
  OldPos = Pos + Offset;
  FPrevLine = FCurrLine;
  FPrevBegLine = FCurrBegLine + Offset;
  FSavedPos = -1;
  FLexemPos = -1;
  FLexemLength = 0;
  FLexem.clear();
  FLastQuotedIdent = false;

  for (;;) {
    if (Pos > TextLength) return lcEnd;

    // Blanks.
    const int blankStart = Pos;
    // Besides marking the start, this makes ReadNextBlock keep the blocks of a run of blanks that
    // crosses a block border, so that GetText can still return it.
    FLexemPos = Pos;
    while (Pos <= TextLength) {
      const char c = GetChar(Pos);
      if (c == ' ' || c == '\t')
        ++Pos;
      else if (IsLineBreak(c))
        CountLineBreak(Pos);
      else
        break;
    }
    if (Pos > blankStart && !FOmitBlank) {
      FLexemLength = Pos - blankStart;
      FLexem = GetText(blankStart, FLexemLength);
      return lcBlank;
    }
    // Tested again because the check at the top may have passed on the upper bound of a stream's
    // length; the GetChar calls since then have read ahead and made TextLength exact at the end.
    if (Pos > TextLength) {
      FLexemPos = -1;
      return lcEnd;
    }

    // Comments.
    const int commentStart = Pos;
    FLexemPos = Pos;
    bool isComment = false;
    if (!FOmitInlineComment && IsInlineComment(Pos)) {
      isComment = true;
      while (Pos <= TextLength && !IsLineBreak(GetChar(Pos))) ++Pos;
    } else if (!FCommentBegin.empty() &&
               Pos + static_cast<int>(FCommentBegin.size()) - 1 <= TextLength &&
               GetText(Pos, static_cast<int>(FCommentBegin.size())) == FCommentBegin) {
      isComment = true;
      // The end marker is searched from the begin marker's second character.
      const int endSize = static_cast<int>(FCommentEnd.size());
      int p = Pos + 1;
      for (;;) {
        // A comment that is never closed runs to the end of the text without an error; so does one
        // for which FCommentEnd is empty.
        if (p > TextLength) break;
        if (endSize > 0 && p + endSize - 1 <= TextLength && GetChar(p) == FCommentEnd[0] &&
            GetText(p, endSize) == FCommentEnd) {
          p += endSize;
          break;
        }
        if (IsLineBreak(GetChar(p)))
          CountLineBreak(p);
        else
          ++p;
      }
      Pos = p;
    }
    if (isComment) {
      if (!FOmitComment) {
        FLexemPos = commentStart;
        FLexemLength = Pos - commentStart;
        FLexem = GetText(commentStart, FLexemLength);
        return lcComment;
      }
      // Starts over with the blanks, as blanks and comments may alternate any number of times
      // before the lexeme.
      continue;
    }
    break;
  }

  const char c = GetChar(Pos);
  FLexemPos = Pos;

  // Letters are tested first, so a character that a dialect's IsAlpha accepts never reaches the
  // number, quote or symbol rules.
  if (IsAlpha(c)) return ReadIdentOrQuoted();

  if (IsNumber(c)) {
    const int start = Pos;
    while (Pos <= TextLength && IsNumber(GetChar(Pos))) ++Pos;
    // The separator belongs to the number only when a digit follows: "1.5" is one lexeme, "1." is
    // the number 1 and then a point. Signs and exponents are not part of it; "1e5" gives 1 and the
    // identifier e5.
    if (Pos <= TextLength && GetChar(Pos) == FDecSeparator && IsNumber(GetChar(Pos + 1))) {
      ++Pos;
      while (Pos <= TextLength && IsNumber(GetChar(Pos))) ++Pos;
    }
    FLexemLength = Pos - start;
    FLexem = GetText(start, FLexemLength);
    return lcNumber;
  }

  // With the base class rules only control characters other than tab, CR and LF get here; a byte
  // of 1 is reported as $0001.
  if (!IsSymbol(c)) {
    static const char kHex[] = "0123456789ABCDEF";
    const unsigned code = Byte(c);
    std::string message = "Parser: The unknown symbol $";
    message += "00";
    message += kHex[(code >> 4) & 15];
    message += kHex[code & 15];
    message += "  '";
    message += c;
    message += "'";
    throw Exception(message);
  }

  if (IsStringQuote(c) || IsIdentQuote(c)) {
    const bool ident = !IsStringQuote(c);
    const int start = Pos;
    ++Pos;
    // Without FAdvancedStringParsing line breaks inside the quotes do not move FCurrLine.
    if (FAdvancedStringParsing)
      ToRightQuoteCountingLines(c);
    else
      ToRightQuote(c);
    const bool closed = Pos <= TextLength;
    // An identifier keeps its quotes in any case, a string only with FQuotedString. For 'ab'
    // starting at 5 the closing quote is at 8: position 6 and length 2 without quotes, position 5
    // and length 4 with them.
    if (ident || FQuotedString) {
      FLexemPos = start;
      FLexemLength = (closed ? Pos + 1 : Pos) - start;
    } else {
      FLexemPos = start + 1;
      FLexemLength = Pos - FLexemPos;
    }
    if (closed) ++Pos;
    FLexem = GetText(FLexemPos, FLexemLength);
    // Lets GetNextToken and the text search of ToLexem tell a quoted name from a keyword of the
    // same spelling.
    FLastQuotedIdent = ident;
    return ident ? lcIdent : lcString;
  }

  // A digit after "$" is left to the symbol rules, so $1 does not open a quoted text. A dialect
  // whose IsAlpha accepts "$" never gets here.
  if (FDollarQuoting && c == '$' && Pos < TextLength && !IsNumber(GetChar(Pos + 1))) {
    const int code = ReadDollarQuoted();
    // lcEnd only says that no tag was found; Pos has not moved, and ReadSymbol takes the "$"
    // alone.
    if (code != lcEnd) return code;
  }

  return ReadSymbol();
}

int TParser::ReadIdentOrQuoted() {
  const int start = Pos;
  const char c = GetChar(Pos);
  if (FAlternativeQuoting && (c == 'q' || c == 'Q') && IsStringQuote(GetChar(Pos + 1)) &&
      Pos + 2 <= TextLength) {
    // q'<open> ... <close>'
    const char quote = GetChar(Pos + 1);
    const char open = GetChar(Pos + 2);
    // An opening character outside the four bracket pairs closes itself, as in q'!text!'.
    char close = open;
    switch (open) {
      case '(':
        close = ')';
        break;
      case '<':
        close = '>';
        break;
      case '[':
        close = ']';
        break;
      case '{':
        close = '}';
        break;
      default:
        break;
    }
    // The text starts after q, the quote and the opening character. In q'[it's]' from position 1,
    // p runs from 4 to the "]" at 8; the quote at 6 does not end it because no "]" stands before
    // it. The lexeme is it's, and Pos becomes 10.
    int p = Pos + 3;
    while (p <= TextLength && !(GetChar(p) == close && GetChar(p + 1) == quote)) {
      if (IsLineBreak(GetChar(p)))
        CountLineBreak(p);
      else
        ++p;
    }
    const bool closed = p <= TextLength;
    const int end = closed ? p + 2 : p;  // position after the lexeme
    if (FQuotedString) {
      FLexemPos = start;
      FLexemLength = end - start;
    } else {
      FLexemPos = start + 3;
      FLexemLength = p - FLexemPos;
    }
    Pos = end;
    FLexem = GetText(FLexemPos, FLexemLength);
    return lcString;
  }
  while (Pos <= TextLength) {
    const char d = GetChar(Pos);
    // "$" may continue an identifier even where IsAlpha does not let it begin one, as in a$b.
    if (!(IsAlpha(d) || IsNumber(d) || d == '$')) break;
    ++Pos;
  }
  FLexemLength = Pos - start;
  FLexem = GetText(start, FLexemLength);
  return lcIdent;
}

// Returns lcEnd with Pos unchanged if no second "$" follows. Otherwise, in "$a$x$a$" from position
// 1, the tag is "$a$", the body starts at 4 and the closing tag at 5; the lexeme is x and Pos
// becomes 8.
int TParser::ReadDollarQuoted() {
  // $tag$ ... $tag$ (the tag may be empty).
  const int start = Pos;
  int p = Pos + 1;
  while (p <= TextLength && GetChar(p) != '$') ++p;
  if (p > TextLength) return lcEnd;  // no closing "$" of the tag: not a dollar-quoted text
  const std::string tag = GetText(start, p - start + 1);  // "$tag$"
  const int tagSize = static_cast<int>(tag.size());
  const int bodyStart = p + 1;
  int q = bodyStart;
  while (q <= TextLength) {
    if (GetChar(q) == '$' && q + tagSize - 1 <= TextLength && GetText(q, tagSize) == tag) break;
    if (IsLineBreak(GetChar(q)))
      CountLineBreak(q);
    else
      ++q;
  }
  const bool closed = q <= TextLength;
  const int end = closed ? q + tagSize : q;
  if (FQuotedString) {
    FLexemPos = start;
    FLexemLength = end - start;
  } else {
    FLexemPos = bodyStart;
    FLexemLength = q - bodyStart;
  }
  Pos = end;
  FLexem = GetText(FLexemPos, FLexemLength);
  return lcString;
}

int TParser::ReadSymbol() {
  const int start = Pos;
  int best = -1;
  int bestLength = 0;
  // This set is only a quick filter for the list, so a dialect that replaces FSymbolLexems has to
  // replace FSymbolChars with it.
  if (FSymbolChars.test(Byte(GetChar(start)))) {
    int length = 1;
    for (;;) {
      const int index = FindLexem(GetText(start, length), *FSymbolLexems);
      // Takes the longest match by growing the text one character at a time and stops at the first
      // miss. A symbol of three characters is therefore found only if its first one and first two
      // are in the list as well.
      if (index < 0) break;
      best = index;
      bestLength = length;
      if (start + length > TextLength || !IsSymbol(GetChar(start + length))) break;
      ++length;
    }
  }
  FLexemPos = start;
  // A symbol character without an entry is returned alone as lcSymbol; in TSQLParser "+" is such a
  // one.
  if (best < 0) {
    Pos = start + 1;
    FLexemLength = 1;
    FLexem = GetText(start, 1);
    return lcSymbol;
  }
  Pos = start + bestLength;
  FLexemLength = bestLength;
  FLexem = FSymbolLexems->GetKey(best);
  return FSymbolLexems->GetValue(best);
}

int TParser::GetNextToken() {
  int code = InternalGetNext();
  FToken = code;
  // Only an unquoted identifier can become a keyword. With the SQL table "select" gives 141 and,
  // under FUppered, the text SELECT; a name that is no keyword keeps its case.
  if (!FOmitKeywords && code == lcIdent && !FLastQuotedIdent) {
    const int index = FindLexem(FLexem, *FKeywordLexems);
    if (index >= 0) {
      code = FKeywordLexems->GetValue(index);
      FToken = code;
      if (FUppered) std::transform(FLexem.begin(), FLexem.end(), FLexem.begin(), UpperAscii);
    }
  }
  return FToken;
}

int TParser::GetNext(std::string& lexem) {
  const int code = GetNextToken();
  lexem = FLexem;
  return code;
}

// Goes back one lexeme only: OldPos is the start of the latest read, so a second call in a row
// changes nothing. FLexem and FToken keep the values of the lexeme given back.
void TParser::Back() {
  // Line counters go back with the position, so that line breaks read again
  // are not counted twice.
  Pos = static_cast<int>(OldPos - Offset);
  FCurrLine = FPrevLine;
  FCurrBegLine = static_cast<int>(FPrevBegLine - Offset);
}

// Reads on until the lexeme with this code has been consumed, or returns 0 at the end of the text.
// With skipSubQueries, a search for 115 in "(SELECT b FROM t) FROM u" passes the inner FROM at
// depth 1 and stops at the outer one at depth 0.
int TParser::ToLexem(int code, bool skipSubQueries) {
  int depth = 0;
  for (;;) {
    const int c = GetNextToken();
    if (c == lcEnd) return 0;
    if (skipSubQueries) {
      if (c == 8)
        ++depth;
      else if (c == 9)
        --depth;
    }
    if (c == code && (!skipSubQueries || depth == 0)) return code;
  }
}

int TParser::ToLexem(std::initializer_list<int> codes, bool isNestedQuery) {
  return ToLexem(std::vector<int>(codes), isNestedQuery);
}

// Here parentheses are counted in every case, so a code matches only at the depth where the search
// began.
int TParser::ToLexem(const std::vector<int>& codes, bool isNestedQuery) {
  int depth = 0;
  for (;;) {
    const int c = GetNextToken();
    if (c == lcEnd) return 0;
    if (c == 8)
      ++depth;
    else if (c == 9)
      --depth;
    // A ")" without its "(" in this search closes the query around the starting point; 9 is
    // returned even if it is not among the codes.
    if (isNestedQuery && depth < 0) return 9;
    if (depth == 0 && std::find(codes.begin(), codes.end(), c) != codes.end()) return c;
  }
}

// Compares texts, not codes, and reads through InternalGetNext, so keywords are matched as plain
// identifiers and FLexem keeps its original case. Strings and quoted identifiers do not match.
bool TParser::ToLexem(std::string_view lexem) {
  for (;;) {
    const int c = InternalGetNext();
    FToken = c;
    if (c == lcEnd) return false;
    const bool candidate =
        (c == lcIdent && !FLastQuotedIdent) || c == lcNumber || c == lcSymbol || c > 0;
    if (candidate && EqualsIgnoreAsciiCase(FLexem, lexem)) return true;
  }
}

// Searches the symbols only; a keyword's code or an unknown one gives an empty string.
std::string TParser::GetSymbolByCode(int code) const {
  for (int i = 0; i < FSymbolLexems->Count(); ++i)
    if (FSymbolLexems->GetValue(i) == code) return FSymbolLexems->GetKey(i);
  return std::string();
}

// ---------------------------------------------------------------------------
// TSQLParser

TSQLParser::TSQLParser(std::string_view text) : TParser(text) { TSQLParser::InitParser(); }

TSQLParser::TSQLParser(TStream* stream, Encoding* encoding) : TParser(stream, encoding) {
  // Needed although the base constructor has already run an InitParser: while a base is being
  // constructed, the derived class's settings cannot be reached.
  TSQLParser::InitParser();
}

void TSQLParser::InitParser() {
  // Runs first because it sets the plain tables and the locale's decimal separator, which the
  // lines below replace.
  TParser::InitParser();
  const TParserTables& t = CheckedTables();
  FSymbolLexems = &t.SQLSymbols;
  FSymbolChars = t.SQLSymbolChars;
  FKeywordLexems = &t.SQLKeywords;
  // The order of the entries is the rank that CompareClauseLexems uses, not the size of the codes:
  // WHERE (149) comes first and ORDER (134) last. A new clause has to be inserted at its place in
  // the statement.
  FClauses = {149, 117, 118, 146, 121, 128, 134};
  // Numbers in SQL text use a point whatever the locale says.
  FDecSeparator = '.';
}

bool TSQLParser::IsAlpha(char c) const { return c == '#' || c == '$' || TParser::IsAlpha(c); }

bool TSQLParser::IsStringQuote(char c) const { return c == '\''; }

bool TSQLParser::IsIdentQuote(char c) const { return c == '"'; }

bool TSQLParser::IsInlineComment(int pos) { return GetChar(pos) == '-' && GetChar(pos + 1) == '-'; }

int TSQLParser::PosClauseLexem(int code) const {
  const auto it = std::find(FClauses.begin(), FClauses.end(), code);
  return it == FClauses.end() ? -1 : static_cast<int>(it - FClauses.begin());
}

int TSQLParser::CompareClauseLexems(int code1, int code2) const {
  const int p1 = PosClauseLexem(code1);
  const int p2 = PosClauseLexem(code2);
  // -2 says that one of the codes is not a clause, and it is negative like -1, so callers have to
  // compare with the exact values. WHERE against ORDER has the positions 0 and 6 and gives -1.
  if (p1 < 0 || p2 < 0) return -2;
  return p1 < p2 ? -1 : (p1 == p2 ? 0 : 1);
}

}  // namespace vex
