// TDataSetService and TDataSetUpdater: the dataset's helper for what depends
// on the database behind it, and where changed records leave the storage.
#include <cmath>
#include <cstdint>

#include "MemDS.h"
#include "SysUtils.h"

namespace vex {

// ---- Updater ---------------------------------------------------------------

TDataSetUpdater::TDataSetUpdater(TDataSetService* AOwner)
    : FDataSetService(AOwner), FDataSet(AOwner ? AOwner->DataSet() : nullptr) {
  // The initializers accept a null owner so that construction gets as far as this assertion
  // instead of dereferencing null.
  VEX_ASSERT(AOwner != nullptr);
}

// Puts the dataset's Modified flag back whether Perform returns or throws, so whatever Perform
// does to the records leaves no trace in it.
void TDataSetUpdater::KeepModified(const std::function<void()>& Perform) {
  const bool modified = FDataSet->Modified();
  try {
    Perform();
  } catch (...) {
    FDataSet->SetModified(modified);
    throw;
  }
  FDataSet->SetModified(modified);
}

void TDataSetUpdater::HandleAppend() {
  if (FDataSet->LocalUpdate()) return;
  // An append during a deferred post goes out as an update; HandleUpdate does its own
  // KeepModified, hence the return.
  if (FDataSet->InDeferredPost()) {
    HandleUpdate();
    return;
  }
  KeepModified([this] { PerformAppend(); });
}

void TDataSetUpdater::HandleDelete() {
  if (FDataSet->LocalUpdate()) return;
  KeepModified([this] { PerformDelete(); });
}

void TDataSetUpdater::HandleUpdate() {
  if (FDataSet->LocalUpdate()) return;
  KeepModified([this] { PerformUpdate(); });
}

// A record finished by the OnUpdateRecord handler leaves ApplyCachedRecord before its flush. If
// that was the last record, earlier suspended ones are still waiting and go out here.
void TDataSetUpdater::HandleAfterApplyUpdates() {
  if (IsBatchUpdate()) FlushBatch();
}

namespace {

TUpdateKind FrameworkKind(TUpdateRecKind Kind) {
  switch (Kind) {
    case ukUpdate:
      return TUpdateKind::ukModify;
    case ukInsert:
      return TUpdateKind::ukInsert;
    default:
      return TUpdateKind::ukDelete;
  }
}

}  // namespace

// The handler's action finishes the record unless it is the value 10, which
// asks for the perform operation; in batch mode records wait (urSuspended)
// until the last one or NeedFlushBatch.
void TDataSetUpdater::ApplyCachedRecord(TUpdateRecKind UpdateKind, TUpdateRecAction& Action,
                                        bool LastItem) {
  const bool modified = FDataSet->Modified();
  // Starting from uaFail means that a handler which sets no action fails the record.
  TUpdateAction action = uaFail;
  const TUpdateKind kind = FrameworkKind(UpdateKind);
  auto finish = [&](TUpdateRecAction result) {
    FDataSet->SetModified(modified);
    Action = result;
  };
  try {
    try {
      if (FDataSet->OnUpdateRecord()) {
        FDataSet->OnUpdateRecord()(FDataSet, kind, action);
        // Raised inside the inner try, so OnUpdateError gets to see this failure just like one
        // from the perform methods.
        if (action == uaFail && !NoErrorOnUpdateFail) DatabaseError("Update failed", FDataSet);
        if (action == uaAbort) Abort();
        if (action != kUpdateActionPerform) {
          // The handler's action is passed on by value, so TUpdateAction and TUpdateRecAction must
          // agree in their numbers.
          finish(static_cast<TUpdateRecAction>(action));
          return;
        }
      }
      switch (UpdateKind) {
        case ukUpdate:
          PerformUpdate();
          break;
        case ukInsert:
          PerformAppend();
          break;
        case ukDelete:
          PerformDelete();
          break;
      }
      if (IsBatchUpdate()) {
        // With three records and no early flush, the first two end as urSuspended; the third has
        // LastItem set, flushes the batch and ends as urApplied.
        if (!LastItem && !NeedFlushBatch()) {
          finish(urSuspended);
          return;
        }
        FlushBatch();
      }
      finish(urApplied);
    } catch (EDatabaseError& e) {
      if (!FDataSet->OnUpdateError()) throw;
      TData* data = FDataSet->Data();
      const bool processing = data && data->InCacheProcessing();
      // The handler runs with cache processing switched off; the earlier state returns on both
      // ways out, before the action is looked at.
      if (data) data->SetInCacheProcessing(false);
      // OnUpdateRecord may have left another value here, such as the request to perform, so the
      // default is set again.
      action = uaFail;
      try {
        FDataSet->OnUpdateError()(FDataSet, e, kind, action);
      } catch (...) {
        if (data) data->SetInCacheProcessing(processing);
        throw;
      }
      if (data) data->SetInCacheProcessing(processing);
      // Rethrows the database error that was caught, not a new one.
      if (action == uaFail) throw;
      if (action == uaAbort) Abort();
      finish(static_cast<TUpdateRecAction>(action));
    }
  } catch (...) {
    FDataSet->SetModified(modified);
    throw;
  }
}

// ---- Service ---------------------------------------------------------------

TDataSetService::TDataSetService(TMemDataSet* AOwner) : FDataSet(AOwner) {}

TDataSetService::~TDataSetService() { FreeUpdater(); }

void TDataSetService::CreateUpdater() { ReplaceUpdater(std::make_unique<TDataSetUpdater>(this)); }

// The service owns its updater: the previous one is destroyed when the new one takes its place.
void TDataSetService::ReplaceUpdater(std::unique_ptr<TDataSetUpdater> Value) {
  FUpdater = std::move(Value);
}

// 10^Length - 1 for Length 1 .. 18; 0 when it does not fit 64 bits.
static int64_t NinesOf(int Length) {
  // 18 is the limit because 10^19 - 1 is above the largest int64_t, about 9.22 * 10^18.
  if (Length < 1 || Length > 18) return 0;
  int64_t value = 1;
  for (int i = 0; i < Length; ++i) value *= 10;
  return value - 1;
}

// A range that does not fit the field's integer type (precision 10 of an
// INTEGER column, 19 of a BIGINT) is not set: it would overflow and refuse
// valid values (test DataSetService.NumberRangeByPrecision).
void TDataSetService::SetNumberRange(TFieldDef* FieldDef) {
  const TFieldType type = FieldDef->DataType();
  if (type != ftSmallint && type != ftInteger && type != ftFloat && type != ftLargeint) return;
  TField* field = FDataSet->FindField(FieldDef->Name());
  if (!field || !FDataSet->Data()) return;
  FDataSet->VerifyFieldDefMatch(field, FieldDef);
  TFieldDesc* desc = FDataSet->Data()->FindField(FieldDef->Name());
  if (!desc) return;
  const int length = desc->Length();
  const int scale = desc->Scale();
  switch (type) {
    case ftSmallint:
    case ftInteger: {
      auto* f = dynamic_cast<TIntegerField*>(field);
      VEX_ASSERT(f != nullptr);
      const int64_t max = NinesOf(length);
      // Length 9 gives 999999999, which is below INT32_MAX (2147483647) and is set; Length 10
      // gives 9999999999 and leaves the field without limits.
      if (max <= 0 || max > INT32_MAX) return;
      f->SetMaxValue(max);
      f->SetMinValue(-max);
      break;
    }
    case ftLargeint: {
      auto* f = dynamic_cast<TLargeintField*>(field);
      VEX_ASSERT(f != nullptr);
      const int64_t max = NinesOf(length);
      if (max <= 0) return;
      f->SetMaxValue(max);
      f->SetMinValue(-max);
      break;
    }
    default: {
      // A double carries 15 decimal digits reliably; for longer columns neither precision nor
      // limits are set.
      if (length < 1 || length > 15) return;
      auto* f = dynamic_cast<TFloatField*>(field);
      VEX_ASSERT(f != nullptr);
      f->SetPrecision(length);
      // The largest value with Length digits, Scale of them after the point: Length 5 and Scale 2
      // give 1000 - 0.01 = 999.99.
      const double max = std::pow(10.0, length - scale) - std::pow(10.0, -scale);
      f->SetMaxValue(max);
      f->SetMinValue(-max);
      break;
    }
  }
}

TFieldClass TDataSetService::FieldClassForType(TFieldType FieldType) {
  if (FieldType == ftDATimeStampOffset) return &TDASQLTimeStampOffsetField::StaticClass();
  return DefaultFieldClass(FieldType);
}

void TDataSetService::MarkUpdateableFields() {
  TData* data = FDataSet->Data();
  // With default fields the columns keep the flags they have; only a field list set up by hand
  // decides which columns are updateable.
  if (!data || FDataSet->DefaultFields()) return;
  for (int i = 0; i < data->Fields().Count(); ++i) {
    TFieldDesc* desc = data->Fields()[i];
    // A column inside a parent field is looked up by its ActualName, other columns by Name.
    const std::string& name = desc->ParentField() ? desc->ActualName() : desc->Name();
    desc->SetUpdateable(FDataSet->FindField(name) != nullptr);
  }
}

// No property code is known at this level, so each call runs into the assertion; GetProp does the
// same and leaves its Variant untouched.
bool TDataSetService::SetProp(int, const Variant&) {
  VEX_ASSERT_MSG(false, "Invalid property code");
  return false;
}

bool TDataSetService::GetProp(int, Variant&) {
  VEX_ASSERT_MSG(false, "Invalid property code");
  return false;
}

}  // namespace vex
