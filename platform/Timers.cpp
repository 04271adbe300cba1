#include "Timers.h"

#include <utility>

namespace vex {
namespace {

// Without an event loop nothing could ever fire a timer.
class TNoLoopTimerService : public TTimerService {
 public:
  THandle SetTimer(uint32_t, std::function<void()>) override { return 0; }
  void KillTimer(THandle) override {}
};

TTimerService*& Installed() {
  static TTimerService* service = nullptr;
  return service;
}

}  // namespace

TTimerService& TimerService() {
  static TNoLoopTimerService fallback;
  TTimerService* service = Installed();
  return service ? *service : fallback;
}

TTimerService* SetTimerService(TTimerService* service) {
  return std::exchange(Installed(), service);
}

}  // namespace vex
