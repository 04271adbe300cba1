// The exported functions: argument checks and translation between the
// callers' records and the open database. No exception crosses this boundary.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>

#include "CodePages.h"
#include "Kvelta.h"
#include "KveltaCodes.h"
#include "KveltaDatabase.h"

using namespace vex::kvelta;

namespace {

// Results of the object, link and point feature reads; BaseReadFeatureComp has its own numbering.
constexpr int32_t kRead = 0;
constexpr int32_t kNoMore = 1;
constexpr int32_t kBadArgument = 2;

constexpr int32_t kModeExact = 0;
constexpr int32_t kModeWildcards = 2;
// Never stored in a query: a continued read keeps the mode its walk began with.
constexpr int32_t kModeContinue = 3;

// Why the last BaseOpen of the thread refused its file (UTF-8); empty after an open.
thread_local std::string OpenProblem;

// The three scopes are accepted alike, but only 16 has an effect: it alone sets WithSub and lets
// the caller's number into the query.
bool IsScope(int32_t scope) { return scope == 23 || scope == 1 || scope == 16; }

// Fills an object record from a database object.
void FillObject(const TKvDatabase& database, const TKvObject& source, GisObject& object) {
  std::memset(&object, 0, sizeof object);
  object.Number = source.Number;
  object.SkipFlags = source.SkipFlags;
  object.KindFlags = source.KindFlags;
  const std::span<const int32_t> points = source.PointsXY();
  // These pointers, Source and Database included, borrow from the open database. The link and
  // feature reads follow Source, so the record must not be used after BaseClose.
  object.Points = points.empty() ? nullptr : points.data();
  object.Source = &source;
  object.Database = &database;
  object.LinkCount = source.ReportedLinkCount();
  // X and Y alternate, so 10 values are 5 points.
  object.PointCount = static_cast<int32_t>(points.size() / 2);
  // The object holds an index into the database's code table; the record gets the code found
  // there.
  object.Code = database.Code(source.Code);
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
    // Parks the position behind the last object, where a further continued read starts. The
    // caller's object record is left as it was.
    query.Next = static_cast<int64_t>(database.Objects().size());
    return kNoMore;
  }
  // The next read starts one past the hit: an object found at position 7 leaves 8 here.
  query.Next = static_cast<int64_t>(found) + 1;
  FillObject(database, database.Objects()[found], object);
  return kRead;
}

void FillDescriptor(GisDescriptor* descriptor, int32_t type, const void* value) {
  if (!descriptor) return;
  std::memset(descriptor, 0, sizeof *descriptor);
  descriptor->ValueType = type;
  // Only the address is stored, so the value must outlive the descriptor's use.
  descriptor->Value = value;
}

}  // namespace

namespace {

// Both opens: the path is already the file system's.
void* OpenDatabase(int32_t* error, const char* path, const char* mode, bool ansi) {
  // Without a place for the result nothing is tried, and OpenProblem keeps its earlier text.
  if (!error) return nullptr;
  try {
    OpenProblem.clear();
    // The comparison is exact: "r" or "RW" is refused before the path is looked at.
    if (!mode || std::strcmp(mode, "R") != 0) {
      OpenProblem = "the mode is not \"R\"";
      *error = TKvDatabase::orMalformed;
      return nullptr;
    }
    if (!path) {
      OpenProblem = "no path";
      *error = TKvDatabase::orNotFound;
      return nullptr;
    }
    std::unique_ptr<TKvDatabase> database;
    *error =
        TKvDatabase::Open(ansi ? vex::AnsiToUtf8(path) : std::string(path), database, OpenProblem);
    // The caller now owns the database and gives it back through BaseClose. Open fills the pointer
    // just before it reports orOpened, so after a refusal this returns null.
    return database.release();
  } catch (const std::bad_alloc&) {
    // Both handlers fall through to orMalformed below; only this text tells the causes apart.
    OpenProblem = "out of memory";
  } catch (...) {
    OpenProblem = "the file cannot be read";
  }
  *error = TKvDatabase::orMalformed;
  return nullptr;
}

}  // namespace

// Takes the path in the ANSI code page, which OpenDatabase converts to UTF-8. The last two
// arguments are ignored.
KVELTA_API void* BaseOpen(int32_t* error, const char* path, const char* mode, int32_t, int32_t) {
  return OpenDatabase(error, path, mode, true);
}

KVELTA_API void* KvOpenUtf8(int32_t* error, const char* path, const char* mode, int32_t, int32_t) {
  return OpenDatabase(error, path, mode, false);
}

// Returns the full length without the terminator, even when the buffer is shorter or null, so a
// first call can ask for the size. With "no path" and a size of 4, the buffer gets "no " and the
// result is 7. The text belongs to the calling thread.
KVELTA_API int32_t KvOpenProblem(char* buffer, int32_t size) {
  try {
    const vex::AnsiString text = vex::Utf8ToAnsi(OpenProblem, vex::CP_ACP, '?');
    if (buffer && size > 0) {
      // Leaves room for the terminator; the test for size > 0 keeps the subtraction from wrapping.
      const size_t copied = std::min(text.size(), static_cast<size_t>(size) - 1);
      std::memcpy(buffer, text.data(), copied);
      buffer[copied] = '\0';
    }
    return static_cast<int32_t>(text.size());
  } catch (...) {
    if (buffer && size > 0) buffer[0] = '\0';
    return 0;
  }
}

