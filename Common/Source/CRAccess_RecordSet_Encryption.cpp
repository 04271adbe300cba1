// TCRRecordSet: encrypted fields (which fields, their encrypt-state bits) and
// the decryption of each fetched record in place. See CRAccess_RecordSet.h.
#include <algorithm>
#include <cstring>

#include "CLRClasses.h"
#include "CRAccess_RecordSet.h"
#include "CREncryption.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// ===========================================================================
// Field encryption

bool TCRRecordSet::IsEncryptableDataType(Word dataType) {
  // Both tests are ranges over the numeric order of the type codes, so a code placed between the
  // ends becomes encryptable by itself. DecryptRecord raises for a type its switch has no case
  // for, so the two must be extended together.
  return (dataType >= dtAStr && dataType <= dtExtWStr) ||
         (dataType >= dtVarBytes && dataType <= dtWideMemo);
}

void TCRRecordSet::RaiseNotEncryptable(TCRFieldDesc* field) {
  std::string typeName;
  // Names the type as the database knows it; when the database type has no registered entry, the
  // message shows the number of the field's DataType instead.
  if (TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(field->DBType()))
    typeName = info->Name();
  else
    typeName = IntToStr(field->DataType());
  throw Exception(Format(SDataTypeNotEncryptable, typeName));
}

// Encrypted fields: each gets the encryptor's methods and the next bit.
void TCRRecordSet::InitFieldEncryption() {
  FEncryptedFieldCount = 0;
  // The reset comes before the early return, so taking away the encryptor or the field list also
  // clears the methods and bits of an earlier setup.
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    field->SetEncryptState(-1);
    field->SetEncryptor(nullptr);
    field->SetDecryptor(nullptr);
  }
  if (FEncryptor == nullptr || FEncryptedFields.empty()) return;
  const std::vector<std::string> names = SplitFieldNames(FEncryptedFields);
  auto listed = [&names](const std::string& name) {
    return !name.empty() && std::any_of(names.begin(), names.end(), [&name](const std::string& n) {
      return AnsiSameText(n, name);
    });
  };
  // A connection whose UseUnicode is off stores encrypted text as its ANSI
  // fields did, the text's bytes of the process ANSI code page; its text
  // fields are wide, and their values cross that form through the ANSI
  // text methods (EngineEveryLetterTest.EncryptedTextKeepsItsStoredForm).
  Variant unicode;
  // True only when the connection reports the property with a definite false. With no connection
  // or a cleared value, text takes the ordinary methods.
  TCRConnection* connection = GetConnection();
  const bool ansiText = connection != nullptr && connection->GetProp(prUseUnicode, unicode) &&
                        !unicode.IsClear() && !unicode.ToBoolean();
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    // A field may be listed by its result name or by its column name, in any letter case.
    if (!listed(field->Name()) && !listed(field->ActualName())) continue;
    // A listed field that cannot be encrypted stops the setup with an error rather than being
    // passed over and left as plain data.
    if (field->FieldDescKind() != fdkData || field->HasParent() ||
        !IsEncryptableDataType(field->DataType()))
      RaiseNotEncryptable(field);
    const Word type = field->DataType();
    const bool wideText =
        type == dtWStr || type == dtExtWStr || type == dtWideChar || type == dtWideMemo;
    if (ansiText && wideText) {
      field->SetEncryptor(TCREncryptorUtils::AnsiTextEncryptor(FEncryptor));
      field->SetDecryptor(TCREncryptorUtils::AnsiTextDecryptor(FEncryptor));
    } else {
      field->SetEncryptor(TCREncryptorUtils::Encryptor(FEncryptor));
      field->SetDecryptor(TCREncryptorUtils::Decryptor(FEncryptor));
    }
    const int n = FEncryptedFieldCount++;
    // The tenth encrypted field has n = 9: byte 9 / 8 = 1, mask 1 << 1 = 2, state 258.
    field->SetEncryptState(((n / 8) << 8) | (1 << (n % 8)));
  }
}

bool TCRRecordSet::GetEncrypted(TFieldDesc* field, void* recBuf) {
  const int state = CR(field)->EncryptState();
  // Needed before the shift: -1 would give byte index -1, in front of the area.
  if (state == -1) return false;
  const auto* area = static_cast<const uint8_t*>(recBuf) + FEncryptStateOffset;
  return (area[state >> 8] & (state & 0xFF)) != 0;
}

void TCRRecordSet::SetEncrypted(TFieldDesc* field, void* recBuf, bool value) {
  const int state = CR(field)->EncryptState();
  if (state == -1) return;
  auto* area = static_cast<uint8_t*>(recBuf) + FEncryptStateOffset;
  if (value)
    area[state >> 8] = static_cast<uint8_t>(area[state >> 8] | (state & 0xFF));
  else
    area[state >> 8] = static_cast<uint8_t>(area[state >> 8] & ~(state & 0xFF));
}

