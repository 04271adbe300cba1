// TCRConnection: shared state, numbered properties, the reconnect protocol
// and the pool hand-back. See CRAccess.h.
#include "CRAccess.h"

#include "CRAccess_RecordSet.h"
#include "CRAccess_SQLInfo.h"
#include "CodePages.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// Supplies the provider-independent half of a database connection: credentials and flags travel
// through numbered properties, and helper objects are made on demand through the class factories a
// provider answers. Queries run by creating a provider command or record set, binding it to this
// connection, letting a virtual hook adjust it and then executing or opening it. When an operation
// fails, DoError consults the error handler and may drop and reopen the connection through the
// same virtual Connect, Disconnect and property calls, so provider overrides take part. Its
// outcome and re-entry guard live in FReconnected and FInProcessError.
void RaiseUnknownProp(int prop, const char* file, int line) {
  AssertFailed(Format("%d", prop).c_str(), file, line);
}

std::string PropToString(const Variant& value) { return Utf16ToUtf8(value.ToUnicodeString()); }

// Lengths differ between the two forms: "é" is one UTF-16 unit in the variant but two bytes, C3
// A9, in the string fields.
Variant StringToProp(const std::string& value) { return Variant(Utf8ToUtf16(value)); }

// ---------------------------------------------------------------------------
// TCRConnector

std::unique_ptr<Exception> TCRConnector::CloneException(const Exception& E) const {
  // Only the text survives. Whatever a descendant adds, such as the lost-connection cause in
  // EFailOver, is not carried into the copy.
  return std::make_unique<Exception>(E.Message());
}

void TCRConnector::Enlist(TMTSTransaction* transaction) {
  (void)transaction;
  throw Exception(SMTSNotSupported);
}

void TCRConnector::UnEnlist(TMTSTransaction* transaction) {
  (void)transaction;
  throw Exception(SMTSNotSupported);
}

// ---------------------------------------------------------------------------
// TCRConnection

TCRConnection::TCRConnection()
    : FHttpOptions(std::make_unique<THttpOptions>()),
      FSSLOptions(std::make_unique<TSSLOptions>()) {}

// The explicit resets replace the order the member declarations would give, under which the
// options would go first. The internal transaction goes while the other helpers still exist, and
// its connection list does not own this object.
TCRConnection::~TCRConnection() {
  // Reverse order of creation: internal transaction, rules, options, map.
  FInternalTransaction.reset();
  FSQLInfo.reset();
  FSSLOptions.reset();
  FHttpOptions.reset();
  FDataTypeMap.reset();
}

std::unique_ptr<TSQLInfo> TCRConnection::CreateSQLInfo() {
  TCRCommandClass commandClass = GetCommandClass();
  // Both classes come from the same command class, so the identifier rules and the lexer they use
  // belong to one provider.
  return commandClass->GetSQLInfoClass()->Create(commandClass->GetParserClass());
}

std::unique_ptr<TCRMapRules> TCRConnection::CreateMapRules() {
  std::unique_ptr<TObject> rules = GetMapRulesClass()->Create();
  auto* mapRules = dynamic_cast<TCRMapRules*>(rules.get());
  // The check runs while rules still owns the object, so a failure that unwinds frees it.
  // Ownership moves only after the cast has succeeded, and nothing between release and the new
  // pointer can throw.
  VEX_ASSERT_MSG(mapRules, "GetMapRulesClass must answer TCRMapRules or a descendant");
  rules.release();
  return std::unique_ptr<TCRMapRules>(mapRules);
}

TCRMapRulesClass TCRConnection::GetMapRulesClass() {
  // Asks the base command class, not GetCommandClass(). A provider with its own map rules must
  // therefore override this method too; overriding the command class's answer alone does not
  // change what CreateMapRules builds.
  return TCRCommand::StaticClass().GetMapRulesClass();
}

TDBObject* TCRConnection::CreateObject(Word dataType, TCRTransaction* transaction) {
  (void)dataType, (void)transaction;
  throw Exception(SOperationNotSupported);
}

void TCRConnection::Enlist(TMTSTransaction* transaction) {
  (void)transaction;
  throw Exception(SMTSNotSupported);
}

void TCRConnection::UnEnlist(TMTSTransaction* transaction) {
  (void)transaction;
  throw Exception(SMTSNotSupported);
}

