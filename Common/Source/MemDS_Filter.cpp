// TMemDataSet filters: the framework's Filter, FilterOptions, Filtered and
// OnFilterRecord are evaluated by the record storage; FindFirst .. FindPrior
// use the same filter on an unfiltered dataset.
#include "MemDS.h"

#include "Exceptions.h"

namespace vex {
namespace {

// Empty text is blank too, since find_first_not_of then finds nothing and returns npos.
bool BlankText(const std::string& Text) {
  return Text.find_first_not_of(" \t\r\n") == std::string::npos;
}

}  // namespace

void TMemDataSet::ActivateFilter() {
  if (!FData) return;
  // Clears first because the two setters below run only when there is a handler or a non-blank
  // text; without this an earlier one would stay in the storage.
  DeactivateFilter();
  if (OnFilterRecord()) FData->SetFilterFunc([this](void* recBuf) { return RecordFilter(recBuf); });
  if (!BlankText(Filter())) FData->SetFilterText(Filter());
  FData->SetFilterCaseInsensitive((FilterOptions() & foCaseInsensitive) != 0);
  FData->SetFilterNoPartialCompare((FilterOptions() & foNoPartialCompare) != 0);
}

void TMemDataSet::DeactivateFilter() {
  if (!FData) return;
  FData->SetFilterFunc(nullptr);
  FData->SetFilterText("");
}

bool TMemDataSet::RecordFilter(void* RecBuf) {
  const TDataSetState previous = State();
  // The handler runs in dsFilter with FFilterBuffer pointing at the tested record; both are saved
  // and put back afterwards, so nested calls unwind properly. The storage calls this through the
  // function set in ActivateFilter.
  const TDataSetState saved = EnterTempState(dsFilter);
  TRecordBuffer savedBuffer = FFilterBuffer;
  FFilterBuffer = static_cast<TRecordBuffer>(RecBuf);
  bool accept = true;
  try {
    // In dsEdit the handler is skipped and the record accepted. After a reported exception, accept
    // keeps the value it had at the throw, true unless the handler had already changed it.
    if (previous != dsEdit && OnFilterRecord()) OnFilterRecord()(this, accept);
  } catch (const std::exception& e) {
    ReportException(e);
  }
  FFilterBuffer = savedBuffer;
  LeaveTempState(saved);
  return accept;
}

void TMemDataSet::PrepareFilterChange() {
  if (!Active()) return;
  CheckBrowseMode();
  UpdateCursorPos();
}

void TMemDataSet::RefilterAndFirst() {
  VEX_ASSERT(FData);
  FData->FilterUpdated();
  Resync(0);
  First();
}

void TMemDataSet::SetFiltered(bool Value) {
  // Runs before the equality test, so even setting the same value leaves edit mode on an open
  // dataset.
  PrepareFilterChange();
  if (Value == Filtered()) return;
  Value ? ActivateFilter() : DeactivateFilter();
  TDataSet::SetFiltered(Value);
  if (Active()) RefilterAndFirst();
}

void TMemDataSet::ApplyFilterSettings(const std::string& Text, unsigned Options) {
  PrepareFilterChange();
  if (Text == Filter() && Options == FilterOptions()) return;
  if (FData) {
    FData->SetFilterCaseInsensitive((Options & foCaseInsensitive) != 0);
    FData->SetFilterNoPartialCompare((Options & foNoPartialCompare) != 0);
    // The storage gets the text only while Filtered is on. With Filtered off, "ID > 5" is kept by
    // the base class and the storage gets an empty text; ActivateFilter passes the real one on
    // later.
    FData->SetFilterText(Filtered() && !BlankText(Text) ? Text : std::string());
  }
  TDataSet::ChangeFilterText(Text);
  TDataSet::ChangeFilterOptions(Options);
  if (Active() && Filtered()) RefilterAndFirst();
}

void TMemDataSet::ChangeFilterText(const std::string& Value) {
  ApplyFilterSettings(Value, FilterOptions());
}

void TMemDataSet::ChangeFilterOptions(unsigned Value) { ApplyFilterSettings(Filter(), Value); }

void TMemDataSet::ChangeOnFilterRecord(TFilterRecordEvent Value) {
  PrepareFilterChange();
  TDataSet::ChangeOnFilterRecord(std::move(Value));
  if (FData) {
    if (Filtered() && OnFilterRecord())
      FData->SetFilterFunc([this](void* recBuf) { return RecordFilter(recBuf); });
    else
      FData->SetFilterFunc(nullptr);
  }
  if (Active()) RefilterAndFirst();
}

bool TMemDataSet::SearchRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  VEX_ASSERT(FData);
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  // With Filtered off, the filter is installed for this search alone, and endSearch removes it on
  // both the normal and the throwing path.
  const bool temporary = !Filtered();
  // The filter of this search only: its answers are not remembered past it.
  auto endSearch = [&] {
    if (!temporary) return;
    DeactivateFilter();
    if (mem) mem->ClearItemsOmittedStatus();
  };
  try {
    if (temporary) {
      ActivateFilter();
      if (mem) mem->ClearItemsOmittedStatus();
    }
    if (GoForward) {
      if (Restart) FData->SetToBegin();
      FData->GetNextRecord(TempBuffer());
    } else {
      if (Restart) FData->SetToEnd();
      FData->GetPriorRecord(TempBuffer());
    }
  } catch (...) {
    endSearch();
    throw;
  }
  endSearch();
  // A read that ran off either end leaves Bof or Eof set, so Found stays false and no resync or
  // after-scroll event follows.
  if (!FData->Bof() && !FData->Eof()) {
    Resync(rmExact | rmCenter);
    SetFound(true);
  }
  if (Found()) DoAfterScroll();
  return Found();
}

}  // namespace vex
