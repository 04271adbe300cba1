/*
 * Turns C++ callables into SQL functions of a SQLite connection and carries values both ways. The
 * manager puts each callable in a descriptor, drops any descriptor with the same name and argument
 * count, and hands the engine a raw pointer to the new one. On a call, the slot's callback finds
 * that descriptor, turns the engine's arguments into variants, runs the callable and sends the
 * result variant back. The engine holds only the pointer, so a descriptor must be unregistered
 * before it is deleted. The slot table is shared by all connections and is the only state here
 * that needs a lock.
 */
#include "LiteFunction.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <numbers>
#include <random>
#include <utility>

#include "CodePages.h"
#include "Format.h"
#include "LiteClasses.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The engine calls a function back with its context alone, and only the
// engine that made the context can answer the descriptor behind it
// (sqlite3_user_data). Each engine build (each distinct sqlite3_user_data
// entry: the linked engine, a library loaded through ClientLibrary) gets a
// slot of its own, with callbacks that ask that very entry; all else goes
// through the descriptor's connection's entry points
// (LiteFunctionTest.ClientLibraryFunctionsCallTheLoadedEngine). Slots are
// taken once and never given back; a slot whose library was unloaded is
// called by no engine any more.
using TUserDataEntry = decltype(&::sqlite3_user_data);
// The limit counts distinct engine builds, not connections or functions: connections with the same
// sqlite3_user_data entry share one slot.
constexpr size_t kEngineSlots = 16;
std::array<std::atomic<TUserDataEntry>, kEngineSlots> gUserDataEntries{};

template <size_t Slot>
TCustomLiteFunctionDesc* DescOf(sqlite3_context* context) {
  // The acquire pairs with the release store in CallbacksOf, so a callback that runs on another
  // thread sees the entry stored for its slot. No lock is taken on this path, which runs for each
  // row.
  TUserDataEntry userData = gUserDataEntries[Slot].load(std::memory_order_acquire);
  return static_cast<TCustomLiteFunctionDesc*>(userData(context));
}

// The length -1 makes the engine read up to the terminating zero. It copies the text, so a message
// owned by a caught exception may die right after the call.
void ReportError(TSQLite3API& api, sqlite3_context* context, const char* message) {
  try {
    api.sqlite3_result_error(context, message, -1);
  } catch (...) {
    // An engine without the entry point: the call fails without a message.
  }
}

// The engine's callbacks. An exception never crosses into the engine: it
// becomes the call's error with the exception's message
// (LiteFunctionTest.ThrowingFunctionFailsItsStatementOnly).
template <size_t Slot, class TCall>
void Guarded(sqlite3_context* context, TCall call) {
  // The descriptor and its API are fetched before the try because both handlers need the API to
  // report an error.
  TCustomLiteFunctionDesc* desc = DescOf<Slot>(context);
  TSQLite3API& api = desc->Connection()->API();
  try {
    call(*desc);
  } catch (const std::exception& e) {
    ReportError(api, context, e.what());
  } catch (...) {
    ReportError(api, context, "Unknown error");
  }
}

// The engine takes plain function pointers, which cannot capture anything, so the slot number has
// to be part of the function's type. The same holds for the step and final callbacks.
template <size_t Slot>
void FuncCallback(sqlite3_context* context, int argc, sqlite3_value** argv) {
  Guarded<Slot>(context, [&](TCustomLiteFunctionDesc& desc) { desc.DoFunc(context, argc, argv); });
}

template <size_t Slot>
void StepCallback(sqlite3_context* context, int argc, sqlite3_value** argv) {
  Guarded<Slot>(context, [&](TCustomLiteFunctionDesc& desc) { desc.DoStep(context, argc, argv); });
}

template <size_t Slot>
void FinalCallback(sqlite3_context* context) {
  Guarded<Slot>(context, [&](TCustomLiteFunctionDesc& desc) { desc.DoFinal(context); });
}

struct TCallbacks {
  void (*Func)(sqlite3_context*, int, sqlite3_value**);
  void (*Step)(sqlite3_context*, int, sqlite3_value**);
  void (*Final)(sqlite3_context*);
};

// Expands to one TCallbacks entry for each slot number, in order, so that entry i holds the
// callbacks that read gUserDataEntries[i].
template <size_t... Slot>
constexpr std::array<TCallbacks, sizeof...(Slot)> MakeCallbacks(std::index_sequence<Slot...>) {
  return {TCallbacks{&FuncCallback<Slot>, &StepCallback<Slot>, &FinalCallback<Slot>}...};
}

