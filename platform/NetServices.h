// NetServices: the service-control and network-enumeration calls that the
// server enumerator makes (open a machine's service manager and a service,
// list, query, start and stop services, list the workstations of the
// network). Linux has no such calls: the default backend answers every call
// by raising "Function is not linked", as a program whose system libraries
// lack the entry points would. A program (or a test) installs a backend of
// its own with SetNetServices.
//
// Each call answers 0 on success or an error code, which the caller reports
// as an operating-system error. Handles are opaque and belong to the caller,
// who closes them. Backends are called from several threads at once and must
// be thread-safe; the installed backend is shared by reference count, so a
// call in progress keeps the backend it started with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vex {

using TSCHandle = std::uintptr_t;  // 0: no handle

// Access rights, service kinds and controls (the system's codes).
constexpr uint32_t GENERIC_READ = 0x80000000u;
constexpr uint32_t SC_MANAGER_ALL_ACCESS = 0x000F003Fu;
constexpr uint32_t SERVICE_ALL_ACCESS = 0x000F01FFu;
constexpr uint32_t SERVICE_WIN32 = 0x30u;
constexpr uint32_t SERVICE_STATE_ALL = 3u;
constexpr uint32_t SERVICE_CONTROL_STOP = 1u;
constexpr uint32_t SV_TYPE_WORKSTATION = 1u;

// One service of a machine: its name, display name and state (1 stopped ...
// 7 paused, as the system numbers them; a backend may answer any value).
struct TNetServiceEntry {
  std::string ServiceName;
  std::string DisplayName;
  uint32_t CurrentState = 0;
};

class TNetServices {
 public:
  virtual ~TNetServices() = default;

  // The service manager of Machine (nil: the local machine).
  virtual uint32_t OpenSCManager(const std::string* Machine, uint32_t Access, TSCHandle& Handle);
  virtual uint32_t OpenService(TSCHandle Manager, const std::string& ServiceName, uint32_t Access,
                               TSCHandle& Handle);
  virtual uint32_t CloseServiceHandle(TSCHandle Handle);
  // Every service of the kinds and states given, whole (the system's
  // size-then-fill protocol is the backend's business).
  virtual uint32_t EnumServicesStatus(TSCHandle Manager, uint32_t ServiceType,
                                      uint32_t ServiceState,
                                      std::vector<TNetServiceEntry>& Services);
  virtual uint32_t QueryServiceStatus(TSCHandle Service, uint32_t& CurrentState);
  virtual uint32_t StartService(TSCHandle Service, const std::vector<std::string>& Args);
  virtual uint32_t ControlService(TSCHandle Service, uint32_t Control, uint32_t& CurrentState);
  // The names of the machines of ServerType in the current domain.
  virtual uint32_t NetServerEnum(uint32_t ServerType, std::vector<std::string>& Names);
};

// The installed backend (the default one unless SetNetServices chose another).
std::shared_ptr<TNetServices> NetServices();
// Installs Value (nil: the default backend) and answers the one it replaces.
std::shared_ptr<TNetServices> SetNetServices(std::shared_ptr<TNetServices> Value);

}  // namespace vex
