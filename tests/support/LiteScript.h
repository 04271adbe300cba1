// A script and a dump over the test provider on the linked engine (see
// LiteVexProvider.h): TLiteScriptProcessor splits with the engine's lexer
// (TLiteParser); TLiteTestScript answers it as its processor class;
// TLiteTestDump writes with the base dump processor, restores through a
// TLiteTestScript and keeps its table names in its own list.
//
// Test-only code.
#pragma once

#include "DADump.h"
#include "DAScript.h"

namespace vex::test {

class TLiteScriptProcessor : public TDAScriptProcessor {
  VEX_CLASS(TLiteScriptProcessor, TDAScriptProcessor)

 public:
  using TDAScriptProcessor::TDAScriptProcessor;
  TSQLParserClass GetParserClass() const override;
};

class TLiteTestScript : public TDAScript {
  VEX_CLASS(TLiteTestScript, TDAScript)

 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() const override {
    return &TLiteScriptProcessor::StaticClass();
  }
};

class TLiteTestDump : public TDADump {
  VEX_CLASS(TLiteTestDump, TDADump)

 public:
  using TDADump::TDADump;
  TDADumpProcessorClass GetProcessorClass() const override {
    return &TDADumpProcessor::StaticClass();
  }
  std::string GetTableNames() const override;
  void SetTableNames(const std::string& Value) override;

 protected:
  std::unique_ptr<TDAScript> CreateScript() override;
  std::string GetHeader() const override;
};

}  // namespace vex::test
