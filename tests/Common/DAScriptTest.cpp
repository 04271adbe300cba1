// Statement listing of a script: for every kind of delimiter, each
// statement's text, its byte positions in the script text and its line and
// column positions describe the same piece of the script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DAScript.h"

namespace vex::test {
namespace {

// A processor over the base SQL lexer; no connection is needed to list.
class TPlainScriptProcessor : public TDAScriptProcessor {
  VEX_CLASS(TPlainScriptProcessor, TDAScriptProcessor)

 public:
  using TDAScriptProcessor::TDAScriptProcessor;
  TSQLParserClass GetParserClass() const override { return &TSQLParser::StaticClass(); }
};

class TPlainScript : public TDAScript {
  VEX_CLASS(TPlainScript, TDAScript)

 public:
  using TDAScript::TDAScript;
  TDAScriptProcessorClass GetProcessorClass() const override {
    return &TPlainScriptProcessor::StaticClass();
  }
};

// Line and column of a byte position of a text with CR LF line breaks.
struct TLineCol {
  int64_t Line = 0;
  int64_t Col = 0;
};

TLineCol LineColOf(const std::string& text, int64_t pos) {
  TLineCol result;
  int64_t lineStart = 0;
  for (int64_t i = 0; i < pos; ++i) {
    if (text[static_cast<size_t>(i)] != '\n') continue;
    ++result.Line;
    lineStart = i + 1;
  }
  result.Col = pos - lineStart;
  return result;
}

TEST(DAScriptTest, StatementTextAndPositionsAgreeForEveryDelimiter) {
  struct TCase {
    const char* name;
    const char* delimiter;
    const char* text;                     // lines joined with LF; the script keeps CR LF
    std::vector<std::string> statements;  // the text of each listed statement
  };
  const TCase cases[] = {
      {"semicolon",
       ";",
       "  select 1;\nselect\n  2  ;\n\nselect 3",
       {"select 1", "select\r\n  2  ", "select 3"}},
      {"word",
       "GO",
       "select 1\nGO\nselect 2 GO select 3",
       {"select 1\r\n", "select 2 ", "select 3"}},
      {"line break, slash, line break",
       "\n/\n",
       "select 1\n/\nselect\n2\n/\nselect 3",
       {"select 1\r\n", "select\r\n2\r\n", "select 3"}},
      {"two characters in one lexeme",
       "$$",
       "select 1 $$ select 2 $$\nselect\n3\n$$\nselect 4",
       {"select 1 ", "select 2 ", "select\r\n3\r\n", "select 4"}},
      {"two characters read as two lexemes",
       "@@",
       "select 1@@select 2 @@\nselect\n3\n@@select 4",
       {"select 1", "select 2 ", "select\r\n3\r\n", "select 4"}},
      {"two characters with a blank between them",
       "@@",
       "select 1@ @select 2",
       {"select 1", "select 2"}},
      {"several characters in one lexeme",
       "<>",
       "select 1<>select\n2 <>select 3",
       {"select 1", "select\r\n2 ", "select 3"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto script = Construct<TPlainScript>(nullptr);
    script->SetDelimiter(c.delimiter);
    script->SQL().SetText(c.text);
    const std::string text = script->SQL().Text();
    TDAStatements& statements = script->Statements();
    std::vector<std::string> listed;
    for (int i = 0; i < statements.Count(); ++i) {
      const TDAStatement& s = *statements[i];
      SCOPED_TRACE(i);
      listed.push_back(s.SQL());
      ASSERT_LE(s.StartPos(), s.EndPos() + 1);
      ASSERT_LT(s.EndPos(), static_cast<int64_t>(text.size()));
      EXPECT_EQ(s.SQL(), text.substr(static_cast<size_t>(s.StartPos()),
                                     static_cast<size_t>(s.EndPos() - s.StartPos() + 1)));
      const TLineCol start = LineColOf(text, s.StartPos());
      EXPECT_EQ(s.StartLine(), start.Line);
      EXPECT_EQ(s.StartOffset(), start.Col);
      // The last byte's column: -1 on the next line after a line break.
      const TLineCol after = LineColOf(text, s.EndPos() + 1);
      EXPECT_EQ(s.EndLine(), after.Line);
      EXPECT_EQ(s.EndOffset(), after.Col - 1);
    }
    EXPECT_EQ(listed, c.statements);
  }
}

}  // namespace
}  // namespace vex::test
