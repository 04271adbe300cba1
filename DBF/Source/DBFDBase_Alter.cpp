// DBFDBase: ALTER TABLE's three field operations. Each assembles the new
// table file in memory and writes it under ".TMP.DBF"; memo and index files
// that change are written as ".TMP" + their extension beside it. Work on the
// new files (tags added or rebuilt, values converted into a changed field)
// goes through a second table object opened on ".TMP.DBF", which finds its
// memo and index files under those names. The files then move in together
// through one commit (DBFRewrite.h), so the old table or the new one stands.
#include <algorithm>

#include "ByteOrder.h"
#include "DBFConstsVex.h"
#include "DBFDBase.h"
#include "DBFEngineVex.h"
#include "DBFRewrite.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The name of Visual FoxPro's null-flags field (a system field).
constexpr const char* kNullFlagsName = "_NullFlags";

void CheckOneColumn(const TTableMembers& members) {
  if (members.Columns.size() != 1) {
    AssertFailed(
        Format("Error: Members.Columns length %d isntead of 1", int(members.Columns.size()))
            .c_str(),
        "DBFDBase", __LINE__);
  }
}

// The tags the constraints of the one column ask for (primary keys and
// unique constraints; other kinds make no index).
TIndexFieldArray ConstraintTags(const TTableMembers& members, int fieldNo) {
  TIndexFieldArray fields;
  for (const TConstraintInfo& constraint : members.Constraints) {
    if (constraint.ConstraintType != ctPrimaryKey && constraint.ConstraintType != ctUnique)
      continue;
    for (const TIndexColumnInfo& col : constraint.ColumnInfo) {
      if (col.ColumnIndex == 0) fields.push_back({fieldNo, constraint.Name});
    }
  }
  return fields;
}

// A field length must suit its type, as opening checks it.
void CheckFieldLength(const TColumnInfo& column, char letter, TDBFFormat format, int32_t length) {
  int lo = 0, hi = 0;
  if (!FieldLengthRange(letter, format, lo, hi)) {
    throw Exception(Format("Type %s not implemented yet", letter));
  }
  if (length < lo || length > hi) {
    throw Exception(Format("Field %s of type %s: length %d lies outside %d..%d", column.Name,
                           letter, length, lo, hi));
  }
}

// Opens the table and finds the field the one column names ("Field %s not found").
int NamedFieldForAlter(TDBFDBase& table, const TTableMembers& members) {
  CheckOneColumn(members);
  OpenForRewrite(table);
  const std::string& name = members.Columns[0].Name;
  const int fieldNo = table.GetFieldNo(Utf8ToAnsi(name));
  if (fieldNo < 0) throw Exception(Format("Field %s not found", name));
  return fieldNo;
}

// A table object of the format on the new table file ".TMP.DBF".
std::unique_ptr<TDBFDBase> OpenNewTable(const TDBFDBase& table, const std::string& tableTmp) {
  // The table's file name always holds its folder.
  std::unique_ptr<TDBFDBase> next =
      CreateDBFTableObject(table.DBFFormat(), ExtractFileDir(tableTmp), ExtractFileName(tableTmp),
                           table.CodePage(), table.ConnectMode(), table.IndexOnReading());
  next->Open();
  return next;
}

}  // namespace

void TDBFDBase::SetRecordOffsets(std::vector<std::string>& descriptors) const {
  if (FDBFFormat != dfVisualFoxPro) return;
  uint32_t offset = 1;
  for (std::string& d : descriptors) {
    WriteLE32(ByteSpan(d), kFieldOffsetAt, offset);
    offset += uint8_t(d[kFieldLenAt]);
  }
}

