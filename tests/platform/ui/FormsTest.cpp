// The form and control layer under the offscreen platform: layout by
// alignment, the controls' own flags, the message loop's end after a handler
// that closes the main form, exceptions escaping handlers, activation, the
// command line, and the file-open dialog (hooked and real).
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "AppException.h"
#include "Controls.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "Forms.h"
#include "QtTimers.h"
#include "TempDir.h"

namespace vex {
namespace {

struct TShownBox {
  std::string Text, Caption;
  unsigned Flags;
};

// Message boxes raised during a test are answered IDOK by the hook and kept in Boxes, oldest
// first, so none blocks on a modal box. The hook captures this, so TearDown must put the previous
// one back before the fixture is destroyed. Each test gets a fixture of its own and starts with
// Boxes empty.
class FormsTest : public testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    FPreviousBox = SetMessageBoxHook(
        [this](const std::string& text, const std::string& caption, unsigned flags) {
          Boxes.push_back({text, caption, flags});
          return IDOK;
        });
  }
  void TearDown() override { SetMessageBoxHook(FPreviousBox); }
  std::vector<TShownBox> Boxes;

 private:
  TMessageBoxHook FPreviousBox;
};

// A form laid out like a converter window: a top strip, a status bar, a left
// list and a client memo.
struct TLayoutForm : TForm {
  TPanel Top;
  TStatusBar Status;
  TListBox List;
  TMemo Memo;
  TBitBtn Button;
  TLayoutForm() {
    SetBorderStyle(bsSingle);
    SetClientSize(600, 400);
    Top.SetParent(this);
    // Alignment overrides one dimension and keeps the other: of 10 by 40 the strip keeps its
    // height of 40 and is stretched to a width of 600; of 150 by 10 the list keeps its width.
    Top.SetBounds(0, 0, 10, 40);
    Top.SetAlign(alTop);
    Status.SetParent(this);
    List.SetParent(this);
    List.SetBounds(0, 0, 150, 10);
    List.SetAlign(alLeft);
    Memo.SetParent(this);
    Memo.SetAlign(alClient);
    Button.SetParent(&Top);
    Button.SetBounds(5, 5, 90, 30);
  }
};

TEST_F(FormsTest, AlignmentSharesTheClientArea) {
  TLayoutForm form;
  EXPECT_EQ(form.ClientWidth(), 600);
  EXPECT_EQ(form.ClientHeight(), 400);
  // The form does not set the bar's height, so it is read back and the rest is computed from it:
  // were it 20, the bar would start at 380 and the list and memo would each be 340 high.
  int statusHeight = form.Status.Height();
  ASSERT_GT(statusHeight, 0);
  EXPECT_EQ(form.Top.Left(), 0);
  EXPECT_EQ(form.Top.Width(), 600);
  EXPECT_EQ(form.Top.Height(), 40);
  EXPECT_EQ(form.Status.Top(), 400 - statusHeight);
  EXPECT_EQ(form.Status.Width(), 600);
  EXPECT_EQ(form.List.Top(), 40);
  EXPECT_EQ(form.List.Width(), 150);
  EXPECT_EQ(form.List.Height(), 400 - 40 - statusHeight);
  EXPECT_EQ(form.Memo.Left(), 150);
  EXPECT_EQ(form.Memo.Top(), 40);
  EXPECT_EQ(form.Memo.Width(), 450);
  EXPECT_EQ(form.Memo.Height(), 400 - 40 - statusHeight);
  // Hiding an aligned control gives its strip to the others.
  form.List.Hide();
  // No event is processed between Hide and these reads, so the new layout must be in force when
  // Hide returns: the memo grows from 450 to 600.
  EXPECT_EQ(form.Memo.Left(), 0);
  EXPECT_EQ(form.Memo.Width(), 600);
  // A fixed border keeps the size.
  EXPECT_EQ(form.Handle()->minimumSize(), form.Handle()->maximumSize());
}

