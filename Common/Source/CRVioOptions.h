// Transport option records of a provider connection: the HTTP tunnel options
// (THttpOptions, which own their proxy options), the SSL options
// (TSSLOptions), and the external I/O handler (TCRIOHandler) with its list of
// client connections. Plain value holders owned by their connection; not
// thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Metaclass.h"

namespace vex {

class TProxyOptions : public TObject {
  VEX_CLASS(TProxyOptions, TObject)

 public:
  const std::string& Hostname() const { return FHostname; }
  void SetHostname(const std::string& value) { FHostname = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  const std::string& Username() const { return FUsername; }
  void SetUsername(const std::string& value) { FUsername = value; }
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value) { FPassword = value; }

  void Assign(const TProxyOptions& source);

 private:
  std::string FHostname;
  int32_t FPort = 0;
  std::string FUsername;
  std::string FPassword;
};

class THttpOptions : public TObject {
  VEX_CLASS(THttpOptions, TObject)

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

  // Every field and the proxy options.
  void Assign(const THttpOptions& source);
  // False for nil; otherwise whether the URL, the credentials, the trust flag
  // and the proxy's host, port and credentials are all equal. Enabled is not
  // compared.
  bool Equals(const THttpOptions* other) const;

 private:
  bool FEnabled = false;
  std::string FUrl;
  std::string FUsername;
  std::string FPassword;
  bool FTrustServerCertificate = false;
  std::unique_ptr<TProxyOptions> FProxyOptions;
};

class TSSLOptions : public TObject {
  VEX_CLASS(TSSLOptions, TObject)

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

  // Every field.
  void Assign(const TSSLOptions& source);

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

// An external I/O handler: connections that use it register as its clients
// (not owned). A client is listed at most once.
class TCRIOHandler : public TObject {
  VEX_CLASS(TCRIOHandler, TObject)

 public:
  const std::vector<TObject*>& Clients() const { return FClients; }
  bool HasClient(const TObject* client) const;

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
