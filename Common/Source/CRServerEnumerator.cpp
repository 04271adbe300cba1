/*
 * Finds the machines whose services match given keywords, and reads, starts and stops services on
 * one machine through the TNetServices backend. A keyword search uses two levels of threads: a
 * scan thread starts one thread per machine, and these write matches into the manager's cache
 * under FServicesCS, from which the caller's list is filled. The caller waits only as long as its
 * timeout; a slower scan goes on in FScans and its late matches serve later calls. Scan threads
 * hold a bare pointer to the manager, so it has to outlive them.
 */
#include "CRServerEnumerator.h"

#include <algorithm>

#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "NetServices.h"
#include "Startup.h"
#include "SysUtils.h"

namespace vex {

// Relies on TCRServiceStatus listing its values in the order of the states 1 to 7: state 4 becomes
// the enumerator with value 3. The range check comes first because state 0 would wrap around in
// the subtraction.
TCRServiceStatus ServiceStatusFromState(uint32_t State) {
  if (State < 1 || State > 7)
    throw Exception(Format("Unknown service status $%X (%d)", State, static_cast<int>(State)));
  return static_cast<TCRServiceStatus>(State - 1);
}

// ---------------------------------------------------------------------------
// TCRServerEnumerator

bool TCRServerEnumerator::SetProp(int, const Variant&) {
  VEX_ASSERT(false);
  return false;
}

bool TCRServerEnumerator::GetProp(int, Variant&) {
  VEX_ASSERT(false);
  return false;
}

// The base class knows no servers, so the caller gets an empty list rather than its old contents.
void TCRServerEnumerator::GetServerList(TStrings& List) { List.Clear(); }

// ---------------------------------------------------------------------------
// Service manager handles

namespace {

void Check(uint32_t code) {
  if (code != 0) RaiseLastOSError(static_cast<int>(code));
}

// A handle of the backend, closed when the holder goes (service before
// manager: holders are destroyed in reverse order of opening).
class TServiceHandle {
 public:
  // Sharing ownership keeps the backend alive until the handle has been closed through it.
  explicit TServiceHandle(std::shared_ptr<TNetServices> backend) : FBackend(std::move(backend)) {}
  ~TServiceHandle() {
    // Handle 0 means nothing was opened, as when an earlier open call raised an error.
    if (!FHandle) return;
    try {
      FBackend->CloseServiceHandle(FHandle);
    } catch (...) {
      // closing is best effort; the caller's error, if any, goes on
    }
  }
  TServiceHandle(const TServiceHandle&) = delete;
  TServiceHandle& operator=(const TServiceHandle&) = delete;

  TSCHandle& Handle() { return FHandle; }
  TNetServices& Backend() { return *FBackend; }

