// TVexParam, TVexParams, TVexBlob, TVexCursor: parameters of the front end
// and the wrappers they exchange for the provider's objects.
#include <algorithm>
#include <string_view>

#include "Vex.h"

namespace vex {

// ---------------------------------------------------------------------------
// TVexBlob

TVexBlob::~TVexBlob() {
  if (FNativeBlob) FNativeBlob->Release();
}

void TVexBlob::Disconnect() {
  if (FNativeBlob) FNativeBlob->Disconnect();
}

void TVexBlob::SetNativeBlob(TBlob* value) {
  // Setting the same blob again must stop here, or the reference still in use would be released
  // below.
  if (value == FNativeBlob) return;
  TBlob* old = FNativeBlob;
  // The caller's reference passes to this wrapper, so no AddRef is made. The new native blob gets
  // this blob's data before the old one is released.
  FNativeBlob = value;
  if (value) value->SetData(GetData());
  if (old) old->Release();
}

// ---------------------------------------------------------------------------
// TVexCursor

TVexCursor::~TVexCursor() {
  if (FNativeCursor) FNativeCursor->Release();
}

void TVexCursor::Disconnect() {
  if (FNativeCursor) FNativeCursor->Disconnect();
}

bool TVexCursor::CanFetch() { return FNativeCursor && FNativeCursor->CanFetch(); }

// The native cursor is reused as long as its class is exactly the one the provider names; a
// provider with another class gets a new one in its place. The pointer returned belongs to this
// wrapper.
TCRCursor* TVexCursor::BindNative(const TVexProvider& provider) {
  const TMetaclass* nativeClass = provider.GetParamObjectClass(ftCursor);
  if (FNativeCursor && FNativeCursor->ClassType() == nativeClass) return FNativeCursor;
  TSharedObject* created = provider.CreateParamObject(ftCursor, false);
  auto* native = dynamic_cast<TCRCursor*>(created);
  if (!native) {
    if (created) created->Release();
    throw Exception(SUnknownDataType);
  }
  SetNativeCursor(native);
  return native;
}

void TVexCursor::SetNativeCursor(TCRCursor* value) {
  if (value == FNativeCursor) return;
  TCRCursor* old = FNativeCursor;
  FNativeCursor = value;
  if (old) old->Release();
}

// ---------------------------------------------------------------------------
// TVexParam

TVexParam::~TVexParam() { FreeNativeObjects(); }

void TVexParam::FreeNativeObjects() {
  if (!FNativeDataPtr.IsArray()) return;
  // Each slot is cleared before its object is released, so that no slot points to a destroyed
  // object. The bounds come from the variant itself.
  for (int i = FNativeDataPtr.LowBound(1); i <= FNativeDataPtr.HighBound(1); ++i)
    if (TSharedObject* obj = SlotObject(FNativeDataPtr.Item(i))) {
      FNativeDataPtr.Item(i) = Variant();
      obj->Release();
    }
  FNativeDataPtr = Variant();
}

TVexSQL* TVexParam::OwnerSQL() const {
  // The way from a parameter to its command leads through the collection. A parameter whose
  // collection is not a TDAParams, or is not owned by a TVexSQL, gets null and so has no
  // connection either.
  auto* params = ClassCast<TDAParams>(Collection());
  return params ? ClassCast<TVexSQL>(params->Owner()) : nullptr;
}

TVexConnection* TVexParam::VexConnection() const {
  TVexSQL* sql = OwnerSQL();
  return sql ? sql->UsedVexConnection() : nullptr;
}

bool TVexParam::IsSharedObjectDataType(TFieldType dataType) const {
  switch (dataType) {
    case ftCursor:
    case ftADT:
    case ftArray:
    case ftOraBlob:
    case ftOraClob:
    case ftObject:
      return true;
    default:
      return TDAParam::IsSharedObjectDataType(dataType);
  }
}

bool TVexParam::IsBlobDataType(TFieldType dataType) const {
  return dataType == ftOraBlob || dataType == ftOraClob || TDAParam::IsBlobDataType(dataType);
}

bool TVexParam::IsObjectDataType(TFieldType dataType) const {
  if (dataType != ftADT && dataType != ftArray && dataType != ftReference && dataType != ftObject)
    return false;
  // These types count as objects only if the connection's type map gives them a data type other
  // than 0. The same parameter can therefore answer false without a connection and true with one.
  TVexConnection* connection = VexConnection();
  return connection && connection->GetFieldTypeMapClass()->GetDataType(dataType, 0) != 0;
}

bool TVexParam::IsArrayDataType(TFieldType dataType) const {
  return dataType == ftArray && IsObjectDataType(dataType);
}

bool TVexParam::IsNull() const {
  if (IsObjectDataType(DataType()))
    if (auto* obj = dynamic_cast<TDBObject*>(ParamObject())) return obj->IsNull();
  return TDAParam::IsNull();
}

// Cursors and blobs get front-end wrappers, which need no connection; CheckParamObject exchanges
// them for native objects later. Object types have no wrapper and are made by the provider's
// connection object, so the result is null while that is missing.
TSharedObject* TVexParam::CreateObject() {
  const TFieldType type = DataType();
  if (type == ftCursor) return new TVexCursor();
  TVexConnection* connection = VexConnection();
  if (IsBlobDataType(type)) {
    TVexProvider* provider = connection ? connection->Provider() : nullptr;
    return new TVexBlob(provider ? provider->NeedBlobUnicode(type) : IsUnicodeBlob());
  }
  if (!IsObjectDataType(type)) return TDAParam::CreateObject();
  if (!connection || !connection->IConnection()) return nullptr;
  const Word dataType = connection->GetFieldTypeMapClass()->GetDataType(type, 0);
  TDATransaction* transaction = OwnerSQL() ? OwnerSQL()->UsedTransaction() : nullptr;
  return connection->IConnection()->CreateObject(
      dataType, transaction ? transaction->ITransaction() : nullptr);
}

TSharedObject* TVexParam::CheckParamObject(TSharedObject* Obj) {
  auto* blob = dynamic_cast<TVexBlob*>(Obj);
  auto* cursor = dynamic_cast<TVexCursor*>(Obj);
  if (!blob && !cursor) return Obj;
  TVexConnection* connection = VexConnection();
  TVexProvider* provider = connection ? connection->Provider() : nullptr;
  if (!provider) DatabaseError(SConnectionNotDefined);
  if (blob) {
    // A native blob fits only while its class is the one for the current data type. If the type or
    // the provider now calls for another class, a new blob is made, and SetNativeBlob hands it the
    // data and releases the old one.
    const TMetaclass* nativeClass = provider->GetParamObjectClass(DataType());
    if (blob->NativeBlob() && blob->NativeBlob()->ClassType() == nativeClass)
      return blob->NativeBlob();
    TSharedObject* created = provider->CreateParamObject(DataType(), blob->IsUnicode());
    auto* native = dynamic_cast<TBlob*>(created);
    if (!native) {
      if (created) created->Release();
      throw Exception(SUnknownDataType);
    }
    blob->SetNativeBlob(native);
    return blob->NativeBlob();
  }
  return cursor->BindNative(*provider);
}

TCRCursor* TVexParam::AsCursor() {
  CheckSingleValue();
  // Reading settles an undecided parameter as a cursor; one of another type answers null and keeps
  // its type. AsObject and AsArray do the same with their types.
  if (DataType() == ftUnknown) SetDataType(ftCursor);
  return DataType() == ftCursor ? dynamic_cast<TCRCursor*>(GetParamObject()) : nullptr;
}

void TVexParam::SetAsCursor(TCRCursor* value) {
  ClearValueArray();
  if (DataType() != ftCursor) {
    FreeObject();
    SetDataTypeDirect(ftCursor);
  }
  SetParamObject(value);
}

TDBObject* TVexParam::AsObject() {
  if (DataType() == ftUnknown) SetDataType(ftADT);
  return IsObjectDataType(DataType()) ? dynamic_cast<TDBObject*>(GetParamObject()) : nullptr;
}

void TVexParam::SetAsObject(TDBObject* value) {
  SetDataType(ftADT);
  SetParamObject(value);
}

TDBObject* TVexParam::AsArray() {
  if (DataType() == ftUnknown) SetDataType(ftArray);
  return IsArrayDataType(DataType()) ? dynamic_cast<TDBObject*>(GetParamObject()) : nullptr;
}

void TVexParam::SetAsArray(TDBObject* value) {
  SetDataType(ftArray);
  SetParamObject(value);
}

// ---------------------------------------------------------------------------
// TVexParams

TVexSQL* TVexParams::OwnerSQL() const {
  if (FOwnerSQL) return FOwnerSQL;
  // Only a yes is kept, and not once the owner's destructor has begun: an
  // owner still being built or already going does not answer as the class
  // it is.
  TVexSQL* sql = ClassCast<TVexSQL>(Owner());
  if (!FOwnerGoing) FOwnerSQL = sql;
  return sql;
}

// Null, for want of an owner, a connection or a provider, makes CheckedName take names as they are
// given.
const TVexProvider* TVexParams::NamingProvider() const {
  TVexSQL* sql = OwnerSQL();
  TVexConnection* connection = sql ? sql->UsedVexConnection() : nullptr;
  return connection ? connection->Provider() : nullptr;
}

std::string TVexParams::CheckedName(const TVexProvider* Provider, const std::string& Value) const {
  return Provider ? Provider->CheckParamName(Value) : Value;
}

namespace {

// Whether two names are the same bytes; compared in place, since a name is a
// few characters (a call of memcmp costs more than the comparison).
bool SameBytes(const std::string& a, const std::string& b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  for (size_t i = 0; i < size; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

}  // namespace

TVexParam* TVexParams::Recall(const TVexProvider* Provider, const std::string& Value) const {
  // Names are compared as the caller spelled them, before CheckParamName, so a hit saves both that
  // call and the search. The remembered spellings hold just for the provider they were asked
  // under.
  if (Provider != FAskedProvider || !NamesDistinct()) return nullptr;
  const int count = Count();
  if (static_cast<int>(FAskedNames.size()) != count) return nullptr;
  // From the one after the last found: the next name a loop of rows asks.
  int i = FFoundAt;
  // The loop goes round once: with 3 parameters and FFoundAt 1 it tries 2, 0, 1, and with -1 it
  // starts at 0. Code that asks for the parameters in their order hits at the first try.
  for (int k = 0; k < count; ++k) {
    if (++i >= count) i = 0;
    const std::optional<std::string>& asked = FAskedNames[static_cast<size_t>(i)];
    if (asked && SameBytes(*asked, Value)) {
      FFoundAt = i;
      return Items(i);
    }
  }
  return nullptr;
}

void TVexParams::Remember(const TVexProvider* Provider, const std::string& Value,
                          const TVexParam* Found) const {
  // Only an answer of the distinct names' search (FFoundAt) is remembered.
  if (!FNamesChecked || !FNamesDistinct || FFoundAt < 0 || FFoundAt >= Count() ||
      Items(FFoundAt) != Found)
    return;
  // Another provider may turn the same spelling into another name, so the whole table is emptied.
  if (Provider != FAskedProvider || static_cast<int>(FAskedNames.size()) != Count()) {
    FAskedNames.assign(static_cast<size_t>(Count()), std::nullopt);
    FAskedProvider = Provider;
  }
  FAskedNames[static_cast<size_t>(FFoundAt)] = Value;
}

TVexParam* TVexParams::ParamByName(const std::string& Value) const {
  const TVexProvider* provider = NamingProvider();
  if (TVexParam* param = Recall(provider, Value)) return param;
  const std::string name = CheckedName(provider, Value);
  if (TVexParam* param = Lookup(name)) {
    Remember(provider, Value, param);
    return param;
  }
  return static_cast<TVexParam*>(TDAParams::ParamByName(name));
}

TVexParam* TVexParams::FindParam(const std::string& Value) const {
  const TVexProvider* provider = NamingProvider();
  if (TVexParam* param = Recall(provider, Value)) return param;
  TVexParam* param = Lookup(CheckedName(provider, Value));
  if (param) Remember(provider, Value, param);
  return param;
}

TVexParam* TVexParams::Lookup(const std::string& Name) const {
  const int count = Count();
  if (!NamesDistinct()) return static_cast<TVexParam*>(TDAParams::FindParam(Name));
  // Starting after the last hit gives the right parameter because the names are distinct;
  // otherwise the base has searched above. With count 3 and FFoundAt 0 the order is 1, 2, 0, and
  // FFoundAt -1 starts at 0.
  for (int k = 1; k <= count; ++k) {
    const int i = (FFoundAt + k) % count;
    if (SameText(Items(i)->Name(), Name)) {
      FFoundAt = i;
      return Items(i);
    }
  }
  return nullptr;
}

bool TVexParams::WorkOutNamesDistinct() const {
  // Within BeginUpdate .. EndUpdate names and members change unannounced.
  if (UpdateCount() > 0 || Count() < 2) return false;
  if (FNamesChecked && static_cast<int>(FCheckedNames.size()) == Count()) return FNamesDistinct;
  // The first lookup after a change answers false, as sorting would not pay for a single search;
  // the second raises the counter to 2 and goes on.
  if (!FNamesChecked && ++FLookupsSinceChange < 2) return false;
  FCheckedNames.clear();
  FAskedNames.clear();
  for (int i = 0; i < Count(); ++i) FCheckedNames.push_back(Items(i)->Name());
  // The views point into FCheckedNames, which must not change while they are in use. Sorting
  // without regard to case puts equal names side by side, so comparing neighbours is enough: b, A,
  // c, a ends with A and a adjacent, and the names are not distinct.
  std::vector<std::string_view> sorted(FCheckedNames.begin(), FCheckedNames.end());
  std::sort(sorted.begin(), sorted.end(),
            [](std::string_view a, std::string_view b) { return CompareText(a, b) < 0; });
  FNamesDistinct = true;
  for (size_t i = 1; i < sorted.size() && FNamesDistinct; ++i)
    FNamesDistinct = !SameText(sorted[i - 1], sorted[i]);
  FNamesChecked = true;
  FFoundAt = -1;
  return FNamesDistinct;
}

// The names, the remembered spellings and the place of the last hit go together, since they all
// refer to parameters by index.
void TVexParams::ForgetNames() const {
  FCheckedNames.clear();
  FAskedNames.clear();
  FNamesChecked = false;
  FNamesDistinct = false;
  FLookupsSinceChange = 0;
  FFoundAt = -1;
}

void TVexParams::Update(TCollectionItem* Item) {
  // A new value (every Set of a prepared statement's row) renames nothing:
  // what is known of the names, and the owner's references by name, stand.
  if (Item && static_cast<const TParam*>(Item)->ChangingValueOnly()) return TDAParams::Update(Item);
  UpdateNames(Item);
}

void TVexParams::UpdateNames(TCollectionItem* Item) {
  // A change of one parameter keeps what is known of the names unless it
  // renamed that parameter.
  if (FNamesChecked) {
    // A null Item means a change to the list as a whole, so nothing stands and the names are
    // forgotten.
    bool stands = false;
    for (int i = 0; Item && i < Count(); ++i)
      if (Items(i) == Item) {
        stands = static_cast<size_t>(i) < FCheckedNames.size() &&
                 Items(i)->Name() == FCheckedNames[static_cast<size_t>(i)];
        break;
      }
    if (!stands) ForgetNames();
  } else if (!Item) {
    // The count starts again, so the sort is put off until the changed list has been searched
    // twice.
    FLookupsSinceChange = 0;
  }
  if (TVexSQL* sql = OwnerSQL()) sql->ResetParamRefs(Item);
  TDAParams::Update(Item);
}

}  // namespace vex