void TDBFDBase::CarryFlagBits(const std::string& oldRecord, std::string& newRecord,
                              const std::vector<int>& oldFieldOf,
                              const std::vector<std::string>& descriptors) const {
  if (FDBFFormat != dfVisualFoxPro || FNullMaskFieldIndex < 0) return;
  // The flag bits are numbered in field order: a length bit for each "V"
  // and "Q" field, then a null bit for each nullable one.
  size_t newMaskAt = 0, newMaskLen = 0, offset = 1;
  for (const std::string& d : descriptors) {
    if (d[kFieldTypeAt] == '0') newMaskAt = offset, newMaskLen = uint8_t(d[kFieldLenAt]);
    offset += uint8_t(d[kFieldLenAt]);
  }
  if (newMaskLen == 0) return;
  const size_t oldMaskAt = size_t(FOffsets[FNullMaskFieldIndex]);
  const size_t oldMaskLen = size_t(FLengths[FNullMaskFieldIndex]);
  auto oldBit = [&](int bitPlusOne) {
    const size_t bit = size_t(bitPlusOne - 1);
    return bitPlusOne > 0 && bit / 8 < oldMaskLen &&
           ((uint8_t(oldRecord[oldMaskAt + bit / 8]) >> (bit % 8)) & 1) != 0;
  };
  std::string mask(newMaskLen, '\0');
  int next = 1;
  auto put = [&](bool value) {
    const size_t bit = size_t(next++ - 1);
    if (value && bit / 8 < newMaskLen) mask[bit / 8] = char(mask[bit / 8] | (1 << (bit % 8)));
  };
  for (size_t i = 0; i < descriptors.size(); ++i) {
    const std::string& d = descriptors[i];
    const int old = oldFieldOf[i];
    if (d[kFieldTypeAt] == 'V' || d[kFieldTypeAt] == 'Q') {
      put(old >= 0 && oldBit(FFieldNoToFieldHasLenIndex[size_t(old)]));
    }
    // A new nullable field is null in the records that were there before it.
    if (uint8_t(d[kFPFlagsAt]) & 0x02) {
      put(old < 0 || oldBit(FFieldNoToFieldMaskIndex[size_t(old)]));
    }
  }
  newRecord.replace(newMaskAt, newMaskLen, mask);
}

void TDBFDBase::WriteSplicedTable(const std::string& fileName, std::string headerArea, size_t at,
                                  size_t len, const std::string& insert,
                                  const std::vector<int>& oldFieldOf,
                                  const std::vector<std::string>& descriptors) {
  const int32_t count = GetRecordCount();
  std::string& out = headerArea;
  out.reserve(out.size() + size_t(count) * (FCurrentRecordBuffer.size() + insert.size()) + 1);
  for (int32_t r = 0; r < count; ++r) {
    SetRecno(r);
    ReadRecord();
    std::string record =
        FCurrentRecordBuffer.substr(0, at) + insert +
        FCurrentRecordBuffer.substr(std::min(at + len, FCurrentRecordBuffer.size()));
    CarryFlagBits(FCurrentRecordBuffer, record, oldFieldOf, descriptors);
    out += record;
  }
  out += '\x1A';
  WriteWholeFile(fileName, out);
}

std::string TDBFDBase::AssembleHeaderArea(std::string header, std::vector<std::string>& descriptors,
                                          int32_t recLen) const {
  SetRecordOffsets(descriptors);
  std::string area;
  for (const std::string& d : descriptors) area += d;
  area += '\x0D';
  if (FDBFFormat == dfFoxPro2 || FDBFFormat == dfVisualFoxPro) {
    size_t n = area.size() + 256;
    if (n % 8 != 0) n = (n / 8 + 1) * 8 + 1;
    area.resize(n, '\0');
  }
  const size_t dataOffset = FHeaderSize + area.size();
  if (dataOffset > 0xFFFF || recLen > 0xFFFF) {
    Fail(Format("%d fields need a header of %d bytes and records of %d bytes; at most 65535",
                int(descriptors.size()), int(dataOffset), recLen));
  }
  WriteLE16(ByteSpan(header), kDataOffsetAt, uint16_t(dataOffset));
  WriteLE16(ByteSpan(header), kRecLenAt, uint16_t(recLen));
  return header.substr(0, FHeaderSize) + area;
}

