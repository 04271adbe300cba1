// SQL scripts on the linked engine: statement splitting, positions, listing,
// streams with and without byte-order marks, error actions, batches and a
// break from another thread. The database is read afterwards with the
// sqlite3 command.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "AppException.h"
#include "CodePages.h"
#include "Filer.h"
#include "LiteScript.h"
#include "LiteVexProvider.h"
#include "ScriptDumpCases.h"
#include "Streams.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::TLiteTestScript;

// Each test runs on its own database with a script on a connection to it. Statements that complete
// are collected in executed by the AfterExecute handler; a test that sets its own handler no
// longer fills that list.
class DAScriptTest : public testing::Test {
 protected:
  void SetUp() override {
    // Column v has no declared type, so SQLite keeps values as they come, and one table can hold
    // both 7 and 'seven'.
    Sqlite("create table t (v);");
    connection = test::NewLiteConnection(Db());
    script = Construct<TLiteTestScript>(nullptr);
    script->SetConnection(connection.get());
    script->SetAfterExecute([this](TObject*, const std::string& sql) { executed.push_back(sql); });
  }
  void TearDown() override {
    // The script goes before the connection it uses. Its handler writes to executed, which is
    // declared last and would be destroyed first, so the script must be gone before the members
    // are.
    script.reset();
    connection.reset();
  }
  std::string Db() const { return dir.File("test.db"); }
  std::string Sqlite(const std::string& sql) { return test::Sqlite(Db(), sql); }
  // The values of t in insertion order, one line each.
  std::string Values() { return Sqlite("select v from t order by rowid;"); }

  test::TTempDir dir;
  std::unique_ptr<TVexConnection> connection;
  std::unique_ptr<TLiteTestScript> script;
  std::vector<std::string> executed;
};

// ---------------------------------------------------------------------------
// Splitting

TEST_F(DAScriptTest, SplitsStatementsAtTheDelimiter) {
  for (const test::TScriptSplitCase& c : test::ScriptSplitCases()) {
    SCOPED_TRACE(c.name);
    Sqlite("delete from t;");
    executed.clear();
    // The delimiter is kept by the script from one pass to the next, so each case sets its own.
    script->SetDelimiter(c.delimiter);
    script->SQL().SetText(c.text);
    script->Execute();
    // The split is checked twice: by the texts reported after execution, and by the rows the
    // statements really produced.
    EXPECT_EQ(executed, c.statements);
    EXPECT_EQ(Values(), c.values);
  }
}

TEST_F(DAScriptTest, StatementEndingInCommentRuns) {
  // A statement whose last lexeme is a comment is not taken for a comment.
  script->SQL().SetText("insert into t values(1) /* fix */;\n/* c1 */ /* c2 */;");
  TDAStatements& statements = script->Statements();
  ASSERT_EQ(statements.Count(), 2);
  EXPECT_EQ(statements[0]->StatementType(), kStatementOrdinary);
  EXPECT_EQ(statements[1]->StatementType(), kStatementComment);
  script->Execute();
  EXPECT_EQ(Values(), "1\n");
}

// Positions refer to the script's own text, where lines end in CR LF although the input had LF.
// The first statement has 23 characters after two blanks, so it runs from position 2 to position
// 24.
TEST_F(DAScriptTest, StatementPositionsMatchTheText) {
  script->SQL().SetText(
      "  insert into t values(1);\n"
      "insert into t\n  values(2)  ;\n"
      "\n"
      "-- note\ninsert into t values(3)");
  const std::string text = script->SQL().Text();
  TDAStatements& statements = script->Statements();
  ASSERT_EQ(statements.Count(), 3);
  // Blanks before a statement are left out, while blanks between its end and the delimiter belong
  // to it, as does a comment in front of it.
  const char* expected[] = {"insert into t values(1)", "insert into t\r\n  values(2)  ",
                            "-- note\r\ninsert into t values(3)"};
  for (int i = 0; i < statements.Count(); ++i) {
    SCOPED_TRACE(i);
    const TDAStatement& s = *statements[i];
    EXPECT_EQ(s.SQL(), expected[i]);
    // EndPos is the position of the last character, not the one after it, hence the + 1 for the
    // length.
    EXPECT_EQ(text.substr(static_cast<size_t>(s.StartPos()),
                          static_cast<size_t>(s.EndPos() - s.StartPos() + 1)),
              expected[i]);
    // Lines and offsets both count from 0, and an offset is measured from the start of its own
    // line, not from the start of the text.
    const std::string startLine = script->SQL()[s.StartLine()];
    const std::string endLine = script->SQL()[s.EndLine()];
    EXPECT_EQ(startLine.substr(static_cast<size_t>(s.StartOffset())).substr(0, 6),
              std::string(expected[i]).substr(0, 6));
    EXPECT_EQ(endLine[static_cast<size_t>(s.EndOffset())], std::string(expected[i]).back());
  }
  EXPECT_EQ(statements[0]->StartLine(), 0);
  EXPECT_EQ(statements[0]->StartOffset(), 2);
  EXPECT_EQ(statements[1]->StartLine(), 1);
  EXPECT_EQ(statements[1]->EndLine(), 2);
  EXPECT_EQ(statements[2]->StartLine(), 4);
  EXPECT_EQ(statements[2]->EndLine(), 5);
}