constexpr std::array<TCallbacks, kEngineSlots> kCallbacks =
    MakeCallbacks(std::make_index_sequence<kEngineSlots>());

// The callbacks of the engine whose sqlite3_user_data entry this is.
const TCallbacks& CallbacksOf(TSQLite3API& api, const std::string& name) {
  // An entry point that is not linked must not take a slot: its callbacks could never find their
  // descriptor.
  if (TSQLite3API::IsNotLinked(api.sqlite3_user_data)) throw Exception(SSQLiteNotLinked);
  static std::mutex lock;
  std::lock_guard<std::mutex> guard(lock);
  for (size_t i = 0; i < kEngineSlots; ++i) {
    // Relaxed is enough here, since slots are written only under this lock.
    TUserDataEntry held = gUserDataEntries[i].load(std::memory_order_relaxed);
    // Slots fill from the front and are never cleared, so the first empty one proves that the
    // entry is not in the table yet. The first engine gets slot 0, a second build slot 1, and a
    // further connection to the first engine finds slot 0 again. The entry is stored before the
    // callbacks are returned, so it is in place before the engine can call them.
    if (held == nullptr) {
      gUserDataEntries[i].store(api.sqlite3_user_data, std::memory_order_release);
      return kCallbacks[i];
    }
    if (held == api.sqlite3_user_data) return kCallbacks[i];
  }
  throw Exception(
      Format("Cannot register function %s: functions of %d engine libraries are registered already",
             {name, static_cast<int>(kEngineSlots)}));
}

// Part `index` of a dotted version, counted from 0. For "3.8.7" and index 1 the loop moves start
// behind the first dot, end is the second dot, and "8" gives 8. A part that is absent or not a
// number counts as 0, so "3.9" has release 0.
int VersionPart(const std::string& version, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    start = version.find('.', start);
    if (start == std::string::npos) return 0;
    ++start;
  }
  const size_t end = version.find('.', start);
  int64_t value = 0;
  if (!TryStrToInt64(version.substr(start, end == std::string::npos ? end : end - start), value))
    return 0;
  return static_cast<int>(value);
}

// ---- Math functions ----

double Arg(TVariants& args, int index) { return args[static_cast<size_t>(index)].ToDouble(); }

// x·10^n cut by `cut` and scaled back. The power of ten is a double, and a
// negative n divides by 10^-n: 1234.5 at -1 is 1230, not 1229.99998...
// (LiteFunctionTest.MathFunctionsMatchPython).
double Scaled(double x, double n, double (*cut)(double)) {
  // A fractional n loses its fraction first, so 1.9 places count as 1. ROUND(0.125, 2) computes
  // 12.5, cuts it to 12 and returns 0.12; TRUNCATE(-12.78, 1) goes through -127.8 and -127 to
  // -12.7.
  const double places = std::trunc(n);
  if (places >= 0) {
    const double power = std::pow(10.0, places);
    return cut(x * power) / power;
  }
  const double power = std::pow(10.0, -places);
  return cut(x / power) * power;
}

// Under the default rounding mode a half goes to the even neighbour: 2.5 gives 2, 3.5 gives 4 and
// -2.5 gives -2. nearbyint follows the thread's current rounding mode, so changing that mode
// changes ROUND and MOD.
double RoundHalfEven(double x) { return std::nearbyint(x); }

// A whole number as a 64-bit integer, or the double when it lies beyond the
// 64-bit range (LiteFunctionTest.CeilingAndFloorKeep64Bits).
Variant WholeNumber(double value) {
  // The upper bound is exclusive and the lower one inclusive, because -2^63 fits into int64_t and
  // 2^63 does not. The check must come before the cast, which is undefined for values out of
  // range, infinities and NaN; those stay doubles.
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (std::isfinite(value) && value >= -kLimit && value < kLimit)
    return Variant(static_cast<int64_t>(value));
  return Variant(value);
}

// Tells Remainder which operands can skip the conversion to double, which would lose digits of
// integers above 2^53.
bool IsIntegerVariant(const Variant& v) {
  switch (TSQLiteTypes::GetVarType(VarType(v))) {
    case dtInt8:
    case dtInt16:
    case dtUInt16:
    case dtInt32:
    case dtUInt32:
    case dtInt64:
      return true;
    default:
      return false;
  }
}

