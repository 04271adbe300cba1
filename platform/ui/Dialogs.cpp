/*
 * Shows message boxes and file-open dialogs, through an installed hook when there is one and with
 * Qt Widgets otherwise. The Qt routines make sure the application object exists before they build
 * a widget. They translate Windows-style flags and filter strings into Qt's forms, then turn the
 * clicked button into an answer code or the selected paths into UTF-8 strings.
 */
#include "Dialogs.h"

#include <QApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

#include "Controls.h"
#include "QtApplication.h"

namespace vex {
namespace {

// Built on the first call, so code that runs during static initialisation can already install a
// hook.
TMessageBoxHook& MessageBoxHook() {
  static TMessageBoxHook hook;
  return hook;
}

// The mask keeps only the icon bits: MB_YESNO | MB_ICONQUESTION is 0x24, and 0x24 & 0xF0 gives
// 0x20. An unlisted value shows no icon.
QMessageBox::Icon IconOf(unsigned flags) {
  switch (flags & 0xF0) {
    case MB_ICONERROR:
      return QMessageBox::Critical;
    case MB_ICONQUESTION:
      return QMessageBox::Question;
    case MB_ICONWARNING:
      return QMessageBox::Warning;
    case MB_ICONINFORMATION:
      return QMessageBox::Information;
    default:
      return QMessageBox::NoIcon;
  }
}

int RealMessageBox(const std::string& text, const std::string& caption, unsigned flags) {
  EnsureQtApplication();
  QMessageBox box(IconOf(flags), QString::fromStdString(caption), QString::fromStdString(text));
  struct TButton {
    QMessageBox::StandardButton Button;
    int Answer;
  };
  std::vector<TButton> buttons;
  // The low four bits choose the buttons: 0x24 gives 4, Yes and No. An unlisted value gets a
  // single OK.
  switch (flags & 0x0F) {
    case MB_OKCANCEL:
      buttons = {{QMessageBox::Ok, IDOK}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNOCANCEL:
      buttons = {
          {QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}, {QMessageBox::Cancel, IDCANCEL}};
      break;
    case MB_YESNO:
      buttons = {{QMessageBox::Yes, IDYES}, {QMessageBox::No, IDNO}};
      break;
    default:
      buttons = {{QMessageBox::Ok, IDOK}};
      break;
  }
  QMessageBox::StandardButtons set;
  for (const TButton& b : buttons) set |= b.Button;
  box.setStandardButtons(set);
  // exec() returns Qt's StandardButton value, so the table is searched to turn it into the answer
  // code.
  int clicked = box.exec();
  for (const TButton& b : buttons)
    if (clicked == b.Button) return b.Answer;
  // Closed by Escape or the close box: the answer a cancel would give, or OK
  // when the box has only OK.
  return (set & QMessageBox::Cancel) ? IDCANCEL : (set & QMessageBox::Ok) ? IDOK : IDNO;
}

TOpenDialogHook& OpenDialogHook() {
  static TOpenDialogHook hook;
  return hook;
}

// "Text (*.a)|*.a|All|*.*" -> Qt's filters "Text (*.a)" and "All (*.*)": Qt
// reads the patterns from the last parentheses of each entry.
QStringList QtFilters(const std::string& filter) {
  // "Data|*.a;*.b" becomes "Data (*.a *.b)", since Qt separates patterns with spaces. A last part
  // without a partner is dropped, and an empty filter yields no entries, which leaves the dialog's
  // own default in place.
  QStringList parts = QString::fromStdString(filter).split(QLatin1Char('|'));
  QStringList result;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString patterns = parts[i + 1];
    patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
    QString entry = parts[i];
    if (!entry.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')')))
      entry += QStringLiteral(" (") + patterns + QLatin1Char(')');
    result << entry;
  }
  return result;
}

bool RealOpenDialog(const TOpenDialog& dialog, std::vector<std::string>& files) {
  EnsureQtApplication();
  QWidget* parent = dialog.Owner() ? dialog.Owner()->Handle() : QApplication::activeWindow();
  QFileDialog box(parent);
  box.setAcceptMode(QFileDialog::AcceptOpen);
  box.setFileMode((dialog.Options() & ofAllowMultiSelect) ? QFileDialog::ExistingFiles
                                                          : QFileDialog::ExistingFile);
  QStringList filters = QtFilters(dialog.Filter());
  if (!filters.isEmpty()) box.setNameFilters(filters);
  if (box.exec() != QDialog::Accepted) return false;
  for (const QString& f : box.selectedFiles()) files.push_back(f.toStdString());
  return true;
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

// The choice is collected in a local list, so a cancelled dialog keeps the file names of the
// previous run. A confirmation without files counts as a cancel, which also guarantees that
// front() has an element. Without ofAllowMultiSelect only the first file is kept, even if a hook
// supplies three.
bool TOpenDialog::Execute() {
  std::vector<std::string> files;
  TOpenDialogHook hook = OpenDialogHook();
  bool confirmed = hook ? hook(*this, files) : RealOpenDialog(*this, files);
  if (!confirmed || files.empty()) return false;
  if (!(FOptions & ofAllowMultiSelect)) files.resize(1);
  FFiles = std::move(files);
  FFileName = FFiles.front();
  return true;
}

TOpenDialogHook SetOpenDialogHook(TOpenDialogHook hook) {
  return std::exchange(OpenDialogHook(), std::move(hook));
}

}  // namespace vex