// The reconnect protocol. Attempt counts reconnect attempts from 0; the
// handler decides each time whether to (go on) reconnecting and whether the
// failed operation is to be repeated (EFailOver) after a reconnect.
//
//   FInProcessError  set while the handler or the reconnect runs: a DoError
//                    reached from inside them returns at once
//   FReconnected     outcome of the last reconnect attempt
void TCRConnection::DoError(Exception& E, bool& Fail) {
  // Example: the handler asks to reconnect and the first two attempts fail. It is called with
  // attempt 0, 1 and 2, and a successful third Connect ends the loop. If it clears Reconnect at
  // attempt 1 instead, FOnReconnectError runs and the method returns.
  int attempt = 0;
  for (;;) {
    // The flag is cleared before each new turn of the loop, so it is found set only on a nested
    // call. Such a call leaves Fail as it was.
    if (FInProcessError) return;
    // Reconnecting is opt-in on the first call and opt-out afterwards: once an attempt has failed,
    // a handler that leaves the argument alone keeps the loop going. With no handler it stays
    // false at attempt 0 and the method returns without reconnecting.
    bool reconnect = attempt > 0;
    bool reexecute = false;
    TConnLostCause connLostCause = clUnknown;
    if (FOnError) {
      FInProcessError = true;
      try {
        FOnError(E, Fail, reconnect, reexecute, attempt, connLostCause);
      } catch (...) {
        // The flag must be cleared before the handler's exception leaves, otherwise every later
        // DoError on this connection would return at once.
        FInProcessError = false;
        throw;
      }
      FInProcessError = false;
    }

    if (reconnect) {
      FReconnected = false;
      FInProcessError = true;
      if (attempt == 0) {
        // Drop the broken connection quickly: a short time-out for the
        // disconnect only.
        try {
          Variant savedTimeout;
          GetProp(prConnectionTimeout, savedTimeout);
          // The base SetProp accepts this code without storing it, so the short time-out takes
          // effect only where a provider override handles it.
          SetProp(prConnectionTimeout, Variant(1));
          try {
            Disconnect();
          } catch (...) {
            // Restores the caller's time-out on the failure path as well. The rethrown exception
            // ends in the outer catch, so a failed disconnect does not prevent the Connect below.
            SetProp(prConnectionTimeout, savedTimeout);
            throw;
          }
          SetProp(prConnectionTimeout, savedTimeout);
        } catch (...) {
        }
      }
      try {
        Connect("");
        if (FOnReconnectSuccess) FOnReconnectSuccess();
        // Set only after the success callback has returned. An exception from Connect or from the
        // callback leaves it false, and the turn counts as a failed attempt.
        FReconnected = true;
      } catch (...) {
      }
      FInProcessError = false;
      // Thrown after the guard is cleared, so errors raised while the operation is repeated can
      // enter the protocol again.
      if (FReconnected && reexecute) throw EFailOver(connLostCause);
      ++attempt;
    }

    // Reached when the handler gives up after at least one failed attempt. Refusing at attempt 0
    // does not trigger the callback, because no reconnect was tried.
    if (!reconnect && attempt > 0 && !FReconnected && FOnReconnectError) {
      // The handler sees a connected object.
      FInProcessError = true;
      FConnected = true;
      try {
        FOnReconnectError();
      } catch (...) {
      }
      // The connected state was only lent to the callback. Its exceptions are swallowed so that
      // this line and the guard reset are always reached.
      FConnected = false;
      FInProcessError = false;
    }

    if (!reconnect || FReconnected) return;
  }
}

void TCRConnection::Connect(const std::string& connectString) {
  (void)connectString;
  // The tick count is a 32-bit millisecond counter that wraps after about 49.7 days, so compute
  // ages by unsigned subtraction: from 0xFFFFFF00 to 0x00000100 gives 0x200, or 512 ms. FConnected
  // is not changed here.
  FConnectionTime = GetTickCount();
  FIsValid = true;
}

// Writes the credential fields directly, so overrides of SetUsername, SetPassword and SetServer do
// not run. The handler pointer is shared, while the option objects are copied by content and keep
// their identity. Database, auto-commit, isolation level, component and pool state are left alone.
void TCRConnection::Assign(TCRConnection* source) {
  FServer = source->FServer;
  FUsername = source->FUsername;
  FPassword = source->FPassword;
  FEnableBCD = source->FEnableBCD;
  FEnableFMTBCD = source->FEnableFMTBCD;
  FOnError = source->FOnError;
  FIOHandler = source->FIOHandler;
  FHttpOptions->Assign(*source->FHttpOptions);
  FSSLOptions->Assign(*source->FSSLOptions);
}

