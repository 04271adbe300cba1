// The converter's main window driven offscreen through the dialog hooks: its
// controls as created, the button states of both modes, the rules file's
// errors with their exact texts, closing and the exit codes, and the main
// routine run in-process.
#include "Unit1.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <algorithm>
#include <cstring>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>

#include "../DBF/DBFPeerSupport.h"
#include "AttributeFixture.h"
#include "DBFVexProvider.h"
#include "Dialogs.h"
#include "GisBinding.h"
#include "Program.h"
#include "ShapeReaders.h"
#include "TableReaders.h"
#include "TempDir.h"
#include "Unit2.h"
#include "Vex.h"

namespace vex {
namespace {

std::vector<std::string> Lines(const TStrings& strings) {
  std::vector<std::string> lines;
  for (int i = 0; i < strings.Count(); ++i) lines.push_back(strings.Strings(i));
  return lines;
}

// C1 as the data module streams it, before the rules button touches it.
const std::vector<std::string> kStreamedOptions = {"DBF.DBFFormat=dfdBaseIII", "DBF.Direct=True"};

struct TShownBox {
  std::string Text, Caption;
  unsigned Flags;
};

struct TShownDialog {
  std::string Filter;
  unsigned Options;
};

// A fresh application (and so a fresh main window, not yet closing, exit code
// 0) for each test, the dialog hooks answering from queues and recording what
// was shown. A table of cases calls TearDown() and SetUp() between its cases,
// so SetUp() leaves nothing of an earlier case behind but the test folder.
class ConverterWindow : public testing::Test {
 protected:
  void SetUp() override {
    Boxes.clear();
    Dialogs.clear();
    Answers.clear();
    FApplication = std::make_unique<TApplication>();
    FSavedApplication = Application;
    Application = FApplication.get();
    FApplication->Initialize();
    FApplication->SetTitle("converter");
    SetCommandLine({"converter"});
    FSavedBox = SetMessageBoxHook(
        [this](const std::string& text, const std::string& caption, unsigned flags) {
          Boxes.push_back({text, caption, flags});
          return IDOK;
        });
    FSavedDialog =
        SetOpenDialogHook([this](const TOpenDialog& dialog, std::vector<std::string>& files) {
          Dialogs.push_back({dialog.Filter(), dialog.Options()});
          if (Answers.empty()) return false;
          files = Answers.front();
          Answers.pop_front();
          return !files.empty();
        });
  }
  void TearDown() override {
    SetOpenDialogHook(FSavedDialog);
    SetMessageBoxHook(FSavedBox);
    SetCommandLine({"converter"});
    Application = FSavedApplication;
    Application->Initialize();
    FApplication.reset();  // with it the forms it owns
    Form1 = nullptr;
    DB = nullptr;
  }

  // The main window and the data module, as the main routine creates them.
  TForm1& CreateWindow() {
    FApplication->CreateForm(Form1);
    FApplication->CreateForm(DB);
    return *Form1;
  }
  // The next file dialog confirms these files (an empty list cancels it).
  void Answer(std::vector<std::string> files) { Answers.push_back(std::move(files)); }
  // A rules file in the test folder.
  std::string WriteRules(const std::string& text, const std::string& name = "rules.rul") {
    test::WriteFileBytes(Dir.File(name), text);
    return Dir.File(name);
  }
  bool Closing() const { return FApplication->Terminated(); }
  int ExitCode() const { return FApplication->ExitCode(); }

  test::TTempDir Dir;
  std::vector<TShownBox> Boxes;
  std::vector<TShownDialog> Dialogs;
  std::deque<std::vector<std::string>> Answers;

