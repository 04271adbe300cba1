/*
 * Copies transport option records field by field, compares HTTP options, and supplies the base of
 * the I/O handler. Each AssignTo first passes its destination through SameClass and writes fields
 * only on a match. The handler's operations fail until a descendant overrides them, while its
 * client list is maintained by TCRIOHandlerUtils.
 */
#include "CRVioOptions.h"

#include <algorithm>

#include "Exceptions.h"

namespace vex {

namespace {

// The destination as T when it has the source's class name; otherwise null,
// and the caller leaves the pair to the persistent base (the assign error).
template <class T>
T* SameClass(const TPersistent& source, TPersistent* dest) {
  // The cast alone would also accept a descendant of T; comparing the class names turns away one
  // that carries its own name. A null destination fails the cast and gives null too.
  auto* d = dynamic_cast<T*>(dest);
  return d && d->ClassName() == source.ClassName() ? d : nullptr;
}

constexpr const char* kNotOverridden = "Not overriden in an inherited class";

}  // namespace

void TProxyOptions::AssignTo(TPersistent* dest) const {
  auto* d = SameClass<TProxyOptions>(*this, dest);
  // The mismatch is settled before the first field is written, so a refused destination has not
  // been partly overwritten here.
  if (!d) return TPersistent::AssignTo(dest);
  d->FHostname = FHostname;
  d->FPort = FPort;
  d->FUsername = FUsername;
  d->FPassword = FPassword;
}

// The proxy options exist from construction on, which is why ProxyOptions, Equals and AssignTo
// dereference them without a check.
THttpOptions::THttpOptions() : FProxyOptions(std::make_unique<TProxyOptions>()) {}

void THttpOptions::AssignTo(TPersistent* dest) const {
  auto* d = SameClass<THttpOptions>(*this, dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->FEnabled = FEnabled;
  d->FUrl = FUrl;
  d->FUsername = FUsername;
  d->FPassword = FPassword;
  d->FTrustServerCertificate = FTrustServerCertificate;
  // Copies the contents, not the pointer: each record keeps its own proxy options, and later
  // changes to one do not show in the other.
  d->FProxyOptions->Assign(FProxyOptions.get());
}

// Strings are compared byte by byte, so URLs that differ only in letter case count as different.
bool THttpOptions::Equals(const THttpOptions* other) const {
  if (!other) return false;
  const TProxyOptions& p = *FProxyOptions;
  const TProxyOptions& q = *other->FProxyOptions;
  return FUrl == other->FUrl && FUsername == other->FUsername && FPassword == other->FPassword &&
         FTrustServerCertificate == other->FTrustServerCertificate &&
         p.Hostname() == q.Hostname() && p.Port() == q.Port() && p.Username() == q.Username() &&
         p.Password() == q.Password();
}

// The fields are listed by hand: one added to the class but not here would keep its old value in
// the destination.
void TSSLOptions::AssignTo(TPersistent* dest) const {
  auto* d = SameClass<TSSLOptions>(*this, dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->FEnabled = FEnabled;
  d->FCA = FCA;
  d->FCert = FCert;
  d->FKey = FKey;
  d->FCipher = FCipher;
  d->FIgnoreServerCertificateValidity = FIgnoreServerCertificateValidity;
  d->FIgnoreServerCertificateConstraints = FIgnoreServerCertificateConstraints;
  d->FTrustServerCertificate = FTrustServerCertificate;
  d->FIdentityDNSName = FIdentityDNSName;
}

void TSSHOptions::AssignTo(TPersistent* dest) const {
  auto* d = SameClass<TSSHOptions>(*this, dest);
  if (!d) return TPersistent::AssignTo(dest);
  d->FEnabled = FEnabled;
  d->FHostname = FHostname;
  d->FPort = FPort;
  d->FUsername = FUsername;
  d->FPassword = FPassword;
  d->FClientKey = FClientKey;
  d->FServerKey = FServerKey;
  d->FPath = FPath;
}

// Compares addresses, not contents, in a linear search.
bool TCRIOHandler::HasClient(const TObject* client) const {
  return std::find(FClients.begin(), FClients.end(), client) != FClients.end();
}

void TCRIOHandler::VerifyHandler() { AssertFailed(kNotOverridden, __FILE__, __LINE__); }

TObject* TCRIOHandler::Connect(const std::string&, int32_t, THttpOptions*, TProxyOptions*,
                               TSSLOptions*, TSSHOptions*, TIPVersion) {
  throw EAbstractError("Abstract Error");
}

void TCRIOHandler::Disconnect(TObject*) { AssertFailed(kNotOverridden, __FILE__, __LINE__); }

// This and the other operations with a result have no return statement; they rely on AssertFailed
// not coming back.
int32_t TCRIOHandler::ReadNoWait(TObject*, uint8_t*, int32_t, int32_t) {
  AssertFailed(kNotOverridden, __FILE__, __LINE__);
}

int32_t TCRIOHandler::Read(TObject*, uint8_t*, int32_t, int32_t) {
  AssertFailed(kNotOverridden, __FILE__, __LINE__);
}

int32_t TCRIOHandler::Write(TObject*, const uint8_t*, int32_t, int32_t) {
  AssertFailed(kNotOverridden, __FILE__, __LINE__);
}

bool TCRIOHandler::WaitForData(TObject*, int32_t) {
  AssertFailed(kNotOverridden, __FILE__, __LINE__);
}

int32_t TCRIOHandler::GetTimeout(TObject*) { AssertFailed(kNotOverridden, __FILE__, __LINE__); }

void TCRIOHandler::SetTimeout(TObject*, int32_t) {
  AssertFailed(kNotOverridden, __FILE__, __LINE__);
}

// A null client or one already listed is ignored, so registering twice still needs a single
// UnRegisterClient.
void TCRIOHandlerUtils::RegisterClient(TCRIOHandler* handler, TObject* client) {
  if (handler && client && !handler->HasClient(client)) handler->FClients.push_back(client);
}

// The remaining clients keep their order. The list holds bare pointers, so a client has to be
// removed before it is destroyed, or Clients would hand out a dangling pointer.
void TCRIOHandlerUtils::UnRegisterClient(TCRIOHandler* handler, TObject* client) {
  if (!handler) return;
  auto& clients = handler->FClients;
  clients.erase(std::remove(clients.begin(), clients.end(), client), clients.end());
}

}  // namespace vex
