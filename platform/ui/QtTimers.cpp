/*
 * Turns each accepted timer request into a heap-allocated QTimer and hands back a number for it,
 * kept in a locked map until KillTimer removes the entry and leaves the deletion to Qt's event
 * loop.
 */
#include "QtTimers.h"

#include <QCoreApplication>
#include <QTimer>
#include <map>
#include <mutex>

namespace vex {
namespace {

class TQtTimerService : public TTimerService {
 public:
  THandle SetTimer(uint32_t Interval, std::function<void()> Fire) override {
    if (!QCoreApplication::instance() || Interval == 0) return 0;
    auto* timer = new QTimer();
    timer->setInterval(static_cast<int>(Interval));
    QObject::connect(timer, &QTimer::timeout, [fire = std::move(Fire)] { fire(); });
    std::lock_guard lock(FLock);
    // Counting up before use makes the first handle 1, so 0 stays free to mean a refused timer.
    THandle handle = ++FLastHandle;
    FTimers[handle] = timer;
    timer->start();
    return handle;
  }

  void KillTimer(THandle Timer) override {
    QTimer* timer = nullptr;
    {
      std::lock_guard lock(FLock);
      auto it = FTimers.find(Timer);
      if (it == FTimers.end()) return;
      timer = it->second;
      // Erased under the lock, so a second kill of the same handle finds nothing and returns.
      FTimers.erase(it);
    }
    timer->stop();
    QObject::disconnect(timer, nullptr, nullptr, nullptr);
    // The timer may be the one whose timeout is running right now.
    timer->deleteLater();
  }

 private:
  std::mutex FLock;  // timers of several threads share the map
  std::map<THandle, QTimer*> FTimers;
  THandle FLastHandle = 0;
};

}  // namespace

TTimerService& QtTimerService() {
  static TQtTimerService service;
  return service;
}

}  // namespace vex