 private:
  std::unique_ptr<TApplication> FApplication;
  TApplication* FSavedApplication = nullptr;
  TMessageBoxHook FSavedBox;
  TOpenDialogHook FSavedDialog;
};

TEST_F(ConverterWindow, IsCreatedAsDescribed) {
  TForm1& w = CreateWindow();
  EXPECT_EQ(w.Caption(), "   Конвертор: БД ГИС Зелмар --> Shape-file");
  EXPECT_EQ(w.ClientWidth(), 618);
  EXPECT_EQ(w.ClientHeight(), 377);
  EXPECT_EQ(w.BorderStyle(), bsSingle);
  EXPECT_EQ(w.BorderIcons(), biSystemMenu | biMinimize);
  EXPECT_NE(w.LibraryHandle, nullptr);  // the create handler bound the engine

  struct TButtonCase {
    TBitBtn* Button;
    const char* Caption;
    const char* Hint;
    bool Enabled;
  } buttons[] = {
      {&w.BitBtn1, "Базы Данных", "Исходные базы данных", true},
      {&w.BitBtn2, "Правила", "Правила конвертации", true},
      {&w.BitBtn3, "Выполнение", "", false},
      {&w.BitBtn4, "Выход", "", true},
  };
  for (const TButtonCase& b : buttons) {
    SCOPED_TRACE(b.Caption);
    EXPECT_EQ(b.Button->Caption(), b.Caption);
    EXPECT_EQ(b.Button->Hint(), b.Hint);
    EXPECT_EQ(b.Button->Enabled(), b.Enabled);
    EXPECT_EQ(b.Button->Parent(), &w.Panel1);
  }
  // Left to right.
  EXPECT_LT(w.BitBtn1.Left(), w.BitBtn2.Left());
  EXPECT_LT(w.BitBtn2.Left(), w.BitBtn3.Left());
  EXPECT_LT(w.BitBtn3.Left(), w.BitBtn4.Left());
  EXPECT_LE(w.BitBtn4.Left() + w.BitBtn4.Width(), 618);

  EXPECT_EQ(w.ListBox1.Hint(), "Имя файла слоя: <имя БД>_Ln.shp (n - номер слоя)");
  EXPECT_EQ(w.ListBox1.Items().Count(), 0);
  EXPECT_EQ(w.Label1.Caption(), "Правила:");
  EXPECT_EQ(w.Edit1.Text(), "");
  EXPECT_TRUE(w.Edit1.ReadOnly());
  EXPECT_FALSE(w.Edit1.TabStop());
  EXPECT_EQ(w.Edit1.Hint(), "Правила действуют для всех выбранных баз данных");
  EXPECT_EQ(w.RadioGroup1.Caption(), " Координаты ");
  EXPECT_EQ(w.RadioButton1.Caption(), "Географические (множитель->)");
  EXPECT_EQ(w.RadioButton1.Hint(), "Если задан множитель, то координаты делятся на него");
  EXPECT_TRUE(w.RadioButton1.Checked());
  EXPECT_EQ(w.RadioButton2.Caption(), "В системе листа (планшета)");
  EXPECT_EQ(w.RadioButton2.Hint(), "Координаты конвертируются 'как есть'");
  EXPECT_FALSE(w.RadioButton2.Checked());
  EXPECT_EQ(w.Edit2.Text(), "10000000");
  EXPECT_FALSE(w.Memo1.Visible());
  EXPECT_EQ(w.Memo1.Lines().Count(), 0);
  EXPECT_EQ(w.Memo1.ScrollBars(), ssBoth);
  ASSERT_EQ(w.StatusBar1.PanelCount(), 2);
  EXPECT_EQ(w.StatusBar1.Panels(0).Width(), 200);
  EXPECT_EQ(w.StatusBar1.Panels(1).Width(), 200);
  EXPECT_EQ(w.StatusBar1.Panels(0).Text(), "");

  // The radio buttons exclude each other.
  w.RadioButton2.SetChecked(true);
  EXPECT_FALSE(w.RadioButton1.Checked());
}

TEST_F(ConverterWindow, LayoutKeepsEveryControlInsideTheWindow) {
  TForm1& w = CreateWindow();
  w.Show();
  // Every control lies inside its parent's area and the window's.
  std::vector<TControl*> controls{&w.Panel1,      &w.BitBtn1,      &w.BitBtn2,      &w.BitBtn3,
                                  &w.BitBtn4,     &w.Panel2,       &w.ListBox1,     &w.StatusBar1,
                                  &w.Panel3,      &w.Panel4,       &w.Label1,       &w.Edit1,
                                  &w.RadioGroup1, &w.RadioButton1, &w.RadioButton2, &w.Edit2};
  for (TControl* c : controls) {
    SCOPED_TRACE(c->Hint() + " " + c->ClassName());
    TControl* parent = c->Parent();
    ASSERT_NE(parent, nullptr);
    EXPECT_GT(c->Width(), 0);
    EXPECT_GT(c->Height(), 0);
    EXPECT_GE(c->Left(), 0);
    EXPECT_GE(c->Top(), 0);
    EXPECT_LE(c->Left() + c->Width(), parent->Width());
    EXPECT_LE(c->Top() + c->Height(), parent->Height());
  }
  // The list on the left, the rules line and the log on the right, the
  // status bar along the bottom.
  EXPECT_EQ(w.Panel2.Left(), 0);
  EXPECT_EQ(w.Panel3.Left(), w.Panel2.Width());
  EXPECT_EQ(w.StatusBar1.Top() + w.StatusBar1.Height(), 377);

  // One look at the window: written next to the test executable.
  QPixmap picture = w.Handle()->grab();
  EXPECT_EQ(picture.size(), QSize(618, 377));
  EXPECT_TRUE(
      picture.save(QString::fromStdString(std::string(VEX_BINARY_DIR) + "/converter-window.png")));
}

TEST_F(ConverterWindow, InteractiveButtonsFollowTheChoices) {
  TForm1& w = CreateWindow();
  w.Activate();
  std::string rules = WriteRules("[MAIN]\nDBFFormat=dfdBaseIII\nDataBaseDir=" + Dir.Path() + "\n");

  // Rules first: no database listed, so "Выполнение" stays disabled.
  Answer({rules});
  w.BitBtn2.Click();
  EXPECT_EQ(w.Edit1.Text(), rules);
  EXPECT_FALSE(w.BitBtn2.Enabled());
  EXPECT_FALSE(w.BitBtn3.Enabled());
  EXPECT_EQ(w.OutputFolder, Dir.Path() + "/");
  EXPECT_FALSE(Closing());

  // Databases second: they enable it; a second choice appends, duplicates too.
  Answer({"/data/a.dpf", "/data/b.dpf"});
  w.BitBtn1.Click();
  EXPECT_TRUE(w.BitBtn3.Enabled());
  Answer({"/data/a.dpf"});
  w.BitBtn1.Click();
  ASSERT_EQ(w.ListBox1.Items().Count(), 3);
  EXPECT_EQ(w.ListBox1.Items().Strings(0), "/data/a.dpf");
  EXPECT_EQ(w.ListBox1.Items().Strings(2), "/data/a.dpf");
  EXPECT_EQ(w.ListBox1.ItemIndex(), 0);

  // The dialogs: rules one file, databases several.
  ASSERT_EQ(Dialogs.size(), 3u);
  EXPECT_EQ(Dialogs[0].Filter, "Правила (*.rul)|*.rul");
  EXPECT_FALSE(Dialogs[0].Options & ofAllowMultiSelect);
  EXPECT_EQ(Dialogs[1].Filter, "База данных (*.dpf)|*.dpf");
  EXPECT_TRUE(Dialogs[1].Options & ofAllowMultiSelect);
  EXPECT_TRUE(Boxes.empty());
}

TEST_F(ConverterWindow, DatabasesFirstThenRulesEnableTheRun) {
  TForm1& w = CreateWindow();
  Answer({"/data/a.dpf"});
  w.BitBtn1.Click();
  EXPECT_FALSE(w.BitBtn3.Enabled());  // no rules yet
  Answer({WriteRules("[MAIN]\nDBFFormat=dfdBaseIII\nDataBaseDir=" + Dir.Path() + "\n")});
  w.BitBtn2.Click();
  EXPECT_TRUE(w.BitBtn3.Enabled());
  EXPECT_FALSE(w.BitBtn2.Enabled());
}

TEST_F(ConverterWindow, CancelledDatabaseDialogStillClearsTheLog) {
  TForm1& w = CreateWindow();
  Answer({"/data/a.dpf"});
  w.BitBtn1.Click();
  w.Memo1.Lines().Add("1. База данных: /data/a.dpf");
  w.Memo1.Show();
  Answer({});  // cancel
  w.BitBtn1.Click();
  EXPECT_EQ(w.ListBox1.Items().Count(), 1);
  EXPECT_EQ(w.Memo1.Lines().Count(), 0);
  EXPECT_FALSE(w.Memo1.Visible());
}

TEST_F(ConverterWindow, CommandLineDatabaseIsListedOnceAndOnlyRulesStayEnabled) {
  SetCommandLine({"converter", "/data/a.dpf", "/data/ignored.dpf"});
  TForm1& w = CreateWindow();
  EXPECT_EQ(w.ListBox1.Items().Count(), 0);  // listed at activation
  w.Activate();
  // Activated again, as after any dialog: still listed once.
  w.Activate();
  ASSERT_EQ(w.ListBox1.Items().Count(), 1);
  EXPECT_EQ(w.ListBox1.Items().Strings(0), "/data/a.dpf");
  EXPECT_FALSE(w.BitBtn1.Enabled());
  EXPECT_TRUE(w.BitBtn2.Enabled());
  EXPECT_FALSE(w.BitBtn3.Enabled());
  EXPECT_FALSE(w.BitBtn4.Enabled());
  EXPECT_FALSE(Closing());
}

TEST_F(ConverterWindow, MissingEngineClosesSilentlyAtActivation) {
  TForm1& w = CreateWindow();
  w.LibraryHandle = nullptr;  // as when the library could not be loaded
  w.Activate();
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), kGisMissingExitCode);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(w.ListBox1.Items().Count(), 0);
}

TEST_F(ConverterWindow, ExitClosesTheWindow) {
  TForm1& w = CreateWindow();
  w.BitBtn4.Click();
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), 0);
}

