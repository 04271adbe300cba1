// TDataSource and TDataLink: how a dataset's data events reach its links.
#include <algorithm>

#include "DataSet.h"

namespace vex {

// ---- TDataSource -------------------------------------------------------

TDataSource::TDataSource(TComponent* AOwner) : TComponent(AOwner) {}

// Each SetDataSource(nullptr) makes the link call RemoveDataLink on this source, which shortens
// FDataLinks and so ends the loop.
TDataSource::~TDataSource() {
  Destroying();
  while (!FDataLinks.empty()) FDataLinks.back()->SetDataSource(nullptr);
  SetDataSet(nullptr);
}

// Climbs the master chain: from a dataset to its master source, then to that source's dataset,
// until it meets this source or a dataset without a master.
bool TDataSource::IsLinkedTo(TDataSet* DataSet) const {
  while (DataSet) {
    TDataSource* master = DataSet->GetMasterDataSource();
    if (!master) return false;
    if (master == this) return true;
    DataSet = master->DataSet();
  }
  return false;
}

void TDataSource::SetDataSet(TDataSet* Value) {
  if (Value == FDataSet) return;
  // Checked before anything changes, so a refused dataset leaves the old connection in place. A
  // cycle let in here would keep IsLinkedTo looping.
  if (Value && IsLinkedTo(Value)) DatabaseError("Circular datalinks are not allowed", Value);
  if (FDataSet) {
    FDataSet->RemoveDataSource(this);
    RemoveFreeNotification(FDataSet);
  }
  FDataSet = Value;
  if (FDataSet) {
    FDataSet->AddDataSource(this);
    FreeNotification(FDataSet);
  }
  UpdateState();
}

void TDataSource::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FDataSet) SetDataSet(nullptr);
}

void TDataSource::SetEnabled(bool Value) {
  FEnabled = Value;
  UpdateState();
}

void TDataSource::UpdateState() {
  TDataSetState state = FEnabled && FDataSet ? FDataSet->State() : dsInactive;
  if (state == FState) return;
  // Worked out before FState is overwritten. Going from dsInactive to dsBrowse fires both
  // handlers, from dsBrowse to dsEdit only FOnStateChange.
  bool activeChanged = state == dsInactive || FState == dsInactive;
  FState = state;
  NotifyDataLinks(deUpdateState, 0);
  if (ComponentState().Contains(csDestroying)) return;
  if (FOnStateChange) FOnStateChange(this);
  if (activeChanged && FState != dsInactive && FOnDataChange) FOnDataChange(this, nullptr);
}

void TDataSource::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  if (FState == dsInactive) return;
  NotifyDataLinks(Event, Info);
  if ((Event == deFieldChange || Event == deRecordChange || Event == deDataSetChange ||
       Event == deDataSetScroll || Event == deLayoutChange) &&
      FOnDataChange) {
    // Info holds a field pointer for deFieldChange but a number for deDataSetScroll, so the
    // handler gets null for the other events, meaning no single field.
    TField* field = Event == deFieldChange ? reinterpret_cast<TField*>(Info) : nullptr;
    FOnDataChange(this, field);
  }
}

void TDataSource::NotifyDataLinks(TDataEvent Event, intptr_t Info) {
  // A link may leave its source while it is told.
  std::vector<TDataLink*> links = FDataLinks;
  // Walks the copy but looks each link up in the live list just before the call, since an earlier
  // link may have removed or destroyed it. Links added meanwhile are not told.
  for (TDataLink* link : links)
    if (std::find(FDataLinks.begin(), FDataLinks.end(), link) != FDataLinks.end())
      link->DataEvent(Event, Info);
}

void TDataSource::Edit() {
  if (FAutoEdit && FState == dsBrowse && FDataSet) FDataSet->Edit();
}

void TDataSource::AddDataLink(TDataLink* Link) {
  FDataLinks.push_back(Link);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

void TDataSource::RemoveDataLink(TDataLink* Link) {
  std::erase(FDataLinks, Link);
  if (FDataSet) FDataSet->UpdateBufferCount();
}

// ---- TDataLink ---------------------------------------------------------

TDataLink::TDataLink() = default;

TDataLink::~TDataLink() {
  if (FDataSource) FDataSource->RemoveDataLink(this);
}

void TDataLink::SetDataSource(TDataSource* Value) {
  if (Value == FDataSource) return;
  if (FDataSource) FDataSource->RemoveDataLink(this);
  FDataSource = Value;
  if (FDataSource) FDataSource->AddDataLink(this);
  // Pulls the new source's state at once, so joining an active source calls LinkActiveChanged
  // without waiting for an event.
  UpdateState();
}

void TDataLink::SetBufferCount(int Value) {
  if (Value < 1) Value = 1;
  if (Value == FBufferCount) return;
  FBufferCount = Value;
  if (TDataSet* dataSet = DataSet()) dataSet->UpdateBufferCount();
}

void TDataLink::UpdateState() {
  bool active = FDataSource && FDataSource->State() != dsInactive;
  if (active != FActive) {
    // Stored before the callback, so LinkActiveChanged already sees the new value. Activity is
    // settled before editing, which depends on it.
    FActive = active;
    LinkActiveChanged();
  }
  bool editing = active &&
                 (FDataSource->State() == dsEdit || FDataSource->State() == dsInsert ||
                  FDataSource->State() == dsSetKey) &&
                 !FReadOnly;
  if (editing != FEditing) {
    FEditing = editing;
    EditingChanged();
  }
}

bool TDataLink::Edit() {
  if (!FReadOnly && FDataSource) FDataSource->Edit();
  // FEditing is set by UpdateState, not here, so the result is the link's state after the request.
  // A read-only link gets false.
  return FEditing;
}

void TDataLink::UpdateRecord() {
  // While the flag is set, DataEvent drops field and record changes, so the link is not refreshed
  // by its own write. The catch block clears it too, or one failed update would leave the link
  // deaf to those events.
  FUpdating = true;
  try {
    UpdateData();
  } catch (...) {
    FUpdating = false;
    throw;
  }
  FUpdating = false;
}

void TDataLink::DataEvent(TDataEvent Event, intptr_t Info) {
  if (Event == deUpdateState) {
    UpdateState();
    return;
  }
  // deUpdateState is handled above this test because it is the event that makes an inactive link
  // active.
  if (!FActive) return;
  switch (Event) {
    case deFieldChange:
    case deRecordChange:
      if (!FUpdating) LinkRecordChanged(reinterpret_cast<TField*>(Info));
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled(static_cast<int>(Info));
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deUpdateRecord:
      UpdateRecord();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    case deFocusControl:
      FocusControl(reinterpret_cast<TField**>(Info));
      break;
    default:
      break;
  }
}

}  // namespace vex