char TDBFDBase::RefillDescriptor(std::string& descriptor, const TTableMembers& members, int fieldNo,
                                 int32_t& length) {
  for (const TConstraintInfo& constraint : members.Constraints) {
    for (const TIndexColumnInfo& col : constraint.ColumnInfo) {
      if (col.ColumnIndex == 0) SetIndexFlag(descriptor, constraint);
    }
  }
  TColumnInfo column = members.Columns[0];
  length = 0;
  FillFieldDescriptor(descriptor, column, length);
  const char letter = TypeNameToLetter(column.DataType);
  CheckFieldLength(column, letter, FDBFFormat, length);
  // Two fields of one name make a table no statement can use: the name is
  // compared as GetFieldNo compares names, as the descriptor holds it (cut
  // to the name's bytes). Visual FoxPro's null-flags field, which ALTER TABLE
  // adds and resizes itself, keeps its name: no other field may take it,
  // even before the table has one.
  const AnsiString name =
      NameFromBytes(reinterpret_cast<const uint8_t*>(descriptor.data()), FLayout->NameSize);
  for (int i = 0; i < FFieldCount; ++i) {
    if (i != fieldNo && SameText(GetFieldName(i), name)) {
      Fail(Format("the table already has a field %s: field %s would repeat its name",
                  {AnsiToUtf8(GetFieldName(i)), column.Name}));
    }
  }
  if (FDBFFormat == dfVisualFoxPro && letter != '0' && SameText(name, kNullFlagsName)) {
    Fail(Format("field %s: the name belongs to the table's null flags field %s",
                {column.Name, kNullFlagsName}));
  }
  return letter;
}

void TDBFDBase::CheckAlterField(const TTableMembers& members, bool adding) {
  CheckOneColumn(members);
  const int fieldNo = adding ? FFieldCount : GetFieldNo(Utf8ToAnsi(members.Columns[0].Name));
  if (fieldNo < 0) return;
  std::string descriptor(FFieldSize, '\0');
  int32_t length = 0;
  RefillDescriptor(descriptor, members, fieldNo, length);
}

void TDBFDBase::AlterTableAddField(const TTableMembers& members) {
  RefuseChangeIfReadOnly();
  CheckOneColumn(members);
  OpenForRewrite(*this);
  CheckIndexKept();
  const int fieldNo = FFieldCount;
  std::string descriptor(FFieldSize, '\0');
  int32_t length = 0;
  const char letter = RefillDescriptor(descriptor, members, fieldNo, length);
  const int32_t recLen = int32_t(FCurrentRecordBuffer.size()) + length;
  const TIndexFieldArray fields =
      GetIndexClass() ? ConstraintTags(members, fieldNo) : TIndexFieldArray();
  // The bytes of the new field in every existing record.
  const bool memo = GetFieldTypeIsMemo(letter);
  std::string fill(size_t(length), '\0');
  if (std::string_view("CDFLNV").find(letter) != std::string_view::npos) {
    fill.assign(size_t(length), ' ');
  } else if (memo && FDBFFormat == dfVisualFoxPro) {
    if (length != 4) AssertFailed("Memo field size in VFP must be 4", "DBFDBase", __LINE__);
  } else if (memo && FDBFFormat == dfHiPerSix) {
    if (length != 10) AssertFailed("Memo field size in HiPerSix must be 10", "DBFDBase", __LINE__);
    fill.replace(0, 2, "  ");
  } else if (memo) {
    fill.assign(size_t(length), ' ');
  }
  std::vector<std::string> descriptors = FFields;
  descriptors.push_back(descriptor);

  const std::string tableTmp = SiblingName(".TMP.DBF");
  const std::string memoTmp = SiblingName(".TMP" + GetMemoExt());
  const std::string indexTmp = SiblingName(".TMP" + GetIndexExt());
  const bool newMemo = memo && !FMemo;
  const bool newIndex = !fields.empty() && !FIndexFile;
  std::string header = FHeader;
  if (memo) {
    SetMemoFlag(true);
    std::swap(header, FHeader);
  }
  std::vector<int> oldFieldOf;
  for (int i = 0; i <= FFieldCount; ++i) oldFieldOf.push_back(i < FFieldCount ? i : -1);
  WriteSplicedTable(tableTmp, AssembleHeaderArea(header, descriptors, recLen),
                    FCurrentRecordBuffer.size(), 0, fill, oldFieldOf, descriptors);
  TRewriteCommit commit(FFileName);
  commit.Move(tableTmp, FFileName);
  if (newMemo) {
    NewMemo(memoTmp, true)->CreateMemo();
    commit.Move(memoTmp, SiblingName(GetMemoExt()));
  }
  if (FIndexFile) {
    CopyWholeFile(FIndexFile->FileName(), indexTmp);
    commit.Move(indexTmp, FIndexFile->FileName());
  }
  // The new table opens before it replaces the old one; it makes and fills
  // the new tags.
  std::unique_ptr<TDBFDBase> next = OpenNewTable(*this, tableTmp);
  if (!fields.empty()) {
    if (newIndex) {
      next->AttachNewIndexFile(indexTmp, fields);
      commit.Move(indexTmp, SiblingName(GetIndexExt()));
    } else {
      AddTags(*next->FIndexFile, fields);
      next->FIndexFile->Close();
      next->FIndexFile->Open();
    }
    next->RebuildIndexKeys();
  }
  next->Close();
  CommitRewrite(commit, tableTmp);
  OpenForRewrite(*this);
}

