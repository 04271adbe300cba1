// The exported functions: argument checks and translation between the
// callers' records and the open database. No exception crosses this boundary.
#include <cstring>
#include <memory>
#include <string>

#include "CodePages.h"
#include "Kvelta.h"
#include "KveltaCodes.h"
#include "KveltaDatabase.h"

using namespace vex::kvelta;

namespace {

constexpr int32_t kRead = 0;
constexpr int32_t kNoMore = 1;
constexpr int32_t kBadArgument = 2;

constexpr int32_t kModeExact = 0;
constexpr int32_t kModeWildcards = 2;
constexpr int32_t kModeContinue = 3;

bool IsScope(int32_t scope) { return scope == 23 || scope == 1 || scope == 16; }

// Fills an object record from a database object.
void FillObject(const TKvObject& source, GisObject& object) {
  std::memset(&object, 0, sizeof object);
  object.Number = source.Number;
  object.SkipFlags = source.SkipFlags;
  object.KindFlags = source.KindFlags;
  object.Points = source.Points.empty() ? nullptr : source.Points.data();
  object.Source = &source;
  object.LinkCount = source.ReportedLinkCount();
  object.PointCount = static_cast<int32_t>(source.Points.size() / 2);
  object.Code = source.Code;
}

// Looks from the query's position for the next object it selects.
int32_t ReadNext(GisQuery& query, GisObject& object) {
  const TKvDatabase& database = *query.Database;
  TKvSelection selection;
  selection.Mode = query.Mode;
  selection.WithSub = query.Scope == 16;
  selection.Number = query.Number;
  selection.Filter = query.Filter;
  const size_t found = database.Next(selection, static_cast<size_t>(query.Next));
  if (found == TKvIndex::npos) {
    query.Next = static_cast<int64_t>(database.Objects().size());
    return kNoMore;
  }
  query.Next = static_cast<int64_t>(found) + 1;
  FillObject(database.Objects()[found], object);
  return kRead;
}

void FillDescriptor(GisDescriptor* descriptor, int32_t type, const void* value) {
  if (!descriptor) return;
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->ValueType = type;
  descriptor->Value = value;
}

}  // namespace

KVELTA_API void* BaseOpen(int32_t* error, const char* path, const char* mode, int32_t, int32_t) {
  if (!error) return nullptr;
  try {
    if (!mode || std::strcmp(mode, "R") != 0) {
      *error = TKvDatabase::orMalformed;
      return nullptr;
    }
    if (!path) {
      *error = TKvDatabase::orNotFound;
      return nullptr;
    }
    std::unique_ptr<TKvDatabase> database;
    std::string problem;
    *error = TKvDatabase::Open(vex::AnsiToUtf8(path), database, problem);
    return database.release();
  } catch (...) {
    *error = TKvDatabase::orMalformed;
    return nullptr;
  }
}

KVELTA_API int32_t BaseClose(void* handle) {
  if (!handle) return 1;
  delete static_cast<TKvDatabase*>(handle);
  return 0;
}

KVELTA_API int32_t BaseInitQuery(GisQuery* query, int32_t, int32_t) {
  if (!query) return kBadArgument;
  std::memset(query, 0, sizeof *query);
  query->State = kQueryInitialised;
  return 0;
}

KVELTA_API int32_t BaseInitObject(GisObject* object, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t) {
  if (!object) return kBadArgument;
  std::memset(object, 0, sizeof *object);
  return 0;
}

KVELTA_API int32_t BaseReadObject(void* handle, GisQuery* query, int32_t, int32_t mode,
                                  int32_t scope, GisObject* object, const GisCode* filter,
                                  uint32_t number) {
  if (!handle || !query || !object) return kBadArgument;
  const auto* database = static_cast<const TKvDatabase*>(handle);
  if (mode == kModeContinue) {
    if (query->State != kQueryRunning || query->Database != database) return kBadArgument;
    return ReadNext(*query, *object);
  }
  if ((mode != kModeExact && mode != kModeWildcards) || !IsScope(scope) || !filter)
    return kBadArgument;
  std::memset(query, 0, sizeof *query);
  query->State = kQueryRunning;
  query->Mode = mode;
  query->Scope = scope;
  query->Number = scope == 16 ? number : 0;
  query->Database = database;
  query->Filter = *filter;
  return ReadNext(*query, *object);
}

