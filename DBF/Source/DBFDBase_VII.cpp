// dBase VII tables: wide descriptors, binary fields and the field-property area.
#include <cmath>
#include <cstring>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFDBase.h"
#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Field-property area head (16 bytes): standard descriptor count (LE16 at 0),
// offset of the first standard descriptor from the area start (LE16 at 2).
constexpr size_t kPropHeadSize = 16, kPropDescriptorSize = 15;
// Standard property descriptor (15 bytes)
//   offset size  field
//        0    2  generation number
//        2    2  field number, from 1
//        4    1  property: 1 required, 2 minimum, 3 maximum, 4 default, 6 constraint
//        5    1  field type of the value
//        6    1  2 for the properties this reader takes
//       11    2  offset of the value from the area start
//       13    2  length of the value
constexpr size_t kPropKindAt = 6, kPropDataLengthAt = 13;

// The length a value of a fixed-size property type has (0: any).
// The file offset of property descriptor index, from the area's head.
int64_t PropDescriptorAt(int64_t areaAt, const std::string& head, int index) {
  // A head cut short counts as offset 0, so an error message can still name a position. With the
  // area at 700, a first offset of 16 and index 2, the result is 700 + 16 + 30 = 746.
  const int64_t first = head.size() >= kPropHeadSize ? ReadLE16(ByteSpan(head), 2) : 0;
  return areaAt + first + int64_t(index) * int64_t(kPropDescriptorSize);
}

// GetPropValue checks the stored length against this before it decodes, since its decoders take a
// bare pointer and no length. A 0 leaves only the rule of at least one byte.
size_t PropValueSize(char letter) {
  switch (letter) {
    case 'D':
    case 'O':
    case '@':
      return 8;
    case 'I':
    case '+':
      return 4;
    default:
      return 0;
  }
}

// A number is taken as a TDateTime already; anything else must parse as date text. Text that does
// not parse gives 0 without an error, so a caller that must refuse bad text has to check it first,
// as SetFieldValue does.
TDateTime ValueDateTime(const TVirtualValue& value) {
  if (value.ValueType == vrFloat || value.ValueType == vrInteger) {
    return value.ValueType == vrFloat ? value.FloatValue : double(value.IntValue);
  }
  TDateTime result = 0;
  return TryParseDBFDateTime(ValueText(value), result) ? result : 0;
}

}  // namespace

TDBFDBaseVII::TDBFDBaseVII(const std::string& database, const std::string& tableName,
                           TDBFCodePage codePage, TDBFConnectMode connectMode,
                           TDBFIndexKind indexOnReading)
    : TDBFDBaseV(database, tableName, codePage, connectMode, indexOnReading) {
  // The base constructor has already run here, so these values replace the ones it set for its own
  // format.
  FDBFFormat = dfdBaseVII;
  FHeaderSize = kDBase7HeaderSize;
  FFieldSize = 48;
  FLayout = &kDB7DescriptorLayout;
}

