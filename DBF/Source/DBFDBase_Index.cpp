// The table's side of its production index: the MDX class of the dBase IV,
// V and VII formats, the keys of a record's values, and the keys kept in
// step with inserts, edits and rollbacks.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFDBase.h"
#include "DBFMdx.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {

std::string ApplyKeyFunction(std::string text, const TDBFExpressionValue& e) {
  auto trimLeft = [](std::string& s) { s.erase(0, std::min(s.find_first_not_of(' '), s.size())); };
  auto trimRight = [](std::string& s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
  };
  const size_t a0 = size_t(std::max(e.Args[0], 0)), a1 = size_t(std::max(e.Args[1], 0));
  switch (e.DbfExpression) {
    case deALLTRIM:
    case deTRIM:
      trimLeft(text);
      trimRight(text);
      break;
    case deLTRIM:
      trimLeft(text);
      break;
    case deUPPER:
      for (char& c : text) c = char(std::toupper(uint8_t(c)));
      break;
    case deLOWER:
      for (char& c : text) c = char(std::tolower(uint8_t(c)));
      break;
    case deLEFT:
      text = text.substr(0, a0);
      break;
    case deRIGHT:
      text = text.substr(text.size() - std::min(a0, text.size()));
      break;
    case deSUBSTR:
      text = a0 >= 1 && a0 - 1 < text.size() ? text.substr(a0 - 1, a1) : std::string();
      break;
    case deCHR:
      text = std::string(1, char(std::atoi(text.c_str())));
      break;
    default:
      break;
  }
  return text;
}

namespace {

// Text of any kind: the engine hands a search value over as UTF-16 text on a
// connection with UseUnicode (DBFConditionsTest.EveryOperatorGivesTheEnginesRows).
bool IsTextValue(const TVirtualValue& value) {
  return value.ValueType == vrString || value.ValueType == vrAnsiString ||
         value.ValueType == vrWideString;
}

std::string ValueAnsiText(const TVirtualValue& value) {
  if (value.ValueType == vrString || value.ValueType == vrAnsiString) return value.AnsiStrValue;
  return Utf8ToAnsi(ValueText(value));
}

}  // namespace

TDBFIndexFileClass TDBFDBaseIV::GetIndexClass() const { return &MakeMDXFile; }

std::string TDBFDBaseIV::GetIndexKeyData(const TVirtualValue& value, int, int idxNo) {
  const int keyLen = FIndexFile->GetIndexKeyLength(idxNo);
  if (keyLen < 1) AssertFailed("Key length below 1", "DBFDBase", __LINE__);
  const char keyType = FIndexFile->GetIndexKeyType(idxNo);
  std::string key(size_t(keyLen), '\0');
  const bool present = VirtualContainsValue(value);
  switch (keyType) {
    case 'C': {
      key.assign(size_t(keyLen), ' ');
      if (!present) break;
      std::string text;
      try {
        text = ApplyKeyFunction(ValueAnsiText(value), FIndexFile->GetIndexExpression(idxNo));
      } catch (const Exception&) {
        text.clear();
      }
      std::memcpy(key.data(), text.data(), std::min(text.size(), key.size()));
      break;
    }
    case 'N': {
      std::string numeric;
      if (!present) {
        numeric = DBaseNumericKey(std::string("0"));
      } else if (value.ValueType == vrInteger) {
        numeric = DBaseNumericKey(std::to_string(value.IntValue));
      } else if (value.ValueType == vrFloat) {
        numeric = DBaseNumericKey(value.FloatValue);
      } else if (IsTextValue(value)) {
        const std::string text = ValueAnsiText(value);
        numeric = text.find_first_of("eE") != std::string::npos
                      ? DBaseNumericKey(std::strtod(text.c_str(), nullptr))
                      : DBaseNumericKey(text);
      } else {
        throw Exception(Format("Wrong ValueType %d", int(value.ValueType)));
      }
      std::memcpy(key.data(), numeric.data(), std::min(numeric.size(), key.size()));
      break;
    }
    case 'D': {
      if (!present) break;
      double date = 0;
      if (IsTextValue(value)) {
        std::string text = ValueAnsiText(value);
        text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
        while (!text.empty() && text.back() == ' ') text.pop_back();
        if (text.empty()) break;
        TDateTime dt = 0;
        if (text.size() < 8 || !TryEncodeDate(std::atoi(text.substr(0, 4).c_str()),
                                              std::atoi(text.substr(4, 2).c_str()),
                                              std::atoi(text.substr(6, 2).c_str()), dt)) {
          break;
        }
        date = dt;
      } else {
        date = value.ValueType == vrInteger ? double(value.IntValue) : value.FloatValue;
      }
      // The Julian date plus 0.5: the Julian day number of a date.
      if (key.size() >= 8) WriteLEDouble(ByteSpan(key), 0, date + 2415018.5 + 0.5);
      break;
    }
    default:
      throw Exception(Format("Unknown fType %s", keyType));
  }
  return key;
}