TEST_F(ConverterWindow, RulesErrorsShowTheirTextAndCloseTheWindow) {
  std::string missingFolder = Dir.File("no-such-folder");
  std::string aFile = WriteRules("x", "plain.txt");
  struct TCase {
    const char* Name;
    std::string Rules;  // empty: the file does not exist
    std::string Expected;
  } cases[] = {
      // A missing file is named, not taken for a file without keys.
      {"no file", "", "Правила: Файл " + Dir.File("case.rul") + " не найден"},
      {"a folder", "", "Правила: Файл " + Dir.Path() + " не найден"},
      {"no MAIN section", "[Layer1]\nCountCode=1\n", "Правила: Ошибка а параметре DBFFormat"},
      {"empty DBFFormat", "[MAIN]\nDBFFormat=\nDataBaseDir=/tmp\n",
       "Правила: Ошибка а параметре DBFFormat"},
      {"no DataBaseDir", "[MAIN]\nDBFFormat=dfdBaseIII\n",
       "Правила: Ошибка а параметре DataBaseDir"},
      {"missing folder", "[MAIN]\nDBFFormat=dfdBaseIII\nDataBaseDir=" + missingFolder + "\n",
       "Правила: Папка " + missingFolder + " не найдена"},
      {"folder is a file", "[main]\ndbfformat=dfdBaseIII\ndatabasedir=" + aFile + "\n",
       "Правила: Папка " + aFile + " не найдена"},
      // Not a table format: refused before C1 is touched, like an empty value.
      {"DBFFormat no table format", "[MAIN]\nDBFFormat=dfdBaseII\nDataBaseDir=/tmp\n",
       "Правила: Ошибка а параметре DBFFormat"},
      {"DBFFormat an ordinal", "[MAIN]\nDBFFormat=0\nDataBaseDir=/tmp\n",
       "Правила: Ошибка а параметре DBFFormat"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    TForm1& w = CreateWindow();
    std::string path = std::string(c.Name) == "a folder" ? Dir.Path() : Dir.File("case.rul");
    std::filesystem::remove(Dir.File("case.rul"));
    if (!c.Rules.empty()) WriteRules(c.Rules, "case.rul");
    Answer({path});
    w.BitBtn2.Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, c.Expected);
    EXPECT_EQ(Boxes[0].Caption, "converter");
    EXPECT_EQ(Boxes[0].Flags, MB_OK);
    EXPECT_TRUE(Closing());
    EXPECT_EQ(ExitCode(), kConverterErrorExitCode);
    EXPECT_EQ(w.RulesFile, nullptr);  // the reader is freed
    EXPECT_EQ(w.OutputFolder, "");    // left unchanged
    EXPECT_EQ(w.Edit1.Text(), path);
    EXPECT_EQ(DB->C1.Database(), "d:\\xxx");
    if (c.Expected.find("DBFFormat") != std::string::npos) {
      EXPECT_EQ(Lines(DB->C1.SpecificOptions()), kStreamedOptions);
    }
  }
}

TEST_F(ConverterWindow, RulesButtonSetsUpTheConnectionOfTheTables) {
  TForm1& w = CreateWindow();
  // As the data module streams it: the DBF provider in Direct mode, not connected.
  ASSERT_NE(DB, nullptr);
  TVexConnection& c1 = DB->C1;
  EXPECT_EQ(c1.ProviderName(), "DBF");
  EXPECT_EQ(c1.Database(), "d:\\xxx");
  EXPECT_EQ(Lines(c1.SpecificOptions()), kStreamedOptions);
  EXPECT_FALSE(c1.LoginPrompt());
  EXPECT_FALSE(c1.Connected());
  EXPECT_EQ(DB->DBFVexProvider1.Owner(), DB);

  // The value is checked as the option list checks it: any letter case.
  Answer({WriteRules("[MAIN]\nDBFFormat=dfdbasevii\nDataBaseDir=" + Dir.Path() + "//\n")});
  w.BitBtn2.Click();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(Lines(c1.SpecificOptions()),
            (std::vector<std::string>{"DBF.CodePage=dpDefault", "DBF.ColumnWiseBinding=False",
                                      "DBF.ConnectionTimeout=15", "DBF.ConnectMode=cmShared",
                                      "DBF.DBFFormat=dfdbasevii", "DBF.Direct=true",
                                      "DBF.IndexOnReading=ikNative", "DBF.UseUnicode=False"}));
  EXPECT_EQ(c1.Database(), Dir.Path() + "//");  // as written; OutputFolder has one separator
  EXPECT_EQ(w.OutputFolder, Dir.Path() + "/");
  EXPECT_FALSE(c1.Connected());
}

TEST_F(ConverterWindow, OutputFolderEndsInExactlyOneSeparator) {
  std::filesystem::create_directory(Dir.File("out"));
  struct TCase {
    const char* Name;
    std::vector<std::string> CommandLine;
    std::string DataBaseDir;
    std::string Expected;
  } cases[] = {
      {"as written", {"converter"}, Dir.File("out"), Dir.File("out") + "/"},
      {"trailing separators", {"converter"}, Dir.File("out") + "//", Dir.File("out") + "/"},
      // The command line's database decides; DataBaseDir is not read.
      {"command line", {"converter", Dir.File("out") + "/a.dpf"}, "", Dir.File("out") + "/"},
      {"command line, bare name",
       {"converter", "a.dpf"},
       "",
       std::filesystem::current_path().string() + "/"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    SetCommandLine(c.CommandLine);
    TForm1& w = CreateWindow();
    w.Activate();
    std::string text = "[MAIN]\nDBFFormat=dfdBaseIII\n";
    if (!c.DataBaseDir.empty()) text += "DataBaseDir=" + c.DataBaseDir + "\n";
    Answer({WriteRules(text)});
    w.BitBtn2.Click();  // in command-line mode the run follows, and fails to open the database
    for (const TShownBox& box : Boxes)
      EXPECT_EQ(box.Text.find("Правила"), std::string::npos) << box.Text;
    EXPECT_EQ(w.OutputFolder, c.Expected);
  }
}

// ---- The run, started from the window ----

class ConverterWindowRun : public ConverterWindow {
 protected:
  std::string Database(const std::string& name) {
    test::WriteFileBytes(Dir.File(name), test::AttributeFixtureDatabase());
    return Dir.File(name);
  }
  std::string Rules() {
    return WriteRules(std::string(test::kAttributeFixtureRules) +
                      "[MAIN]\nDataBaseDir=" + Dir.Path() + "\n");
  }
  std::vector<std::string> Log(const TForm1& w) {
    std::vector<std::string> lines;
    for (int i = 0; i < w.Memo1.Lines().Count(); ++i) lines.push_back(w.Memo1.Lines().Strings(i));
    return lines;
  }
  // Chooses the databases and the rules, and sets the multiplier of the fixture.
  TForm1& Prepared(const std::vector<std::string>& databases) {
    TForm1& w = CreateWindow();
    w.Activate();
    Answer(databases);
    w.BitBtn1.Click();
    Answer({Rules()});
    w.BitBtn2.Click();
    w.Edit2.SetText("10");
    return w;
  }
  // A new window converting db, written anew with the bytes, as the command
  // line names it: the rules chosen, the multiplier 1.
  TForm1& ConvertOnCommandLine(const std::string& db, const std::string& bytes,
                               const std::string& rules) {
    TearDown();
    SetUp();
    test::WriteFileBytes(db, bytes);
    SetCommandLine({"converter", db});
    TForm1& w = CreateWindow();
    w.Activate();
    Answer({WriteRules(rules)});
    w.Edit2.SetText("1");
    w.BitBtn2.Click();
    return w;
  }
  static inline const std::string Hyphens = std::string(43, '-');
};

TEST_F(ConverterWindowRun, TwoDatabasesInOneRunThenTheWindowIsReset) {
  std::string first = Database("first.dpf"), second = Database("second.dpf");
  TForm1& w = Prepared({first, second});
  ASSERT_TRUE(w.BitBtn3.Enabled());
  w.BitBtn3.Click();

  std::vector<std::string> log = Log(w);
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.front(), "1. База данных: " + first);
  EXPECT_EQ(log.back(), Hyphens);
  auto secondBlock = std::find(log.begin(), log.end(), "2. База данных: " + second);
  ASSERT_NE(secondBlock, log.end());
  EXPECT_EQ(*(secondBlock - 1), Hyphens);
  EXPECT_EQ(secondBlock - log.begin(), static_cast<long>(log.size() / 2));  // two equal blocks
  EXPECT_NE(std::find(log.begin(), log.end(), "   Слой 1  (Линии)"), log.end());
  // Both databases' layers, read back by shapelib.
  EXPECT_EQ(test::ReadWithShpdump(Dir.File("first_L2")).Records.size(), 8u);
  EXPECT_EQ(test::ReadWithShpdump(Dir.File("second_L2")).Records.size(), 8u);
  // And their tables, in the folder the rules name.
  EXPECT_EQ(test::ReadWithDbfread(Dir.File("first_L1.DBF")).Rows.size(), 3u);
  EXPECT_EQ(test::ReadWithDbfread(Dir.File("second_L3.DBF")).Rows.size(), 5u);

  // Reset for the next conversion.
  EXPECT_TRUE(w.Memo1.Visible());
  EXPECT_EQ(w.ListBox1.Items().Count(), 0);
  EXPECT_EQ(w.Edit1.Text(), "");
  EXPECT_TRUE(w.BitBtn1.Enabled());
  EXPECT_TRUE(w.BitBtn2.Enabled());
  EXPECT_FALSE(w.BitBtn3.Enabled());
  EXPECT_EQ(w.StatusBar1.Panels(0).Text(), "");
  EXPECT_EQ(w.StatusBar1.Panels(1).Text(), "");
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Выполнено. Смотри протокол");
  EXPECT_FALSE(Closing());

  // The next choice of databases clears and hides the log again.
  Answer({first});
  w.BitBtn1.Click();
  EXPECT_FALSE(w.Memo1.Visible());
  EXPECT_EQ(w.Memo1.Lines().Count(), 0);
}