// Operands that are not integers are rounded half to even first: MOD(5.5, 4) becomes 6 % 4 and
// gives 2. The sign follows the dividend, so MOD(-7, 3) is -1.
Variant Remainder(const Variant& a, const Variant& b) {
  const int64_t x =
      IsIntegerVariant(a) ? a.ToInt64() : static_cast<int64_t>(RoundHalfEven(a.ToDouble()));
  const int64_t y =
      IsIntegerVariant(b) ? b.ToInt64() : static_cast<int64_t>(RoundHalfEven(b.ToDouble()));
  // The exception reaches Guarded, which makes it the error of this SQL call.
  if (y == 0) throw Exception("Division by zero");
  // The remainder by -1 is 0 for every x, but the smallest int64_t % -1 overflows and can stop the
  // process, so the operator must not see this case.
  if (y == -1) return Variant(int64_t{0});
  return Variant(x % y);
}

}  // namespace

// ---------------------------------------------------------------------------
// TCustomLiteFunctionDesc

TCustomLiteFunctionDesc::TCustomLiteFunctionDesc(TSQLiteConnection* connection,
                                                 const std::string& name, int paramCount)
    : FConnection(connection),
      FName(name),
      FParamCount(paramCount),
      FTextRepresentation(connection->IsUnicodeDataBase() ? SQLITE_UTF16 : SQLITE_UTF8) {}

// "3.8.7" and "3.45.1" answer true, "3.8.6" answers false. The second condition covers the later
// releases of minor version 8.
bool TCustomLiteFunctionDesc::IsNewEngine(const std::string& version) {
  const int major = VersionPart(version, 0);
  const int minor = VersionPart(version, 1);
  const int release = VersionPart(version, 2);
  return (major > 2 && minor > 8) || (minor == 8 && release > 6);
}

// Needs an open connection, since the descriptor registers on its handle; the manager checks this
// before each call.
void TCustomLiteFunctionDesc::Register() {
  if (IsNewEngine(FConnection->GetClientVersion()))
    RegisterNew();
  else
    RegisterOld();
}

// SQLite removes a function when all three callbacks are null. Name, argument count and text
// encoding must equal those given at registration, which is why they come from the same fields.
// Without a connection there is nothing to remove, and the caller can still delete the descriptor.
void TCustomLiteFunctionDesc::UnRegister() {
  if (!FConnection->GetConnected()) return;
  const AnsiString name = FConnection->EncodeString(FName);
  FConnection->API().sqlite3_create_function(FConnection->Handle(), name.c_str(), FParamCount,
                                             FTextRepresentation, nullptr, nullptr, nullptr,
                                             nullptr);
}

// Keeps the engine's order, one variant for each argument, so args[i] is SQL argument i + 1. NULL
// becomes a Null variant and is not left out, so indexes do not shift.
TVariants TCustomLiteFunctionDesc::GetArgs(int argc, sqlite3_value** argv) const {
  TSQLite3API& api = FConnection->API();
  TVariants args;
  args.reserve(static_cast<size_t>(std::max(argc, 0)));
  for (int i = 0; i < argc; ++i) {
    sqlite3_value* value = argv[i];
    switch (api.sqlite3_value_type(value)) {
      case SQLITE_INTEGER:
        args.emplace_back(static_cast<int64_t>(api.sqlite3_value_int64(value)));
        break;
      case SQLITE_FLOAT:
        args.emplace_back(api.sqlite3_value_double(value));
        break;
      case SQLITE_TEXT:
        if (FConnection->IsUnicodeDataBase()) {
          // The text must be fetched before its size: sqlite3_value_text16 may convert the value
          // to UTF-16, and sqlite3_value_bytes16 then counts the converted form. The count is in
          // bytes, so 6 bytes make 3 char16_t units. The 8-bit branch below keeps the same order,
          // with no halving.
          const auto* text = static_cast<const char16_t*>(api.sqlite3_value_text16(value));
          const int bytes = api.sqlite3_value_bytes16(value);
          std::u16string wide(text != nullptr ? text : u"", static_cast<size_t>(bytes / 2));
          // Without UseUnicode seven-bit text stays ANSI text, as before;
          // other text comes wide, so that every letter the engine holds
          // reaches the function (LiteFunctionTest.ArgumentsKeepEveryLetter).
          if (FConnection->UseUnicode() || !IsAscii(std::u16string_view(wide)))
            args.emplace_back(std::move(wide));
          else
            args.push_back(Variant::FromAnsi(AnsiString(wide.begin(), wide.end())));
        } else {
          const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
          const int bytes = api.sqlite3_value_bytes(value);
          args.push_back(Variant::FromAnsi(
              AnsiString(text != nullptr ? text : "", static_cast<size_t>(bytes))));
        }
        break;
      case SQLITE_BLOB: {
        const void* data = api.sqlite3_value_blob(value);
        const int bytes = api.sqlite3_value_bytes(value);
        args.push_back(VarByteArrayOf(data, static_cast<size_t>(bytes)));
        break;
      }
      case SQLITE_NULL:
        args.push_back(Variant::Null());
        break;
      default:
        throw Exception(SUnknownDataType);
    }
  }
  return args;
}