KVELTA_API int32_t BaseCloseObject(GisObject* object) {
  if (!object) return kBadArgument;
  std::memset(object, 0, sizeof *object);
  return 0;
}

KVELTA_API int32_t BaseCodeStr(const GisCode* code, char* buffer) {
  if (!code || !buffer) return -1;
  const std::string text = FormatCode(*code);  // at most 59 bytes
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

KVELTA_API int32_t BaseNumbersCharToInt(const char* text, GisCode* code, int32_t positions,
                                        int32_t check) {
  if (check != 5) return 3;
  if (!text || !code) return kCodeRefused;
  return ParseCode(text, positions, *code);
}

KVELTA_API int32_t BaseGetMaxCodePositions() { return kMaxCodePositions; }

KVELTA_API int32_t BaseReadSvPr(GisLinkContext* context, GisObject* object, int32_t, int32_t step,
                                int32_t, GisLink** linkPointer, GisLink* link) {
  if (!context || !object || !object->Source) return kBadArgument;
  const TKvObject& source = *object->Source;
  if (step == 0) {
    context->Object = &source;
    context->Next = 0;
    context->State = kWalkRunning;
    if (link) std::memset(link, 0, sizeof *link);
    if (linkPointer) *linkPointer = nullptr;
    return kRead;
  }
  if (step != 1 || context->State != kWalkRunning || context->Object != &source)
    return kBadArgument;
  if (static_cast<size_t>(context->Next) >= source.Links.size()) return kNoMore;
  const GisLink& found = source.Links[static_cast<size_t>(context->Next++)];
  if (link) *link = found;
  if (linkPointer) *linkPointer = const_cast<GisLink*>(&found);
  return kRead;
}

KVELTA_API int32_t BaseReadFeature(GisFeatureContext*, int32_t, int32_t, GisObject* object, int32_t,
                                   const GisCode* code, GisValue* value, GisDescriptor* descriptor,
                                   void** valuePointer) {
  if (!object || !object->Source || !code) return kBadArgument;
  for (const TKvPointFeature& feature : object->Source->PointFeatures) {
    if (!CodesEqual(feature.Code, *code)) continue;
    if (value) {
      std::memset(value, 0, sizeof *value);
      std::memcpy(value->Bytes, feature.XY, sizeof feature.XY);
    }
    FillDescriptor(descriptor, kValuePoint, feature.XY);
    if (valuePointer) *valuePointer = const_cast<int32_t*>(feature.XY);
    return kRead;
  }
  return kNoMore;
}

KVELTA_API int32_t BaseReadFeatureComp(GisFeatureContext*, int32_t, int32_t, GisObject* object,
                                       int32_t, const GisCodeListEntry* codes, int32_t count,
                                       GisValue* value, GisDescriptor* descriptor,
                                       void** valuePointer) {
  constexpr int32_t kFirstCode = 0, kLaterCode = 1, kNone = 2;
  if (!object || !object->Source || !codes || count < 1) return kNone;
  const auto& features = object->Source->Features;
  for (int32_t i = 0; i < count; ++i) {
    for (const TKvFeature& feature : features) {
      if (!CodesEqual(feature.Code, codes[i].Code)) continue;
      if (value) std::memcpy(value->Bytes, feature.Value.data(), kValueSize);
      FillDescriptor(descriptor, feature.Type, feature.Value.data());
      if (valuePointer) *valuePointer = const_cast<uint8_t*>(feature.Value.data());
      return i == 0 ? kFirstCode : kLaterCode;
    }
  }
  return kNone;
}