TEST_F(ConverterWindowRun, DatabaseThatCannotBeOpenedClosesTheWindowAfterTheRun) {
  std::string missing = Dir.File("missing.dpf"), good = Database("good.dpf");
  TForm1& w = Prepared({missing, good});
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "Ошибка открытия базы данных: " + missing + " (файл не найден)");
  // The run went on to its end, and its box says what failed and where the
  // files went: "Выполнено" alone is for a run that wrote every layer.
  const std::string summary =
      "Выполнено с ошибками (1). Файлы записаны в папку " + Dir.Path() + "/";
  EXPECT_EQ(Boxes[1].Text, summary + "\n" + Boxes[0].Text + "\nСмотри протокол");
  EXPECT_TRUE(std::filesystem::exists(Dir.File("good_L1.shp")));
  std::vector<std::string> log = Log(w);
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], "1. База данных: " + missing);
  EXPECT_EQ(log[1], "   " + Boxes[0].Text);  // which database failed, and why
  EXPECT_EQ(log[2], Hyphens);
  EXPECT_EQ(log[3], "2. База данных: " + good);
  EXPECT_EQ(log.back(), summary);
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), kConverterErrorExitCode);
}

// Between two paints of the status bar the run's texts are only kept; a
// message shown meanwhile finds the latest one on the bar: the second
// database's path follows the first one's within the paint interval.
TEST_F(ConverterWindowRun, StatusTextsBetweenPaintsReachThePanels) {
  const std::string first = Dir.File("first.dpf"), second = Dir.File("second.dpf");
  TForm1& w = Prepared({first, second});
  std::vector<std::string> shown;
  SetMessageBoxHook([&](const std::string&, const std::string&, unsigned) {
    shown.push_back(w.StatusBar1.Panels(0).Text());
    return IDOK;
  });
  w.BitBtn3.Click();
  // Both cannot be opened; the last box is "Выполнено", after the reset.
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0], first);
  EXPECT_EQ(shown[1], second);
}

TEST_F(ConverterWindowRun, RefusedMultiplierLeavesTheWindowAsItWas) {
  std::string db = Database("a.dpf");
  for (const char* multiplier : {"0", "1e-310"}) {
    SCOPED_TRACE(multiplier);
    TearDown();
    SetUp();
    TForm1& w = Prepared({db});
    w.Edit2.SetText(multiplier);
    w.BitBtn3.Click();
    ASSERT_EQ(Boxes.size(), 1u);
    EXPECT_EQ(Boxes[0].Text, std::string("Неверный множитель: ") + multiplier);
    EXPECT_EQ(w.ListBox1.Items().Count(), 1);
    EXPECT_TRUE(w.BitBtn3.Enabled());
    EXPECT_EQ(w.Edit1.Text().empty(), false);
    EXPECT_FALSE(w.Memo1.Visible());
    EXPECT_FALSE(Closing());
    EXPECT_FALSE(std::filesystem::exists(Dir.File("a_L1.shp")));
  }
}

TEST_F(ConverterWindowRun, MultiplierThatIsNoNumberIsShownAndTheRunCanBeRepeated) {
  TForm1& w = Prepared({Database("a.dpf")});
  w.Edit2.SetText("abc");
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONERROR);  // the framework's display of an error
  EXPECT_FALSE(Closing());
  EXPECT_TRUE(w.BitBtn3.Enabled());
  // Plane coordinates do not read the multiplier at all.
  w.RadioButton2.SetChecked(true);
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[1].Text, "Выполнено. Смотри протокол");
  EXPECT_TRUE(std::filesystem::exists(Dir.File("a_L1.shp")));
}

TEST_F(ConverterWindowRun, CommandLineRunWritesNextToTheDatabaseAndCloses) {
  std::filesystem::create_directory(Dir.File("maps"));
  std::string db = Dir.File("maps/town.dpf");
  test::WriteFileBytes(db, test::AttributeFixtureDatabase());
  SetCommandLine({"converter", db});
  TForm1& w = CreateWindow();
  w.Activate();
  // DataBaseDir names another folder: the command line's folder wins.
  Answer({Rules()});
  w.Edit2.SetText("10");
  w.BitBtn2.Click();
  EXPECT_EQ(test::ReadWithShpdump(Dir.File("maps/town_L2")).Records.size(), 8u);
  EXPECT_EQ(test::ReadWithDbfread(Dir.File("maps/town_L2.DBF")).Rows.size(), 8u);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("town_L2.shp")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("town_L2.DBF")));
  EXPECT_TRUE(Boxes.empty());  // no "done" message: the window closes instead
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(Log(w).front(), "1. База данных: " + db);
}

TEST_F(ConverterWindowRun, CommandLineErrorsEndTheProgramNonZero) {
  std::string db = Database("a.dpf");
  struct TCase {
    const char* Name;
    bool CancelRules;
    std::string Multiplier;
    std::string Expected;
  } cases[] = {
      {"refused multiplier", false, "0", "Неверный множитель: 0"},
      {"multiplier not a number", false, "x", "'x' is not a valid floating point value"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TearDown();
    SetUp();
    SetCommandLine({"converter", db});
    TForm1& w = CreateWindow();
    w.Activate();
    Answer(c.CancelRules ? std::vector<std::string>{} : std::vector<std::string>{Rules()});
    w.Edit2.SetText(c.Multiplier);
    w.BitBtn2.Click();
    ASSERT_FALSE(Boxes.empty());
    EXPECT_EQ(Boxes.front().Text, c.Expected);
    EXPECT_TRUE(Closing());
    EXPECT_EQ(ExitCode(), kConverterErrorExitCode);
  }
}

TEST_F(ConverterWindowRun, AttributeRulesErrorClosesTheWindowAfterTheRun) {
  std::string rules = test::kAttributeFixtureRules;
  rules.erase(rules.find("NameSem1=Height\n"), 16);
  const std::string db = Database("a.dpf");
  SetCommandLine({"converter", db});
  TForm1& w = CreateWindow();
  w.Activate();
  Answer({WriteRules(rules)});
  w.Edit2.SetText("10");
  w.BitBtn2.Click();
  EXPECT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes.front().Text, "Правила: Ошибка в параметре Layer1->NameSem1");
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), kConverterErrorExitCode);
  // The shape pass wrote every layer; the attribute pass ended at the first,
  // so no layer has its table, and none is left.
  for (const char* file : {"a_L1.shp", "a_L4.shp", "a_L4.shx", "a_L1.DBF"})
    EXPECT_FALSE(std::filesystem::exists(Dir.File(file))) << file;
  EXPECT_FALSE(DB->C1.Connected());
}

