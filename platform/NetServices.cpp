/*
 * Holds the process-wide service backend and the base-class calls, which raise. A derived backend
 * that overrides only some calls therefore still raises on the rest. NetServices and
 * SetNetServices share one pointer under one mutex and hand out owning references, so a replaced
 * backend lives until its last user lets go.
 */
#include "NetServices.h"

#include <mutex>

#include "Exceptions.h"

namespace vex {

namespace {

[[noreturn]] void NotLinked() { throw Exception("Function is not linked"); }

std::mutex& BackendLock() {
  static std::mutex lock;
  return lock;
}

std::shared_ptr<TNetServices>& Installed() {
  static std::shared_ptr<TNetServices> backend;
  return backend;
}

}  // namespace

uint32_t TNetServices::OpenSCManager(const std::string*, uint32_t, TSCHandle&) { NotLinked(); }
uint32_t TNetServices::OpenService(TSCHandle, const std::string&, uint32_t, TSCHandle&) {
  NotLinked();
}
uint32_t TNetServices::CloseServiceHandle(TSCHandle) { NotLinked(); }
uint32_t TNetServices::EnumServicesStatus(TSCHandle, uint32_t, uint32_t,
                                          std::vector<TNetServiceEntry>&) {
  NotLinked();
}
uint32_t TNetServices::QueryServiceStatus(TSCHandle, uint32_t&) { NotLinked(); }
uint32_t TNetServices::StartService(TSCHandle, const std::vector<std::string>&) { NotLinked(); }
uint32_t TNetServices::ControlService(TSCHandle, uint32_t, uint32_t&) { NotLinked(); }
uint32_t TNetServices::NetServerEnum(uint32_t, std::vector<std::string>&) { NotLinked(); }

std::shared_ptr<TNetServices> NetServices() {
  std::lock_guard<std::mutex> guard(BackendLock());
  std::shared_ptr<TNetServices>& backend = Installed();
  // Created on the first request, then shared by later callers until SetNetServices replaces it.
  if (!backend) backend = std::make_shared<TNetServices>();
  return backend;
}

std::shared_ptr<TNetServices> SetNetServices(std::shared_ptr<TNetServices> Value) {
  std::lock_guard<std::mutex> guard(BackendLock());
  // Nil when no backend was requested or installed before. The move empties the slot, which the
  // next line refills under the same lock.
  std::shared_ptr<TNetServices> old = std::move(Installed());
  Installed() = Value ? std::move(Value) : std::make_shared<TNetServices>();
  return old;
}

}  // namespace vex