void TDBFDBase::AlterTableDropField(const TTableMembers& members) {
  RefuseChangeIfReadOnly();
  const int fieldNo = NamedFieldForAlter(*this, members);
  CheckIndexKept();
  std::vector<std::string> descriptors = FFields;
  descriptors.erase(descriptors.begin() + fieldNo);
  const int32_t recLen = int32_t(FCurrentRecordBuffer.size()) - FLengths[fieldNo];
  if (recLen < 2) Fail(Format("field %s is the table's only field", members.Columns[0].Name));
  bool memoLeft = false;
  for (int i = 0; i < FFieldCount; ++i) {
    memoLeft = memoLeft || (i != fieldNo && GetFieldTypeIsMemo(GetFieldType(i)));
  }
  const std::string memoName = FindFileNoCase(SiblingName(GetMemoExt()));
  const bool dropMemo = !memoLeft && (FMemo || ((Version() & 0x80) && FileExists(memoName)));
  // The tags keyed on the field go with it; the index file when none is left.
  std::vector<std::string> dropTags;
  for (int i = 0; FIndexFile && i < FIndexFile->GetIndexCount(); ++i) {
    if (FIndexFile->GetIndexExpression(i).FieldNo == fieldNo) {
      dropTags.push_back(FIndexFile->GetIndexTagName(i));
    }
  }
  const bool dropIndex = FIndexFile && int(dropTags.size()) == FIndexFile->GetIndexCount();
  std::string header = FHeader;
  if (dropMemo) {
    SetMemoFlag(false);
    FHeader[kVersionAt] = char(Version() & 0x7F);
    std::swap(header, FHeader);
  }
  if (dropIndex) header[kFlagsAt] = char(uint8_t(header[kFlagsAt]) & ~kFlagProductionIndex);
  std::vector<int> oldFieldOf;
  for (int i = 0; i < FFieldCount; ++i) {
    if (i != fieldNo) oldFieldOf.push_back(i);
  }
  const std::string tableTmp = SiblingName(".TMP.DBF");
  WriteSplicedTable(tableTmp, AssembleHeaderArea(header, descriptors, recLen),
                    size_t(FOffsets[fieldNo]), size_t(FLengths[fieldNo]), std::string(), oldFieldOf,
                    descriptors);
  TRewriteCommit commit(FFileName);
  commit.Move(tableTmp, FFileName);
  if (dropMemo) commit.Remove(memoName);
  if (dropIndex) {
    commit.Remove(FIndexFile->FileName());
  } else if (FIndexFile) {
    // Keys and record numbers of the other tags stay as they are; the copy
    // opens with the new table.
    std::unique_ptr<TDBFIndexFile> index = OpenIndexCopy();
    for (const std::string& tag : dropTags) index->DeleteIndex(tag);
    index->Close();
    commit.Move(index->FileName(), FIndexFile->FileName());
  }
  OpenNewTable(*this, tableTmp)->Close();  // the new table opens before it stands
  CommitRewrite(commit, tableTmp);
  OpenForRewrite(*this);
}

