// TSQLiteFunctionManager: the SQL functions a connection registers with the
// engine (scalar or aggregate), each kept as a descriptor owned by the
// manager's list; the engine calls back with its values, which become
// variants, and the result variant goes back as an engine value. A callback
// never lets an exception reach the engine: it reports the exception's
// message as the call's error. Also the 22 math functions every connect
// registers. Used on the connection's thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRTypes.h"
#include "LiteCall.h"
#include "Variants.h"

namespace vex {

class TSQLiteConnection;

using TVariants = std::vector<Variant>;
// Arguments, their highest index, the result.
using TLiteFunction = void (*)(TVariants& args, int maxArg, Variant& result);
using TLiteFunctionMethod = std::function<void(TVariants& args, int maxArg, Variant& result)>;
using TLiteStepFunction = void (*)(TVariants& args, int maxArg);
using TLiteStepFunctionMethod = std::function<void(TVariants& args, int maxArg)>;
using TLiteFinalFunction = void (*)(Variant& result);
using TLiteFinalFunctionMethod = std::function<void(Variant& result)>;

class TCustomLiteFunctionDesc : public TObject {
  VEX_CLASS(TCustomLiteFunctionDesc, TObject)

 public:
  TCustomLiteFunctionDesc(TSQLiteConnection* connection, const std::string& name, int paramCount);

  // Both registrations bind the same callbacks; the descriptor is found
  // through sqlite3_user_data in every engine generation.
  virtual void RegisterNew() = 0;
  virtual void RegisterOld() = 0;
  virtual void DoFunc(sqlite3_context* context, int argc, sqlite3_value** argv) = 0;
  virtual void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) = 0;
  virtual void DoFinal(sqlite3_context* context) = 0;

  // Registers with the engine: RegisterNew for engines after 3.8.6.
  void Register();
  // Removes the function from the engine (when connected).
  void UnRegister();
  // Whether an engine version text "major.minor.release" takes RegisterNew.
  static bool IsNewEngine(const std::string& version);

  const std::string& Name() const { return FName; }
  int ParamCount() const { return FParamCount; }
  int TextRepresentation() const { return FTextRepresentation; }
  TSQLiteConnection* Connection() const { return FConnection; }

 protected:
  // The engine values as variants; raises "Unknown data type".
  TVariants GetArgs(int argc, sqlite3_value** argv) const;
  // The variant as the call's result.
  void SetResult(sqlite3_context* context, const Variant& value) const;

  TSQLiteConnection* FConnection;
  std::string FName;
  int FParamCount;
  int FTextRepresentation;
};

class TLiteFunctionDesc : public TCustomLiteFunctionDesc {
  VEX_CLASS(TLiteFunctionDesc, TCustomLiteFunctionDesc)

 public:
  using TCustomLiteFunctionDesc::TCustomLiteFunctionDesc;

  void RegisterNew() override;
  void RegisterOld() override;
  void DoFunc(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoStep(sqlite3_context* context, int argc, sqlite3_value** argv) override;
  void DoFinal(sqlite3_context* context) override;

  bool IsAggregate() const {
    return FStepFunction || FStepFunctionMethod || FFinalFunction || FFinalFunctionMethod;
  }

  TLiteFunction FLiteFunction = nullptr;
  TLiteStepFunction FStepFunction = nullptr;
  TLiteFinalFunction FFinalFunction = nullptr;
  TLiteFunctionMethod FLiteFunctionMethod;
  TLiteStepFunctionMethod FStepFunctionMethod;
  TLiteFinalFunctionMethod FFinalFunctionMethod;

 private:
  void CreateFunction();
};

class TSQLiteFunctionManager : public TObject {
  VEX_CLASS(TSQLiteFunctionManager, TObject)

 public:
  explicit TSQLiteFunctionManager(TSQLiteConnection* connection) : FConnection(connection) {}
  // Removes every function first.
  ~TSQLiteFunctionManager() override;
  TSQLiteFunctionManager(const TSQLiteFunctionManager&) = delete;
  TSQLiteFunctionManager& operator=(const TSQLiteFunctionManager&) = delete;

  // Each replaces a function of the same name and argument count.
  void RegisterFunction(const std::string& name, int paramCount, TLiteFunction function);
  void RegisterFunction(const std::string& name, int paramCount, TLiteFunctionMethod function);
  void RegisterAggregateFunction(const std::string& name, int paramCount,
                                 TLiteStepFunction stepFunction, TLiteFinalFunction finalFunction);
  void RegisterAggregateFunction(const std::string& name, int paramCount,
                                 TLiteStepFunctionMethod stepFunction,
                                 TLiteFinalFunctionMethod finalFunction);
  void UnRegisterFunction(const std::string& name, int paramCount);
  // When connected, every descriptor registers itself again.
  void RegistrAllFunctions();
  void UnRegistrAllFunctions();
  // The 22 math functions; then the random generator is seeded.
  void RegisterMathFunctions();

  int Count() const { return FFunctionList.Count(); }
  TLiteFunctionDesc* Items(int index) const {
    return static_cast<TLiteFunctionDesc*>(FFunctionList[index]);
  }

 private:
  void Add(std::unique_ptr<TLiteFunctionDesc> desc);

  TSQLiteConnection* FConnection;
  TCRObjectList FFunctionList;
};

}  // namespace vex