// Listing needs the text alone, so it works without a connection, and the empty table shows that
// it ran nothing.
TEST_F(DAScriptTest, StatementsListsWithoutExecuting) {
  auto alone = Construct<TLiteTestScript>(nullptr);  // no connection at all
  alone->SQL().SetText("insert into t values(1);\n/* only */;\ninsert into t values(2);");
  TDAStatements& statements = alone->Statements();
  ASSERT_EQ(statements.Count(), 3);
  // A statement made of a comment alone still takes a place in the list, marked either as omitted
  // or as a comment, so the indexes of the statements after it count it.
  EXPECT_TRUE(statements[1]->Omit() || statements[1]->StatementType() == kStatementComment);
  EXPECT_EQ(Values(), "");
  // The list runs with the script and goes when the text changes.
  script->SQL().SetText(alone->SQL().Text());
  EXPECT_EQ(script->Statements().Count(), 3);
  script->Execute();
  EXPECT_EQ(Values(), "1\n2\n");
  script->SQL().SetText("insert into t values(3);");
  EXPECT_EQ(script->Statements().Count(), 1);
  // A single statement can be run from the list by itself; it goes to the script's connection.
  script->Statements()[0]->Execute();
  EXPECT_EQ(Values(), "1\n2\n3\n");
}

TEST_F(DAScriptTest, RefusedTextLeavesNoListingOfTheTextBefore) {
  script->SQL().SetText("insert into t values(1);");
  ASSERT_EQ(script->Statements().Count(), 1);
  // A character the lexer does not know: the text is refused by the macro
  // scan, and the listing of the text before is gone with it.
  EXPECT_THROW(script->SQL().SetText(std::string("select \x01 &m;")), Exception);
  // Asking for the list raises again. The caller must get an error here and not the one statement
  // of the earlier text.
  EXPECT_THROW(script->Statements(), Exception);
}

TEST_F(DAScriptTest, NoConnectionIsAnError) {
  auto alone = Construct<TLiteTestScript>(nullptr);
  alone->SQL().SetText("select 1;");
  try {
    alone->Execute();
    // This line is reached only if Execute returned. The failure it records does not throw, so the
    // handler below is not entered by it.
    ADD_FAILURE() << "ran";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Connection is not defined");
  }
}

// ---------------------------------------------------------------------------
// Streams