void TCRConnection::ReturnToPool() {
  VEX_ASSERT(FPool != nullptr);
  // Clears the links to the current owner before the hand-back, so a connection waiting in the
  // pool cannot call into or refer to a component that may be gone.
  FOnError = nullptr;
  FComponent = nullptr;
  // A pool that does not keep the connection may free it at once, so the
  // handler is read before the hand-back and the object is not touched after
  // a refusal.
  TCRIOHandler* ioHandler = FIOHandler;
  // The operand order matters: registration happens only once the pool has kept the connection and
  // only if there is a handler.
  if (FPool->PutConnection(this) && ioHandler) TCRIOHandlerUtils::RegisterClient(ioHandler, this);
}

void TCRConnection::SetConnected(bool value) {
  if (value)
    Connect("");
  else
    Disconnect();
}

void TCRConnection::ExecCommand(const std::string& sql) {
  std::unique_ptr<TCRCommand> command = GetCommandClass()->Create();
  // The connection is set before the SQL because the command prefers the connection's identifier
  // rules to its own once it has one.
  command->SetConnection(this);
  command->SetComponent(FComponent);
  command->SetSQL(sql);
  // Runs last before execution, so a provider's override sees the complete command and its
  // settings win.
  InitCommandProp(command.get());
  command->Execute();
}

void TCRConnection::InitRecordSetProp(TCRRecordSet* recordSet) {
  recordSet->SetProp(prFlatBuffers, Variant(false));
  recordSet->SetProp(prLongStrings, Variant(true));
  recordSet->SetProp(prFetchAll, Variant(true));
}

std::unique_ptr<TCRRecordSet> TCRConnection::OpenRecordSet(const std::string& sql) {
  std::unique_ptr<TData> data = GetRecordSetClass()->Create();
  auto* recordSet = dynamic_cast<TCRRecordSet*>(data.get());
  VEX_ASSERT_MSG(recordSet, "GetRecordSetClass must answer TCRRecordSet or a descendant");
  data.release();
  std::unique_ptr<TCRRecordSet> result(recordSet);
  result->SetConnection(this);
  result->SetSQL(sql);
  // The hook must run before Open, which is the last point where an override can still change how
  // rows are fetched.
  InitRecordSetProp(result.get());
  result->Open();
  if (result->RecordCount() == 0) result.reset();
  return result;
}

TCRTransaction* TCRConnection::GetInternalTransaction() {
  if (!FInternalTransaction) {
    // The class comes from the provider's override, which is callable only after construction;
    // hence the creation on first use. The returned pointer stays owned by the connection.
    FInternalTransaction = GetTransactionClass()->Create();
    FInternalTransaction->AddConnection(this);
  }
  return FInternalTransaction.get();
}

TCRMapRules* TCRConnection::DataTypeMap() {
  if (!FDataTypeMap) FDataTypeMap = CreateMapRules();
  return FDataTypeMap.get();
}

TSQLInfo* TCRConnection::SQLInfo() {
  // The result is cached, so a later change in what the factories answer has no effect on this
  // connection.
  if (!FSQLInfo) FSQLInfo = CreateSQLInfo();
  return FSQLInfo.get();
}

