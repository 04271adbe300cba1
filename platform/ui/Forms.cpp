/*
 * Implements top-level windows, the application object with its event loop, and the stored command
 * line. Window activation and the close box travel from the Qt widget to the form through
 * RunEventHandler, so an exception in a form's handler ends up in the application's
 * HandleException once Initialize has installed it. Closing the main form calls Terminate, which
 * makes the loop in Run end; other forms are only hidden.
 */
#include "Forms.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <filesystem>

#include "AppException.h"
#include "Dialogs.h"
#include "Exceptions.h"
#include "QtApplication.h"
#include "QtControls.h"
#include "QtTimers.h"
#include "Startup.h"

namespace vex {
namespace {

// The window of a form: reports activation and the close box to its form.
class TFormWidget : public TAligningWidget<QWidget> {
 public:
  // NewFormWidget runs as an argument of the form's base constructor, so the form is not built
  // yet: its pointer may be stored here but not used.
  explicit TFormWidget(TForm* form) : FForm(form) { SetOwner(form); }

 protected:
  bool event(QEvent* e) override {
    if (e->type() == QEvent::WindowActivate) RunEventHandler([this] { FForm->Activate(); });
    return TAligningWidget<QWidget>::event(e);
  }
  void closeEvent(QCloseEvent* e) override {
    // The form decides (the main form ends the application); Qt closes nothing.
    e->ignore();
    RunEventHandler([this] { FForm->Close(); });
  }

