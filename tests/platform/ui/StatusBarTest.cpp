// The status bar's repaints while a handler holds the thread: synchronous
// paints at most once per interval, the text set every time, and the last
// text painted before control goes back to the event loop. Paints are seen by
// an event filter on the panel's label under the offscreen platform; no
// event is processed between the calls, so every paint seen is synchronous.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Controls.h"
#include "Forms.h"

namespace vex {
namespace {

using std::chrono::steady_clock;

// Records the text a label shows at each of its paints.
class TPaintRecorder : public QObject {
 public:
  explicit TPaintRecorder(QLabel* label) : FLabel(label) { label->installEventFilter(this); }
  std::vector<std::string> Painted;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == FLabel && event->type() == QEvent::Paint)
      Painted.push_back(FLabel->text().toStdString());
    return false;
  }

 private:
  QLabel* FLabel;
};

struct TStatusForm : TForm {
  TStatusBar Status;
  TStatusForm() {
    SetClientSize(400, 100);
    Status.SetParent(this);
    Status.AddPanel().SetWidth(300);
  }
};

class StatusBar : public testing::Test {
 protected:
  void SetUp() override {
    Application->Initialize();
    FForm.Show();
    // The window is exposed (and painted once) by the loop; the tests then
    // process no event, so every paint they see is a synchronous one.
    QCoreApplication::processEvents();
    const QList<QLabel*> labels = FForm.Status.Handle()->findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    FRecorder = std::make_unique<TPaintRecorder>(labels[0]);
    // Past any earlier paint: the next Repaint() paints at once.
    std::this_thread::sleep_for(2 * TStatusBar::kStatusRepaintInterval);
  }
  // Sets the text and repaints, as a handler does for every item.
  void Show(const std::string& text) {
    FForm.Status.Panels(0).SetText(text);
    FForm.Status.Repaint();
  }

  TStatusForm FForm;
  std::unique_ptr<TPaintRecorder> FRecorder;
};

TEST_F(StatusBar, RepaintsAtMostOncePerIntervalAndAlwaysSetsTheText) {
  const auto start = steady_clock::now();
  const int items = 2000;
  for (int i = 1; i <= items; ++i) {
    Show("item " + std::to_string(i));
    ASSERT_EQ(FForm.Status.Panels(0).Text(), "item " + std::to_string(i));
  }
  const auto elapsed = steady_clock::now() - start;
  const auto& painted = FRecorder->Painted;
  ASSERT_FALSE(painted.empty());
  EXPECT_EQ(painted.front(), "item 1");  // the first repaint after a pause is at once
  EXPECT_LE(painted.size(), static_cast<size_t>(elapsed / TStatusBar::kStatusRepaintInterval) + 1);
  EXPECT_LT(painted.size(), static_cast<size_t>(items));
}

TEST_F(StatusBar, RepaintAfterTheIntervalPaintsTheTextOfThatMoment) {
  Show("first");
  ASSERT_EQ(FRecorder->Painted, std::vector<std::string>{"first"});
  const auto shown = steady_clock::now();
  Show("second");
  if (steady_clock::now() - shown < TStatusBar::kStatusRepaintInterval) {
    EXPECT_EQ(FRecorder->Painted.size(), 1u);  // skipped, unless the machine stalled
  }
  std::this_thread::sleep_for(2 * TStatusBar::kStatusRepaintInterval);
  Show("third");
  EXPECT_EQ(FRecorder->Painted.back(), "third");
}

TEST_F(StatusBar, LastTextIsPaintedBeforeTheHandlerReturnsToTheLoop) {
  RunEventHandler([&] {
    for (int i = 1; i <= 200; ++i) Show("item " + std::to_string(i));
  });
  ASSERT_FALSE(FRecorder->Painted.empty());
  EXPECT_EQ(FRecorder->Painted.back(), "item 200");

  // Also when the handler ends with an exception.
  SetEventExceptionHandler([] {});
  RunEventHandler([&] {
    Show("a");
    Show("b");
    throw std::runtime_error("stop");
  });
  SetEventExceptionHandler([] { Application->HandleException(); });
  EXPECT_EQ(FRecorder->Painted.back(), "b");
}

TEST_F(StatusBar, DestroyedBarIsNoLongerPending) {
  {
    TStatusForm other;
    other.Show();
    other.Status.Panels(0).SetText("x");
    other.Status.Repaint();
    other.Status.Repaint();  // pending, unless the machine stalled
  }
  TStatusBar::PaintPending();  // must not reach the destroyed bar
  SUCCEED();
}

}  // namespace
}  // namespace vex