// Loads the property descriptors, which lie between the place where the base Open leaves the
// stream and the data offset in the header. Only the descriptors are kept in FConstraints;
// GetPropValue fetches the values from the file when they are asked for. A table already open
// keeps the list it has.
bool TDBFDBaseVII::Open() {
  if (Active()) return true;
  TDBFDBase::Open();
  // Covers the failures from here on; both ways out that succeed must call Release first.
  TCloseOnFailure closeOnFailure(*this);
  FConstraints.clear();
  const int64_t start = FStream->Position();
  const int64_t dataOffset = ReadLE16(ByteSpan(FHeader), kDataOffsetAt);
  // A gap of 16 bytes or less has no room for a descriptor after the head, so the table simply has
  // no properties: start 500 with data at 516 ends here, with FConstraints empty.
  if (start + int64_t(kPropHeadSize) >= dataOffset) {
    closeOnFailure.Release();
    return true;
  }
  FPropDataOffs = start;
  const std::string head = ReadFileBytes(start, kPropHeadSize);
  if (head.size() < kPropHeadSize) {
    Fail(Format("field property area at offset %d: %d bytes, expected %d", start, int(head.size()),
                int(kPropHeadSize)));
  }
  const uint16_t count = ReadLE16(ByteSpan(head), 0);
  const uint16_t first = ReadLE16(ByteSpan(head), 2);
  const int64_t at = start + first;
  // Checked before the read, so a wrong count cannot take record bytes for descriptors. With start
  // 700, first 16 and count 3 the end is 700 + 16 + 45 = 761; ending exactly at the data offset is
  // accepted.
  if (at + int64_t(count) * int64_t(kPropDescriptorSize) > dataOffset) {
    Fail(Format("%d field properties at offset %d run past the data offset %d", int(count), at,
                dataOffset));
  }
  const std::string bytes = ReadFileBytes(at, int64_t(count) * int64_t(kPropDescriptorSize));
  // The header may promise more than the file holds, and the loop below indexes all count
  // descriptors without further checks.
  if (bytes.size() < size_t(count) * kPropDescriptorSize) {
    Fail(Format("field properties at offset %d: %d bytes, expected %d", at, int(bytes.size()),
                int(size_t(count) * kPropDescriptorSize)));
  }
  // File order is kept, because the position in FConstraints is also the index that GetPropValue
  // and PropDescriptorAt work with.
  for (size_t i = 0; i < count; ++i) {
    const auto d = ByteSpan(bytes.data() + i * kPropDescriptorSize, kPropDescriptorSize);
    TDBFDBase7StandardDescriptor p;
    p.GenNum = ReadLE16(d, 0);
    // Despite its name, this member holds the field number counted from 1; the value's offset goes
    // into DataOffset.
    p.Offset = ReadLE16(d, 2);
    p.Prop = uint8_t(d[4]);
    p.FieldType = uint8_t(d[5]);
    p.IsConstraint = uint8_t(d[6]);
    p.DataOffset = ReadLE16(d, 11);
    p.DataLength = ReadLE16(d, 13);
    FConstraints.push_back(p);
  }
  closeOnFailure.Release();
  return true;
}

// Reads one property's value from the file and decodes it by its type letter. The index counts
// from 0, and at() throws when it is out of range. The stream is put back where it stood before
// decoding starts, and a blank number, a blank date or an unclear logical leaves the value empty.
void TDBFDBaseVII::GetPropValue(int propIndex, Variant& value) {
  value.Clear();
  const TDBFDBase7StandardDescriptor& p = FConstraints.at(size_t(propIndex));
  const char letter = PropertyTypeLetter(p.FieldType);
  const size_t size = PropValueSize(letter);
  const int64_t keep = FStream->Position();
  // An '@' value of 7 bytes is refused here, since 8 are expected, and so is a 'C' value of length
  // 0. The date slices and bytes[0] below depend on this check.
  if (p.DataLength < 1 || (size != 0 && p.DataLength != size)) {
    const int64_t descriptor =
        PropDescriptorAt(FPropDataOffs, ReadFileBytes(FPropDataOffs, kPropHeadSize), propIndex);
    // Finding the descriptor for the message read from the file, so the position is restored
    // before the error leaves.
    FStream->Seek(keep, soBeginning);
    Fail(Format(
        "field property %d at offset %d: value length %d, expected %s", propIndex + 1,
        descriptor + int64_t(kPropDataLengthAt), int(p.DataLength),
        size != 0 ? Format("%d for type %s", int(size), letter) : std::string("at least 1")));
  }
  // Value offsets count from the start of the area, not from the descriptor that holds them.
  const int64_t at = FPropDataOffs + p.DataOffset;
  const std::string bytes = ReadFileBytes(at, p.DataLength);
  FStream->Seek(keep, soBeginning);
  if (bytes.size() < p.DataLength) {
    Fail(Format("field property %d: value at offset %d has %d bytes, expected %d", propIndex + 1,
                at, int(bytes.size()), int(p.DataLength)));
  }
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes.data());
  switch (letter) {
    case 'C':
      value = Variant(AnsiToWide(TrimRight(bytes), FEncoding ? FEncoding : GetACP()));
      return;
    case 'N':
    case 'F': {
      const std::string text = Trim(bytes);
      if (!text.empty()) value = Variant::FromAnsi(text);
      return;
    }
    case 'D': {
      if (Trim(bytes).empty()) return;
      TDateTime date = 0;
      // The parser wants dashes, so "20240131" is passed on as "2024-01-31".
      if (!TryParseDBFDateTime(
              bytes.substr(0, 4) + "-" + bytes.substr(4, 2) + "-" + bytes.substr(6, 2), date)) {
        throw EConvertError(Format("'%s' is not a valid date", bytes));
      }
      value = Variant::FromDateTime(date);
      return;
    }
    case 'L':
      // Any byte other than T or F leaves the value empty, as cleared at the top.
      if (bytes[0] == 'T') value = Variant(true);
      if (bytes[0] == 'F') value = Variant(false);
      return;
    case 'I':
      value = Variant(DecodeDBase7Integer(raw));
      return;
    case '+':
      // The top bit is a mark and not part of the number: stored 0x80000005 reads as 5.
      // SetFieldValue sets the same bit when it writes.
      value = Variant(int32_t(ReadBE32(ByteSpan(bytes), 0) & 0x7FFFFFFF));
      return;
    case 'O':
      value = Variant(DecodeOrderedDouble(raw));
      return;
    case '@':
      value = Variant::FromDateTime(DecodeTimeStampKey(raw));
      return;
    case 'B':
    case 'G':
    case 'M':
    case 'W':
      throw Exception(Format("Not supported: types memo, binary, blob in props %s", letter));
    default:
      throw Exception(Format("Unknown type %s", letter));
  }
}

