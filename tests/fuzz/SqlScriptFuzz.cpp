// SQL scripts: the statement splitter over a script's text and over a
// stream with or without a byte-order mark, listing the statements without
// a connection. Every statement lies inside the text, in order, and its SQL
// (cut from the lines by line and column) is the text between its start and
// end positions. A lexer error refuses the input.
#include <memory>
#include <string>

#include "DAScript.h"
#include "FuzzSupport.h"
#include "Streams.h"

using vex::fuzz::FuzzCheck;

namespace {

class TFuzzScriptProcessor : public vex::TDAScriptProcessor {
  VEX_CLASS(TFuzzScriptProcessor, vex::TDAScriptProcessor)

 public:
  using vex::TDAScriptProcessor::TDAScriptProcessor;
  vex::TSQLParserClass GetParserClass() const override { return &vex::TSQLParser::StaticClass(); }
};

class TFuzzScript : public vex::TDAScript {
  VEX_CLASS(TFuzzScript, vex::TDAScript)

 public:
  using vex::TDAScript::TDAScript;
  vex::TDAScriptProcessorClass GetProcessorClass() const override {
    return &TFuzzScriptProcessor::StaticClass();
  }
};

const char* const kDelimiters[] = {";", "GO", "!!", "/", "$$", "--"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vex::fuzz::TFuzzInput input(data, size);
  const unsigned delimiter = input.TakeChoice(sizeof kDelimiters / sizeof kDelimiters[0]);
  const bool fromStream = input.TakeByte() & 1;
  const std::string text(input.Rest());

  auto script = vex::Construct<TFuzzScript>(nullptr);
  script->SetDelimiter(kDelimiters[delimiter]);
  if (fromStream) {
    // A listing over the stream (the lexer decodes it by its mark): it ends.
    vex::TMemoryStream stream;
    if (!text.empty()) stream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    vex::TDAScriptUtils::Open(script.get(), &stream);
    vex::fuzz::Refusable([&] {
      vex::TDAStatements& statements = script->Statements();
      for (int i = 1; i < statements.Count(); ++i)
        FuzzCheck(statements[i]->StartPos() > statements[i - 1]->EndPos(),
                  "statements come in order");
    });
    vex::TDAScriptUtils::Close(script.get());
    return 0;
  }

  bool refused = true;
  vex::fuzz::Refusable([&] {
    script->SQL().SetText(text);  // the macro scan reads the text
    refused = false;
  });
  if (refused) return 0;
  const std::string lines = script->SQL().Text();
  vex::fuzz::Refusable([&] {
    vex::TDAStatements& statements = script->Statements();
    int64_t previousEnd = -1;
    for (int i = 0; i < statements.Count(); ++i) {
      const vex::TDAStatement& s = *statements[i];
      FuzzCheck(s.StartPos() > previousEnd, "statements come in order");
      FuzzCheck(s.StartPos() <= s.EndPos(), "a statement is not empty");
      FuzzCheck(static_cast<size_t>(s.EndPos()) < lines.size(), "a statement lies in the text");
      FuzzCheck(s.StartLine() <= s.EndLine(), "lines in order");
      const std::string cut = lines.substr(static_cast<size_t>(s.StartPos()),
                                           static_cast<size_t>(s.EndPos() - s.StartPos() + 1));
      FuzzCheck(s.SQL() == cut, "a statement's lines hold its text");
      previousEnd = s.EndPos();
    }
  });
  return 0;
}