 private:
  TForm* FForm;
};

QWidget* NewFormWidget(TForm* form) {
  EnsureQtApplication();
  return new TFormWidget(form);
}

// The list always has at least one entry, the program name, because SetCommandLine fills in a name
// when it is given an empty list. ParamCount therefore never goes below 0.
std::vector<std::string>& Params() {
  static std::vector<std::string> params{"converter"};
  return params;
}

void InitializeForms() { Application = new TApplication; }
// The global is cleared only after the delete, because the destructor compares itself with
// Application to decide whether to detach its handlers.
void FinalizeForms() {
  delete Application;
  Application = nullptr;
}
TUnitRegistrar formsUnit(150, "Forms", &InitializeForms, &FinalizeForms);

}  // namespace

TApplication* Application = nullptr;

// ---- TForm -------------------------------------------------------------

TForm::TForm() : TWinControl(NewFormWidget(this)) { UpdateWindowFlags(); }

TForm::~TForm() = default;

std::string TForm::Caption() const {
  return Handle() ? Handle()->windowTitle().toStdString() : std::string();
}
void TForm::SetCaption(const std::string& value) {
  if (Handle()) Handle()->setWindowTitle(QString::fromStdString(value));
}

int TForm::ClientWidth() const { return Width(); }
int TForm::ClientHeight() const { return Height(); }

// A fixed-size form has equal minimum and maximum sizes, so a plain resize could not change it;
// setFixedSize moves both limits.
void TForm::SetClientSize(int width, int height) {
  if (!Handle()) return;
  if (FBorderStyle == bsSingle)
    Handle()->setFixedSize(width, height);
  else
    Handle()->resize(width, height);
}

void TForm::SetBorderStyle(TFormBorderStyle value) {
  FBorderStyle = value;
  UpdateWindowFlags();
}

void TForm::SetBorderIcons(unsigned value) {
  FBorderIcons = value;
  UpdateWindowFlags();
}

// Rebuilds the whole flag set from both border fields, so either setter may run first.
// CustomizeWindowHint turns off Qt's default decorations, leaving just the ones named here. A
// bsSingle form with all three icons gets the close and minimize buttons but no maximize button.
void TForm::UpdateWindowFlags() {
  QWidget* w = Handle();
  if (!w) return;
  Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  if (FBorderIcons & biSystemMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (FBorderIcons & biMinimize) flags |= Qt::WindowMinimizeButtonHint;
  if ((FBorderIcons & biMaximize) && FBorderStyle == bsSizeable)
    flags |= Qt::WindowMaximizeButtonHint;
  if (FBorderStyle == bsSingle) flags |= Qt::MSWindowsFixedSizeDialogHint;
  // Read before the flags change, since afterwards the window is hidden and its former state is
  // lost.
  bool shown = w->isVisible();
  w->setWindowFlags(flags);
  if (FBorderStyle == bsSingle)
    w->setFixedSize(w->size());
  else {
    // Lifts the limits that an earlier bsSingle style may have set; otherwise the form would stay
    // at its frozen size.
    w->setMinimumSize(0, 0);
    w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  if (shown) w->show();  // changing the flags hides a window
}

void TForm::AfterConstruction() {
  if (FOnCreate) FOnCreate(this);
}

void TForm::Activate() {
  if (FOnActivate) FOnActivate(this);
}

// The handler may change the action: caNone keeps the form open, and any other value closes it.
void TForm::Close() {
  TCloseAction action = caHide;
  if (FOnClose) FOnClose(this, action);
  if (action == caNone) return;
  if (Application && Application->MainForm() == this)
    Application->Terminate();
  else
    Hide();
}

// ---- TApplication ------------------------------------------------------

// The process's handler reaches the application object of the moment, so
// that a second TApplication (tests make their own) leaves nothing dangling.
TApplication::TApplication() {
  SetApplicationExceptionHandler([](TObject* Sender, const std::exception& E) {
    if (Application)
      Application->HandleException(Sender, E);
    else if (!dynamic_cast<const EAbort*>(&E))
      ShowMessageBox(E.what(), std::string(), MB_OK | MB_ICONERROR);
  });
}

// Owned entries go one by one from the back, so an entry can still rely on those before it. Only
// the global application detaches the process-wide handlers, so a second instance does not disturb
// them. The timer service is reset only if it is still the Qt one.
TApplication::~TApplication() {
  while (!FOwned.empty()) FOwned.pop_back();
  if (this == Application) {
    SetEventExceptionHandler(nullptr);
    if (&TimerService() == &QtTimerService()) SetTimerService(nullptr);
  }
}

void TApplication::Initialize() {
  EnsureQtApplication();
  // The handler captures this object, which is why the destructor has to remove it.
  SetEventExceptionHandler([this] { HandleException(); });
  SetTimerService(&QtTimerService());
}

void TApplication::Run() {
  if (!FMainForm) return;
  FMainForm->Show();
  if (QWidget* w = FMainForm->Handle()) w->activateWindow();
  // One event at a time, as long as nothing asked to stop: a Terminate()
  // inside a handler ends the loop once that handler has returned.
  while (!FTerminated) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// The flag is set before the wake-up, because Run may be asleep waiting for events and tests the
// flag as soon as it wakes.
void TApplication::Terminate() {
  FTerminated = true;
  if (QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance())
    dispatcher->wakeUp();
}

void TApplication::ShowException(const std::exception& error) {
  if (dynamic_cast<const EAbort*>(&error)) return;
  ShowMessageBox(error.what(), Title(), MB_OK | MB_ICONERROR);
}

// Must be called while an exception is being handled: the rethrow recovers its type, and without a
// current exception it would end the process.
void TApplication::HandleException() {
  try {
    throw;
  } catch (const std::exception& e) {
    HandleException(nullptr, e);
  } catch (...) {
    // Not one of ours: handled as an error without a message.
    HandleException(nullptr, Exception());
  }
}

// An installed FOnException replaces the message box entirely and also receives EAbort, which
// ShowException would drop silently.
void TApplication::HandleException(TObject* Sender, const std::exception& E) {
  if (FOnException)
    FOnException(Sender, E);
  else
    ShowException(E);
}

// Without a set title, a program path such as "/opt/converter.exe" gives "converter".
std::string TApplication::Title() const {
  if (!FTitle.empty()) return FTitle;
  return std::filesystem::path(ParamStr(0)).stem().string();
}

void ShowMessage(const std::string& text) {
  ShowMessageBox(text, Application ? Application->Title() : std::string(), MB_OK);
}

// ---- Command line ------------------------------------------------------

void SetCommandLine(int argc, const char* const* argv) {
  std::vector<std::string> params;
  // A null argument becomes an empty string, so later parameters keep their positions.
  for (int i = 0; i < argc; ++i) params.emplace_back(argv[i] ? argv[i] : "");
  SetCommandLine(std::move(params));
}

void SetCommandLine(std::vector<std::string> params) {
  if (params.empty()) params.emplace_back("converter");
  Params() = std::move(params);
}

// The program name is not counted: {"converter", "a", "b"} gives 2, and ParamStr(2) is "b".
int ParamCount() { return static_cast<int>(Params().size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Params().size())) return std::string();
  return Params()[static_cast<size_t>(index)];
}

}  // namespace vex
