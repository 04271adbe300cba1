// TMemDataSet master/detail: the link to the master's data source, the
// local form in which the detail keeps all its records and shows those whose
// detail fields equal the master's current values, the delayed refresh, and
// nested datasets that go back to their first record when the parent moves.
#include <algorithm>

#include "Format.h"
#include "MemDS.h"

namespace vex {

// ---- The link --------------------------------------------------------------

TDataSet* TDADetailDataLink::GetDetailDataSet() { return FDataSet; }

void TDADetailDataLink::LinkActiveChanged() {
  if (!FDataSet || FDataSet->ComponentState().Contains(csDestroying)) return;
  if (!Active()) {
    // The master's buffers go with it; the detail keeps filtering by the
    // last master values (test MemDSMasterDetail.ClosedMasterKeepsTheLastValues).
    FDataSet->DetachLocalMDLinks();
    return;
  }
  if (FDataSet->Active()) FDataSet->MasterRecordChanged(nullptr);
}

void TDADetailDataLink::CheckBrowseMode() {
  if (!FDataSet || !FDataSet->Active()) return;
  TDataSet* master = DataSet();
  const bool detailEditing = FDataSet->State() == dsEdit || FDataSet->State() == dsInsert;
  if (master && master->State() == dsInsert && detailEditing) return;
  FDataSet->CheckBrowseMode();
}

void TDADetailDataLink::LinkRecordChanged(TField* Field) {
  if (!FDataSet || !FDataSet->Active()) return;
  TDataSet* master = DataSet();
  if (Field) {
    if (!master || Field->DataSet() != master) return;
    if (FDataSet->State() == dsEdit || FDataSet->State() == dsInsert) return;
    if (master->State() == dsInsert && !DetailFollowsNewMaster) return;
  }
  FDataSet->MasterRecordChanged(Field);
}

// ---- Properties --------------------------------------------------------------

bool TMemDataSet::IsMasterActive() const {
  TDataSource* source = FDataLink ? FDataLink->DataSource() : nullptr;
  return source && source->DataSet() && source->DataSet()->Active();
}

bool TMemDataSet::IsLinkedToMaster() const {
  return FDataLink && FDataLink->DataSource() && !FMasterFields.empty() && !FDetailFields.empty();
}

bool TMemDataSet::UseLocalMasterDetail() { return IsLinkedToMaster(); }

std::string TMemDataSet::ExtractNextFieldName(const std::string& Fields, size_t& Pos) {
  return ExtractFieldName(Fields, Pos);
}

void TMemDataSet::InstallLocalMDFilter() {
  if (!FData) return;
  if (UseLocalMasterDetail())
    FData->SetFilterMDFunc([this](void* recBuf) { return LocalMDFilter(recBuf); });
  else
    FData->SetFilterMDFunc(nullptr);
}

void TMemDataSet::ChangeMasterSource(TDataSource* Value) {
  if (Value == FDataLink->DataSource()) return;
  // The new master (or a master behind it) must not be this dataset.
  for (TDataSet* dataSet = Value ? Value->DataSet() : nullptr; dataSet;) {
    if (dataSet == this) DatabaseError("Circular datalinks are not allowed", this);
    TDataSource* source = dataSet->DataSource();
    dataSet = source ? source->DataSet() : nullptr;
  }
  const bool wasLinked = IsLinkedToMaster();
  FDataLink->SetDataSource(Value);
  InstallLocalMDFilter();
  if (wasLinked || IsLinkedToMaster()) MDPropertiesChanged();
}

void TMemDataSet::ChangeLinkFields(std::string& List, const std::string& Value) {
  if (Value == List) return;
  const bool wasLinked = IsLinkedToMaster();
  List = Value;
  InstallLocalMDFilter();
  if (wasLinked || IsLinkedToMaster()) MDPropertiesChanged();
}

void TMemDataSet::ChangeMasterFields(const std::string& Value) {
  ChangeLinkFields(FMasterFields, Value);
}

void TMemDataSet::ChangeDetailFields(const std::string& Value) {
  ChangeLinkFields(FDetailFields, Value);
}

void TMemDataSet::MDPropertiesChanged() {
  if (!Active()) return;
  RefreshMasterValues(nullptr);
  FData->FilterUpdated();
  Resync(0);
}

void TMemDataSet::SetDetailDelay(int Value) {
  if (Value == FDetailDelay) return;
  FDetailDelay = Value;
  if (!FDetailRefreshTimer) {
    FDetailRefreshTimer = std::make_unique<TCRTimer>(nullptr);
    FDetailRefreshTimer->SetEnabled(false);
    FDetailRefreshTimer->SetOnTimer([this](TObject* Sender) { RefreshDetail(Sender); });
  }
  FDetailRefreshTimer->SetInterval(static_cast<uint32_t>(std::max(Value, 0)));
}

void TMemDataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                      std::vector<TField*>& DetailFields) {
  MasterFields.clear();
  DetailFields.clear();
  if (!IsMasterActive() || FMasterFields.empty() || FDetailFields.empty()) return;
  TDataSet* master = FDataLink->DataSet();
  size_t mpos = 0, dpos = 0;
  while (mpos < FMasterFields.size() && dpos < FDetailFields.size()) {
    const std::string mname = ExtractNextFieldName(FMasterFields, mpos);
    const std::string dname = ExtractNextFieldName(FDetailFields, dpos);
    TField* mfield = master->FindField(mname);
    if (!mfield) continue;
    MasterFields.push_back(mfield);
    if (TField* dfield = FindField(dname)) DetailFields.push_back(dfield);
  }
}