 private:
  std::shared_ptr<TNetServices> FBackend;
  TSCHandle FHandle = 0;
};

// Opens the service manager of Server: the local one for the loopback name.
void OpenManager(TServiceHandle& manager, const std::string& Server, uint32_t access) {
  const std::string name = Trim(Server);
  const bool local = LowerCase(name) == LoopbackHostName;
  Check(manager.Backend().OpenSCManager(local ? nullptr : &Server, access, manager.Handle()));
}

// The manager must be opened first, since the service is looked up through its handle.
// managerAccess governs the manager handle only; the service is opened with SERVICE_ALL_ACCESS for
// each caller. If the second open fails, the caller's holder still closes the manager.
void OpenService(TServiceHandle& manager, TServiceHandle& service, const std::string& Server,
                 const std::string& ServiceName, uint32_t managerAccess) {
  OpenManager(manager, Server, managerAccess);
  Check(service.Backend().OpenService(manager.Handle(), ServiceName, SERVICE_ALL_ACCESS,
                                      service.Handle()));
}

// A function-local static is initialised on first use, so the pointer does not depend on the order
// in which static objects of other units are built.
TCRNetManager*& ProcessManager() {
  static TCRNetManager* manager = nullptr;
  return manager;
}

void InitializeServerEnumerator() {
  if (!ProcessManager()) ProcessManager() = new TCRNetManager();
}

// Deleting the manager blocks until its running scans have ended. The pointer is then reset, so a
// second call does nothing and a new initialisation can follow.
void FinalizeServerEnumerator() {
  delete ProcessManager();
  ProcessManager() = nullptr;
}

TUnitRegistrar registrar(340, "CRServerEnumerator", &InitializeServerEnumerator,
                         &FinalizeServerEnumerator);

}  // namespace

// Null before the unit is initialised and after it is finalised. The caller does not own the
// object.
TCRNetManager* CRNetManager() { return ProcessManager(); }

// Splits at blanks and control characters outside double quotes and drops the quotes themselves:
// -a "b c" d"e f" gives the three arguments -a, b c and de f. A pair of quotes alone gives an
// empty argument, and an unclosed quote runs to the end of the text.
std::vector<std::string> SplitServiceParams(const std::string& ParamStr) {
  std::vector<std::string> args;
  size_t i = 0;
  const size_t n = ParamStr.size();
  for (;;) {
    while (i < n && static_cast<unsigned char>(ParamStr[i]) <= ' ') ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    // The cast keeps bytes of 128 and above, such as UTF-8 text, from counting as negative and so
    // as separators.
    while (i < n && (quoted || static_cast<unsigned char>(ParamStr[i]) > ' ')) {
      if (ParamStr[i] == '"')
        quoted = !quoted;
      else
        arg += ParamStr[i];
      ++i;
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// ---------------------------------------------------------------------------
// Scan threads

// Reads one machine's services and adds the machine to its manager's cache
// when a keyword occurs in a lower-cased service or display name (the
// keywords themselves are not lower-cased). Errors end the thread quietly.
class TCRServiceNamesThread : public TThread {
  VEX_CLASS(TCRServiceNamesThread, TThread)

 public:
  TCRServiceNamesThread(TCRNetManager* manager, std::string server, std::string keywords)
      : FManager(manager), FServer(std::move(server)), FKeywords(std::move(keywords)) {}
  // The wait belongs in this destructor: by the time the base destructor runs, the strings that
  // Execute reads are already destroyed.
  ~TCRServiceNamesThread() override {
    if (Started() && !FreeOnTerminate()) WaitFor();
  }

 protected:
  void Execute() override {
    try {
      FServiceNames = TCRNetManager::GetServiceNames(FServer);
      TStringList keywords;
      // SetText makes one keyword of each line, so a keyword may contain blanks.
      keywords.SetText(FKeywords);
      for (const TCRServiceInfo& info : FServiceNames) {
        const std::string name = LowerCase(info.ServiceName);
        const std::string display = LowerCase(info.DisplayName);
        for (int i = 0; i < keywords.Count(); ++i) {
          const std::string keyword = keywords[i];
          if (name.find(keyword) != std::string::npos ||
              display.find(keyword) != std::string::npos) {
            // One hit is enough. The machine is filed under the whole keyword text, not the single
            // keyword that matched, because lookups use the whole text too.
            FManager->AddToCache(FKeywords, FServer);
            return;
          }
        }
      }
    } catch (...) {
      // a machine that cannot be read simply does not match
    }
  }

 private:
  TCRNetManager* FManager;
  std::string FServer;
  std::string FKeywords;
  TCRServicesInfo FServiceNames;
};

// Asks every machine of its list at once and waits for all of them; signals
// Done at the end so that a caller may stop waiting earlier.
class TCRServicesThread : public TThread {
  VEX_CLASS(TCRServicesThread, TThread)

 public:
  TCRServicesThread(TCRNetManager* manager, std::vector<std::string> list, std::string keywords)
      : FManager(manager), FList(std::move(list)), FKeywords(std::move(keywords)) {}
  ~TCRServicesThread() override {
    if (Started()) WaitFor();
  }

  TEvent& Done() { return FDone; }

 protected:
  void Execute() override {
    std::vector<std::unique_ptr<TCRServiceNamesThread>> threads;
    try {
      for (const std::string& server : FList) {
        threads.push_back(std::make_unique<TCRServiceNamesThread>(FManager, server, FKeywords));
        threads.back()->Start();
      }
    } catch (...) {
      // a thread that cannot start leaves its machine out
    }
    // The machines are queried in parallel, so this takes about as long as the slowest one, not
    // the sum of all.
    for (auto& thread : threads) thread->WaitFor();
    threads.clear();
    // Signalled last, so a caller woken by it finds the matches of the whole scan already in the
    // cache.
    FDone.SetEvent();
  }

 private:
  TCRNetManager* FManager;
  std::vector<std::string> FList;
  std::string FKeywords;
  TEvent FDone;
};

// ---------------------------------------------------------------------------
// TCRNetManager

TCRNetManager::TCRNetManager() = default;

// Scans still running write into the cache through their manager pointer, so they must end before
// the fields go. The wait has no time limit.
TCRNetManager::~TCRNetManager() { WaitForScans(); }

void TCRNetManager::WaitForScans() {
  for (auto& scan : FScans) scan->WaitFor();
  FScans.clear();
}

// Drops finished scans only; destroying a running one would block the caller in its destructor.
void TCRNetManager::ReapScans() {
  std::erase_if(FScans,
                [](const std::unique_ptr<TCRServicesThread>& scan) { return scan->Finished(); });
}

void TCRNetManager::GetServerList(TStrings& List) {
  std::vector<std::string> names;
  // The names are fetched before List is touched, so a failed enumeration leaves its contents as
  // they were.
  const uint32_t code = NetServices()->NetServerEnum(SV_TYPE_WORKSTATION, names);
  if (code != 0) throw Exception("NetServerEnum error " + std::to_string(code));
  List.BeginUpdate();
  try {
    List.Clear();
    for (const std::string& name : names) List.Add(name);
  } catch (...) {
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

// Both timeouts are in seconds. Timeout limits the wait for a new scan, CacheTimeout sets how long
// the last scan stays valid; Timeout 0 returns an empty list without scanning.
void TCRNetManager::GetServerList(TStrings& List, const std::string& Keywords, uint32_t Timeout,
                                  uint32_t CacheTimeout) {
  if (Timeout == 0) {
    List.Clear();
    return;
  }
  NotifyBusyBegin();
  try {
    TStringList found;
    // Duplicates are ignored only in a sorted list, so this setting is what keeps a machine from
    // appearing twice.
    found.SetSorted(true);
    found.SetCaseSensitive(false);
    found.SetDuplicates(dupIgnore);
    const uint32_t now = GetTickCount();
    // The unsigned 32-bit difference stays right when the tick counter wraps: from 4294967000 to
    // 704 is 1000 ms. The limit is computed in 64 bits because large values times 1000 exceed 32.
    if (!FScanned || now - FLastTickCount > static_cast<uint64_t>(CacheTimeout) * 1000) {
      GetServerList(found);
      found.Add(LoopbackHostName);
      std::vector<std::string> machines;
      for (int i = 0; i < found.Count(); ++i) machines.push_back(found[i]);
      ReapScans();
      FScans.push_back(std::make_unique<TCRServicesThread>(this, std::move(machines), Keywords));
      FScans.back()->Start();
      // Capped one below INFINITE, so a huge timeout such as 5000000 seconds cannot turn into a
      // wait without end.
      const uint64_t waitMs =
          std::min<uint64_t>(static_cast<uint64_t>(Timeout) * 1000, INFINITE - 1);
      // The result is not needed: after a timeout the scan simply goes on, and the cache is read
      // as far as it has been filled.
      FScans.back()->Done().WaitFor(static_cast<uint32_t>(waitMs));
      // Taken after the wait, so the scan's own duration does not count towards the age of the
      // cache.
      FLastTickCount = GetTickCount();
      FScanned = true;
    }
    {
      TCriticalSectionGuard guard(FServicesCS);
      if (FHasCache) {
        found.Clear();
        // CachedServers enters FServicesCS again on this thread, so the lock has to stay
        // re-entrant.
        for (const std::string& server : CachedServers(Keywords)) found.Add(server);
      }
    }
    List.Assign(&found);
  } catch (...) {
    NotifyBusyEnd();
    throw;
  }
  NotifyBusyEnd();
}

// Called from the machine threads, several at once. Keyword texts that differ only in case share
// one entry, and adding a known server again changes nothing.
void TCRNetManager::AddToCache(const std::string& Keywords, const std::string& Server) {
  TCriticalSectionGuard guard(FServicesCS);
  FHasCache = true;
  auto it = std::find_if(FCachedServerList.begin(), FCachedServerList.end(),
                         [&](const TCacheEntry& e) { return SameText(e.Keywords, Keywords); });
  if (it == FCachedServerList.end()) {
    TCacheEntry entry{Keywords, std::make_unique<TStringList>()};
    entry.Servers->SetSorted(true);
    entry.Servers->SetCaseSensitive(false);
    entry.Servers->SetDuplicates(dupIgnore);
    FCachedServerList.push_back(std::move(entry));
    it = std::prev(FCachedServerList.end());
  }
  it->Servers->Add(Server);
}

// Returns copies, so the caller can use the names after the lock is released while scans keep
// adding.
std::vector<std::string> TCRNetManager::CachedServers(const std::string& Keywords) {
  TCriticalSectionGuard guard(FServicesCS);
  std::vector<std::string> servers;
  for (const TCacheEntry& entry : FCachedServerList)
    if (SameText(entry.Keywords, Keywords))
      for (int i = 0; i < entry.Servers->Count(); ++i) servers.push_back((*entry.Servers)[i]);
  return servers;
}

// Uses no manager state, so the machine threads call it without a lock. A single service in an
// unknown state raises an error and no list is returned.
TCRServicesInfo TCRNetManager::GetServiceNames(const std::string& Server) {
  TServiceHandle manager(NetServices());
  OpenManager(manager, Server, GENERIC_READ);
  std::vector<TNetServiceEntry> entries;
  Check(manager.Backend().EnumServicesStatus(manager.Handle(), SERVICE_WIN32, SERVICE_STATE_ALL,
                                             entries));
  TCRServicesInfo services;
  services.reserve(entries.size());
  for (const TNetServiceEntry& entry : entries)
    services.push_back(
        {entry.ServiceName, entry.DisplayName, ServiceStatusFromState(entry.CurrentState)});
  return services;
}

TCRServiceStatus TCRNetManager::GetServiceStatus(const std::string& Server,
                                                 const std::string& ServiceName) {
  std::shared_ptr<TNetServices> backend = NetServices();
  TServiceHandle manager(backend);
  // Declared after the manager so that it is destroyed, and its handle closed, first.
  TServiceHandle service(backend);
  OpenService(manager, service, Server, ServiceName, GENERIC_READ);
  uint32_t state = 0;
  Check(backend->QueryServiceStatus(service.Handle(), state));
  return ServiceStatusFromState(state);
}

void TCRNetManager::ServiceStart(const std::string& Server, const std::string& ServiceName,
                                 const std::string& ParamStr) {
  std::shared_ptr<TNetServices> backend = NetServices();
  TServiceHandle manager(backend);
  TServiceHandle service(backend);
  OpenService(manager, service, Server, ServiceName, SC_MANAGER_ALL_ACCESS);
  // Success means the start was accepted; the service may still be starting, which
  // GetServiceStatus can tell.
  Check(backend->StartService(service.Handle(), SplitServiceParams(Trim(ParamStr))));
}

void TCRNetManager::ServiceStop(const std::string& Server, const std::string& ServiceName) {
  std::shared_ptr<TNetServices> backend = NetServices();
  TServiceHandle manager(backend);
  TServiceHandle service(backend);
  OpenService(manager, service, Server, ServiceName, SC_MANAGER_ALL_ACCESS);
  uint32_t state = 0;
  // Only requests the stop. The state reported back is dropped, so a caller that needs the service
  // stopped has to poll GetServiceStatus.
  Check(backend->ControlService(service.Handle(), SERVICE_CONTROL_STOP, state));
}

}  // namespace vex