namespace {

// CREATE TABLE's name of a field type (Visual FoxPro stores double as "B").
std::string TypeNameOfLetter(char letter, TDBFFormat format) {
  switch (letter) {
    case 'C':
      return "char";
    case 'N':
      return "numeric";
    case 'F':
      return "float";
    case 'D':
      return "date";
    case 'L':
      return "logical";
    case 'M':
      return "memo";
    case 'G':
      return "general";
    case 'B':
      return format == dfVisualFoxPro ? "double" : "binary";
    case 'O':
      return "double";
    case 'I':
      return "integer";
    case '+':
      return "autoinc";
    case '@':
      return "timestamp";
    case 'T':
      return "datetime";
    case 'Y':
      return "currency";
    case 'V':
      return "varchar";
    case 'Q':
      return "varbinary";
    case 'W':
      return "blob";
    case 'P':
      return "picture";
    default:
      return std::string(1, letter);
  }
}

}  // namespace

bool TDBFDBase::TagBuildableOn(char letter) const {
  const char keyType = FDBFFormat == dfdBaseVII ? DBase7KeyType(letter)
                       : (FDBFFormat == dfFoxPro2 || FDBFFormat == dfVisualFoxPro)
                           ? FoxProKeyType(letter)
                           : DBase4KeyType(letter);
  return IsIndexTypeAllowed(letter) && keyType != 0 &&
         BuiltKeyTypes().find(keyType) != std::string_view::npos;
}