TEST_F(ConverterWindowRun, TableThatCannotBeCreatedIsReportedAndTheRunGoesOn) {
  std::string rules = test::kAttributeFixtureRules;
  rules.replace(rules.find("TypeSem2=char(20)"), 17, "TypeSem2=char(300)");
  TForm1& w = CreateWindow();
  Answer({Database("a.dpf")});
  w.BitBtn1.Click();
  Answer({WriteRules(rules + "[MAIN]\nDataBaseDir=" + Dir.Path() + "\n")});
  w.BitBtn2.Click();
  w.Edit2.SetText("10");
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text.rfind("Ошибка при создании DBF-файла (Слой 1, a_L1.DBF: ", 0), 0u)
      << Boxes[0].Text;
  EXPECT_EQ(
      Boxes[1].Text.rfind(
          "Выполнено с ошибками (5). Ни один слой не записан в папку " + Dir.Path() + "/\n", 0),
      0u)
      << Boxes[1].Text;
  EXPECT_FALSE(Closing());
  // No layer got its table: no shapefile is left without one.
  EXPECT_FALSE(std::filesystem::exists(Dir.File("a_L3.shp")));
  EXPECT_FALSE(std::filesystem::exists(Dir.File("a_L1.DBF")));
}

TEST_F(ConverterWindowRun, OutputThatCannotBeWrittenEndsTheProgramWithItsOwnCode) {
  // Folders in the place of a layer's shapefile and of another layer's table:
  // neither can be created, not even by root. The run goes on with the other
  // layers, says what it could not write, and the program ends with the
  // write error's code however it ends.
  for (bool commandLine : {true, false}) {
    SCOPED_TRACE(commandLine ? "command line" : "interactive");
    TearDown();
    SetUp();
    const std::string out = Dir.File(commandLine ? "cl" : "ia");
    std::filesystem::create_directory(out);
    const std::string db = out + "/a.dpf";
    test::WriteFileBytes(db, test::AttributeFixtureDatabase());
    std::filesystem::create_directory(out + "/a_L2.shp");
    std::filesystem::create_directory(out + "/a_L1.DBF");
    const std::string rules =
        WriteRules(std::string(test::kAttributeFixtureRules) + "[MAIN]\nDataBaseDir=" + out + "\n");
    if (commandLine) SetCommandLine({"converter", db});
    TForm1& w = CreateWindow();
    w.Activate();
    if (!commandLine) {
      Answer({db});
      w.BitBtn1.Click();
    }
    Answer({rules});
    w.Edit2.SetText("10");
    w.BitBtn2.Click();
    if (!commandLine) w.BitBtn3.Click();
    ASSERT_GE(Boxes.size(), 2u);
    EXPECT_EQ(Boxes[0].Text, "Не создается файл: a_L2 (" + out + "/a_L2.shp: Is a directory)");
    EXPECT_EQ(Boxes[1].Text.rfind("Ошибка при создании DBF-файла (", 0), 0u) << Boxes[1].Text;
    // Interactive: the box of what failed.
    EXPECT_EQ(Boxes.size(), commandLine ? 2u : 3u);
    // Layer 1 has no table, so its shapefile is not left; the folders stay.
    EXPECT_FALSE(std::filesystem::exists(out + "/a_L1.shp"));
    EXPECT_TRUE(std::filesystem::is_directory(out + "/a_L2.shp"));
    EXPECT_EQ(ExitCode(), kConverterWriteErrorExitCode);
    EXPECT_EQ(Closing(), commandLine);
    if (!commandLine) {
      // A later close keeps the code.
      w.BitBtn4.Click();
      EXPECT_TRUE(Closing());
      EXPECT_EQ(ExitCode(), kConverterWriteErrorExitCode);
    }
  }
}

// A value too wide for its numeric column: the insert fails and the run ends
// there, as any error that escapes it; the error is shown by the framework.
class ConverterWindowWideValue : public ConverterWindowRun {
 protected:
  TForm1& RunWithAWideValue(bool commandLine) {
    std::string rules = test::kAttributeFixtureRules;
    rules.replace(rules.find("Width1=8"), 8, "Width1=8\nHeight1=8");
    std::string db = test::AttributeFixtureDatabase();
    db.replace(db.find("F 8 2 2.5"), 9, "F 8 2 1E300");
    test::WriteFileBytes(Dir.File("wide.dpf"), db);
    if (commandLine) SetCommandLine({"converter", Dir.File("wide.dpf")});
    TForm1& w = CreateWindow();
    w.Activate();
    if (!commandLine) {
      Answer({Dir.File("wide.dpf")});
      w.BitBtn1.Click();
    }
    Answer({WriteRules(rules + "[MAIN]\nDataBaseDir=" + Dir.Path() + "\n")});
    w.Edit2.SetText("10");
    w.BitBtn2.Click();
    if (!commandLine) w.BitBtn3.Click();
    EXPECT_EQ(Boxes.size(), 1u);
    for (const TShownBox& box : Boxes) {
      EXPECT_EQ(box.Flags, MB_OK | MB_ICONERROR);
      EXPECT_NE(box.Text.find("overflow"), std::string::npos) << box.Text;
    }
    EXPECT_FALSE(DB->C1.Connected());
    return w;
  }
};

TEST_F(ConverterWindowWideValue, InteractiveRunLeavesTheWindowAsItWas) {
  TForm1& w = RunWithAWideValue(false);
  // As the run left it, so the run can be started again.
  EXPECT_FALSE(Closing());
  EXPECT_EQ(w.ListBox1.Items().Count(), 1);
  EXPECT_TRUE(w.BitBtn3.Enabled());
  EXPECT_FALSE(w.Memo1.Visible());
}

TEST_F(ConverterWindowWideValue, CommandLineRunClosesTheWindowNonZero) {
  RunWithAWideValue(true);
  EXPECT_TRUE(Closing());
  // The table lacks the row: the output is incomplete.
  EXPECT_EQ(ExitCode(), kConverterWriteErrorExitCode);
}

// ---- Layers whose files disagree, and runs that fail ----

// A town of two layers: two streets (lines) and two wells (points), each with
// a name; the wells have a depth and a date column that nothing fills.
const char* const kTownDatabase = R"(KVDB 1
OBJ 1 31 0 80
P 0 0 100 0 200 100
F 9 4 Главная улица
OBJ 2 31 0 80
P 0 50 100 50
F 9 4 Side street
OBJ 3 61 0 20
FP 41 50 50
F 9 4 Колодец
F 10 3 14
OBJ 4 61 0 20
FP 41 70 70
F 9 4 Spring
F 10 6 3.5
)";
const char* const kTownRules = R"([MAIN]
DBFFormat=dfdBaseIII
CodeTP=41
CodeVK=99
CountLayers=2
[Layer1]
ScaleCode=1
CountCode=1
Code1=31
TypeCode1=CODE
CountSem=1
NameSem1=Name
TypeSem1=char(60)
Name1=9
[Layer2]
ScaleCode=3
CountCode=1
Code1=61
TypeCode1=CODE
CountSem=3
NameSem1=Name
TypeSem1=char(60)
NameSem2=Depth
TypeSem2=numeric(6,2)
NameSem3=Dug
TypeSem3=date
Name1=9
Depth1=10
)";

