// TDAAlerter: the component that sends and receives named database events
// through a provider alerter object (TCRAlerter). It keeps the event names,
// the connection and transaction, starts and stops listening (by itself on
// connect when AutoRegister is on) and passes each received event and each
// listening error to its own events.
//
// The component owns its provider alerter and its event list; the
// connection and transaction are links cleared by free notification. The
// provider alerter's class comes from GetAlerterClass, which a provider's
// alerter component answers (the base fails an assertion).
//
// Threads: the component is used from one thread, except that the provider
// alerter may report events and errors from a listening thread of its own.
// A reported error (DoOnError) makes the component inactive and returns its
// connection use on that thread; FActive and FInEndConnection are atomics
// so that the owning thread's Stop and the listening thread's error agree
// on who ends the connection use (it is ended once). The component takes
// no lock: the application must not use the connection on its own thread
// while an error is being reported (wait for OnError), since the listening
// thread returns the connection use there (DAAlerterTest,
// ListeningErrorFromThreadMakesInactiveAndReturnsTheUse).
//
// State:
//   inactive  no connection use held; Start begins one
//   active    one counted connection use, taken without a transaction;
//             Stop, a disconnect, a listening error, a change of Connection
//             or of Events, or destruction return it
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "CRAccess_Loader.h"
#include "Components.h"
#include "DBAccess.h"
#include "StringLists.h"

namespace vex {

class TDAAlerter;

inline constexpr const char* SEventsNotDefined = "Events names are not defined";

// The provider alerter class, created without arguments.
using TCRAlerterClass = const TMetaclassOf<TCRAlerter>*;

using TAlerterEventEvent = std::function<void(TDAAlerter* Sender, const std::string& EventName,
                                              const std::string& Message)>;
using TAlerterErrorEvent = std::function<void(TDAAlerter* Sender, Exception& E)>;

class TDAAlerter : public TComponent {
  VEX_CLASS(TDAAlerter, TComponent)

 public:
  explicit TDAAlerter(TComponent* AOwner);
  ~TDAAlerter() override;

  void Start();
  void Stop();
  void SendEvent(const std::string& EventName, const std::string& Message);

  // ---- Properties ----
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  TDATransaction* Transaction() const { return GetTransaction(); }
  void SetTransactionProp(TDATransaction* Value) { SetTransaction(Value); }
  // The names joined by ";" under the default identifier rules.
  std::string Events() const;
  // A different text stops the alerter and replaces the names.
  void SetEvents(const std::string& Value);
  const TStringList& EventList() const { return *FEvents; }
  bool AutoCommit() const { return FAutoCommit; }
  void SetAutoCommit(bool Value);
  bool AutoRegister() const { return FAutoRegister; }
  void SetAutoRegister(bool Value);
  bool Active() const { return FActive; }
  void SetActive(bool Value);
  const TAlerterEventEvent& OnEvent() const { return FOnEvent; }
  void SetOnEvent(TAlerterEventEvent Value) { FOnEvent = std::move(Value); }
  const TAlerterErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TAlerterErrorEvent Value) { FOnError = std::move(Value); }

  // The provider alerter (nil until first needed).
  TCRAlerter* IAlerter() const { return FIAlerter.get(); }

  void Loaded() override;
  void GetPropertyList(TPropertyList& list) const override;

  // Overridable in the order of the component's class-level operations.
  virtual TCRAlerterClass GetAlerterClass();
  virtual void SetAlerter(std::unique_ptr<TCRAlerter> Value);
  virtual TDATransaction* GetTransaction() const { return FTransaction; }
  virtual void SetTransaction(TDATransaction* Value);
  virtual TCustomDAConnection* UsedConnection() const { return FConnection; }
  virtual TDATransaction* UsedTransaction() const;
  virtual void BeginConnection(bool WithTransaction = true);
  virtual void DoOnEvent(const std::string& EventName, const std::string& Message);

  // Ends the connection use once per BeginConnection.
  void EndConnection(bool WithTransaction = true);
  // A listening error: inactive, connection use returned, then OnError.
  void DoOnError(Exception& E);

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;
  void AssignTo(TPersistent* Dest) const override;

  // Replaces the provider alerter when it is not of GetAlerterClass.
  void CheckAlerter();
  void CommitData();
  bool CanAutoStart() const;
  void ConnectionStateChanged(TObject* Sender, bool Connecting);
  bool IsDesigning() const { return ComponentState().Contains(csDesigning); }

  bool FDesignCreate = false;
  std::unique_ptr<TCRAlerter> FIAlerter;
  TCustomDAConnection* FConnection = nullptr;
  TDATransaction* FTransaction = nullptr;
  std::atomic<bool> FActive{false};
  bool FStreamedActive = false;
  bool FAutoRegister = false;
  std::unique_ptr<TStringList> FEvents;
  bool FAutoCommit = true;
  TAlerterEventEvent FOnEvent;
  TAlerterErrorEvent FOnError;
  // An end of connection has been done since the last begin.
  std::atomic<bool> FInEndConnection{false};
};

}  // namespace vex