TEST_F(FormsTest, VisibleAndEnabledAreTheControlsOwnFlags) {
  TLayoutForm form;
  EXPECT_FALSE(form.Visible());  // a form is hidden until shown
  // True while the form itself is hidden; QWidget::isVisible would answer false here, since it
  // takes the parents into account.
  EXPECT_TRUE(form.Memo.Visible());
  form.Top.SetEnabled(false);
  EXPECT_FALSE(form.Top.Enabled());
  EXPECT_TRUE(form.Button.Enabled());  // its own flag, though its panel is disabled
  // Click needs both the button's flag and its panel's: the count stays 0 with the panel disabled,
  // goes to 1 once it is enabled and stays there when the button itself is disabled.
  int clicks = 0;
  form.Button.SetOnClick([&](TObject*) { ++clicks; });
  form.Button.Click();
  EXPECT_EQ(clicks, 0);  // a button in a disabled panel cannot be clicked
  form.Top.SetEnabled(true);
  form.Button.Click();
  EXPECT_EQ(clicks, 1);
  form.Button.SetEnabled(false);
  form.Button.Click();
  EXPECT_EQ(clicks, 1);
}

TEST_F(FormsTest, ListMemoAndStatusPanelsHoldTheirTexts) {
  TLayoutForm form;
  form.List.Items().Add("/data/a.dpf");
  form.List.Items().Add("/data/a.dpf");
  EXPECT_EQ(form.List.Items().Count(), 2);
  EXPECT_EQ(form.List.ItemIndex(), -1);
  form.List.SetItemIndex(1);
  EXPECT_EQ(form.List.ItemIndex(), 1);
  form.List.Items().Clear();
  EXPECT_EQ(form.List.Items().Count(), 0);

  EXPECT_EQ(form.Memo.Lines().Count(), 0);
  form.Memo.Lines().Add("1. База данных: x");
  form.Memo.Lines().Add("");
  form.Memo.Lines().Add("---");
  EXPECT_EQ(form.Memo.Lines().Count(), 3);
  // Text ends each line with a newline, the empty and the last one included, so three lines give
  // three newlines.
  EXPECT_EQ(form.Memo.Lines().Text(), "1. База данных: x\n\n---\n");
  form.Memo.Lines().Clear();
  EXPECT_EQ(form.Memo.Lines().Count(), 0);

  form.Status.AddPanel().SetWidth(200);
  form.Status.AddPanel().SetWidth(200);
  form.Status.Panels(1).SetText("Метрика: Слой=1");
  EXPECT_EQ(form.Status.Panels(1).Text(), "Метрика: Слой=1");
  EXPECT_EQ(form.Status.Panels(0).Width(), 200);
}

struct TClosingForm : TForm {
  TBitBtn Exit;
  std::vector<std::string> Events;
  TClosingForm() {
    SetOnCreate([this](TObject*) { Events.push_back("create"); });
    SetOnClose([this](TObject*, TCloseAction&) { Events.push_back("close"); });
    Exit.SetParent(this);
    Exit.SetOnClick([this](TObject*) {
      Close();
      Events.push_back("after close");  // the handler runs to its end
    });
  }
};

// Runs a test on an application object of its own in place of the global one.
struct TOwnApplication {
  // Saved takes the global pointer in its initializer, before the constructor's body replaces it.
  // The destructor's body restores it before Object is destroyed, so Application is not left
  // dangling. A terminated state stays with this object and does not reach the tests that use the
  // global one.
  TApplication Object;
  TApplication* Saved = Application;
  TOwnApplication() {
    Application = &Object;
    Object.Initialize();
  }
  ~TOwnApplication() {
    Application = Saved;
    Saved->Initialize();
  }
};

TEST_F(FormsTest, ClosingTheMainFormEndsTheLoopAfterTheHandler) {
  TOwnApplication own;
  TApplication& application = own.Object;
  TClosingForm* form = nullptr;
  application.CreateForm(form);
  ASSERT_EQ(application.MainForm(), form);
  EXPECT_EQ(form->Events, std::vector<std::string>{"create"});
  // Queued before Run, which blocks until the loop ends; the click then arrives from inside the
  // loop, as a user's would.
  QTimer::singleShot(0, [form] { form->Exit.Click(); });
  application.Run();
  EXPECT_TRUE(application.Terminated());
  EXPECT_EQ(form->Events, (std::vector<std::string>{"create", "close", "after close"}));
}

