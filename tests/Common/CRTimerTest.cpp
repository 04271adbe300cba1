/*
 * Checks a timer component against a fake clock, so no test waits in real time. The fixture holds
 * the fake service and one timer; a test sets interval, handler or enabled state, moves time on
 * with Advance and compares the recorded firing times with exact values. Exceptions that escape a
 * timer handler end up in the fixture's list through the application-wide exception handler, which
 * is replaced for the length of one test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "AppException.h"
#include "CRTimer.h"
#include "Exceptions.h"
#include "FakeTimerService.h"

namespace vex {
namespace {

// Counts the firings of a timer on the fake service; records what reaches
// the application's exception handler.
class CRTimerTest : public testing::Test {
 protected:
  // The handler is global state and the lambda captures the fixture, so the old handler is kept
  // here and must be put back in TearDown before the fixture dies.
  void SetUp() override {
    FPreviousHandler =
        SetApplicationExceptionHandler([this](TObject* sender, const std::exception& e) {
          Reported.push_back(e.what());
          EXPECT_EQ(sender, &Timer);
        });
  }
  void TearDown() override { SetApplicationExceptionHandler(FPreviousHandler); }
  TNotifyEvent CountFirings() {
    return [this](TObject* sender) {
      EXPECT_EQ(sender, &Timer);
      FiredAt.push_back(Service.Now());
    };
  }

  // Declared before Timer: members are destroyed in reverse order, so the service is still there
  // when Timer's destructor stops its timer.
  TFakeTimerService Service;
  TCRTimer Timer{nullptr};
  std::vector<uint64_t> FiredAt;
  std::vector<std::string> Reported;

 private:
  TApplicationExceptionHandler FPreviousHandler;
};

TEST_F(CRTimerTest, FiresEveryIntervalOnceItHasAHandler) {
  EXPECT_TRUE(Timer.Enabled());
  EXPECT_EQ(Timer.Interval(), 1000u);
  Timer.SetInterval(100);
  EXPECT_EQ(Service.RunningCount(), 0);  // no handler: no timer
  Timer.SetOnTimer(CountFirings());
  EXPECT_EQ(Service.RunningCount(), 1);
  Service.Advance(350);
  EXPECT_EQ(FiredAt, (std::vector<uint64_t>{100, 200, 300}));
}

TEST_F(CRTimerTest, IntervalZeroNeverFires) {
  Timer.SetOnTimer(CountFirings());
  Timer.SetInterval(0);
  EXPECT_EQ(Service.RunningCount(), 0);
  Service.Advance(10000);
  EXPECT_TRUE(FiredAt.empty());
}

TEST_F(CRTimerTest, DisablingStopsAndARestartFiresAFullIntervalLater) {
  Timer.SetInterval(100);
  Timer.SetOnTimer(CountFirings());
  Service.Advance(150);  // fired at 100
  Timer.SetEnabled(false);
  EXPECT_EQ(Service.RunningCount(), 0);
  Service.Advance(100);  // 250: nothing
  Timer.SetEnabled(true);
  Service.Advance(90);  // 340: not yet due (a full interval from 250)
  EXPECT_EQ(FiredAt, (std::vector<uint64_t>{100}));
  Service.Advance(20);
  EXPECT_EQ(FiredAt, (std::vector<uint64_t>{100, 350}));
}

TEST_F(CRTimerTest, TheSameIntervalKeepsTheTimerAndAHandlerAlwaysRestartsIt) {
  Timer.SetInterval(100);
  Timer.SetOnTimer(CountFirings());
  // Taken as a baseline, since the setup calls above have already started a timer; the checks
  // below count from here.
  int started = Service.StartedCount();
  Service.Advance(60);
  Timer.SetInterval(100);
  Timer.SetEnabled(true);
  EXPECT_EQ(Service.StartedCount(), started);
  // 60 + 40 = 100: a restart at 60 would have moved the firing to 160.
  Service.Advance(40);
  EXPECT_EQ(FiredAt, (std::vector<uint64_t>{100}));
  Timer.SetOnTimer(CountFirings());  // at 100: restarted, next at 200
  EXPECT_EQ(Service.StartedCount(), started + 1);
  Timer.SetInterval(50);  // at 100: restarted with the new interval
  Service.Advance(100);
  EXPECT_EQ(FiredAt, (std::vector<uint64_t>{100, 150, 200}));
}

TEST_F(CRTimerTest, ARefusedTimerRaisesAndKeepsTheNewValues) {
  Timer.SetOnTimer(CountFirings());
  Service.Refuse(true);
  try {
    Timer.SetInterval(40);
    ADD_FAILURE() << "no error";
  } catch (const EOutOfResources& e) {
    EXPECT_STREQ(e.what(), "Not enough timers available");
  }
  EXPECT_EQ(Timer.Interval(), 40u);
  // The timer with the old interval of 1000 is gone too, so a refusal leaves nothing running.
  EXPECT_EQ(Service.RunningCount(), 0);
  Service.Refuse(false);
  // Enabled must change for a new start, because setting true on an enabled timer does nothing;
  // hence off, then on.
  Timer.SetEnabled(false);
  Timer.SetEnabled(true);
  Service.Advance(40);
  EXPECT_EQ(FiredAt, (std::vector<uint64_t>{40}));
}

TEST_F(CRTimerTest, AnExceptionInTheHandlerIsReportedAndTheTimerKeepsFiring) {
  Timer.SetInterval(10);
  int calls = 0;
  Timer.SetOnTimer([&](TObject*) {
    ++calls;
    throw EDatabaseError("refresh failed");
  });
  Service.Advance(30);
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(Reported,
            (std::vector<std::string>{"refresh failed", "refresh failed", "refresh failed"}));
}

TEST_F(CRTimerTest, AHandlerMayStopItsOwnTimerAndFreeingTheTimerStopsIt) {
  Timer.SetInterval(10);
  Timer.SetOnTimer([&](TObject*) { Timer.SetEnabled(false); });
  Service.Advance(100);
  EXPECT_EQ(Service.RunningCount(), 0);
  {
    TCRTimer other(nullptr);
    other.SetOnTimer([](TObject*) {});
    // The fixture's Timer was stopped by its own handler, so the one running timer is the local
    // one.
    EXPECT_EQ(Service.RunningCount(), 1);
  }
  EXPECT_EQ(Service.RunningCount(), 0);
}

}  // namespace
}  // namespace vex
