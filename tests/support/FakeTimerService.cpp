#include "FakeTimerService.h"

namespace vex {

TFakeTimerService::TFakeTimerService() : FPrevious(SetTimerService(this)) {}

TFakeTimerService::~TFakeTimerService() { SetTimerService(FPrevious); }

TTimerService::THandle TFakeTimerService::SetTimer(uint32_t Interval, std::function<void()> Fire) {
  if (FRefuse || Interval == 0) return 0;
  ++FStarted;
  FTimers[++FLast] = {Interval, FNow + Interval, std::move(Fire)};
  return FLast;
}

void TFakeTimerService::KillTimer(THandle Timer) { FTimers.erase(Timer); }

uint32_t TFakeTimerService::IntervalOf(THandle Timer) const {
  auto it = FTimers.find(Timer);
  return it == FTimers.end() ? 0 : it->second.Interval;
}

void TFakeTimerService::Advance(uint64_t milliseconds) {
  uint64_t end = FNow + milliseconds;
  for (;;) {
    // The earliest due timer (the older one first on a tie).
    auto next = FTimers.end();
    for (auto it = FTimers.begin(); it != FTimers.end(); ++it)
      if (it->second.Due <= end && (next == FTimers.end() || it->second.Due < next->second.Due))
        next = it;
    if (next == FTimers.end()) break;
    FNow = next->second.Due;
    next->second.Due += next->second.Interval;
    // The handler may kill or restart this timer: call a copy.
    std::function<void()> fire = next->second.Fire;
    fire();
  }
  FNow = end;
}

}  // namespace vex