// The variant's type selects an SQL type name, and that name selects the engine call. Null is
// answered first, before any type lookup.
void TCustomLiteFunctionDesc::SetResult(sqlite3_context* context, const Variant& value) const {
  TSQLite3API& api = FConnection->API();
  if (value.IsNull()) {
    api.sqlite3_result_null(context);
    return;
  }
  const Word dataType = TSQLiteTypes::GetVarType(VarType(value));
  bool needConvertToText = false;
  const std::string sqlType = TSQLiteTypes::GetSQLiteType(dataType, needConvertToText);
  if (sqlType == "INTEGER") {
    // All 64 bits (LiteFunctionTest.ResultsBeyond32BitsKeepTheirValue).
    api.sqlite3_result_int64(context, value.ToInt64());
  } else if (sqlType == "FLOAT") {
    api.sqlite3_result_double(context, value.ToDouble());
  } else if (sqlType == "TEXT") {
    const AnsiString text = needConvertToText ? TSQLiteTypes::ConvertToText(dataType, value)
                                              : FConnection->GetTypes().ConvertMemo(value);
    // SQLITE_TRANSIENT makes the engine copy the bytes before it returns. This is required because
    // `text` is destroyed at the end of this block.
    api.sqlite3_result_text(context, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
  } else {
    // Takes every type name other than the three above. The engine must copy here too, because the
    // result variant is a local of DoFunc or DoFinal.
    const TLiteBytes bytes = TSQLiteTypes::ConvertBlob(value);
    api.sqlite3_result_blob(context, bytes.Data, bytes.Size, SQLITE_TRANSIENT);
  }
}

// ---------------------------------------------------------------------------
// TLiteFunctionDesc

void TLiteFunctionDesc::CreateFunction() {
  const AnsiString name = FConnection->EncodeString(FName);
  const bool aggregate = IsAggregate();
  TSQLite3API& api = FConnection->API();
  // Throws before the engine is touched when no slot is available, so nothing is half registered.
  const TCallbacks& callbacks = CallbacksOf(api, FName);
  // `this` becomes the user data that DescOf reads back, so the descriptor must stay at its
  // address until UnRegister. SQLite wants either Func alone or Step and Final together, hence the
  // null pointers. One aggregate callable is enough to make the descriptor an aggregate, and its
  // scalar callables are then not called.
  api.sqlite3_create_function(FConnection->Handle(), name.c_str(), FParamCount, FTextRepresentation,
                              this, aggregate ? nullptr : callbacks.Func,
                              aggregate ? callbacks.Step : nullptr,
                              aggregate ? callbacks.Final : nullptr);
}

void TLiteFunctionDesc::RegisterNew() { CreateFunction(); }

void TLiteFunctionDesc::RegisterOld() { CreateFunction(); }

// A std::function wins over a plain function pointer when both are set. The callable gets the
// highest index instead of the count, so a call without arguments passes -1.
void TLiteFunctionDesc::DoFunc(sqlite3_context* context, int argc, sqlite3_value** argv) {
  TVariants args = GetArgs(argc, argv);
  Variant result;
  if (FLiteFunctionMethod)
    FLiteFunctionMethod(args, argc - 1, result);
  else if (FLiteFunction)
    FLiteFunction(args, argc - 1, result);
  SetResult(context, result);
}

// The callable gets no context, so running totals must live in its own state. That state is shared
// by all groups and all uses of the function on this connection.
void TLiteFunctionDesc::DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) {
  (void)context;
  TVariants args = GetArgs(argc, argv);
  if (FStepFunctionMethod)
    FStepFunctionMethod(args, argc - 1);
  else if (FStepFunction)
    FStepFunction(args, argc - 1);
}

