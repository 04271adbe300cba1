// CRServerEnumerator: listing database servers for a connect dialog.
//
//   TCRServerEnumerator  the provider-neutral base that a provider's
//                        enumerator overrides; it has no properties and
//                        lists no server.
//   TCRNetManager        finds the machines of the network that run a service
//                        matching given keywords, asking every machine at
//                        once (one thread per machine) through the platform's
//                        service-control backend (NetServices.h), and keeps a
//                        cache of what it found; queries, starts and stops a
//                        service of a machine.
//
// One TCRNetManager exists per process (CRNetManager), made at start-up and
// freed at shutdown. A scan may outlive the caller's wait: a machine that
// answers late still enters the cache. The manager therefore owns its scan
// threads and its destructor waits for the ones still running, so that no
// thread writes into a freed cache (NetManagerTest.ShutdownWaitsForASlowScan
// pins it). The cache is guarded by FServicesCS; the other members
// are used by one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Metaclass.h"
#include "StringLists.h"
#include "SyncObjs.h"
#include "Variants.h"

namespace vex {

// The system's service states 1 to 7, in the same order.
enum TCRServiceStatus : uint8_t {
  ssStopped,
  ssStartPending,
  ssStopPending,
  ssRunning,
  ssContinuePending,
  ssPausePending,
  ssPaused
};

struct TCRServiceInfo {
  std::string ServiceName;
  std::string DisplayName;
  TCRServiceStatus Status = ssStopped;
};
using TCRServicesInfo = std::vector<TCRServiceInfo>;

// "Unknown service status $%X (%d)" for a state outside 1 to 7.
TCRServiceStatus ServiceStatusFromState(uint32_t State);

class TCRServerEnumerator : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TCRServerEnumerator>;
  VEX_CLASS(TCRServerEnumerator, TObject)

 public:
  TCRServerEnumerator() = default;
  // The base has no properties: every code fails an assertion.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);
  // Clears List.
  virtual void GetServerList(TStrings& List);
};
using TCRServerEnumeratorClass = const TMetaclassOf<TCRServerEnumerator>*;

class TCRServicesThread;

class TCRNetManager : public TObject {
  VEX_CLASS(TCRNetManager, TObject)

 public:
  TCRNetManager();
  // Waits for the scans still running.
  ~TCRNetManager() override;
  TCRNetManager(const TCRNetManager&) = delete;
  TCRNetManager& operator=(const TCRNetManager&) = delete;

  // The workstation names of the network (List is cleared first).
  static void GetServerList(TStrings& List);
  // The machines running a service that matches one of the lines of
  // Keywords; Timeout and CacheTimeout in seconds. Timeout 0 only clears List.
  void GetServerList(TStrings& List, const std::string& Keywords, uint32_t Timeout,
                     uint32_t CacheTimeout);
  // Every Win32 service of Server with its state.
  static TCRServicesInfo GetServiceNames(const std::string& Server);
  static TCRServiceStatus GetServiceStatus(const std::string& Server,
                                           const std::string& ServiceName);
  // ParamStr is split like a command line into the start arguments.
  static void ServiceStart(const std::string& Server, const std::string& ServiceName,
                           const std::string& ParamStr = std::string());
  static void ServiceStop(const std::string& Server, const std::string& ServiceName);

  // Adds Server to the cache under Keywords when absent (the scan threads).
  void AddToCache(const std::string& Keywords, const std::string& Server);
  // The machines cached under Keywords (the text compared without regard to case).
  std::vector<std::string> CachedServers(const std::string& Keywords);
  // Waits until no scan runs.
  void WaitForScans();

 private:
  // Joins and frees the scans that have ended.
  void ReapScans();

  TCriticalSection FServicesCS;
  // Keyword text -> machine names, both compared without regard to case.
  struct TCacheEntry {
    std::string Keywords;
    std::unique_ptr<TStringList> Servers;
  };
  std::vector<TCacheEntry> FCachedServerList;
  bool FHasCache = false;
  uint32_t FLastTickCount = 0;
  bool FScanned = false;  // no scan yet: the first call always scans
  std::vector<std::unique_ptr<TCRServicesThread>> FScans;
};

// Splits a parameter text like a command line: arguments separated by blanks
// and control characters; a double-quoted part may hold blanks and loses its
// quotes.
std::vector<std::string> SplitServiceParams(const std::string& ParamStr);

// The process-wide manager (nil before start-up and after shutdown).
TCRNetManager* CRNetManager();

// The host name that means the local machine.
inline constexpr const char* LoopbackHostName = "localhost";

}  // namespace vex
