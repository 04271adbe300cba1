// TTimerService: where repeating timers of components come from. A timer
// fires its callback every Interval milliseconds from the event loop of the
// thread that started it, so a handler never runs concurrently with that
// thread's other work. The program installs the service of its event loop
// (the user-interface layer's); the core's default has no event loop and
// refuses every timer. Tests install a fake with a manual clock.
//
// The installed service is a process setting: install it before timers are
// started, and keep it alive while any of them runs.
#pragma once

#include <cstdint>
#include <functional>

namespace vex {

class TTimerService {
 public:
  // 0 is no timer.
  using THandle = uint64_t;

  virtual ~TTimerService() = default;

  // Starts a repeating timer (Interval above 0); 0 when the service has no
  // timer to give. Fire must not throw.
  virtual THandle SetTimer(uint32_t Interval, std::function<void()> Fire) = 0;
  // Stops a timer (nothing for 0 or a stopped one). May be called from the
  // timer's own callback.
  virtual void KillTimer(THandle Timer) = 0;
};

// The installed service (never null).
TTimerService& TimerService();
// Installs a service (nullptr: the default) and answers the previous one.
TTimerService* SetTimerService(TTimerService* service);

}  // namespace vex