// ---- Following the master ------------------------------------------------------

void TMemDataSet::MasterRecordChanged(TField* Field) {
  ReleaseAllBufferRefs();
  TDataSource* source = FDataLink->DataSource();
  if (!source || !source->DataSet() || !source->DataSet()->Active() ||
      source->DataSet()->State() == dsSetKey || !RefreshMasterValues(Field))
    return;
  if (FDetailRefreshTimer && FDetailRefreshTimer->Interval() != 0) {
    // The refresh comes once the master has been still for the delay.
    FDetailRefreshTimer->SetEnabled(false);
    FDetailRefreshTimer->SetEnabled(true);
  } else {
    RefreshDetail(this);
  }
}

bool TMemDataSet::RefreshMasterValues(TField* Field) { return UpdateLocalMDLinks(Field); }

void TMemDataSet::RefreshDetail(TObject*) {
  if (FDetailRefreshTimer) FDetailRefreshTimer->SetEnabled(false);
  if (!Active() || !UseLocalMasterDetail()) return;
  FData->FilterUpdated();
  Resync(0);
  First();
}

// The links are sized to the linked pairs on every call: reusing a longer
// array by position left stale links that the filter still walked, and a
// shorter one was written past its end
// (test MemDSMasterDetail.LinkedPairsChangeWhileOpen).
//
// A link into the master's record buffer always points at the master's
// present record: the memory of an earlier record is reused by the master's
// next fetches, so it can neither be kept nor be compared with. Whether the
// value changed is told by the link's snapshot of the last value
// (test MemDSMasterDetail.DetailFollowsEveryMasterMove).
bool TMemDataSet::UpdateLocalMDLinks(TField* Field) {
  if (!IsLinkedToMaster() || !IsMasterActive()) return false;
  auto* master = dynamic_cast<TMemDataSet*>(FDataLink->DataSet());
  if (!master) throw Exception("Master dataset must be inherited from TMemDataSet");
  VEX_ASSERT(FData && master->Data());
  TData& masterData = *master->Data();
  bool changed = master != FLocalMDMaster;
  FLocalMDMaster = master;
  size_t count = 0;
  size_t mpos = 0, dpos = 0;
  while (mpos < FMasterFields.size() && dpos < FDetailFields.size()) {
    const std::string mname = ExtractNextFieldName(FMasterFields, mpos);
    const std::string dname = ExtractNextFieldName(FDetailFields, dpos);
    TField* mfield = master->FindField(mname);
    if (!mfield || !FindField(dname)) continue;
    TFieldDesc* detailDesc = FData->FindField(dname);
    if (!detailDesc) throw Exception(Format("Field %s not found", dname));
    TFieldDesc* masterDesc = master->GetFieldDesc(mfield);
    if (!masterDesc) throw Exception(Format("Field %s not found", mname));
    if (count == FLocalMDLinks.size()) {
      FLocalMDLinks.emplace_back();
      changed = true;
    }
    TLocalMDLink& link = FLocalMDLinks[count++];
    if (link.FieldNo != detailDesc->FieldNo()) changed = true;
    link.FieldNo = detailDesc->FieldNo();
    if (mfield->IsNull()) {
      link.IsNull = true;
      link.Buffer = nullptr;
      link.Owned.reset();
      link.HasSnapshot = false;
      link.NativeBuffer = false;
      changed = true;
    } else if (!masterData.IsEqualDataType(*detailDesc, *masterDesc)) {
      link.IsNull = false;
      VariantToNativeBuffer(mfield->Value(), link.Owned, true, detailDesc->MappedDataType(),
                            link.BufferType);
      link.Buffer = link.Owned.get();
      link.NativeBuffer = false;
      link.HasSnapshot = false;
      changed = true;
    } else if (TRecordBuffer record = master->GetStateRecBuf()) {
      void* value;
      bool isNull;
      bool native = true;
      if (masterDesc->HasParent()) {
        masterData.GetChildFieldBuf(record, masterDesc, value, isNull, native);
      } else {
        value = record + masterDesc->Offset();
        isNull = masterData.GetNull(masterDesc, record);
      }
      const bool same = link.HasSnapshot && !link.IsNull &&
                        masterData.CompareFieldValue(link.Snapshot.get(), link.SnapshotType,
                                                     masterDesc, record, {}, true) == 0;
      if (!same) changed = true;
      if (native) {
        link.Owned.reset();
      } else {
        link.Owned.reset(value);  // a child value the storage copied out
      }
      link.Buffer = value;
      link.NativeBuffer = native;
      link.IsNull = isNull;
      link.BufferType = masterDesc->DataType();
      if (!same) {
        try {
          VariantToNativeBuffer(mfield->Value(), link.Snapshot, true, masterDesc->MappedDataType(),
                                link.SnapshotType);
          link.HasSnapshot = link.Snapshot != nullptr;
        } catch (const Exception&) {
          link.HasSnapshot = false;  // no key form: every move counts as a change
        }
      }
    }
    if (mfield == Field) changed = true;
  }
  if (count != FLocalMDLinks.size()) {
    FLocalMDLinks.resize(count);
    changed = true;
  }
  return changed;
}