// Runs once at the end of each group. For an aggregate over no rows without GROUP BY the engine
// calls it with no step before, so the final callable must cope with untouched state.
void TLiteFunctionDesc::DoFinal(sqlite3_context* context) {
  Variant result;
  if (FFinalFunctionMethod)
    FFinalFunctionMethod(result);
  else if (FFinalFunction)
    FFinalFunction(result);
  SetResult(context, result);
}

// ---------------------------------------------------------------------------
// TSQLiteFunctionManager

TSQLiteFunctionManager::~TSQLiteFunctionManager() {
  // Unregistering asks the connection for its state and handle, so the connection object must
  // still exist when the manager is destroyed.
  try {
    UnRegistrAllFunctions();
  } catch (...) {
    // A destructor never raises.
  }
}

// The old function leaves first, so at most one descriptor exists for a name and argument count.
// If Register throws, the unique_ptr frees the new descriptor and the list never sees it, but the
// old one is already gone. While disconnected the descriptor is only kept, for RegistrAllFunctions
// to register later.
void TSQLiteFunctionManager::Add(std::unique_ptr<TLiteFunctionDesc> desc) {
  UnRegisterFunction(desc->Name(), desc->ParamCount());
  if (FConnection->GetConnected()) desc->Register();
  FFunctionList.Add(desc.release());
}

void TSQLiteFunctionManager::RegisterFunction(const std::string& name, int paramCount,
                                              TLiteFunction function) {
  auto desc = std::make_unique<TLiteFunctionDesc>(FConnection, name, paramCount);
  desc->FLiteFunction = function;
  Add(std::move(desc));
}

void TSQLiteFunctionManager::RegisterFunction(const std::string& name, int paramCount,
                                              TLiteFunctionMethod function) {
  auto desc = std::make_unique<TLiteFunctionDesc>(FConnection, name, paramCount);
  desc->FLiteFunctionMethod = std::move(function);
  Add(std::move(desc));
}

void TSQLiteFunctionManager::RegisterAggregateFunction(const std::string& name, int paramCount,
                                                       TLiteStepFunction stepFunction,
                                                       TLiteFinalFunction finalFunction) {
  auto desc = std::make_unique<TLiteFunctionDesc>(FConnection, name, paramCount);
  desc->FStepFunction = stepFunction;
  desc->FFinalFunction = finalFunction;
  Add(std::move(desc));
}

void TSQLiteFunctionManager::RegisterAggregateFunction(const std::string& name, int paramCount,
                                                       TLiteStepFunctionMethod stepFunction,
                                                       TLiteFinalFunctionMethod finalFunction) {
  auto desc = std::make_unique<TLiteFunctionDesc>(FConnection, name, paramCount);
  desc->FStepFunctionMethod = std::move(stepFunction);
  desc->FFinalFunctionMethod = std::move(finalFunction);
  Add(std::move(desc));
}

// Both name and argument count must match, so F with one argument and F with two are separate
// entries. No match is not an error.
void TSQLiteFunctionManager::UnRegisterFunction(const std::string& name, int paramCount) {
  for (int i = 0; i < FFunctionList.Count(); ++i) {
    TLiteFunctionDesc* desc = Items(i);
    if (desc->Name() != name || desc->ParamCount() != paramCount) continue;
    // The engine must drop its pointer before Delete frees the descriptor. The loop ends here
    // because Delete shifts the later items and no second match can exist.
    desc->UnRegister();
    FFunctionList.Delete(i);
    return;
  }
}

// A new engine handle knows none of the functions, so the kept descriptors have to be registered
// again after a connect.
void TSQLiteFunctionManager::RegistrAllFunctions() {
  if (!FConnection->GetConnected()) return;
  for (int i = 0; i < FFunctionList.Count(); ++i) Items(i)->Register();
}

void TSQLiteFunctionManager::UnRegistrAllFunctions() {
  // Takes the front item until the list is empty, since each Delete moves the rest down. Without a
  // connection the descriptors are still freed.
  while (FFunctionList.Count() > 0) {
    Items(0)->UnRegister();
    FFunctionList.Delete(0);
  }
}