// Ends the life of everything that object records, queries and returned value pointers refer to.
// Unlike the other calls, it answers 1 for a null argument.
KVELTA_API int32_t BaseClose(void* handle) {
  if (!handle) return 1;
  delete static_cast<TKvDatabase*>(handle);
  return 0;
}

KVELTA_API int32_t BaseInitQuery(GisQuery* query, int32_t, int32_t) {
  if (!query) return kBadArgument;
  std::memset(query, 0, sizeof *query);
  // This state is not kQueryRunning, so BaseReadObject refuses to continue the query until a first
  // read has started it.
  query->State = kQueryInitialised;
  return 0;
}

KVELTA_API int32_t BaseInitObject(GisObject* object, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                  int32_t, int32_t) {
  if (!object) return kBadArgument;
  // Leaves Source null, which makes the link and feature reads refuse the record until an object
  // is read into it.
  std::memset(object, 0, sizeof *object);
  return 0;
}

// Mode 0 or 2 starts a new walk and returns its first hit; mode 3 returns the next one and ignores
// scope, filter and number, which were saved in the query.
KVELTA_API int32_t BaseReadObject(void* handle, GisQuery* query, int32_t, int32_t mode,
                                  int32_t scope, GisObject* object, const GisCode* filter,
                                  uint32_t number) {
  if (!handle || !query || !object) return kBadArgument;
  const auto* database = static_cast<const TKvDatabase*>(handle);
  if (mode == kModeContinue) {
    // The saved position only has meaning in the database where the walk began.
    if (query->State != kQueryRunning || query->Database != database) return kBadArgument;
    return ReadNext(*query, *object);
  }
  if ((mode != kModeExact && mode != kModeWildcards) || !IsScope(scope) || !filter)
    return kBadArgument;
  // Also sets Next to 0, so the walk starts at the first object whatever the query held before.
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
  // Nothing is freed, because the record's pointers are borrowed from the database.
  std::memset(object, 0, sizeof *object);
  return 0;
}

KVELTA_API int32_t BaseCodeStr(const GisCode* code, char* buffer) {
  if (!code || !buffer) return -1;
  // Ten positions of 5 digits and 9 dots make 59, so the caller's buffer needs 60 bytes with the
  // terminator.
  const std::string text = FormatCode(*code);  // at most 59 bytes
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<int32_t>(text.size());
}

KVELTA_API int32_t BaseNumbersCharToInt(const char* text, GisCode* code, int32_t positions,
                                        int32_t check) {
  // 3 lies outside ParseCode's results. This return and the next leave code untouched, while
  // ParseCode clears it first.
  if (check != 5) return 3;
  if (!text || !code) return kCodeRefused;
  return ParseCode(text, positions, *code);
}

KVELTA_API int32_t BaseGetMaxCodePositions() { return kMaxCodePositions; }

// Step 0 starts the walk without delivering a link, and each step 1 delivers one. For an object
// with two links, step 0 and two steps 1 return kRead, and the next returns kNoMore.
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
  // If another object has been read into the record since step 0, Source differs and the walk must
  // be started again.
  if (step != 1 || context->State != kWalkRunning || context->Object != &source)
    return kBadArgument;
  const std::span<const GisLink> links = source.LinkList();
  if (static_cast<size_t>(context->Next) >= links.size()) return kNoMore;
  // Next advances only on a hit, so further calls at the end keep returning kNoMore.
  const GisLink& found = links[static_cast<size_t>(context->Next++)];
  if (link) *link = found;
  // This leads to the database's own link, while link receives a copy; writing through it would
  // change later reads.
  if (linkPointer) *linkPointer = const_cast<GisLink*>(&found);
  return kRead;
}

KVELTA_API int32_t BaseReadFeature(GisFeatureContext*, int32_t, int32_t, GisObject* object, int32_t,
                                   const GisCode* code, GisValue* value, GisDescriptor* descriptor,
                                   void** valuePointer) {
  if (!object || !object->Source || !code) return kBadArgument;
  for (const TKvPointFeature& feature : object->Source->PointFeatureList()) {
    // The first feature with the code wins; a later one with the same code is not reached.
    if (!CodesEqual(*feature.Code, *code)) continue;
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
  // Here 1 means found, not the end, and bad arguments give the same 2 as no match.
  constexpr int32_t kFirstCode = 0, kLaterCode = 1, kNone = 2;
  if (!object || !object->Source || !object->Database || !codes || count < 1) return kNone;
  const TKvDatabase& database = *object->Database;
  const std::span<const TKvFeature> features = object->Source->FeatureList();
  // The caller's list sets the priority, not the object's order: with codes A, B and features B,
  // A, the feature A is returned.
  for (int32_t i = 0; i < count; ++i) {
    for (const TKvFeature& feature : features) {
      if (!CodesEqual(database.Code(feature.Code), codes[i].Code)) continue;
      // A text in the database's store (a zero byte, the text, its
      // terminator), any other value in the feature's own bytes.
      const uint8_t* bytes = feature.Value();
      if (value) {
        std::memset(value->Bytes, 0, kValueSize);
        // A value larger than kValueSize is cut in this copy; the descriptor and valuePointer lead
        // to the whole one.
        std::memcpy(value->Bytes, bytes, std::min(feature.ValueSize(), kValueSize));
      }
      FillDescriptor(descriptor, feature.Type, bytes);
      if (valuePointer) *valuePointer = const_cast<uint8_t*>(bytes);
      return i == 0 ? kFirstCode : kLaterCode;
    }
  }
  return kNone;
}