void TDBFDBase::AlterTableAlterField(const TTableMembers& members) {
  RefuseChangeIfReadOnly();
  const int fieldNo = NamedFieldForAlter(*this, members);
  CheckIndexKept();
  // The descriptor is refilled in place; its old name bytes are cleared
  // first, so that a shorter name leaves none behind.
  std::string descriptor = Descriptor(fieldNo);
  std::fill(descriptor.begin(), descriptor.begin() + (FFieldSize == 48 ? 32 : 11), '\0');
  int32_t newLength = 0;
  const char letter = RefillDescriptor(descriptor, members, fieldNo, newLength);
  const TIndexFieldArray fields =
      GetIndexClass() ? ConstraintTags(members, fieldNo) : TIndexFieldArray();
  std::vector<std::string> descriptors = FFields;
  descriptors[size_t(fieldNo)] = descriptor;
  const int32_t recLen = int32_t(FCurrentRecordBuffer.size()) - FLengths[fieldNo] + newLength;
  bool hasMemo = GetFieldTypeIsMemo(letter);
  for (int i = 0; i < FFieldCount; ++i) {
    hasMemo = hasMemo || (i != fieldNo && GetFieldTypeIsMemo(GetFieldType(i)));
  }
  const std::string memoName = FindFileNoCase(SiblingName(GetMemoExt()));
  const std::string tableTmp = SiblingName(".TMP.DBF");
  const std::string memoTmp = SiblingName(".TMP" + GetMemoExt());
  const std::string indexTmp = SiblingName(".TMP" + GetIndexExt());
  std::string header = FHeader;
  SetMemoFlag(hasMemo);
  if (!hasMemo) FHeader[kVersionAt] = char(Version() & 0x7F);
  std::swap(header, FHeader);
  const bool newIndex = !fields.empty() && !FIndexFile;

  // The new records: the field's bytes zero until the values are converted.
  std::vector<int> oldFieldOf(static_cast<size_t>(FFieldCount));
  for (int i = 0; i < FFieldCount; ++i) oldFieldOf[size_t(i)] = i;
  const int32_t count = GetRecordCount();
  WriteSplicedTable(tableTmp, AssembleHeaderArea(header, descriptors, recLen),
                    size_t(FOffsets[fieldNo]), size_t(FLengths[fieldNo]),
                    std::string(size_t(newLength), '\0'), oldFieldOf, descriptors);
  TRewriteCommit commit(FFileName);
  commit.Move(tableTmp, FFileName);
  if (hasMemo) {
    if (FMemo) {
      CopyWholeFile(FMemo->FileName(), memoTmp);
    } else {
      NewMemo(memoTmp, true)->CreateMemo();
    }
    commit.Move(memoTmp, FMemo ? FMemo->FileName() : SiblingName(GetMemoExt()));
  } else if (FMemo) {
    commit.Remove(FMemo->FileName());
  }
  if (FIndexFile) {
    CopyWholeFile(FIndexFile->FileName(), indexTmp);
    commit.Move(indexTmp, FIndexFile->FileName());
  }

  std::unique_ptr<TDBFDBase> next = OpenNewTable(*this, tableTmp);
  // Every value passes from the old type to the new one.
  for (int32_t r = 0; r < count; ++r) {
    SetRecno(r);
    ReadRecord();
    TVirtualValue value;
    if (!GetFieldNull(fieldNo)) {
      Variant v;
      GetFieldValue(fieldNo, v);
      value = VirtualFromVariant(v);
    }
    next->SetRecno(r);
    next->ReadRecord();
    next->SetFieldValue(fieldNo, value, true);
    next->WriteRecord();
  }
  if (next->FIndexFile) {
    // Tags on the changed field are made again for its new type; every tag
    // is then made again in its old place, so the tags keep their order.
    TDBFIndexFile& index = *next->FIndexFile;
    std::vector<std::pair<std::string, TDBFExpressionValue>> tags;
    bool remake = false;
    for (int i = 0; i < index.GetIndexCount(); ++i) {
      tags.emplace_back(index.GetIndexTagName(i), index.GetIndexExpression(i));
      remake = remake || index.GetIndexExpression(i).FieldNo == fieldNo;
    }
    if (remake) {
      // An index file is opened again after each tag it drops.
      for (const auto& tag : tags) {
        index.DeleteIndex(tag.first);
        index.Close();
        index.Open();
      }
      for (const auto& [tag, e] : tags) index.AddIndex(e.FieldNo, tag, e);
    }
    AddTags(index, fields);
    index.Close();
    index.Open();
  } else if (newIndex) {
    next->AttachNewIndexFile(indexTmp, fields);
    commit.Move(indexTmp, SiblingName(GetIndexExt()));
  }
  if (next->FIndexFile) next->RebuildIndexKeys();
  next->Close();
  CommitRewrite(commit, tableTmp);
  OpenForRewrite(*this);
}

}  // namespace vex
