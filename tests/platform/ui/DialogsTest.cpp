// Message boxes: the hook answers and sees the text, caption and flags; the
// real box (no hook) runs under the offscreen platform and is closed by a
// timer, which proves it was shown modally and answers as a Windows box would.
#include "Dialogs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>

#include "QtApplication.h"

namespace vex {
namespace {

struct TShown {
  std::string Text, Caption;
  unsigned Flags;
};

TEST(MessageBoxTest, HookAnswersAndRecords) {
  std::vector<TShown> shown;
  TMessageBoxHook previous =
      SetMessageBoxHook([&](const std::string& text, const std::string& caption, unsigned flags) {
        shown.push_back({text, caption, flags});
        return IDNO;
      });
  EXPECT_EQ(
      ShowMessageBox("Правила: Ошибка а параметре DBFFormat", "Ошибка", MB_YESNO | MB_ICONQUESTION),
      IDNO);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].Text, "Правила: Ошибка а параметре DBFFormat");
  EXPECT_EQ(shown[0].Caption, "Ошибка");
  EXPECT_EQ(shown[0].Flags, MB_YESNO | MB_ICONQUESTION);
  // Restoring hands back our hook, and the previous one is in place again.
  TMessageBoxHook ours = SetMessageBoxHook(previous);
  EXPECT_TRUE(static_cast<bool>(ours));
}

// Presses a button of the box that is about to run modally.
void PressLater(QMessageBox::StandardButton button) {
  QTimer::singleShot(0, [button] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) {
        box->button(button)->click();
        return;
      }
    }
  });
}

TEST(MessageBoxTest, RealBoxAnswersLikeWindows) {
  EnsureQtApplication();
  TMessageBoxHook previous = SetMessageBoxHook(nullptr);
  struct TCase {
    const char* Name;
    unsigned Flags;
    QMessageBox::StandardButton Press;
    int Expected;
  } cases[] = {
      {"ok", MB_OK | MB_ICONERROR, QMessageBox::Ok, IDOK},
      {"cancel", MB_OKCANCEL, QMessageBox::Cancel, IDCANCEL},
      {"yes", MB_YESNO, QMessageBox::Yes, IDYES},
      {"no of three", MB_YESNOCANCEL | MB_ICONWARNING, QMessageBox::No, IDNO},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    PressLater(c.Press);
    EXPECT_EQ(ShowMessageBox("text", "caption", c.Flags), c.Expected);
  }
  SetMessageBoxHook(previous);
}

}  // namespace
}  // namespace vex
