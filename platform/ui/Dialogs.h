// Message boxes and file-open dialogs of the user-interface layer. Each kind
// goes through one replaceable hook, so tests can answer it and record what
// was shown; without a hook the box or dialog is shown with Qt Widgets (an
// application object is created when none exists). Main thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace vex {

// Buttons and icon flags, and the answers (values as the Windows API has them).
constexpr unsigned MB_OK = 0x0;
constexpr unsigned MB_OKCANCEL = 0x1;
constexpr unsigned MB_YESNOCANCEL = 0x3;
constexpr unsigned MB_YESNO = 0x4;
constexpr unsigned MB_ICONERROR = 0x10;
constexpr unsigned MB_ICONQUESTION = 0x20;
constexpr unsigned MB_ICONWARNING = 0x30;
constexpr unsigned MB_ICONINFORMATION = 0x40;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// text and caption are UTF-8.
using TMessageBoxHook =
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)>;

// Shows a message box (or asks the hook) and returns the answer.
int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags = MB_OK);
// Installs a hook (an empty function restores the real box); returns the previous one.
TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook);

class TWinControl;

// Options of a file-open dialog, a set of flags.
constexpr unsigned ofHideReadOnly = 0x1;
constexpr unsigned ofAllowMultiSelect = 0x2;
constexpr unsigned ofEnableSizing = 0x4;

// A modal dialog that chooses existing files. Filter is a list of
// "description|patterns" pairs joined by "|" ("Правила (*.rul)|*.rul");
// patterns are separated by ";".
class TOpenDialog {
 public:
  // The dialog is modal over the owner's window (the active window when null).
  explicit TOpenDialog(TWinControl* owner = nullptr) : FOwner(owner) {}

  TWinControl* Owner() const { return FOwner; }
  const std::string& Filter() const { return FFilter; }
  void SetFilter(std::string value) { FFilter = std::move(value); }
  // ofHideReadOnly and ofEnableSizing by default.
  unsigned Options() const { return FOptions; }
  void SetOptions(unsigned value) { FOptions = value; }

  // Shows the dialog (or asks the hook); true when the user confirmed a
  // choice of at least one file.
  bool Execute();
  // The first chosen file, and every chosen file (absolute paths).
  const std::string& FileName() const { return FFileName; }
  const std::vector<std::string>& Files() const { return FFiles; }

 private:
  TWinControl* FOwner;
  std::string FFilter;
  unsigned FOptions = ofHideReadOnly | ofEnableSizing;
  std::string FFileName;
  std::vector<std::string> FFiles;
};

// Answers a file-open dialog in place of the user: fills `files` and returns
// true to confirm, false to cancel.
using TOpenDialogHook =
    std::function<bool(const TOpenDialog& dialog, std::vector<std::string>& files)>;
// Installs a hook (an empty function restores the real dialog); returns the previous one.
TOpenDialogHook SetOpenDialogHook(TOpenDialogHook hook);

}  // namespace vex
