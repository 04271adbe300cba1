// Message boxes of the user-interface layer. Every message box goes through
// one replaceable hook, so tests can answer it and record what was shown;
// without a hook the box is shown with Qt Widgets (an application object is
// created when none exists).
#pragma once

#include <functional>
#include <string>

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

}  // namespace vex