// Links into the master's buffers take their snapshot as an owned copy; one
// without a snapshot (a value without a key form) keeps no value and matches
// no record.
void TMemDataSet::DetachLocalMDLinks() {
  for (TLocalMDLink& link : FLocalMDLinks) {
    if (!link.NativeBuffer) continue;
    link.NativeBuffer = false;
    if (link.IsNull) continue;
    if (link.HasSnapshot) {
      link.Owned = std::move(link.Snapshot);
      link.BufferType = link.SnapshotType;
    } else {
      link.Owned.reset();
    }
    link.Buffer = link.Owned.get();
    link.HasSnapshot = false;
  }
  FLocalMDMaster = nullptr;
}

void TMemDataSet::FreeLocalMDLinks() {
  FLocalMDLinks.clear();
  FLocalMDMaster = nullptr;
}

bool TMemDataSet::LocalMDFilter(void* RecBuf) {
  if (IsMasterActive() && FDataLink->DataSet()->IsEmpty() && !DetailFollowsNewMaster) return false;
  for (const TLocalMDLink& link : FLocalMDLinks) {
    TFieldDesc* desc = GetFieldDesc(link.FieldNo);
    if (!desc) return false;
    const bool recordNull = FData->GetNull(desc, RecBuf);
    if (link.IsNull || recordNull) {
      if (!(link.IsNull && recordNull)) return false;
      continue;
    }
    if (!link.Buffer) return false;
    if (FData->CompareFieldValue(link.Buffer, link.BufferType, desc, RecBuf, {}, true) != 0)
      return false;
  }
  return true;
}

// ---- Nested datasets -----------------------------------------------------------

void TMemDataSet::DispatchDataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deParentScroll && FParentDataSet && Active()) {
    int position = 0;
    for (uint8_t byte : FParentDataSet->Bookmark()) position += byte;
    if (FLastParentPos != 0 && FLastParentPos == position) {
      UpdateCursorPos();
      Resync(0);
    } else {
      First();
      FLastParentPos = position;
    }
  }
  TDataSet::DispatchDataEvent(Event, Info);
}

}  // namespace vex
