// Forms and the application object of the user-interface layer.
//
// TForm: a top-level window built in code (no resources): a derived class
// creates its controls in its constructor, and the application runs OnCreate
// after construction (AfterConstruction). OnActivate fires each time the
// window becomes the active window (Activate() fires it too). Close() runs
// OnClose; closing the main form terminates the application, which takes
// effect when the running handler has returned to the message loop.
//
// TApplication: owns the forms it creates (freed in reverse order), runs the
// message loop until Terminate(), hands exceptions that escape handlers to
// OnException (shows them when none is assigned), and keeps the exit code of
// the process. It is the process's application exception handler
// (AppException.h) while it exists, and Initialize installs the Qt timer
// service. One instance, `Application`, exists
// between unit start-up and shut-down. Main thread only.
#pragma once

#include <exception>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "Controls.h"

namespace vex {

enum TCloseAction { caNone, caHide };
using TExceptionEvent = std::function<void(TObject* Sender, const std::exception& E)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

enum TFormBorderStyle { bsSizeable, bsSingle };
// Border icons, a set of flags.
constexpr unsigned biSystemMenu = 0x1;
constexpr unsigned biMinimize = 0x2;
constexpr unsigned biMaximize = 0x4;

class TForm : public TWinControl {
  VEX_CLASS(TForm, TWinControl)

 public:
  TForm();
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(const std::string& value);

  // The client area (the window without its frame and title).
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int width, int height);

  // bsSingle: the size cannot be changed by the user.
  TFormBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TFormBorderStyle value);
  unsigned BorderIcons() const { return FBorderIcons; }
  void SetBorderIcons(unsigned value);

  const TNotifyEvent& OnCreate() const { return FOnCreate; }
  void SetOnCreate(TNotifyEvent value) { FOnCreate = std::move(value); }
  const TNotifyEvent& OnActivate() const { return FOnActivate; }
  void SetOnActivate(TNotifyEvent value) { FOnActivate = std::move(value); }
  const TCloseEvent& OnClose() const { return FOnClose; }
  void SetOnClose(TCloseEvent value) { FOnClose = std::move(value); }

  // Runs OnCreate (the application calls it once the constructor is done).
  virtual void AfterConstruction();
  // Fires OnActivate.
  void Activate();
  // Asks OnClose; unless it answers caNone, the main form terminates the
  // application and any other form hides.
  void Close();

 private:
  TFormBorderStyle FBorderStyle = bsSizeable;
  unsigned FBorderIcons = biSystemMenu | biMinimize | biMaximize;
  TNotifyEvent FOnCreate;
  TNotifyEvent FOnActivate;
  TCloseEvent FOnClose;
  void UpdateWindowFlags();
};

class TApplication {
 public:
  TApplication();
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Creates the window system's application object, installs the handler
  // of exceptions escaping event handlers and the Qt timer service.
  void Initialize();

  // Creates a form (or another object owned by the application) and stores it
  // in `reference`; the first form created becomes the main form. OnCreate
  // of a form runs before this returns.
  template <class T>
  void CreateForm(T*& reference) {
    static_assert(std::is_default_constructible_v<T>);
    auto object = std::make_shared<T>();
    reference = object.get();
    FOwned.push_back(object);
    if constexpr (std::is_base_of_v<TForm, T>) {
      if (!FMainForm) FMainForm = object.get();
      object->AfterConstruction();
    }
  }

  TForm* MainForm() const { return FMainForm; }

  // Shows the main form and handles events until Terminate().
  void Run();
  void Terminate();
  bool Terminated() const { return FTerminated; }

  // Shows an exception's message in a message box with the error icon; an
  // EAbort is silent.
  void ShowException(const std::exception& error);
  // Hands the exception being handled (call inside a catch block) to
  // HandleException(nullptr, E).
  void HandleException();
  // OnException when assigned, otherwise ShowException.
  void HandleException(TObject* Sender, const std::exception& E);

  // The application's exception handler.
  const TExceptionEvent& OnException() const { return FOnException; }
  void SetOnException(TExceptionEvent value) { FOnException = std::move(value); }

  // Caption of the application's message boxes (the program name by default).
  std::string Title() const;
  void SetTitle(std::string value) { FTitle = std::move(value); }

  // What the process returns when the main routine ends (0 unless set).
  int ExitCode() const { return FExitCode; }
  void SetExitCode(int value) { FExitCode = value; }

 private:
  std::vector<std::shared_ptr<void>> FOwned;
  TForm* FMainForm = nullptr;
  bool FTerminated = false;
  int FExitCode = 0;
  std::string FTitle;
  TExceptionEvent FOnException;
};

// The application object (exists between StartupUnits and ShutdownUnits).
extern TApplication* Application;

// A message box with the text, the application's title and an OK button.
void ShowMessage(const std::string& text);

// Command line: ParamStr(0) is the program, 1..ParamCount() the arguments.
// The main routine hands its arguments over first; tests set their own.
void SetCommandLine(int argc, const char* const* argv);
void SetCommandLine(std::vector<std::string> params);
int ParamCount();
std::string ParamStr(int index);

}  // namespace vex