void TCRRecordSet::DecryptRecord(void* recBuf) {
  // Clearing first makes a field skipped below read as not encrypted. Nine encrypted fields take
  // (9 + 7) / 8 = 2 bytes.
  std::memset(static_cast<char*>(recBuf) + FEncryptStateOffset, 0,
              static_cast<size_t>((FEncryptedFieldCount + 7) / 8));
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    // The qualified call goes past this class's own GetNull override to the base class.
    if (!field->Decryptor() || TMemData::GetNull(field, recBuf)) continue;
    char* slot = FieldSlot(field, recBuf);
    void* data = nullptr;
    uint32_t length = 0;
    Word code = 0;
    TBlob* blob = nullptr;
    TBytes memo;
    char* lengthPrefix = nullptr;
    // The provider may substitute the type; both switches use the substitute, so reading and
    // writing back agree on the storage form.
    const Word type = GetDecryptDataType(field->DataType());
    switch (type) {
      case dtAStr:
      case dtExtAStr:
        data = type == dtAStr ? slot : static_cast<char*>(Marshal::ReadIntPtr(slot));
        // Continues the field loop, not the switch: the field keeps its clear bit.
        if (data == nullptr) continue;
        length = static_cast<uint32_t>(std::strlen(static_cast<char*>(data)));
        code = dtAStr;
        break;
      case dtWStr:
      case dtExtWStr: {
        data = type == dtWStr ? slot : static_cast<char*>(Marshal::ReadIntPtr(slot));
        if (data == nullptr) continue;
        // Counted in char16_t units, without the terminator.
        const auto* text = static_cast<const char16_t*>(data);
        while (text[length] != 0) ++length;
        code = dtWStr;
        break;
      }
      case dtBytes:
        data = slot;
        // The field's full declared length; no new length is stored after decryption.
        length = field->Length();
        code = dtBytes;
        break;
      case dtVarBytes:
      case dtExtVarBytes:
        lengthPrefix = type == dtVarBytes ? slot : static_cast<char*>(Marshal::ReadIntPtr(slot));
        if (lengthPrefix == nullptr) continue;
        data = lengthPrefix + 2;
        // The unsigned cast keeps long values positive: 40000 is held as -25536 in 16 bits and
        // reads back as 40000.
        length = static_cast<uint16_t>(Marshal::ReadInt16(lengthPrefix));
        code = dtBytes;
        break;
      case dtBlob:
        blob = static_cast<TBlob*>(SlotObject(slot));
        if (blob == nullptr) continue;
        // The decryptor receives the blob object itself, not a copy of its bytes.
        data = blob;
        length = static_cast<uint32_t>(blob->Size());
        code = dtBlob;
        break;
      case dtMemo:
      case dtWideMemo:
        blob = static_cast<TBlob*>(SlotObject(slot));
        if (blob == nullptr) continue;
        // Decryption works on this copy, which must be written back to the blob afterwards.
        memo = blob->AsBytes();
        data = memo.data();
        length = static_cast<uint32_t>(memo.size());
        code = type;
        break;
      default:
        RaiseNotEncryptable(field);
    }

    TCRDecryptedDataType decrypted = ddtNonEncrypted;
    field->Decryptor()(data, code, length, decrypted);
    // Also entered for ddtError, so a failed field gets its terminator or length adjusted too.
    if (decrypted != ddtNonEncrypted) {
      switch (type) {
        case dtAStr:
        case dtExtAStr:
          static_cast<char*>(data)[length] = 0;
          break;
        case dtWStr:
        case dtExtWStr:
          // The decrypted length counts bytes (test
          // RecordSetEncryption.WideTextIsDecryptedToItsOwnLength).
          static_cast<char16_t*>(data)[length / 2] = 0;
          break;
        case dtVarBytes:
        case dtExtVarBytes:
          Marshal::WriteInt16(lengthPrefix, static_cast<int16_t>(length));
          break;
        case dtBlob:
          if (length == 0) blob->GetData()->Clear();
          break;
        case dtMemo:
        case dtWideMemo: {
          // Written past the blob's rollback: the fetched value is the original.
          TCRBlobData* content = blob->GetData();
          content->Clear();
          if (length > 0) content->Write(0, static_cast<int>(length), memo.data());
          break;
        }
        default:
          break;
      }
    }
    // A failure that leaves no data turns the field null; one that leaves data keeps the value,
    // with its bit clear.
    if (decrypted == ddtError && length == 0)
      TMemData::SetNull(field, recBuf, true);
    else
      SetEncrypted(field, recBuf, decrypted == ddtDecrypted);
  }
}

}  // namespace vex