TEST_F(DAScriptTest, StreamEncodingFollowsTheByteOrderMark) {
  // The two letters take two bytes each in UTF-8, CE A9 and D0 96, and neither is ASCII, so
  // reading them in the wrong encoding changes the stored bytes.
  const std::string utf8 = "insert into t values('\xCE\xA9\xD0\x96');";  // "ΩЖ"
  std::string utf16 = "\xFF\xFE";
  for (char16_t u : Utf8ToUtf16(utf8)) {
    // The low byte goes first, to match the FF FE mark: the code unit 03A9 is written as A9 03.
    utf16 += static_cast<char>(u & 0xFF);
    utf16 += static_cast<char>(u >> 8);
  }
  struct Case {
    const char* name;
    std::string bytes;
    const char* hex;  // of the stored value
  } cases[] = {
      {"UTF-16 little-endian", utf16, "CEA9D096"},
      {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8, "CEA9D096"},
      // "Жж" in code page 1251.
      {"no mark: ANSI", "insert into t values('\xC6\xE6');", "D096D0B6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sqlite("delete from t;");
    TStringStream stream(c.bytes);
    script->ExecuteStream(stream);
    // The stored bytes are compared in hex, which keeps the check free of how the command prints
    // text. It also shows that no mark was stored.
    EXPECT_EQ(Sqlite("select hex(v) from t;"), std::string(c.hex) + "\n");
  }
}

// In code page 1251 the bytes FE and FF are two letters, which become D1 8E and D1 8F in UTF-8.
// They form a statement of their own before the delimiter, which the engine refuses, and
// eaContinue lets the insert after it run.
TEST_F(DAScriptTest, BigEndianMarkIsReadAsAnsiText) {
  // FE FF is no mark here: its two bytes are the ANSI text "юя".
  std::string failed;
  script->SetOnError(
      [&](TObject*, const std::exception&, const std::string& sql, TErrorAction& action) {
        failed = sql;
        action = eaContinue;
      });
  TStringStream stream("\xFE\xFF;insert into t values(1);");
  script->ExecuteStream(stream);
  EXPECT_EQ(failed, "\xD1\x8E\xD1\x8F");
  EXPECT_EQ(Values(), "1\n");
}

TEST_F(DAScriptTest, ExecuteFileReadsTheFile) {
  test::WriteFileBytes(dir.File("s.sql"),
                       "insert into t values(1);\r\ninsert into t values(2);\r\n");
  script->ExecuteFile(dir.File("s.sql"));
  EXPECT_EQ(Values(), "1\n2\n");
}

// ---------------------------------------------------------------------------
// Errors

TEST_F(DAScriptTest, OnErrorActions) {
  const std::string text = "insert into t values(1);\nbad statement;\ninsert into t values(3);";
  script->SQL().SetText(text);
  // The offset is looked up in the script's text and not in the literal, because each line break
  // there is two characters: the first line takes 24 plus 2, so the bad statement starts at 26 and
  // not at 25.
  const int64_t badAt = static_cast<int64_t>(script->SQL().Text().find("bad"));
  struct Case {
    TErrorAction action;
    bool raises;
    const char* values;
  } cases[] = {
      {eaAbort, false, "1\n"},
      {eaFail, true, "1\n"},
      {eaContinue, false, "1\n3\n"},
      {eaException, true, "1\n"},  // no application hook: raised again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.action));
    Sqlite("delete from t;");
    std::string seen;
    script->SetOnError(
        [&](TObject*, const std::exception& e, const std::string& sql, TErrorAction& action) {
          // The handler is entered with eaException already chosen, so a handler that leaves the
          // action alone gets that behaviour.
          EXPECT_EQ(action, eaException);
          EXPECT_EQ(script->ErrorOffset(), badAt);
          EXPECT_NE(std::string(e.what()), "");
          seen = sql;
          action = c.action;
        });
    script->SQL().SetText(text);
    bool raised = false;
    try {
      script->Execute();
    } catch (const EDatabaseError&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises);
    EXPECT_EQ(seen, "bad statement");
    EXPECT_EQ(Values(), c.values);
  }
}

// With a hook installed, the default action hands the error to it, and the script goes on: the
// third statement runs and Execute raises nothing.
TEST_F(DAScriptTest, ExceptionActionGoesToTheApplicationHook) {
  std::string handled;
  TApplicationExceptionHandler previous = SetApplicationExceptionHandler(
      [&](TObject*, const std::exception& e) { handled = e.what(); });
  script->SQL().SetText("insert into t values(1);\nbad statement;\ninsert into t values(3);");
  EXPECT_NO_THROW(script->Execute());
  // The hook is global and its lambda refers to a local string, so the previous one is restored
  // before this test ends. EXPECT_NO_THROW catches what Execute might throw, so this line is
  // reached in that case too.
  SetApplicationExceptionHandler(previous);
  EXPECT_NE(handled, "");
  EXPECT_EQ(Values(), "1\n3\n");
}

// If the second run resumed after the failed statement, the table would hold 3 alone. The 1 in the
// result shows that it began at the first statement again.
TEST_F(DAScriptTest, ErrorEndsThePassAndTheNextRunStartsAgain) {
  script->SQL().SetText("insert into t values(1);\nbad statement;\ninsert into t values(3);");
  EXPECT_THROW(script->Execute(), EDatabaseError);
  Sqlite("delete from t;");
  script->SetOnError(
      [](TObject*, const std::exception&, const std::string&, TErrorAction& a) { a = eaContinue; });
  script->Execute();
  EXPECT_EQ(Values(), "1\n3\n");
}

// Scripts cut short: the statements before the break are in the database,
// the broken one reaches the engine whole and fails with its error at its
// own start, and nothing is reported as done that was not.
TEST_F(DAScriptTest, BrokenScripts) {
  // Each line has 24 characters and a CR LF, so the broken statement starts at byte 52.
  const std::string head = "insert into t values(1);\r\ninsert into t values(2);\r\n";
  struct Case {
    const char* name;
    std::string tail;  // the broken last statement
    bool stream;
  } cases[] = {
      {"cut in its last statement", "insert into t val", false},
      {"cut in a UTF-8 character", "insert into t values('\xC3", false},
      {"cut in a UTF-8 character of a stream", "insert into t values('\xC3", true},
      {"unterminated string", "insert into t values('abc);\r\ninsert into t values(3);", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Sqlite("delete from t;");
    executed.clear();
    std::string failed;
    std::string message;
    script->SetOnError(
        [&](TObject*, const std::exception& e, const std::string& sql, TErrorAction& action) {
          failed = sql;
          message = e.what();
          action = eaFail;
        });
    EXPECT_ANY_THROW({
      if (c.stream) {
        TStringStream stream("\xEF\xBB\xBF" + head + c.tail);
        script->ExecuteStream(stream);
      } else {
        script->SQL().SetText(head + c.tail);
        script->Execute();
      }
    });
    EXPECT_EQ(Values(), "1\n2\n");
    // AfterExecute is called for the two completed statements and not for the one that failed.
    EXPECT_EQ(executed.size(), 2u);
    // In the stream case the three bytes of the mark are not counted: the offset is 52 there too,
    // not 55.
    EXPECT_EQ(script->ErrorOffset(), static_cast<int64_t>(head.size()));
    EXPECT_EQ(failed.substr(0, 17), "insert into t val");
    // The stream is decoded on its way in, and the cut character need not come out as the byte
    // that went in. For that case just the first 17 characters, "insert into t val", are compared.
    if (!c.stream) {
      EXPECT_EQ(failed, Trim(c.tail));
    }
    EXPECT_NE(message, "");
  }
}

// ---------------------------------------------------------------------------
// Batches and breaks

TEST_F(DAScriptTest, OptimizationSendsBatchesBelow65535) {
  const std::string value(20000, 'x');
  const std::string statement = "insert into t values('" + value + "')";  // 20024 characters
  std::string text;
  for (int i = 0; i < 4; ++i) text += statement + ";\n";
  text += "insert into t values(5);";
  std::vector<size_t> batches;
  // This is the handler of the command underneath, called once for each text sent to the engine.
  // The script's own AfterExecute still reports single statements, which is why executed has 5
  // entries for 2 batches.
  script->Command()->SetAfterExecute(
      [&](TObject*, bool) { batches.push_back(script->Command()->SQL().Text().size()); });
  script->SetUseOptimization(true);
  script->SQL().SetText(text);
  script->Execute();
  // Three statements join (60076 with their delimiters); the fourth would
  // reach the limit and starts the second batch, which the short one joins.
  ASSERT_EQ(batches.size(), 2u);
  EXPECT_LT(batches[0], 65535u);
  EXPECT_GT(batches[0], 60000u);
  // Four values of 20000 characters and the single digit 5 add up to 80001, so nothing was lost
  // where the batches meet.
  EXPECT_EQ(Sqlite("select count(*), sum(length(v)) from t;"), "5|80001\n");
  EXPECT_EQ(executed.size(), 5u);
}

TEST_F(DAScriptTest, BreakExecFromAnotherThreadStopsAfterTheRunningStatement) {
  std::string text;
  for (int i = 1; i <= 10; ++i) text += "insert into t values(" + std::to_string(i) + ");\n";
  script->SQL().SetText(text);
  std::thread breaker;
  // The flag is written by the breaker thread and read by the script's thread, so it has to be
  // atomic.
  std::atomic<bool> breaking{false};
  int count = 0;
  // The third call starts the breaker and holds statement 3 back until the other thread is
  // running. That statement must still finish, and the fourth must not start.
  script->SetBeforeExecute([&](TObject*, std::string&, bool&) {
    if (++count != 3) return;
    breaker = std::thread([&] {
      breaking = true;
      script->BreakExec();
    });
    while (!breaking) std::this_thread::yield();
    // The breaker now waits for this statement to end.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  script->Execute();
  // The thread has to be joined before its object is destroyed, otherwise the program would
  // terminate.
  breaker.join();
  EXPECT_EQ(Values(), "1\n2\n3\n");
}

// A true result means that a statement was run. The third call finds none left and returns false
// without changing the table.
TEST_F(DAScriptTest, ExecuteNextRunsOneStatementAtATime) {
  script->SQL().SetText("insert into t values(1);\ninsert into t values(2);");
  EXPECT_TRUE(script->ExecuteNext());
  EXPECT_EQ(Values(), "1\n");
  EXPECT_TRUE(script->ExecuteNext());
  EXPECT_FALSE(script->ExecuteNext());
  EXPECT_EQ(Values(), "1\n2\n");
}

TEST_F(DAScriptTest, MacrosAreExpandedInEachStatement) {
  script->SQL().SetText("insert into &tab values(1);");
  // The macro exists as soon as the text is set, so it can be given a value before the run. Its
  // value replaces &tab in the text itself, which is how it can stand for a table name.
  script->MacroByName("tab")->SetValue("t");
  script->Execute();
  EXPECT_EQ(Values(), "1\n");
}

TEST_F(DAScriptTest, StatementParametersTakeTheirValues) {
  script->SQL().SetText("insert into t values(:v);\ninsert into t values(:w);");
  TDAStatements& statements = script->Statements();
  ASSERT_EQ(statements.Count(), 2);
  // The values go to the command's parameters of the same name.
  statements[0]->Params().CreateParam(ftInteger, "v", ptInput)->SetValue(Variant(7));
  statements[1]->Params().CreateParam(ftString, "w", ptInput)->SetValue(Variant("seven"));
  script->Execute();
  EXPECT_EQ(Values(), "7\nseven\n");
}

// The third, sixth and seventh statements have a marker: v, w, and the u that macro m brings in.
// The other five must report an empty list, even straight after one that had a parameter.
TEST_F(DAScriptTest, EachStatementHasTheParametersOfItsOwnMarkers) {
  // Colons in quotes and comments are no markers; a statement without
  // markers after one with them has none, from a stream as from the text;
  // a marker that a macro brings in is one.
  const std::string text =
      "insert into t values(':a');\n"
      "insert into t values(1) -- :b\n;\n"
      "insert into t values(:v);\n"
      "insert into t values(2);\n"
      "/* :c */ insert into t select 3 where ':q' <> '';\n"
      "insert into t select :w where ':q' <> '' /* :z */;\n"
      "insert into t values(&m);\n"
      "insert into t values(4);";
  script->SQL().SetText(text);
  script->MacroByName("m")->SetValue(":u");
  std::vector<std::string> names;
  // Writes the names of the script's current parameters as one comma-separated entry, with an
  // empty string when there are none.
  auto record = [&] {
    std::string list;
    for (int i = 0; i < script->Params().Count(); ++i)
      list += (i > 0 ? "," : "") + script->Params().Items(i)->Name();
    names.push_back(list);
  };
  script->SetAfterExecute([&](TObject*, const std::string&) { record(); });
  // The parameters are given no values, so a statement may be refused. Recording here as well
  // gives one entry for each statement whether it succeeds or fails, which keeps names in step
  // with expected.
  script->SetOnError([&](TObject*, const std::exception&, const std::string&, TErrorAction& a) {
    record();
    a = eaContinue;
  });
  const std::vector<std::string> expected = {"", "", "v", "", "", "w", "u", ""};
  script->Execute();
  EXPECT_EQ(names, expected);

  names.clear();
  const std::string bytes = script->SQL().Text();
  TMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // The stream is still positioned at its end after the write, yet all eight statements are
  // expected to run. Macro m keeps its value from above, so the seventh entry is u again.
  script->ExecuteStream(stream);
  EXPECT_EQ(names, expected);
}

TEST_F(DAScriptTest, AttachedDataSetRunsTheStatements) {
  auto dataSet = test::NewLiteDataSet(connection.get(), "");
  script->SetDataSet(dataSet.get());
  // The addresses are compared: with a dataset attached, the script works on the dataset's own
  // parameters and not on a copy of them.
  EXPECT_EQ(&script->Params(), &dataSet->Params());
  script->SQL().SetText("insert into t values(1);\ninsert into t values(2);");
  script->Execute();
  EXPECT_EQ(Values(), "1\n2\n");
  // The dataset is left with the statement that ran last, without its delimiter.
  EXPECT_EQ(dataSet->SQL().Text(), "insert into t values(2)\r\n");
  dataSet.reset();  // the script forgets it
  EXPECT_EQ(script->DataSet(), nullptr);
}

TEST_F(DAScriptTest, AssignCopiesConnectionTextDebugMacrosAndDelimiter) {
  script->SQL().SetText("insert into &tab values(1) GO");
  script->SetDebug(true);
  script->SetDelimiter("GO");
  auto copy = Construct<TLiteTestScript>(nullptr);
  copy->Assign(script.get());
  EXPECT_EQ(copy->Connection(), connection.get());
  EXPECT_EQ(copy->SQL().Text(), script->SQL().Text());
  EXPECT_TRUE(copy->Debug());
  EXPECT_EQ(copy->Delimiter(), "GO");
  // The macro list has to come over with the text, or values could not be set on the copy.
  ASSERT_NE(copy->FindMacro("tab"), nullptr);
}

TEST_F(DAScriptTest, StreamsTextDelimiterAndMacros) {
  script->SQL().SetText("insert into &tab values(1) GO");
  script->MacroByName("tab")->SetValue("t");
  script->SetDelimiter("GO");
  script->SetName("Script1");
  TMemoryStream form;
  WriteComponent(form, script.get());
  // Writing leaves the position at the end, so the stream is rewound for ReadComponent further
  // down. The text taken next comes from the memory block and does not depend on the position.
  form.Seek(0, soBeginning);
  const std::string text(reinterpret_cast<const char*>(form.Memory()),
                         static_cast<size_t>(form.Size()));
  EXPECT_NE(text.find("Delimiter"), std::string::npos) << text;

  auto copy = Construct<TLiteTestScript>(nullptr);
  copy->SetName("Script1");
  ReadComponent(form, *copy);
  EXPECT_EQ(copy->SQL().Text(), script->SQL().Text());
  EXPECT_EQ(copy->Delimiter(), "GO");
  ASSERT_NE(copy->FindMacro("tab"), nullptr);
  // The value is checked as well as the name, since parsing the text again would recreate the
  // macro but without its value.
  EXPECT_EQ(copy->MacroByName("tab")->Value(), "t");
  // The default delimiter is not written.
  copy->SetDelimiter(";");
  TMemoryStream plain;
  WriteComponent(plain, copy.get());
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(plain.Memory()), static_cast<size_t>(plain.Size()))
          .find("Delimiter"),
      std::string::npos);
}

TEST_F(DAScriptTest, ScriptAndProcessorAnswerTheProviderOptionLists) {
  TVexProvider* provider = VexProviders().GetProvider(test::LiteProviderName);
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->GetComponentOptionsList(script.get()), provider->GetScriptOptions());
  // The processor may not have been created yet, so a null one is accepted. If it exists, it has
  // to match the class slot.
  EXPECT_TRUE(DAClassSlots().DAScriptProcessor.Matches(script->Processor()) ||
              script->Processor() == nullptr);
}

// The base classes leave the choice of parser and the engine's properties to their descendants.
// Using them directly must fail an assertion at once instead of running without an engine behind
// them.
TEST_F(DAScriptTest, BaseClassesFailAssertions) {
  auto base = Construct<TDAScript>(nullptr);
  base->SQL().SetText("select 1;");
  EXPECT_THROW(base->Execute(), EAssertionFailed);
  TDAScriptProcessor processor(script.get());
  EXPECT_THROW(processor.GetParserClass(), EAssertionFailed);
  EXPECT_THROW(processor.SetProp(1, Variant(true)), EAssertionFailed);
}

}  // namespace
}  // namespace vex
