#include "CRVioOptions.h"

#include <algorithm>

namespace vex {

void TProxyOptions::Assign(const TProxyOptions& source) {
  FHostname = source.FHostname;
  FPort = source.FPort;
  FUsername = source.FUsername;
  FPassword = source.FPassword;
}

THttpOptions::THttpOptions() : FProxyOptions(std::make_unique<TProxyOptions>()) {}

void THttpOptions::Assign(const THttpOptions& source) {
  FEnabled = source.FEnabled;
  FUrl = source.FUrl;
  FUsername = source.FUsername;
  FPassword = source.FPassword;
  FTrustServerCertificate = source.FTrustServerCertificate;
  FProxyOptions->Assign(*source.FProxyOptions);
}

bool THttpOptions::Equals(const THttpOptions* other) const {
  if (!other) return false;
  const TProxyOptions& p = *FProxyOptions;
  const TProxyOptions& q = *other->FProxyOptions;
  return FUrl == other->FUrl && FUsername == other->FUsername && FPassword == other->FPassword &&
         FTrustServerCertificate == other->FTrustServerCertificate &&
         p.Hostname() == q.Hostname() && p.Port() == q.Port() && p.Username() == q.Username() &&
         p.Password() == q.Password();
}

void TSSLOptions::Assign(const TSSLOptions& source) {
  FEnabled = source.FEnabled;
  FCA = source.FCA;
  FCert = source.FCert;
  FKey = source.FKey;
  FCipher = source.FCipher;
  FIgnoreServerCertificateValidity = source.FIgnoreServerCertificateValidity;
  FIgnoreServerCertificateConstraints = source.FIgnoreServerCertificateConstraints;
  FTrustServerCertificate = source.FTrustServerCertificate;
  FIdentityDNSName = source.FIdentityDNSName;
}

bool TCRIOHandler::HasClient(const TObject* client) const {
  return std::find(FClients.begin(), FClients.end(), client) != FClients.end();
}

void TCRIOHandlerUtils::RegisterClient(TCRIOHandler* handler, TObject* client) {
  if (handler && client && !handler->HasClient(client)) handler->FClients.push_back(client);
}

void TCRIOHandlerUtils::UnRegisterClient(TCRIOHandler* handler, TObject* client) {
  if (!handler) return;
  auto& clients = handler->FClients;
  clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

}  // namespace vex