TEST_F(FormsTest, CloseBoxClosesTheForm) {
  TOwnApplication own;
  TApplication& application = own.Object;
  TClosingForm* form = nullptr;
  application.CreateForm(form);
  // Replaces the handler that records "close"; caNone keeps the form open. QWidget::close takes
  // the path of the window's own close box, so the refusal must hold there and not just in
  // Close(). With the handler removed below, the same call closes the main form and terminates the
  // application, though Run was not called.
  form->SetOnClose([](TObject*, TCloseAction& action) { action = caNone; });
  form->Show();
  form->Handle()->close();
  EXPECT_FALSE(application.Terminated());  // OnClose refused
  form->SetOnClose(nullptr);
  form->Handle()->close();
  EXPECT_TRUE(application.Terminated());
}

TEST_F(FormsTest, ExceptionsEscapingHandlersAreShown) {
  TLayoutForm form;
  Application->SetTitle("converter");
  form.Button.SetOnClick(
      [](TObject*) { throw EConvertError("'x' is not a valid floating point value"); });
  // Click returns normally although the handler throws: the exception is caught on the way and
  // turned into a box. The three throws give two boxes, because Abort is silent, so Boxes[1]
  // belongs to the thrown 42.
  form.Button.Click();
  form.Button.SetOnClick([](TObject*) { Abort(); });
  form.Button.Click();
  form.Button.SetOnClick([](TObject*) { throw 42; });
  form.Button.Click();
  ASSERT_EQ(Boxes.size(), 2u);
  EXPECT_EQ(Boxes[0].Text, "'x' is not a valid floating point value");
  EXPECT_EQ(Boxes[0].Caption, "converter");
  EXPECT_EQ(Boxes[0].Flags, MB_OK | MB_ICONERROR);
  EXPECT_EQ(Boxes[1].Text, "");  // not one of ours: no message
}

TEST_F(FormsTest, ShowingTheWindowActivatesIt) {
  TLayoutForm form;
  int activations = 0;
  form.SetOnActivate([&](TObject*) { ++activations; });
  form.Show();
  form.Handle()->activateWindow();
  for (int i = 0; i < 20 && activations == 0; ++i)
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  EXPECT_EQ(activations, 1);
}

TEST_F(FormsTest, CommandLineArguments) {
  const char* argv[] = {"/usr/bin/converter", "/data/a.dpf", "ignored"};
  // Three entries give a count of 2: entry 0 is the program and is not counted. An index past the
  // end gives an empty string.
  SetCommandLine(3, argv);
  EXPECT_EQ(ParamCount(), 2);
  EXPECT_EQ(ParamStr(0), "/usr/bin/converter");
  EXPECT_EQ(ParamStr(1), "/data/a.dpf");
  EXPECT_EQ(ParamStr(3), "");
  SetCommandLine({"converter"});
  EXPECT_EQ(ParamCount(), 0);
}

TEST_F(FormsTest, OpenDialogHookSeesFilterAndOptions) {
  std::string filter;
  unsigned options = 0;
  // The hook answers in place of the dialog: it fills files and returns true for a choice, false
  // for a cancel. It captures locals by reference, so it must be replaced before the test returns;
  // previous keeps the hook from before the test through both replacements.
  TOpenDialogHook previous =
      SetOpenDialogHook([&](const TOpenDialog& d, std::vector<std::string>& files) {
        filter = d.Filter();
        options = d.Options();
        files = {"/a.dpf", "/b.dpf"};
        return true;
      });
  TOpenDialog one;
  one.SetFilter("Правила (*.rul)|*.rul");
  ASSERT_TRUE(one.Execute());
  EXPECT_EQ(filter, "Правила (*.rul)|*.rul");
  EXPECT_EQ(options, ofHideReadOnly | ofEnableSizing);
  EXPECT_EQ(one.Files(), std::vector<std::string>{"/a.dpf"});  // one file unless multi-select
  TOpenDialog many;
  many.SetOptions(many.Options() | ofAllowMultiSelect);
  ASSERT_TRUE(many.Execute());
  EXPECT_EQ(many.FileName(), "/a.dpf");
  EXPECT_EQ(many.Files(), (std::vector<std::string>{"/a.dpf", "/b.dpf"}));
  SetOpenDialogHook([](const TOpenDialog&, std::vector<std::string>&) { return false; });
  TOpenDialog cancelled;
  EXPECT_FALSE(cancelled.Execute());
  EXPECT_TRUE(cancelled.Files().empty());
  SetOpenDialogHook(previous);
}