std::string TDBFDBase::IndexedTypeNames() const {
  if (!GetIndexClass()) return std::string();
  std::vector<std::string> names;
  for (char letter : std::string_view("CNFDI+@TYBVQ")) {
    if (!TagBuildableOn(letter)) continue;
    names.push_back(TypeNameOfLetter(letter, FDBFFormat));
    // A Visual FoxPro autoinc field is an integer field.
    if (letter == 'I' && FDBFFormat == dfVisualFoxPro) names.push_back("autoinc");
  }
  std::string text;
  for (size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
  return text;
}

void TDBFDBase::CheckIndexFieldsBuildable(const TIndexFieldArray& fields,
                                          const std::string* createIndex) const {
  for (const TIndexFieldValue& f : fields) {
    const char letter = GetFieldType(f.FieldNo);
    // Named as asked: CREATE INDEX's index, or the primary key.
    const std::string field = Format("field %s of type %s", AnsiToUtf8(GetFieldName(f.FieldNo)),
                                     TypeNameOfLetter(letter, FDBFFormat));
    const std::string refusal = createIndex ? Format("%s cannot take index %s", field, *createIndex)
                                            : Format("%s cannot be a primary key", field);
    if (!TagBuildableOn(letter)) {
      Fail(Format("%s: a %s table takes tags on %s fields", refusal, FormatName(),
                  IndexedTypeNames()));
    }
    // Checked before any file is written: the index file would refuse the tag
    // only after the table file stands.
    if (MaxIndexKeyLength() > 0 && IndexKeyLength(f.FieldNo) > MaxIndexKeyLength()) {
      Fail(Format("%s: its keys of %d bytes exceed %d", refusal, IndexKeyLength(f.FieldNo),
                  MaxIndexKeyLength()));
    }
  }
}

// ---- Keys kept with record changes ----

bool TDBFDBase::IndexKeysBuildable(int idxNo) const {
  const TDBFExpressionValue& e = FIndexFile->GetIndexExpression(idxNo);
  const char keyType = FIndexFile->GetIndexKeyType(idxNo);
  return !FIndexFile->GetIndexHasFilter(idxNo) && e.FieldNo >= 0 && e.FieldNo < FFieldCount &&
         keyType != 0 && BuiltKeyTypes().find(keyType) != std::string_view::npos;
}

TVirtualValue TDBFDBase::RecordKeyValue(int fieldNo) {
  // The field's stored text is the value the key is built from; a number
  // field of asterisks and a date of zeros hold no value (GetCommonFieldNull).
  std::string bytes = FieldBytes(fieldNo);
  const char letter = GetFieldType(fieldNo);
  if ((letter == 'N' || letter == 'F') && IsNumberFieldOfMarks(bytes)) return TVirtualValue();
  if (letter == 'D' && IsDateFieldOfZeros(bytes)) return TVirtualValue();
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
  return bytes.empty() ? TVirtualValue() : VirtualAnsiString(bytes);
}

void TDBFDBase::CheckIndexKeysBuildable() const {
  if (!FIndexFile) return;
  const uint64_t tags = FIndexFile->TagsVersion();
  if (tags == FKeysBuildableFor && FFieldCount == FKeysBuildableFields) return;
  for (int i = 0; i < FIndexFile->GetIndexCount(); ++i) {
    if (!IndexKeysBuildable(i)) {
      Fail(
          Format("index tag %s (%s) has keys this system cannot build, so the table cannot be "
                 "changed",
                 FIndexFile->GetIndexTagName(i), FIndexFile->GetIndexExpressionText(i)));
    }
  }
  FKeysBuildableFor = tags;
  FKeysBuildableFields = FFieldCount;
}

std::vector<std::string> TDBFDBase::RecordKeys() {
  std::vector<std::string> keys;
  if (!FIndexFile || (FIndexFileType != itMDX && FIndexFileType != itCDX)) return keys;
  for (int i = 0; i < FIndexFile->GetIndexCount(); ++i) {
    const int fieldNo = FIndexFile->GetIndexExpression(i).FieldNo;
    keys.push_back(GetIndexKeyData(RecordKeyValue(fieldNo), fieldNo, i));
  }
  return keys;
}

bool TDBFDBase::EditedRecordKeys(std::string& before, std::vector<std::string>& oldKeys,
                                 std::vector<std::string>& newKeys) {
  if (!FIndexFile || (FIndexFileType != itMDX && FIndexFileType != itCDX)) {
    oldKeys.clear();
    newKeys.clear();
    return false;
  }
  const size_t count = size_t(FIndexFile->GetIndexCount());
  // A key is built from its field's bytes alone (and the null flags that
  // say whether the field holds a value): the same bytes, the same key.
  // The two buffers are records of the table, of one length, which holds
  // every field.
  VEX_ASSERT(before.size() == FCurrentRecordBuffer.size());
  auto same = [&](int fieldNo) {
    const size_t at = size_t(FOffsets[size_t(fieldNo)]), length = size_t(FLengths[size_t(fieldNo)]);
    const char* a = before.data() + at;
    const char* b = FCurrentRecordBuffer.data() + at;
    // A field of 8 to 16 bytes (most keyed fields) in two overlapping
    // words each, without a call: every edit asks for each tag.
    if (length >= 8 && length <= 16) {
      uint64_t a0, a1, b0, b1;
      std::memcpy(&a0, a, 8);
      std::memcpy(&b0, b, 8);
      std::memcpy(&a1, a + length - 8, 8);
      std::memcpy(&b1, b + length - 8, 8);
      return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    return std::memcmp(a, b, length) == 0;
  };
  const bool nullsSame = FNullMaskFieldIndex < 0 || same(FNullMaskFieldIndex);
  auto stands = [&](size_t i) {
    return nullsSame && same(FIndexFile->GetIndexExpression(int(i)).FieldNo);
  };
  // Most edits change no tagged field: the keys are not touched.
  size_t first = 0;
  while (first < count && stands(first)) ++first;
  if (first == count) return false;
  // Reused from edit to edit: emptied in place, their room kept.
  oldKeys.resize(count);
  newKeys.resize(count);
  for (size_t i = 0; i < count; ++i) oldKeys[i].clear(), newKeys[i].clear();
  for (size_t i = first; i < count; ++i) {
    if (stands(i)) continue;
    const int fieldNo = FIndexFile->GetIndexExpression(int(i)).FieldNo;
    newKeys[i] = GetIndexKeyData(RecordKeyValue(fieldNo), fieldNo, int(i));
  }
  // The old keys from the record as it was, put in the buffer's place.
  struct TSwapBack {
    std::string& A;
    std::string& B;
    ~TSwapBack() { A.swap(B); }
  } swapBack{FCurrentRecordBuffer, before};
  FCurrentRecordBuffer.swap(before);
  // (The same comparison: the two buffers only changed places.)
  for (size_t i = first; i < count; ++i) {
    if (stands(i)) continue;
    const int fieldNo = FIndexFile->GetIndexExpression(int(i)).FieldNo;
    oldKeys[i] = GetIndexKeyData(RecordKeyValue(fieldNo), fieldNo, int(i));
  }
  return true;
}

void TDBFDBase::ReplaceRecordKeys(const std::vector<std::string>& oldKeys,
                                  const std::vector<std::string>& newKeys, int32_t recNo) {
  // The new keys go in first, then the record, and only then do the old keys
  // go: a write cut short at any step leaves the record under the keys of
  // the values stored. A lookup may meet a key left behind; the record check
  // after every indexed lookup rejects it
  // (DBFIndexUpkeep.EveryWriteOfAnEditCutShort).
  bool leftBehind = false;
  for (size_t i = 0; i < newKeys.size(); ++i) {
    if (i < oldKeys.size()) {
      if (oldKeys[i] == newKeys[i]) continue;
      leftBehind = true;
    }
    FIndexFile->Add(int(i), recNo + 1, newKeys[i]);
  }
  if (!leftBehind) return;
  WriteRecord();
  for (size_t i = 0; i < newKeys.size() && i < oldKeys.size(); ++i) {
    if (oldKeys[i] != newKeys[i]) FIndexFile->Delete(int(i), recNo + 1, oldKeys[i]);
  }
}

}  // namespace vex