// The common description, then the field's standard properties: required
// and default value (minimum, maximum and constraints are not interpreted).
void TDBFDBaseVII::DescribeField(int fieldNo, int& idx, TVirtualFieldDesc& fieldDesc) {
  // The base fills in the description first; the properties found below are then laid over it.
  TDBFDBaseV::DescribeField(fieldNo, idx, fieldDesc);
  for (size_t i = 0; i < FConstraints.size(); ++i) {
    const TDBFDBase7StandardDescriptor& p = FConstraints[i];
    // Descriptors count fields from 1 and fieldNo from 0, so a stored 3 belongs to field 2. The
    // checks below therefore run only when the descriptor's own field is described, not when the
    // table is opened.
    if (int(p.Offset) - 1 != fieldNo) continue;
    if (p.IsConstraint != 2) {
      const int64_t keep = FStream->Position();
      const int64_t descriptor =
          PropDescriptorAt(FPropDataOffs, ReadFileBytes(FPropDataOffs, kPropHeadSize), int(i));
      FStream->Seek(keep, soBeginning);
      Fail(Format("field property %d at offset %d: byte %d is %d, expected 2", int(i) + 1,
                  descriptor + int64_t(kPropKindAt), int(kPropKindAt), int(p.IsConstraint)));
    }
    switch (p.Prop) {
      case 1:
        fieldDesc.Required = true;
        break;
      case 2:
      case 3:
      case 6:
        break;
      case 4:
        // If a field has several default descriptors, the last one wins, because GetPropValue
        // clears the value before it reads.
        GetPropValue(int(i), fieldDesc.Default);
        break;
      default:
        throw Exception(Format("Unknown prop type %d", int(p.Prop)));
    }
  }
}

bool TDBFDBaseVII::IsFieldTypeAllowed(char letter) const {
  return letter != 0 && std::string_view("CDLMN+@BFGIO").find(letter) != std::string_view::npos;
}
bool TDBFDBaseVII::IsIndexTypeAllowed(char letter) const {
  return letter != 0 && std::string_view("CDN+@I").find(letter) != std::string_view::npos;
}

int TDBFDBaseVII::GetFieldDbfType(int fieldNo) const {
  switch (GetFieldType(fieldNo)) {
    case '+':
      return 552;
    case '@':
      return 2518;
    case 'I':
      return 2509;
    default:
      return TDBFDBaseV::GetFieldDbfType(fieldNo);
  }
}

void TDBFDBaseVII::FillFieldDescriptor(std::string& descriptor, TColumnInfo& column,
                                       int32_t& recordLength) {
  // Must come first: the type byte tested below is read from the descriptor this call fills.
  TDBFDBaseV::FillFieldDescriptor(descriptor, column, recordLength);
  // An autoincrement field counts from 1, whether the column says so or its type does.
  const bool autoinc = column.IsAutoincrement || descriptor[kDB7TypeAt] == '+';
  // With 1 stored here, the first generated record gets 1 and SetFieldValue moves the counter on
  // to 2.
  WriteLE<int32_t>(ByteSpan(descriptor), kDB7AutoincNextAt, autoinc ? 1 : 0);
}

void TDBFDBaseVII::SetIndexFlag(std::string& descriptor, const TConstraintInfo& constraint) {
  descriptor[kDB7FlagMDXAt] = constraint.ConstraintType == ctPrimaryKey ? 1 : 0;
}