// A provider override should handle its own codes before delegating here, since an unlisted code
// fails the assertion instead of returning false.
bool TCRConnection::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prUsername:
      SetUsername(PropToString(value));
      break;
    case prPassword:
      SetPassword(PropToString(value));
      break;
    case prServer:
      SetServer(PropToString(value));
      break;
    case prConnectionTimeout:
      break;
    case prAutoCommit:
      FAutoCommit = value.ToBoolean();
      break;
    case prConvertEOL:
      FConvertEOL = value.ToBoolean();
      break;
    case prDisconnectedMode:
      FDisconnectedMode = value.ToBoolean();
      break;
    case prIsolationLevel:
      // The number is the enumerator's position, so 2 selects ilRepeatableRead. It goes through
      // the virtual setter, letting a provider react to the change.
      SetIsolationLevel(static_cast<TCRIsolationLevel>(value.ToInt32()));
      break;
    case prDatabase:
      break;
    case prPort:
      break;
    case prEnableBCD:
      FEnableBCD = value.ToBoolean();
      break;
    case prEnableFMTBCD:
      FEnableFMTBCD = value.ToBoolean();
      break;
    case prDefaultSortType:
      FDefaultSortType = static_cast<TSortType>(value.ToInt32());
      break;
    case prUseHttp:
      FHttpOptions->SetEnabled(value.ToBoolean());
      break;
    case prHttpUrl:
      FHttpOptions->SetUrl(PropToString(value));
      break;
    case prHttpUsername:
      FHttpOptions->SetUsername(PropToString(value));
      break;
    case prHttpPassword:
      FHttpOptions->SetPassword(PropToString(value));
      break;
    case prHttpTrustServerCertificate:
      FHttpOptions->SetTrustServerCertificate(value.ToBoolean());
      break;
    case prProxyHostname:
      FHttpOptions->ProxyOptions().SetHostname(PropToString(value));
      break;
    case prProxyPort:
      FHttpOptions->ProxyOptions().SetPort(value.ToInt32());
      break;
    case prProxyUsername:
      FHttpOptions->ProxyOptions().SetUsername(PropToString(value));
      break;
    case prProxyPassword:
      FHttpOptions->ProxyOptions().SetPassword(PropToString(value));
      break;
    case prUseSSL:
      FSSLOptions->SetEnabled(value.ToBoolean());
      break;
    case prSSLCA:
      FSSLOptions->SetCA(PropToString(value));
      break;
    case prSSLCert:
      FSSLOptions->SetCert(PropToString(value));
      break;
    case prSSLKey:
      FSSLOptions->SetKey(PropToString(value));
      break;
    case prSSLCipher:
      FSSLOptions->SetCipher(PropToString(value));
      break;
    case prSSLIgnoreServerCertificateValidity:
      FSSLOptions->SetIgnoreServerCertificateValidity(value.ToBoolean());
      break;
    case prSSLIgnoreServerCertificateConstraints:
      FSSLOptions->SetIgnoreServerCertificateConstraints(value.ToBoolean());
      break;
    case prSSLTrustServerCertificate:
      FSSLOptions->SetTrustServerCertificate(value.ToBoolean());
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

// The readable codes are not the same set as the writable ones: prMaxStringSize and prLastInsertId
// exist only here, while prConvertEOL and prDisconnectedMode, for example, can only be set and
// fail the assertion when read.
bool TCRConnection::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prUsername:
      value = StringToProp(FUsername);
      break;
    case prPassword:
      value = StringToProp(FPassword);
      break;
    case prServer:
      value = StringToProp(FServer);
      break;
    case prConnectionTimeout:
      value = Variant(0);
      break;
    case prAutoCommit:
      value = FAutoCommit;
      break;
    case prIsolationLevel:
      value = Variant(static_cast<int32_t>(FIsolationLevel));
      break;
    case prMaxStringSize:
      // A neutral default for providers to override; TParamDesc::GetMaxStringSize takes its answer
      // from this property.
      value = Variant(0);
      break;
    case prLastInsertId:
      // The explicit type makes the variant 64 bits wide; a plain 0 would store a 32-bit integer.
      value = Variant(int64_t{0});
      break;
    case prUseHttp:
      value = FHttpOptions->Enabled();
      break;
    case prHttpUrl:
      value = StringToProp(FHttpOptions->Url());
      break;
    case prHttpUsername:
      value = StringToProp(FHttpOptions->Username());
      break;
    case prHttpPassword:
      value = StringToProp(FHttpOptions->Password());
      break;
    case prHttpTrustServerCertificate:
      value = FHttpOptions->TrustServerCertificate();
      break;
    case prProxyHostname:
      value = StringToProp(FHttpOptions->ProxyOptions().Hostname());
      break;
    case prProxyPort:
      value = Variant(FHttpOptions->ProxyOptions().Port());
      break;
    case prProxyUsername:
      value = StringToProp(FHttpOptions->ProxyOptions().Username());
      break;
    case prProxyPassword:
      value = StringToProp(FHttpOptions->ProxyOptions().Password());
      break;
    case prUseSSL:
      value = FSSLOptions->Enabled();
      break;
    case prSSLCA:
      value = StringToProp(FSSLOptions->CA());
      break;
    case prSSLCert:
      value = StringToProp(FSSLOptions->Cert());
      break;
    case prSSLKey:
      value = StringToProp(FSSLOptions->Key());
      break;
    case prSSLCipher:
      value = StringToProp(FSSLOptions->Cipher());
      break;
    case prSSLIgnoreServerCertificateValidity:
      value = FSSLOptions->IgnoreServerCertificateValidity();
      break;
    case prSSLIgnoreServerCertificateConstraints:
      value = FSSLOptions->IgnoreServerCertificateConstraints();
      break;
    case prSSLTrustServerCertificate:
      value = FSSLOptions->TrustServerCertificate();
      break;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
  return true;
}

}  // namespace vex
