#include "Unit1.h"

#include "Dialogs.h"
#include "GisBinding.h"
#include "SysUtils.h"
#include "Unit2.h"
#include "Vex.h"

namespace vex {

TForm1* Form1 = nullptr;

namespace {

// Geometry of the window (client area 618 x 377).
constexpr int kClientWidth = 618;
constexpr int kClientHeight = 377;
constexpr int kButtonPanelHeight = 41;
constexpr int kButtonWidth = 112;
constexpr int kButtonHeight = 29;
constexpr int kListPanelWidth = 230;
constexpr int kStatusPanelWidth = 200;
constexpr int kLogPanelHeight = 188;
// The shortest time between two paints of the status bar during a run.
constexpr uint64_t kStatusPaintInterval = 50;

}  // namespace

TForm1::TForm1() {
  SetCaption("   Конвертор: БД ГИС Зелмар --> Shape-file");
  SetBorderStyle(bsSingle);
  SetBorderIcons(biSystemMenu | biMinimize);
  SetClientSize(kClientWidth, kClientHeight);

  Panel1.SetParent(this);
  Panel1.SetBounds(0, 0, kClientWidth, kButtonPanelHeight);
  Panel1.SetAlign(alTop);
  struct TButtonText {
    TBitBtn* Button;
    const char* Caption;
    const char* Hint;
  };
  const TButtonText buttons[] = {
      {&BitBtn1, "Базы Данных", "Исходные базы данных"},
      {&BitBtn2, "Правила", "Правила конвертации"},
      {&BitBtn3, "Выполнение", ""},
      {&BitBtn4, "Выход", ""},
  };
  int left = 8;
  for (const TButtonText& b : buttons) {
    b.Button->SetParent(&Panel1);
    b.Button->SetBounds(left, (kButtonPanelHeight - kButtonHeight) / 2, kButtonWidth,
                        kButtonHeight);
    b.Button->SetCaption(b.Caption);
    b.Button->SetHint(b.Hint);
    left += kButtonWidth + 8;
  }
  BitBtn3.SetEnabled(false);

  Panel2.SetParent(this);
  Panel2.SetBounds(0, 0, kListPanelWidth, 100);
  Panel2.SetAlign(alLeft);
  ListBox1.SetParent(&Panel2);
  ListBox1.SetAlign(alClient);
  ListBox1.SetHint("Имя файла слоя: <имя БД>_Ln.shp (n - номер слоя)");

  StatusBar1.SetParent(this);
  StatusBar1.AddPanel().SetWidth(kStatusPanelWidth);
  StatusBar1.AddPanel().SetWidth(kStatusPanelWidth);

  // The right side: the rules line and the coordinates above, the log below.
  Panel3.SetParent(this);
  Panel3.SetAlign(alClient);
  Panel4.SetParent(&Panel3);
  Panel4.SetBounds(0, 0, 100, kLogPanelHeight);
  Panel4.SetAlign(alBottom);

  Label1.SetParent(&Panel3);
  Label1.SetBounds(10, 12, 60, 17);
  Label1.SetCaption("Правила:");
  Edit1.SetParent(&Panel3);
  Edit1.SetBounds(72, 9, 306, 23);
  Edit1.SetReadOnly(true);
  Edit1.SetTabStop(false);
  Edit1.SetHint("Правила действуют для всех выбранных баз данных");

  RadioGroup1.SetParent(&Panel3);
  RadioGroup1.SetBounds(8, 38, 370, 78);
  RadioGroup1.SetCaption(" Координаты ");
  RadioButton1.SetParent(&RadioGroup1);
  RadioButton1.SetBounds(10, 22, 246, 21);
  RadioButton1.SetCaption("Географические (множитель->)");
  RadioButton1.SetHint("Если задан множитель, то координаты делятся на него");
  RadioButton1.SetChecked(true);
  Edit2.SetParent(&RadioGroup1);
  Edit2.SetBounds(260, 21, 100, 23);
  Edit2.SetText("10000000");
  RadioButton2.SetParent(&RadioGroup1);
  RadioButton2.SetBounds(10, 48, 350, 21);
  RadioButton2.SetCaption("В системе листа (планшета)");
  RadioButton2.SetHint("Координаты конвертируются 'как есть'");

  Memo1.SetParent(&Panel4);
  Memo1.SetAlign(alClient);
  Memo1.SetScrollBars(ssBoth);
  Memo1.Hide();

  SetOnCreate([this](TObject* sender) { FormCreate(sender); });
  SetOnActivate([this](TObject* sender) { FormActivate(sender); });
  BitBtn1.SetOnClick([this](TObject* sender) { BitBtn1Click(sender); });
  BitBtn2.SetOnClick([this](TObject* sender) { BitBtn2Click(sender); });
  BitBtn3.SetOnClick([this](TObject* sender) { BitBtn3Click(sender); });
  BitBtn4.SetOnClick([this](TObject* sender) { BitBtn4Click(sender); });
}

TForm1::~TForm1() {
  if (Form1 == this) Form1 = nullptr;
}

bool TForm1::IsCommandLineMode() const { return ParamCount() >= 1; }

void TForm1::CloseOnError(int exitCode) {
  NoteError(exitCode);
  Close();
}

void TForm1::NoteError(int exitCode) {
  FErrorNoted = true;
  Application->SetExitCode(FOutputNotWritten ? kConverterWriteErrorExitCode : exitCode);
}

void TForm1::FormCreate(TObject*) {
  int32_t status = 0;
  LibraryHandle = BindGisLibrary(status, nullptr);
}

void TForm1::FormActivate(TObject*) {
  if (!LibraryHandle) {
    // No engine, nothing to convert: the window goes without a message.
    CloseOnError(kGisMissingExitCode);
    return;
  }
  // The window is activated again after every dialog; the command-line
  // database is listed once, or it would be converted once per activation
  // (ConverterWindow.CommandLineDatabaseIsListedOnceAndOnlyRulesStayEnabled).
  if (IsCommandLineMode() && !FCommandLineListed) {
    FCommandLineListed = true;
    Memo1.Lines().Clear();
    Memo1.Hide();
    ListBox1.Items().Add(ParamStr(1));
    BitBtn1.SetEnabled(false);
    BitBtn3.SetEnabled(false);
    BitBtn4.SetEnabled(false);
    // Until its run has ended well, the database given is not converted: a
    // window closed before that (after a cancelled rules dialog, say) says
    // so (ConverterWindowRun.CancelledRulesDialogRunsNothing).
    Application->SetExitCode(kConverterErrorExitCode);
  }
}

void TForm1::BitBtn1Click(TObject*) {
  TOpenDialog dialog(this);
  Memo1.Lines().Clear();
  Memo1.Hide();
  dialog.SetFilter("База данных (*.dpf)|*.dpf");
  dialog.SetOptions(dialog.Options() | ofAllowMultiSelect);
  if (dialog.Execute()) {
    for (const std::string& path : dialog.Files()) ListBox1.Items().Add(path);
    if (ListBox1.Items().Count() >= 1) {
      ListBox1.SetItemIndex(0);
      if (!BitBtn2.Enabled()) BitBtn3.SetEnabled(true);
    }
  }
}

void TForm1::BitBtn2Click(TObject*) {
  bool chosen = false;
  {
    TOpenDialog dialog(this);
    Memo1.Lines().Clear();
    Memo1.Hide();
    dialog.SetFilter("Правила (*.rul)|*.rul");
    if (dialog.Execute()) {
      chosen = true;
      Edit1.SetText(dialog.FileName());
      Edit1.Repaint();
      BitBtn2.SetEnabled(false);
      if (ListBox1.Items().Count() >= 1) BitBtn3.SetEnabled(true);
      if (!ReadRules(dialog.FileName())) return;  // the window is closing
    }
  }
  // A cancelled dialog runs nothing: without rules every pass would fail on
  // its first key. "Правила" stays enabled for another choice
  // (ConverterWindowRun.CancelledRulesDialogRunsNothing).
  if (IsCommandLineMode() && chosen) {
    BitBtn3.SetEnabled(false);
    ConvertDatabases();
  }
}

void TForm1::BitBtn3Click(TObject*) { ConvertDatabases(); }

void TForm1::BitBtn4Click(TObject*) { Close(); }

void TForm1::ConvertDatabases() {
  TConversionInput input;
  for (int i = 0, n = ListBox1.Items().Count(); i < n; ++i)
    input.Databases.push_back(ListBox1.Items().Strings(i));
  input.RulesPath = Edit1.Text();
  input.OutputFolder = OutputFolder;
  input.GeographicCoordinates = RadioButton1.Checked();
  input.MultiplierText = Edit2.Text();
  if (DB) input.Connection = &DB->C1;
  TConversionResult result;
  try {
    RunConversion(input, *this, result);
    FlushStatusText();
  } catch (const EInvalidMultiplier& e) {
    // A multiplier of zero, or one whose division is not finite, is refused
    // before the run touches anything: the window stays as it was
    // (ConverterWindowRun.RefusedMultiplierLeavesTheWindowAsItWas).
    vex::ShowMessage(e.Message());
    if (IsCommandLineMode()) CloseOnError();
    return;
  } catch (...) {
    // The error is shown and the window left as the run left it, so the run
    // can be started again, with other rules too (a rules number that is no
    // integer): "Правила" is enabled. The program's exit code tells of the
    // error however it ends (ConverterWindowRun.RunEndedByAnErrorLetsOtherRulesBeChosen).
    // In command-line mode no button could start it again, so the window
    // closes (ConverterWindowRun.CommandLineErrorsEndTheProgramNonZero).
    // The log ends as after any run with failures: their count and what the
    // run left (ConverterWindowRun.LogEndsWithTheSummaryAfterEveryFailure).
    FlushStatusText();
    if (!result.Failures.empty()) Memo1.Lines().Add(RunSummary(result, input.OutputFolder));
    if (!IsCommandLineMode()) {
      NoteError();
      BitBtn2.SetEnabled(true);
      throw;
    }
    Application->HandleException();
    CloseOnError();
    return;
  }
  ListBox1.Items().Clear();
  Edit1.SetText("");
  BitBtn3.SetEnabled(false);
  BitBtn1.SetEnabled(true);
  BitBtn2.SetEnabled(true);
  StatusBar1.Panels(0).SetText("");
  StatusBar1.Panels(1).SetText("");
  Memo1.Show();
  // What failed, and where the files went, is said in the log and the box:
  // "Выполнено" alone is for a run that wrote every layer
  // (ConverterWindowRun.DatabaseThatCannotBeOpenedClosesTheWindowAfterTheRun).
  std::string summary;
  if (!result.Failures.empty()) {
    summary = RunSummary(result, input.OutputFolder);
    Memo1.Lines().Add(summary);
  }
  if (!IsCommandLineMode()) {
    if (result.Failures.empty()) {
      vex::ShowMessage("Выполнено. Смотри протокол");
    } else {
      // The log holds them all; the box names the first few.
      constexpr size_t kFailuresShown = 10;
      for (size_t i = 0; i < result.Failures.size() && i < kFailuresShown; ++i)
        summary += "\n" + result.Failures[i];
      if (result.Failures.size() > kFailuresShown)
        summary += "\n... (ещё " + std::to_string(result.Failures.size() - kFailuresShown) + ")";
      vex::ShowMessage(summary + "\nСмотри протокол");
    }
  } else {
    // The command-line database is converted: the program succeeds unless an
    // error was met on the way.
    if (!FErrorNoted && !FOutputNotWritten && result.Failures.empty()) Application->SetExitCode(0);
    Close();
  }
}

void TForm1::ClearLog() { Memo1.Lines().Clear(); }

void TForm1::AddLogLine(const std::string& line) { Memo1.Lines().Add(line); }

void TForm1::SetStatusText(int panel, const std::string& text) {
  // The run holds the thread, so progress is painted here, not by the event
  // loop; painting every object's text would cost more than converting it,
  // so the bar is painted at most every kStatusPaintInterval milliseconds.
  // Between two paints no one sees the panels: the text is only kept, as a
  // label's text costs more to set than to keep
  // (ConverterWindow.StatusTextsBetweenPaintsReachThePanels).
  const uint64_t now = GetTickCount64();
  const bool paint = FStatusPaintedAt == 0 || now - FStatusPaintedAt >= kStatusPaintInterval;
  if (panel < 0 || static_cast<size_t>(panel) >= FStatusTexts.size()) {
    StatusBar1.Panels(panel).SetText(text);
  } else {
    FStatusTexts[static_cast<size_t>(panel)] = text;
    FStatusTextPending[static_cast<size_t>(panel)] = true;
  }
  if (!paint) return;
  FStatusPaintedAt = now;
  FlushStatusText();
  StatusBar1.Repaint();
}

void TForm1::FlushStatusText() {
  for (size_t i = 0; i < FStatusTexts.size(); ++i) {
    if (!FStatusTextPending[i]) continue;
    FStatusTextPending[i] = false;
    StatusBar1.Panels(static_cast<int>(i)).SetText(FStatusTexts[i]);
  }
}

void TForm1::SelectDatabase(int index) { ListBox1.SetItemIndex(index); }

void TForm1::ShowMessage(const std::string& text) {
  FlushStatusText();
  vex::ShowMessage(text);
}

void TForm1::CloseWindow() { CloseOnError(); }

void TForm1::OutputNotWritten() {
  // The program says so when it ends, however it ends
  // (ConverterWindowRun.OutputThatCannotBeWrittenEndsTheProgramWithItsOwnCode).
  FOutputNotWritten = true;
  Application->SetExitCode(kConverterWriteErrorExitCode);
}

}  // namespace vex