// Binary types are cleared to zero bytes, because blanks would read as data: four blanks in a '+'
// field are 0x20202020, the number 538976288. Eight zero bytes are also what GetFieldNull takes as
// null for '@'.
void TDBFDBaseVII::ClearField(int fieldNo) {
  switch (GetFieldType(fieldNo)) {
    case '+':
    case 'I':
    case 'O':
    case '@':
      PutFieldBytes(fieldNo, std::string(size_t(FLengths[fieldNo]), '\0'));
      return;
    default:
      TDBFDBase::ClearField(fieldNo);
  }
}

// For '+', 'I' and 'O' every byte pattern counts as a value, including the zeros ClearField
// writes. B and G are tested as memo references here, where the dBase V method refuses them.
bool TDBFDBaseVII::GetFieldNull(int fieldNo) {
  const char letter = GetFieldType(fieldNo);
  switch (letter) {
    case '+':
    case 'I':
    case 'O':
      return false;
    case '@': {
      const std::string b = FieldBytes(fieldNo);
      return b == std::string(8, '\0');
    }
    case 'B':
    case 'G':
    case 'M':
      return Trim(FieldBytes(fieldNo)).empty();
    default:
      return GetCommonFieldNull(fieldNo, letter);
  }
}

void TDBFDBaseVII::GetFieldValue(int fieldNo, Variant& value) {
  value.Clear();
  const char letter = GetFieldType(fieldNo);
  const uint8_t* raw = FieldData(fieldNo);
  switch (letter) {
    case '+':
      value = Variant(int32_t(ReadBE32(ByteSpan(raw, 4), 0) & 0x7FFFFFFF));
      return;
    case 'I':
      value = Variant(DecodeDBase7Integer(raw));
      return;
    case 'O':
      value = Variant(DecodeOrderedDouble(raw));
      return;
    case '@':
      value = Variant::FromDateTime(DecodeTimeStampKey(raw));
      return;
    default:
      GetCommonFieldValue(fieldNo, letter, value);
  }
}

// Stores a value in the current record's field by type letter. The value parameter is also an
// output: for an autoincrement field it returns the number given out.
void TDBFDBaseVII::SetFieldValue(int fieldNo, TVirtualValue& value, bool generateAutoInc) {
  const char letter = GetFieldType(fieldNo);
  uint8_t* raw = FieldData(fieldNo);
  const bool present = VirtualContainsValue(value);
  switch (letter) {
    case '+': {
      // A value supplied for an autoincrement field is ignored; without generation the bytes in
      // the record stay as they are.
      if (!generateAutoInc) return;
      std::string& desc = Descriptor(fieldNo);
      const int32_t next = ReadLE<int32_t>(ByteSpan(desc), kDB7AutoincNextAt);
      // The counter moves on before the number is used. With 7 in the descriptor, the descriptor
      // gets 8, the field 0x80000007 and the caller 7. An error in writing the descriptor leaves
      // the field's bytes untouched.
      WriteLE<int32_t>(ByteSpan(desc), kDB7AutoincNextAt, next + 1);
      WriteFieldDescriptor(fieldNo);
      WriteBE32(ByteSpan(raw, 4), 0, uint32_t(next) | 0x80000000u);
      value = VirtualInteger(next);
      return;
    }
    case 'I': {
      if (!present) {
        std::memset(raw, 0, 4);
        return;
      }
      const double number = ValueNumber(value, GetFieldName(fieldNo));
      const double rounded = std::round(number);
      // Tested as a double, since casting a number out of range is undefined, and written as a
      // negation so that NaN is refused too. 2147483647.4 rounds to a number that fits;
      // 2147483647.5 rounds up to 2147483648 and is refused.
      if (!(rounded >= INT32_MIN && rounded <= INT32_MAX)) {
        throw EConvertError(
            Format("Field %s: integer overflow for %s", GetFieldName(fieldNo), ValueText(value)));
      }
      EncodeDBase7Integer(int32_t(rounded), raw);
      return;
    }
    case 'O': {
      // Both branches below write 8 bytes, so a narrower field would spill into its neighbour.
      VEX_ASSERT(FLengths[fieldNo] == 8);
      if (!present) {
        std::memset(raw, 0, 8);
        return;
      }
      const double number = ValueNumber(value, GetFieldName(fieldNo));
      EncodeOrderedDouble(number, raw);
      return;
    }
    case '@': {
      // A text that names no real date and time is refused: written as 0,
      // it would read back as no value.
      TDateTime stamp = 0;
      if (present && value.ValueType != vrFloat && value.ValueType != vrInteger &&
          !TryParseDBFDateTime(ValueText(value), stamp)) {
        throw EConvertError(Format("Field %s: '%s' is not a valid date and time",
                                   GetFieldName(fieldNo), ValueText(value)));
      }
      EncodeTimeStampKey(present ? ValueDateTime(value) : 0, raw);
      return;
    }
    case 'B':
    case 'G':
    case 'M':
    case 'W':
      SetMemoValue(fieldNo, value);
      return;
    default:
      SetCommonFieldValue(fieldNo, letter, value);
  }
}

}  // namespace vex

