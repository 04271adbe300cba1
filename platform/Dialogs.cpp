/*
 * Shows a message box, or hands the request to a replaceable hook. One function-local hook object
 * is the shared state: installing swaps it, and a request looks at it first, so Qt comes into play
 * when it is empty. The flags word carries the button set in its low four bits and the icon in the
 * next four. The clicked Qt button is mapped back to a Windows-style answer.
 */
#include "Dialogs.h"

#include <QMessageBox>
#include <QString>
#include <utility>
#include <vector>

#include "QtApplication.h"

namespace vex {
namespace {

TMessageBoxHook& MessageBoxHook() {
  static TMessageBoxHook hook;
  return hook;
}

// The mask keeps the icon bits: 0x24, a yes/no question, gives 0x20 and so the question icon.
QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONWARNING: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
  }
}

int RealMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // Qt needs its application object before a widget is constructed.
  EnsureQtApplication();
  QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text));
  struct TButton {
    QMessageBox::StandardButton Button;
    int Answer;
  };
  std::vector<TButton> buttons;
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNOCANCEL:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    // MB_OK and button values not listed above get a lone OK.
    default:
      buttons = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons set;
  for (const TButton& b : buttons) set |= b.Button;
  box.setStandardButtons(set);
  int clicked = box.exec();
  for (const TButton& b : buttons)
    if (clicked == b.Button) return b.Answer;
  // Closed by Escape or the close box: the answer a cancel would give, or OK
  // when the box has only OK.
  return (set & QMessageBox::Cancel) ? IDCANCEL : (set & QMessageBox::Ok) ? IDOK : IDNO;
}

}  // namespace

int ShowMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  // A copy: the hook may replace itself while it runs.
  TMessageBoxHook hook = MessageBoxHook();
  if (hook) return hook(text, caption, flags);
  return RealMessageBox(text, caption, flags);
}

TMessageBoxHook SetMessageBoxHook(TMessageBoxHook hook) {
  return std::exchange(MessageBoxHook(), std::move(hook));
}

}  // namespace vex
