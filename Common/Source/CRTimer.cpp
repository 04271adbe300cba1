/*
 * Holds at most one service timer and, whenever the interval, the enabled flag or the handler
 * changes, stops it and starts a new one if all three allow it.
 */
#include "CRTimer.h"

#include "AppException.h"
#include "Exceptions.h"

namespace vex {

TCRTimer::TCRTimer(TComponent* AOwner) : TComponent(AOwner) {}

TCRTimer::~TCRTimer() {
  FEnabled = false;
  StopTimer();
}

void TCRTimer::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  UpdateTimer();
}

void TCRTimer::SetInterval(uint32_t Value) {
  if (Value == FInterval) return;
  FInterval = Value;
  UpdateTimer();
}

void TCRTimer::SetOnTimer(TNotifyEvent Value) {
  FOnTimer = std::move(Value);
  UpdateTimer();
}

void TCRTimer::StopTimer() {
  if (FTimer != 0) FService->KillTimer(FTimer);
  FTimer = 0;
  FService = nullptr;
}

void TCRTimer::UpdateTimer() {
  // Stopping first clears FTimer and FService, so if SetTimer fails below, a later StopTimer has
  // nothing to kill.
  StopTimer();
  if (FInterval == 0 || !FEnabled || !FOnTimer) return;
  TTimerService& service = TimerService();
  FTimer = service.SetTimer(FInterval, [this] { Fire(); });
  if (FTimer == 0) throw EOutOfResources("Not enough timers available");
  FService = &service;
}

void TCRTimer::FireTimer() {
  if (FOnTimer) FOnTimer(this);
}

// Nothing may escape into the service's callback; an exception thrown by the handler call itself
// would end the program.
void TCRTimer::Fire() noexcept {
  try {
    FireTimer();
  } catch (const std::exception& e) {
    ApplicationHandleException(this, e);
  } catch (...) {
    ApplicationHandleException(this, Exception("Unknown exception in a timer handler"));
  }
}

}  // namespace vex