namespace vex {

// Gives the current record's value for building an index key. Of the four binary types only '@'
// can be null here, and it then yields an empty value, for which GetIndexKeyData leaves the key
// all zeros.
TVirtualValue TDBFDBaseVII::RecordKeyValue(int fieldNo) {
  // The binary types go through their value; the others through their text.
  if (std::string_view("+IO@").find(GetFieldType(fieldNo)) == std::string_view::npos) {
    return TDBFDBaseV::RecordKeyValue(fieldNo);
  }
  if (GetFieldNull(fieldNo)) return TVirtualValue();
  Variant v;
  GetFieldValue(fieldNo, v);
  return VirtualFromVariant(v);
}

// MDX keys of the dBase VII binary types; the others as dBase IV builds them.
std::string TDBFDBaseVII::GetIndexKeyData(const TVirtualValue& value, int fieldNo, int idxNo) {
  // The tag's key type decides the encoding, not the field's type; fieldNo is only handed on to
  // the base.
  const char keyType = FIndexFile->GetIndexKeyType(idxNo);
  if (std::string_view("+IO@").find(keyType) == std::string_view::npos) {
    return TDBFDBaseV::GetIndexKeyData(value, fieldNo, idxNo);
  }
  const int keyLen = FIndexFile->GetIndexKeyLength(idxNo);
  if (keyLen < 1) AssertFailed("Key length below 1", "DBFDBase", __LINE__);
  // At least 8 bytes, so that an 'O' or '@' encoding has room even when the tag's key is shorter;
  // the end of the method cuts it to keyLen. An absent value keeps these zeros as its key.
  std::string key(size_t(std::max(keyLen, 8)), '\0');
  auto* raw = reinterpret_cast<uint8_t*>(key.data());
  const bool present = VirtualContainsValue(value);
  const TDBFExpression function = FIndexFile->GetIndexExpression(idxNo).DbfExpression;
  // The value as a number, through the tag's function; an error gives 0.
  auto number = [&]() -> double {
    try {
      double x = value.ValueType == vrInteger ? double(value.IntValue)
                 : value.ValueType == vrFloat ? value.FloatValue
                                              : double(StrToFloat(Trim(ValueText(value))));
      switch (function) {
        // Outside 'O' keys the floor is taken before the sign is dropped, so the order shows: -2.5
        // becomes -3 and then 3, while an 'O' key gets 2.5.
        case deABS:
          x = std::fabs(keyType == 'O' ? x : std::floor(x));
          break;
        case deINT:
        case deFLOOR:
          x = std::floor(x);
          break;
        case deROUND:
          x = std::round(x);
          break;
        default:
          break;
      }
      // Infinity and NaN become 0 as well, so the range test for integer keys only meets finite
      // numbers.
      return std::isfinite(x) ? x : 0;
    } catch (const Exception&) {
      return 0;
    }
  };
  switch (keyType) {
    case '+':
    case 'I': {
      if (!present) break;
      // Drops any fraction the tag's function left, toward zero: 2.9 gives 2 and -2.9 gives -2.
      // The range error below is thrown outside the lambda, so its handler does not turn it into
      // 0.
      const double x = std::trunc(number());
      if (x < INT32_MIN || x > INT32_MAX) {
        throw Exception(Format("Integer value %s out of range", ValueText(value)));
      }
      EncodeDBase7Integer(int32_t(x), raw);
      break;
    }
    case 'O':
      if (present) EncodeOrderedDouble(number(), raw);
      break;
    default:  // '@'
      // The tag's function is not applied to time stamps, and text that is no date is encoded as 0
      // here instead of raising an error.
      if (present) EncodeTimeStampKey(ValueDateTime(value), raw);
      break;
  }
  // Shortens the working buffer to the tag's length; a tag longer than 8 bytes keeps its zeros
  // after the encoded value.
  key.resize(size_t(keyLen), '\0');
  return key;
}

}  // namespace vex
