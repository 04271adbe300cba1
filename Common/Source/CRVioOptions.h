// Transport option records of a provider connection: the HTTP tunnel options
// (THttpOptions, which own their proxy options), the SSL options
// (TSSLOptions), the SSH tunnel options (TSSHOptions), and the external I/O
// handler component (TCRIOHandler) with its list of client connections. The
// option records are persistent: one copies into another of the same class
// name, any other pair raises the assign error. Owned by their connection;
// not thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Components.h"
#include "Persistent.h"

namespace vex {

// CRVioSocket.h
enum TIPVersion : uint8_t;

class TProxyOptions : public TPersistent {
  VEX_CLASS(TProxyOptions, TPersistent)

 public:
  const std::string& Hostname() const { return FHostname; }
  void SetHostname(const std::string& value) { FHostname = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }

  using TPersistent::Assign;
  void Assign(const TProxyOptions& source) { Assign(&source); }

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  std::string FHostname;
  int32_t FPort = 0;
  std::string FUsername;
  std::string FPassword;
};

class THttpOptions : public TPersistent {
  VEX_CLASS(THttpOptions, TPersistent)

 public:
  THttpOptions();

  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& Url() const { return FUrl; }
  void SetUrl(const std::string& value) { FUrl = value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  bool TrustServerCertificate() const { return FTrustServerCertificate; }
  void SetTrustServerCertificate(bool value) { FTrustServerCertificate = value; }
  TProxyOptions& ProxyOptions() { return *FProxyOptions; }
  const TProxyOptions& ProxyOptions() const { return *FProxyOptions; }
  // Copies value into the owned proxy options.
  void SetProxyOptions(const TProxyOptions& value) { FProxyOptions->Assign(&value); }

  using TPersistent::Assign;
  void Assign(const THttpOptions& source) { Assign(&source); }
  // False for nil; otherwise whether the URL, the credentials, the trust flag
  // and the proxy's host, port and credentials are all equal. Enabled is not
  // compared.
  bool Equals(const THttpOptions* other) const;

 protected:
  // Every field and the proxy options.
  void AssignTo(TPersistent* dest) const override;

 private:
  bool FEnabled = false;
  std::string FUrl;
  std::string FUsername;
  std::string FPassword;
  bool FTrustServerCertificate = false;
  std::unique_ptr<TProxyOptions> FProxyOptions;
};

class TSSLOptions : public TPersistent {
  VEX_CLASS(TSSLOptions, TPersistent)

 public:
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& CA() const { return FCA; }
  void SetCA(const std::string& value) { FCA = value; }
  const std::string& Cert() const { return FCert; }
  void SetCert(const std::string& value) { FCert = value; }
  const std::string& Key() const { return FKey; }
  void SetKey(const std::string& value) { FKey = value; }
  const std::string& Cipher() const { return FCipher; }
  void SetCipher(const std::string& value) { FCipher = value; }
  bool IgnoreServerCertificateValidity() const { return FIgnoreServerCertificateValidity; }
  void SetIgnoreServerCertificateValidity(bool value) { FIgnoreServerCertificateValidity = value; }
  bool IgnoreServerCertificateConstraints() const { return FIgnoreServerCertificateConstraints; }
  void SetIgnoreServerCertificateConstraints(bool value) {
    FIgnoreServerCertificateConstraints = value;
  }
  bool TrustServerCertificate() const { return FTrustServerCertificate; }
  void SetTrustServerCertificate(bool value) { FTrustServerCertificate = value; }
  const std::string& IdentityDNSName() const { return FIdentityDNSName; }
  void SetIdentityDNSName(const std::string& value) { FIdentityDNSName = value; }

  using TPersistent::Assign;
  void Assign(const TSSLOptions& source) { Assign(&source); }

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  bool FEnabled = false;
  std::string FCA;
  std::string FCert;
  std::string FKey;
  std::string FCipher;
  bool FIgnoreServerCertificateValidity = false;
  bool FIgnoreServerCertificateConstraints = false;
  bool FTrustServerCertificate = false;
  std::string FIdentityDNSName;
};

class TSSHOptions : public TPersistent {
  VEX_CLASS(TSSHOptions, TPersistent)

 public:
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  const std::string& Hostname() const { return FHostname; }
  void SetHostname(const std::string& value) { FHostname = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }
  const std::string& ClientKey() const { return FClientKey; }
  void SetClientKey(const std::string& value) { FClientKey = value; }
  const std::string& ServerKey() const { return FServerKey; }
  void SetServerKey(const std::string& value) { FServerKey = value; }
  const std::string& Path() const { return FPath; }
  void SetPath(const std::string& value) { FPath = value; }

  using TPersistent::Assign;
  void Assign(const TSSHOptions& source) { Assign(&source); }

 protected:
  void AssignTo(TPersistent* dest) const override;

 private:
  bool FEnabled = false;
  std::string FHostname;
  int32_t FPort = 0;
  std::string FUsername;
  std::string FPassword;
  std::string FClientKey;
  std::string FServerKey;
  std::string FPath;
};

// An external I/O handler: a component that opens and drives the connections
// of the connections that use it; they register as its clients (not owned; a
// client is listed at most once). The base implements no transport: a
// descendant overrides the operations, and those it does not override fail
// the assertion "Not overriden in an inherited class" (Connect raises the
// abstract error).
class TCRIOHandler : public TComponent {
  VEX_CLASS(TCRIOHandler, TComponent)

 public:
  explicit TCRIOHandler(TComponent* owner = nullptr) : TComponent(owner) {}

  const std::vector<TObject*>& Clients() const { return FClients; }
  bool HasClient(const TObject* client) const;

  // Nothing in the base.
  virtual void PrepareHandler() {}
  // 0 in the base.
  virtual intptr_t GetHandlerData() { return 0; }
  virtual void VerifyHandler();
  // Empty in the base.
  virtual std::string GetHandlerKind() { return std::string(); }
  // Opens a connection to server:port through the given options; the
  // result is the handler's connection object, released by Disconnect.
  virtual TObject* Connect(const std::string& server, int32_t port, THttpOptions* httpOptions,
                           TProxyOptions* proxyOptions, TSSLOptions* sslOptions,
                           TSSHOptions* sshOptions, TIPVersion ipVersion);
  virtual void Disconnect(TObject* handle);
  virtual int32_t ReadNoWait(TObject* handle, uint8_t* buffer, int32_t offset, int32_t count);
  virtual int32_t Read(TObject* handle, uint8_t* buffer, int32_t offset, int32_t count);
  virtual int32_t Write(TObject* handle, const uint8_t* buffer, int32_t offset, int32_t count);
  virtual bool WaitForData(TObject* handle, int32_t milliseconds);
  virtual int32_t GetTimeout(TObject* handle);
  virtual void SetTimeout(TObject* handle, int32_t value);

 private:
  friend class TCRIOHandlerUtils;
  std::vector<TObject*> FClients;
};

class TCRIOHandlerUtils {
 public:
  // Adds the client to the handler's list (nothing for a nil handler).
  static void RegisterClient(TCRIOHandler* handler, TObject* client);
  // Removes it (nothing when it is not listed).
  static void UnRegisterClient(TCRIOHandler* handler, TObject* client);
};

}  // namespace vex