TEST_F(FormsTest, RealOpenDialogChoosesFiles) {
  test::TTempDir dir;
  test::WriteFileBytes(dir.File("a.dpf"), "x");
  test::WriteFileBytes(dir.File("b.dpf"), "y");
  TOpenDialogHook previous = SetOpenDialogHook(nullptr);
  QStringList filters;
  // Execute blocks until the dialog is answered, so the answer is queued first and runs in the
  // event loop of the open dialog. The filters are copied out there for the check after Execute.
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) {
        filters = d->nameFilters();
        d->setDirectory(QString::fromStdString(dir.Path()));
        d->selectFile(QStringLiteral("\"a.dpf\" \"b.dpf\""));
        // accept is protected in QFileDialog, yet it can be invoked by name because it is a slot
        // of QDialog.
        QMetaObject::invokeMethod(d, "accept");
      }
  });
  TOpenDialog dialog;
  dialog.SetFilter("База данных (*.dpf)|*.dpf");
  dialog.SetOptions(dialog.Options() | ofAllowMultiSelect);
  ASSERT_TRUE(dialog.Execute());
  EXPECT_EQ(filters, QStringList{QStringLiteral("База данных (*.dpf)")});
  EXPECT_EQ(dialog.Files(), (std::vector<std::string>{dir.File("a.dpf"), dir.File("b.dpf")}));
  SetOpenDialogHook(previous);
}

}  // namespace
}  // namespace vex

namespace vex {
namespace {

TEST_F(FormsTest, ExceptionsGoToOnExceptionWhenAssignedAndToAMessageBoxOtherwise) {
  std::vector<std::string> handled;
  TObject sender;
  Application->SetOnException([&](TObject* s, const std::exception& e) {
    EXPECT_EQ(s, &sender);
    handled.push_back(e.what());
  });
  ApplicationHandleException(&sender, EDatabaseError("lost"));
  // The application outlives this test and the handler captures its locals, so the handler has to
  // go. From here on exceptions reach the box again, except EAbort, which leaves Boxes at one
  // entry.
  Application->SetOnException(nullptr);
  EXPECT_EQ(handled, (std::vector<std::string>{"lost"}));
  EXPECT_TRUE(Boxes.empty());
  ApplicationHandleException(&sender, EDatabaseError("shown"));
  ApplicationHandleException(&sender, EAbort("silent"));
  ASSERT_EQ(Boxes.size(), 1u);
  EXPECT_EQ(Boxes[0].Text, "shown");
}

TEST_F(FormsTest, TheQtTimerServiceFiresFromTheEventLoop) {
  ASSERT_EQ(&TimerService(), &QtTimerService());
  int fired = 0;
  TTimerService::THandle timer = TimerService().SetTimer(1, [&] { ++fired; });
  ASSERT_NE(timer, 0u);
  QElapsedTimer clock;
  clock.start();
  while (fired < 3 && clock.elapsed() < 5000)
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  EXPECT_GE(fired, 3);
  TimerService().KillTimer(timer);
  // At a period of 1 ms, 30 ms of event processing would bring further ticks if the timer still
  // ran.
  int after = fired;
  clock.restart();
  while (clock.elapsed() < 30) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  EXPECT_EQ(fired, after);
}

}  // namespace
}  // namespace vex
