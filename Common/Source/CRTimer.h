// TCRTimer: a small timer component. While it is Enabled, has an Interval
// above 0 and an OnTimer handler, it holds a repeating timer of the platform
// timer service (Timers.h) and calls OnTimer every Interval milliseconds from
// the event loop of the thread that created it. Changing Enabled or Interval
// (to a new value) or assigning OnTimer restarts the timer, so the next
// firing comes a full interval later. An exception raised by OnTimer goes to
// the application's exception handler and the timer keeps firing. Owned by
// its owner component; used by one thread.
#pragma once

#include <cstdint>

#include "Components.h"
#include "Timers.h"

namespace vex {

class TCRTimer : public TComponent {
  VEX_CLASS(TCRTimer, TComponent)

 public:
  explicit TCRTimer(TComponent* AOwner);
  ~TCRTimer() override;

  // Raise EOutOfResources "Not enough timers available" when the service
  // refuses the timer they try to start; the new value is kept.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool Value);
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t Value);
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(TNotifyEvent Value);

 protected:
  // One firing: calls OnTimer with the timer as Sender.
  virtual void FireTimer();

 private:
  void UpdateTimer();
  void StopTimer();
  void Fire() noexcept;

  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  bool FEnabled = true;
  // The running timer and the service that gave it (kept for the kill).
  TTimerService::THandle FTimer = 0;
  TTimerService* FService = nullptr;
};

}  // namespace vex