// Every entry goes through RegisterFunction, so calling this again replaces the functions instead
// of adding duplicates, and also replaces a user function with the same name and argument count.
void TSQLiteFunctionManager::RegisterMathFunctions() {
  // A NULL argument gives NULL, as the engine's own functions answer
  // (round(NULL, 2) raised a conversion error: LiteFunctionTest.MathFunctionsMatchPython).
  auto math = [this](const char* name, int count, TLiteFunctionMethod f) {
    // The inner callable is moved into the closure, because the descriptor keeps it long after
    // this method has returned.
    RegisterFunction(name, count,
                     TLiteFunctionMethod([f = std::move(f)](TVariants& a, int n, Variant& r) {
                       for (const Variant& v : a) {
                         if (v.IsNull() || v.IsEmpty()) {
                           r = Variant::Null();
                           return;
                         }
                       }
                       f(a, n, r);
                     }));
  };
  using Unary = double (*)(double);
  // The lambdas passed below capture nothing, so they convert to plain function pointers. Results
  // outside a function's domain raise nothing: SQRT(-1) yields NaN, which SQLite turns into NULL.
  auto unary = [&math](const char* name, Unary f) {
    math(name, 1,
         TLiteFunctionMethod([f](TVariants& a, int, Variant& r) { r = Variant(f(Arg(a, 0))); }));
  };
  auto binary = [&math](const char* name, double (*f)(double, double)) {
    math(name, 2, TLiteFunctionMethod([f](TVariants& a, int, Variant& r) {
           r = Variant(f(Arg(a, 0), Arg(a, 1)));
         }));
  };
  unary("COS", [](double x) { return std::cos(x); });
  unary("SIN", [](double x) { return std::sin(x); });
  unary("TAN", [](double x) { return std::tan(x); });
  unary("COT", [](double x) { return 1.0 / std::tan(x); });
  unary("ACOS", [](double x) { return std::acos(x); });
  unary("ASIN", [](double x) { return std::asin(x); });
  unary("ATAN", [](double x) { return std::atan(x); });
  // The first SQL argument is y, as in std::atan2: ATAN2(1, 0) is half of pi.
  binary("ATAN2", [](double y, double x) { return std::atan2(y, x); });
  unary("DEGREES", [](double x) { return x * 180.0 / std::numbers::pi; });
  unary("RADIANS", [](double x) { return x * std::numbers::pi / 180.0; });
  binary("TRUNCATE",
         [](double x, double n) { return Scaled(x, n, [](double v) { return std::trunc(v); }); });
  // Only the form with two arguments is replaced; ROUND with one argument stays the engine's own.
  binary("ROUND", [](double x, double n) { return Scaled(x, n, &RoundHalfEven); });
  math("CEILING", 1, TLiteFunctionMethod([](TVariants& a, int, Variant& r) {
         r = WholeNumber(std::ceil(Arg(a, 0)));
       }));
  math("FLOOR", 1, TLiteFunctionMethod([](TVariants& a, int, Variant& r) {
         r = WholeNumber(std::floor(Arg(a, 0)));
       }));
  math("MOD", 2,
       TLiteFunctionMethod([](TVariants& a, int, Variant& r) { r = Remainder(a[0], a[1]); }));
  binary("POWER", [](double x, double y) { return std::pow(x, y); });
  unary("SQRT", [](double x) { return std::sqrt(x); });
  math("SIGN", 1, TLiteFunctionMethod([](TVariants& a, int, Variant& r) {
         const double x = Arg(a, 0);
         r = Variant(int32_t{x > 0 ? 1 : x < 0 ? -1 : 0});
       }));
  // std::function needs a copyable closure, and copies must continue one number sequence, so the
  // generator sits behind a shared_ptr. It lives as long as the RAND descriptor that holds it.
  auto generator = std::make_shared<std::mt19937_64>(
      static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  // Registered without the NULL check, since there are no arguments. Results run from 0 inclusive
  // to 1 exclusive.
  RegisterFunction("RAND", 0, TLiteFunctionMethod([generator](TVariants&, int, Variant& r) {
                     r = Variant(std::uniform_real_distribution<double>(0.0, 1.0)(*generator));
                   }));
  unary("EXP", [](double x) { return std::exp(x); });
  unary("LOG", [](double x) { return std::log(x); });
  unary("LOG10", [](double x) { return std::log10(x); });
}

}  // namespace vex
