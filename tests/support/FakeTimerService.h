// A timer service with a manual clock: Advance(ms) moves the clock and fires
// every timer that falls due meanwhile, in time order (a timer due several
// times fires several times). Refuse(true) makes it answer "no timer", as a
// system out of timers would. Installs itself on construction and restores
// the previous service when destroyed. One thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>

#include "Timers.h"

namespace vex {

class TFakeTimerService : public TTimerService {
 public:
  TFakeTimerService();
  ~TFakeTimerService() override;
  TFakeTimerService(const TFakeTimerService&) = delete;
  TFakeTimerService& operator=(const TFakeTimerService&) = delete;

  THandle SetTimer(uint32_t Interval, std::function<void()> Fire) override;
  void KillTimer(THandle Timer) override;

  void Advance(uint64_t milliseconds);
  uint64_t Now() const { return FNow; }
  void Refuse(bool value) { FRefuse = value; }
  // Timers running now, and timers ever started.
  int RunningCount() const { return static_cast<int>(FTimers.size()); }
  int StartedCount() const { return FStarted; }
  // Interval of a running timer (0 when it is not running).
  uint32_t IntervalOf(THandle Timer) const;

 private:
  struct TTimer {
    uint32_t Interval;
    uint64_t Due;
    std::function<void()> Fire;
  };
  std::map<THandle, TTimer> FTimers;
  THandle FLast = 0;
  uint64_t FNow = 0;
  bool FRefuse = false;
  int FStarted = 0;
  TTimerService* FPrevious;
};

}  // namespace vex
