/*
 * Fills in the script and dump classes: the parser comes from the test provider, and table names
 * pass as one comma-separated text into and out of FTables.
 */
#include "LiteScript.h"

#include "LiteVexProvider.h"

namespace vex::test {

TSQLParserClass TLiteScriptProcessor::GetParserClass() const { return LiteParserClass(); }

std::string TLiteTestDump::GetTableNames() const { return FTables->CommaText(); }

void TLiteTestDump::SetTableNames(const std::string& Value) { FTables->SetCommaText(Value); }

std::unique_ptr<TDAScript> TLiteTestDump::CreateScript() {
  return Construct<TLiteTestScript>(nullptr);
}

std::string TLiteTestDump::GetHeader() const { return "-- Dump of the test provider\r\n--"; }

}  // namespace vex::test