// The records of each of a layer's files; -1 for a file that is not there.
struct TLayerRecords {
  int Shp = -1, Shx = -1, Dbf = -1;
  bool operator==(const TLayerRecords&) const = default;
};
std::ostream& operator<<(std::ostream& out, const TLayerRecords& r) {
  return out << "shp " << r.Shp << ", shx " << r.Shx << ", DBF " << r.Dbf;
}

TLayerRecords CountRecords(const std::string& base) {
  TLayerRecords r;
  if (std::filesystem::exists(base + ".shp")) {
    const std::string shp = test::ReadFileBytes(base + ".shp");
    r.Shp = 0;
    for (size_t at = 100; at + 8 <= shp.size();
         at += 8 + 2 * static_cast<size_t>(test::ReadBE32(shp, at + 4)))
      ++r.Shp;
  }
  if (std::filesystem::exists(base + ".shx"))
    r.Shx = static_cast<int>((std::filesystem::file_size(base + ".shx") - 100) / 8);
  if (std::filesystem::exists(base + ".DBF"))
    r.Dbf = static_cast<int>(test::ReadWithDbfread(base + ".DBF").Rows.size());
  return r;
}

// The town's six layer files, in this order.
const char* const kTownFiles[] = {"town_L1.shp", "town_L1.shx", "town_L1.DBF",
                                  "town_L2.shp", "town_L2.shx", "town_L2.DBF"};

// The log line of a layer that was not written, or "" when there is none.
std::string LayerFailureLine(const std::vector<std::string>& log, int layer) {
  const std::string start = "   Слой " + std::to_string(layer) + " не записан (";
  for (const std::string& line : log)
    if (line.rfind(start, 0) == 0) return line;
  return std::string();
}

// Each change to the town's rules that once left a shapefile whose table
// held other records, or none, or no shapefile beside a table, run on an
// empty folder and on the files of an earlier good run: a layer that failed
// loses the files this run created or truncated, and those only; every file
// the run never opened for writing stays byte for byte. The log names the
// layer with its reason, what was removed and what was left as it was, and
// the program's exit code tells of the failure.
TEST_F(ConverterWindowRun, FailedLayerRemovesOnlyWhatTheRunWrote) {
  struct TCase {
    const char* Name;
    const char* From;
    const char* To;
    int ExitCode;
    // Per file of kTownFiles: 'w' written by this run and kept, 'r' written
    // by this run and removed, 'l' left as it was (absent on an empty folder).
    const char* Files;
    std::vector<std::string> Lines;  // log lines expected (their starts), in this order
  } cases[] = {
      {"a feature code that does not parse",
       "Depth1=10",
       "Depth1=abc",
       kConverterErrorExitCode,
       "wwwrrr",
       {"   Правила: Ошибка в параметре Layer2->Depth1",
        "   Слой 2 не записан (Правила: Ошибка в параметре Layer2->Depth1); удалены записанные "
        "этим запуском файлы: town_L2.shp, town_L2.shx, town_L2.DBF"}},
      {"a name into a date column",
       "Depth1=10",
       "Depth1=10\nDug1=9",
       kConverterWriteErrorExitCode,
       "wwwrrr",
       {"   Слой 2, town_L2.DBF, объект Код=61 Номер=3: ",
        "   Слой 2 не записан (Слой 2, town_L2.DBF, объект Код=61 Номер=3: "}},
      {"a kind of objects that is none",
       "ScaleCode=1",
       "ScaleCode=7",
       kConverterErrorExitCode,
       "llrllr",
       {"   Правила: Ошибка в параметре Layer1->ScaleCode",
        "   Слой 1 не записан (Правила: Ошибка в параметре Layer1->ScaleCode); удалены "
        "записанные этим запуском файлы: town_L1.DBF",
        "   Слой 2 не записан (шейп-файл не записан после ошибки: Правила: Ошибка в параметре "
        "Layer1->ScaleCode); удалены записанные этим запуском файлы: town_L2.DBF"}},
      {"a column type the format lacks",
       "TypeSem2=numeric(6,2)",
       "TypeSem2=varchar(10)",
       kConverterWriteErrorExitCode,
       "wwwrrl",
       {"   Ошибка при создании DBF-файла (Слой 2, town_L2.DBF: ",
        "   Слой 2 не записан (Ошибка при создании DBF-файла (Слой 2, town_L2.DBF: "}},
  };
  const std::string db = Dir.File("town.dpf");
  auto convert = [&](const std::string& rules) -> TForm1& {
    return ConvertOnCommandLine(db, kTownDatabase, rules);
  };
  for (const TCase& c : cases) {
    for (bool earlier : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (earlier ? " after an earlier run" : ""));
      for (const char* file : kTownFiles) std::filesystem::remove(Dir.File(file));
      std::map<std::string, std::string> before;
      if (earlier) {
        convert(kTownRules);
        ASSERT_EQ(ExitCode(), 0);
        for (const char* file : kTownFiles) before[file] = test::ReadFileBytes(Dir.File(file));
      }
      std::string rules = kTownRules;
      rules.replace(rules.find(c.From), std::strlen(c.From), c.To);
      TForm1& w = convert(rules);
      EXPECT_TRUE(Closing());
      EXPECT_EQ(ExitCode(), c.ExitCode);
      const std::vector<std::string> log = Log(w);
      for (size_t i = 0; i < std::size(kTownFiles); ++i) {
        const std::string name = kTownFiles[i];
        SCOPED_TRACE(name);
        const std::string path = Dir.File(name);
        const int layer = name[6] - '0';
        const std::string line = LayerFailureLine(log, layer);
        const size_t leftAt = line.find("; оставлены как были: ");
        const size_t at = line.rfind(" " + name);
        switch (c.Files[i]) {
          case 'w':
            EXPECT_TRUE(std::filesystem::exists(path));
            EXPECT_EQ(line, "");
            break;
          case 'r':
            EXPECT_FALSE(std::filesystem::exists(path));
            EXPECT_LT(at, leftAt) << line;  // named among the removed files
            break;
          default:
            EXPECT_EQ(std::filesystem::exists(path), earlier);
            if (!earlier) break;
            EXPECT_EQ(test::ReadFileBytes(path), before[name]);
            EXPECT_NE(leftAt, std::string::npos) << line;
            if (leftAt != std::string::npos) {
              EXPECT_GT(at, leftAt) << line;
            }
        }
      }
      // A layer left whole holds the same records in each of its files.
      if (std::string(c.Files, 3) == "www") {
        EXPECT_EQ(CountRecords(Dir.File("town_L1")), (TLayerRecords{2, 2, 2}));
      }
      auto from = log.begin();
      for (const std::string& line : c.Lines) {
        from = std::find_if(from, log.end(),
                            [&](const std::string& l) { return l.rfind(line, 0) == 0; });
        ASSERT_NE(from, log.end()) << line << "\n" << testing::PrintToString(log);
      }
    }
  }
}

// A table that another process holds open through the library cannot be
// replaced: the run's CREATE TABLE is refused, and the table stays byte for
// byte under the program that holds it, as do the earlier run's tables of
// the later layers, which this run never reached. Only the shapefiles this
// run wrote go, and the log says which files went and which stayed.
TEST_F(ConverterWindowRun, TableHeldByAnotherProcessStaysAsItWas) {
  const std::string folder = Dir.File("maps 2024.06");
  std::filesystem::create_directory(folder);
  const std::string db = folder + "/town.dpf";
  auto convert = [&]() -> TForm1& { return ConvertOnCommandLine(db, kTownDatabase, kTownRules); };
  convert();
  ASSERT_EQ(ExitCode(), 0);
  const std::string table1 = test::ReadFileBytes(folder + "/town_L1.DBF");
  const std::string table2 = test::ReadFileBytes(folder + "/town_L2.DBF");

  test::TSqlPeer peer(folder, "dfdBaseIII");
  ASSERT_EQ(peer.Send("SELECT count(*) FROM town_L1"), (std::vector<std::string>{"row: 2", "ok"}));
  TForm1& w = convert();
  EXPECT_EQ(ExitCode(), kConverterWriteErrorExitCode);
  ASSERT_FALSE(Boxes.empty());
  EXPECT_EQ(Boxes.front().Text,
            "Ошибка при создании DBF-файла (Слой 1, town_L1.DBF: Table \"town_L1\" is in use by "
            "another connection or process)");
  EXPECT_EQ(test::ReadFileBytes(folder + "/town_L1.DBF"), table1);
  EXPECT_EQ(test::ReadFileBytes(folder + "/town_L2.DBF"), table2);
  for (const char* file : {"/town_L1.shp", "/town_L1.shx", "/town_L2.shp", "/town_L2.shx"})
    EXPECT_FALSE(std::filesystem::exists(folder + file)) << file;
  const std::vector<std::string> log = Log(w);
  EXPECT_EQ(LayerFailureLine(log, 1),
            "   Слой 1 не записан (" + Boxes.front().Text +
                "); удалены записанные этим запуском файлы: town_L1.shp, town_L1.shx; оставлены "
                "как были: town_L1.DBF");
  EXPECT_EQ(LayerFailureLine(log, 2),
            "   Слой 2 не записан (таблица не записана после ошибки: " + Boxes.front().Text +
                "); удалены записанные этим запуском файлы: town_L2.shp, town_L2.shx; оставлены "
                "как были: town_L2.DBF");
  // The holder goes on with its table, and finds it again after a reconnect.
  EXPECT_EQ(peer.Send("SELECT count(*) FROM town_L1"), (std::vector<std::string>{"row: 2", "ok"}));
  EXPECT_EQ(peer.Run("disconnect"), "ok");
  EXPECT_EQ(peer.Run("connect"), "ok");
  EXPECT_EQ(peer.Send("SELECT count(*) FROM town_L1"), (std::vector<std::string>{"row: 2", "ok"}));
}

// Database names with dots, as dates and versions give them, convert like
// any other: every layer gets "<name>_L<n>" with its .shp, .shx and .DBF, and
// no file of the bare name is made.
TEST_F(ConverterWindowRun, DatabaseNamesWithDotsConvert) {
  for (const char* name : {"city.v2", "roads 2024.06.01", "Город.v2 2024.06"}) {
    SCOPED_TRACE(name);
    const std::string db = Dir.File(std::string(name) + ".dpf");
    TForm1& w = ConvertOnCommandLine(db, kTownDatabase, kTownRules);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front().Text;
    EXPECT_EQ(ExitCode(), 0) << testing::PrintToString(Log(w));
    for (int layer : {1, 2}) {
      const std::string base = Dir.File(std::string(name) + "_L" + std::to_string(layer));
      EXPECT_EQ(CountRecords(base), (TLayerRecords{2, 2, 2})) << base;
      EXPECT_FALSE(std::filesystem::exists(base)) << base;
      // GDAL reads the shapefile with its table: the table's fields and both rows.
      int status = -1;
      const std::string out = test::RunCommand("ogrinfo -so -al '" + base + ".shp' 2>&1", &status);
      EXPECT_EQ(status, 0) << out;
      EXPECT_NE(out.find("Feature Count: 2\n"), std::string::npos) << out;
      EXPECT_NE(out.find("Name: String (60.0)"), std::string::npos) << out;
      EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
  }
}

// The log ends with the run's summary however the run ended: after a
// refused row that ended it too, and with what the run left when it wrote
// no layer at all.
TEST_F(ConverterWindowRun, LogEndsWithTheSummaryAfterEveryFailure) {
  const std::string folder = Dir.Path() + "/";
  struct TCase {
    const char* Name;
    const char* From;
    const char* To;
    std::string Summary;
  } cases[] = {
      {"a refused row", "Depth1=10", "Depth1=10\nDug1=9",
       "Выполнено с ошибками (2). Файлы записаны в папку " + folder},
      {"no layer written", "TypeSem1=char(60)", "TypeSem1=varchar(60)",
       "Выполнено с ошибками (3). Ни один слой не записан в папку " + folder},
  };
  for (const TCase& c : cases) {
    for (bool commandLine : {true, false}) {
      SCOPED_TRACE(std::string(c.Name) + (commandLine ? " (command line)" : ""));
      TearDown();
      SetUp();
      const std::string db = Dir.File("town.dpf");
      test::WriteFileBytes(db, kTownDatabase);
      std::string rules = kTownRules;
      rules.replace(rules.find(c.From), std::strlen(c.From), c.To);
      if (commandLine) SetCommandLine({"converter", db});
      TForm1& w = CreateWindow();
      w.Activate();
      if (!commandLine) {
        Answer({db});
        w.BitBtn1.Click();
        rules += "[MAIN]\nDataBaseDir=" + Dir.Path() + "\n";
      }
      Answer({WriteRules(rules)});
      w.Edit2.SetText("1");
      w.BitBtn2.Click();
      if (!commandLine) w.BitBtn3.Click();
      const std::vector<std::string> log = Log(w);
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back(), c.Summary);
    }
  }
}

// A refused value names the layer, the object and the field, in the box the
// run ends with and in the log.
TEST_F(ConverterWindowRun, RefusedValueNamesTheLayerTheObjectAndTheField) {
  const std::string db = Dir.File("town.dpf");
  test::WriteFileBytes(db, kTownDatabase);
  std::string rules = kTownRules;
  rules.replace(rules.find("Depth1=10"), 9, "Depth1=10\nDug1=9");
  TForm1& w = CreateWindow();
  w.Activate();
  Answer({db});
  w.BitBtn1.Click();
  Answer({WriteRules(rules + "[MAIN]\nDataBaseDir=" + Dir.Path() + "\n")});
  w.BitBtn2.Click();
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 1u);
  const std::string& text = Boxes[0].Text;
  EXPECT_EQ(text.rfind("Слой 2, town_L2.DBF, объект Код=61 Номер=3: ", 0), 0u) << text;
  EXPECT_NE(text.find("Dug"), std::string::npos) << text;
  const std::vector<std::string> log = Log(w);
  EXPECT_NE(std::find(log.begin(), log.end(), "   " + text), log.end());
  EXPECT_EQ(ExitCode(), kConverterWriteErrorExitCode);
}

// A run that an error ended (a rules number that is no integer) lets the
// user choose other rules and run again; the program's exit code still
// tells of the error when the window closes.
TEST_F(ConverterWindowRun, RunEndedByAnErrorLetsOtherRulesBeChosen) {
  TForm1& w = CreateWindow();
  w.Activate();
  Answer({Database("a.dpf")});
  w.BitBtn1.Click();
  std::string bad = test::kAttributeFixtureRules;
  bad.replace(bad.find("CountLayers=4"), 13, "CountLayers=two");
  Answer({WriteRules(bad + "[MAIN]\nDataBaseDir=" + Dir.Path() + "\n", "bad.rul")});
  w.BitBtn2.Click();
  w.Edit2.SetText("10");
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_NE(Boxes[0].Text.find("CountLayers: 'two' is not a valid integer value"),
            std::string::npos)
      << Boxes[0].Text;
  EXPECT_FALSE(Closing());
  EXPECT_TRUE(w.BitBtn2.Enabled());
  EXPECT_EQ(ExitCode(), kConverterErrorExitCode);

  const std::string good = Rules();
  Answer({good});
  w.BitBtn2.Click();
  EXPECT_EQ(w.Edit1.Text(), good);
  EXPECT_TRUE(w.BitBtn3.Enabled());
  w.BitBtn3.Click();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[1].Text, "Выполнено. Смотри протокол");
  EXPECT_EQ(test::ReadWithDbfread(Dir.File("a_L1.DBF")).Rows.size(), 3u);
  w.BitBtn4.Click();
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), kConverterErrorExitCode);
}

// A cancelled rules dialog with a database on the command line runs
// nothing: "Правила" stays for another choice, and a window closed before
// the database was converted ends the program non-zero.
TEST_F(ConverterWindowRun, CancelledRulesDialogRunsNothing) {
  const std::string db = Database("a.dpf");
  SetCommandLine({"converter", db});
  TForm1& w = CreateWindow();
  w.Activate();
  Answer({});
  w.BitBtn2.Click();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_FALSE(Closing());
  EXPECT_TRUE(w.BitBtn2.Enabled());
  EXPECT_EQ(w.Memo1.Lines().Count(), 0);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("a_L1.shp")));
  EXPECT_EQ(ExitCode(), kConverterErrorExitCode);
  // Rules chosen after all: the run, and success.
  Answer({Rules()});
  w.Edit2.SetText("10");
  w.BitBtn2.Click();
  EXPECT_TRUE(Boxes.empty());
  EXPECT_TRUE(Closing());
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(test::ReadWithDbfread(Dir.File("a_L1.DBF")).Rows.size(), 3u);
}

// Folders named with letters outside code page 1251 (Latin) and inside it
// (Cyrillic), given whole and as a name relative to the current folder: every
// layer is written, its shapefile beside its table in the code page's text.
TEST_F(ConverterWindowRun, FoldersNamedOutsideTheCodePage) {
  struct TCase {
    const char* Folder;
    bool Relative;
  } cases[] = {{"Müller", false}, {"Город", false}, {"Müller", true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Folder) + (c.Relative ? " relative" : ""));
    TearDown();
    SetUp();
    const std::string folder = Dir.File(c.Folder);
    std::filesystem::create_directory(folder);
    test::WriteFileBytes(folder + "/town.dpf", kTownDatabase);
    const std::filesystem::path saved = std::filesystem::current_path();
    if (c.Relative) std::filesystem::current_path(folder);
    SetCommandLine({"converter", c.Relative ? "town.dpf" : folder + "/town.dpf"});
    TForm1& w = CreateWindow();
    w.Activate();
    Answer({WriteRules(kTownRules)});
    w.Edit2.SetText("1");
    w.BitBtn2.Click();
    std::filesystem::current_path(saved);
    EXPECT_TRUE(Boxes.empty()) << Boxes.front().Text;
    EXPECT_EQ(ExitCode(), 0);
    for (const char* layer : {"/town_L1", "/town_L2"})
      EXPECT_EQ(CountRecords(folder + layer), (TLayerRecords{2, 2, 2})) << layer;
    EXPECT_EQ(test::ReadWithDbfread(folder + "/town_L2.DBF").Rows.at(0).at(3), "Колодец");
  }
}

// Once the main routine's window has listed the command-line database (at
// its activation), sets the multiplier and presses "Правила".
std::unique_ptr<QTimer> ClickRulesOnceListed(const std::string& multiplier = "10000000") {
  auto timer = std::make_unique<QTimer>();
  QObject::connect(timer.get(), &QTimer::timeout, [t = timer.get(), multiplier] {
    if (!Form1 || Form1->ListBox1.Items().Count() == 0) return;
    t->stop();
    Form1->Edit2.SetText(multiplier);
    Form1->BitBtn2.Click();
  });
  timer->start(10);
  return timer;
}

// The main routine, in-process: the window opens in command-line mode, the
// rules dialog is answered with a rules file that has no "MAIN", and the
// program ends with the rules error's exit code once the handler returned.
TEST_F(ConverterWindow, MainRoutineEndsNonZeroAfterACommandLineRulesError) {
  Answer({WriteRules("[Layer1]\n")});
  auto clicker = ClickRulesOnceListed();
  const char* argv[] = {"/usr/bin/converter", "/data/a.dpf"};
  int code = ConverterMain(2, argv);
  EXPECT_EQ(code, kConverterErrorExitCode);
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "Правила: Ошибка а параметре DBFFormat");
  ASSERT_NE(Form1, nullptr);
  EXPECT_EQ(Form1->ListBox1.Items().Count(), 1);
}

// The same, with rules that convert: the database listed at the window's
// activation is converted next to itself and the program ends with 0.
TEST_F(ConverterWindow, MainRoutineConvertsTheCommandLineDatabase) {
  std::string db = Dir.File("town.dpf");
  test::WriteFileBytes(db, test::AttributeFixtureDatabase());
  Answer({WriteRules(test::kAttributeFixtureRules)});
  auto clicker = ClickRulesOnceListed("10");
  const char* argv[] = {"/usr/bin/converter", db.c_str()};
  EXPECT_EQ(ConverterMain(2, argv), 0);
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(test::ReadWithShpdump(Dir.File("town_L2")).Records.size(), 8u);
  EXPECT_EQ(test::ReadWithDbfread(Dir.File("town_L1.DBF")).Rows.size(), 3u);
}

// More than one database on the command line: the first is converted as
// alone, and standard error names the others, which are left out.
TEST_F(ConverterWindow, MainRoutineNamesTheDatabasesItLeavesOut) {
  std::string db = Dir.File("town.dpf"), other = Dir.File("other.dpf");
  test::WriteFileBytes(db, test::AttributeFixtureDatabase());
  test::WriteFileBytes(other, test::AttributeFixtureDatabase());
  Answer({WriteRules(test::kAttributeFixtureRules)});
  auto clicker = ClickRulesOnceListed("10");
  const char* argv[] = {"/usr/bin/converter", db.c_str(), other.c_str(), "third.dpf"};
  testing::internal::CaptureStderr();
  const int code = ConverterMain(4, argv);
  const std::string err = testing::internal::GetCapturedStderr();
  // A database given and left out is no success.
  EXPECT_EQ(code, kConverterErrorExitCode);
  EXPECT_NE(err.find("/usr/bin/converter: only the first database is converted: " + db +
                     "; not converted: " + other + ", third.dpf\n"),
            std::string::npos)
      << err;
  EXPECT_TRUE(Boxes.empty());
  EXPECT_EQ(test::ReadWithShpdump(Dir.File("town_L2")).Records.size(), 8u);
  EXPECT_FALSE(std::filesystem::exists(Dir.File("other_L1.shp")));
}

// The program itself, without its engine library beside it: the window
// closes at its first activation without a message, and the process says so.
TEST(ConverterProgram, ExitsNonZeroWithoutTheEngineLibrary) {
  test::TTempDir dir;
  std::string binary = std::string(VEX_BINARY_DIR) + "/bin/converter";
  ASSERT_TRUE(std::filesystem::exists(binary));
  std::filesystem::copy_file(binary, dir.File("converter"));
  std::filesystem::permissions(dir.File("converter"), std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  int status = -1;
  std::string output =
      test::RunCommand("cd " + dir.Path() +
                           " && QT_QPA_PLATFORM=offscreen LSAN_OPTIONS=suppressions=" VEX_SOURCE_DIR
                           "/tests/lsan.supp timeout 60 ./converter 2>&1",
                       &status);
  EXPECT_EQ(status, kGisMissingExitCode) << output;
}

}  // namespace
}  // namespace vex
