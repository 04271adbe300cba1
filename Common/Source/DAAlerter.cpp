// TDAAlerter: the alerter component. See DAAlerter.h.
#include "DAAlerter.h"

#include "AppException.h"
#include "CRAccess_SQLInfo.h"
#include "Startup.h"

namespace vex {

namespace {

// Puts the alerter's class into its slot and runs the life cycle of listening and sending over a
// counted use of the connection. Start and SendEvent both go through BeginConnection, which
// connects, makes the provider alerter if needed and hands it the connection; EndConnection gives
// the use back. The provider alerter calls back into DoOnEvent and DoOnError, which pass the news
// to the application's handlers. FActive tells whether listening holds a use, so code that swaps
// the connection or the names calls Stop first.
TUnitRegistrar registrar(
    341, "DAAlerter", [] { DAClassSlots().DAAlerter.Class = &TDAAlerter::StaticClass(); },
    [] { DAClassSlots().DAAlerter.Class = nullptr; });

}  // namespace

TDAAlerter::TDAAlerter(TComponent* AOwner)
    : TComponent(AOwner), FEvents(std::make_unique<TStringList>()) {
  FDesignCreate = ComponentState().Contains(csDesigning);
}

TDAAlerter::~TDAAlerter() {
  Destroying();
  try {
    Stop();
  } catch (...) {
    // Destruction goes on: the use of the connection is returned all the same.
    FActive = false;
    try {
      EndConnection(false);
    } catch (...) {
    }
  }
  // Detached only after Stop, which still needs FConnection to return the use. The registered
  // callback captures this, so it must not outlive the component.
  if (FConnection) {
    TDBAccessUtils::UnRegisterClient(FConnection, this);
    FConnection->RemoveFreeNotification(this);
  }
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  // Reset by hand because members die in reverse order of declaration: FOnEvent and FOnError would
  // go before the provider alerter, whose callbacks reach them through this.
  FIAlerter.reset();
}

// ---- Provider alerter ----

TCRAlerterClass TDAAlerter::GetAlerterClass() {
  VEX_ASSERT_MSG(false, "GetAlerterClass");
  return nullptr;
}

void TDAAlerter::CheckAlerter() {
  TCRAlerterClass cls = GetAlerterClass();
  // An alerter of the right class, or of a descendant, is kept along with its state; otherwise a
  // new one replaces it.
  if (FIAlerter && FIAlerter->InheritsFrom(cls)) return;
  SetAlerter(cls->Create());
}

void TDAAlerter::SetAlerter(std::unique_ptr<TCRAlerter> Value) {
  if (Value.get() == FIAlerter.get()) {
    (void)Value.release();  // the same object: it stays owned once
    return;
  }
  FIAlerter = std::move(Value);
  if (!FIAlerter) return;
  // A new provider alerter receives the settings made before it existed, which is why the setters
  // can skip a null FIAlerter.
  FIAlerter->EventNames().Assign(FEvents.get());
  FIAlerter->SetProp(prAutoCommit, Variant(FAutoCommit));
  FIAlerter->SetOnEvent([this](const std::string& EventName, const std::string& Message) {
    DoOnEvent(EventName, Message);
  });
  FIAlerter->SetOnError([this](Exception& E) { DoOnError(E); });
}

// ---- Properties ----

std::string TDAAlerter::Events() const { return DefaultSQLInfo().NamesFromList(*FEvents); }

void TDAAlerter::SetEvents(const std::string& Value) {
  if (Value == Events()) return;
  // Listening is not resumed after the names change; the caller has to start it again.
  Stop();
  DefaultSQLInfo().NamesToList(Value, *FEvents);
  if (FIAlerter) FIAlerter->EventNames().Assign(FEvents.get());
}

void TDAAlerter::SetAutoCommit(bool Value) {
  FAutoCommit = Value;
  if (FIAlerter) FIAlerter->SetProp(prAutoCommit, Variant(Value));
}

void TDAAlerter::SetAutoRegister(bool Value) {
  FAutoRegister = Value;
  // Turning the property off does not stop an alerter that is already listening.
  if (Value && CanAutoStart()) Start();
}

void TDAAlerter::SetActive(bool Value) {
  // While streaming, the connection and names may not be set yet, so the value is only remembered
  // and Loaded acts on it.
  if (ComponentState().Contains(csReading)) {
    FStreamedActive = Value;
    return;
  }
  if (Value == FActive) return;
  if (Value)
    Start();
  else
    Stop();
}

void TDAAlerter::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  // Must come before FConnection changes: EndConnection looks the connection up again, and would
  // otherwise return the use to the new one.
  Stop();
  if (FConnection) {
    TDBAccessUtils::UnRegisterClient(FConnection, this);
    FConnection->RemoveFreeNotification(this);
  }
  FConnection = Value;
  if (!Value) return;
  Value->FreeNotification(this);
  TDBAccessUtils::RegisterClient(Value, this, [this](TObject* Sender, bool Connecting) {
    ConnectionStateChanged(Sender, Connecting);
  });
}

// Listening goes on across this change, since Start takes its connection use without a
// transaction.
void TDAAlerter::SetTransaction(TDATransaction* Value) {
  if (Value == FTransaction) return;
  if (FTransaction) FTransaction->RemoveFreeNotification(this);
  FTransaction = Value;
  if (Value) Value->FreeNotification(this);
}

void TDAAlerter::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation != opRemove) return;
  if (AComponent == FConnection) {
    // The connection is going: it has told its clients of the disconnect
    // (which stopped the alerter) and detached them; only its links remain.
    if (FActive) {
      try {
        if (FIAlerter) FIAlerter->Stop();
      } catch (...) {
      }
      FActive = false;
      // Marks the use as already ended, so that a later EndConnection returns at once instead of
      // working on a null connection.
      FInEndConnection = true;
    }
    FConnection = nullptr;
  }
  if (AComponent == FTransaction) SetTransaction(nullptr);
}

void TDAAlerter::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDAAlerter*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  dest->SetConnection(FConnection);
  dest->SetTransaction(GetTransaction());
  dest->SetEvents(Events());
  dest->SetAutoCommit(FAutoCommit);
  // Comes last because it may start the destination at once if its connection is open, and Start
  // needs the connection and names copied above.
  dest->SetAutoRegister(FAutoRegister);
}

void TDAAlerter::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  list.AddString<TDAAlerter>("Events", &TDAAlerter::Events, &TDAAlerter::SetEvents);
  list.AddBoolean<TDAAlerter>("AutoCommit", &TDAAlerter::AutoCommit, &TDAAlerter::SetAutoCommit,
                              true);
  list.AddBoolean<TDAAlerter>("AutoRegister", &TDAAlerter::AutoRegister,
                              &TDAAlerter::SetAutoRegister, false);
  list.AddBoolean<TDAAlerter>("Active", &TDAAlerter::Active, &TDAAlerter::SetActive, false);
}

// ---- Connection use ----

TDATransaction* TDAAlerter::UsedTransaction() const {
  return TDBAccessUtils::ComponentTransaction(UsedConnection(), GetTransaction());
}

void TDAAlerter::BeginConnection(bool WithTransaction) {
  // Reopens the gate that EndConnection closes; left true, the use taken below would not be
  // returned.
  FInEndConnection = false;
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  TDBAccessUtils::InternalConnect(connection);
  // A failure after the counted connect gives the use back: the callers run
  // no EndConnection for a BeginConnection that raised.
  try {
    CheckAlerter();
    FIAlerter->SetConnection(TDBAccessUtils::GetIConnection(connection));
    if (WithTransaction && TDBAccessUtils::IsMultipleTransactionsSupported(connection)) {
      TDATransaction* transaction = UsedTransaction();
      if (!transaction) DatabaseError(STransactionNotAssigned, this);
      TDBAccessUtils::GainTransaction(transaction);
      FIAlerter->SetTransaction(TDBAccessUtils::GetITransaction(transaction));
    }
  } catch (...) {
    TDBAccessUtils::InternalDisconnect(connection);
    throw;
  }
}

void TDAAlerter::EndConnection(bool WithTransaction) {
  // Stop on the owning thread and an error reported from the listening
  // thread may both get here: only the first ends the use.
  if (FInEndConnection.exchange(true)) return;
  TDBAccessUtils::EndComponentUse(UsedConnection(), WithTransaction ? UsedTransaction() : nullptr);
}

void TDAAlerter::CommitData() {
  TDBAccessUtils::CommitComponentUse(UsedConnection(), UsedTransaction(), FAutoCommit);
}

// ---- Listening ----

void TDAAlerter::Start() {
  if (FActive) return;
  // Checked before connecting, so an empty list raises without taking a connection use.
  if (FEvents->Count() == 0) throw Exception(SEventsNotDefined);
  BeginConnection(false);
  // At design time the component holds the connection and shows as active, but the provider
  // alerter does not listen.
  if (!IsDesigning()) {
    try {
      FIAlerter->Start();
    } catch (...) {
      // FActive is still false here, so a later Stop would do nothing and the use has to be
      // returned now.
      EndConnection(false);
      throw;
    }
  }
  FActive = true;
}

void TDAAlerter::Stop() {
  if (!FActive) return;
  // If this raises, FActive stays true and the use stays held; the destructor covers that case
  // itself.
  if (!IsDesigning() && FIAlerter) FIAlerter->Stop();
  EndConnection(false);
  FActive = false;
}

void TDAAlerter::SendEvent(const std::string& EventName, const std::string& Message) {
  BeginConnection(true);
  try {
    FIAlerter->SendEvent(EventName, Message);
    // Inside the try, so a failed commit also ends the connection use before the exception goes
    // on.
    CommitData();
  } catch (...) {
    EndConnection(true);
    throw;
  }
  EndConnection(true);
}

void TDAAlerter::DoOnEvent(const std::string& EventName, const std::string& Message) {
  if (FOnEvent) FOnEvent(this, EventName, Message);
}

void TDAAlerter::DoOnError(Exception& E) {
  // Cleared first, so a Stop arriving from now on returns at once. The handler runs last and finds
  // the component inactive with its use returned.
  FActive = false;
  EndConnection(false);
  if (FOnError) FOnError(this, E);
}

bool TDAAlerter::CanAutoStart() const {
  const TComponentState state = ComponentState();
  return !state.Contains(csDesigning) && !state.Contains(csLoading) && !FActive && FConnection &&
         FConnection->Connected();
}

void TDAAlerter::ConnectionStateChanged(TObject* Sender, bool Connecting) {
  (void)Sender;
  if (Connecting) {
    if (FAutoRegister) Start();
  } else {
    Stop();
  }
}

void TDAAlerter::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
  try {
    // At run time a streamed Active counts only with KeepDesignConnected: with Active true and
    // that option off, the condition is false and nothing starts here. At design time the streamed
    // value is enough, given a connection, while AutoRegister alone is not, as CanAutoStart
    // refuses.
    if ((FStreamedActive || (FAutoRegister && CanAutoStart())) && FConnection &&
        (FConnection->Options().KeepDesignConnected() || IsDesigning())) {
      // A connection still waiting for its own after-loading step connects
      // there first when the stream asked it to.
      if (FConnection->Options().KeepDesignConnected() && !FConnection->Connected() &&
          FConnection->ComponentState().Contains(csLoading))
        TDBAccessUtils::Loaded(FConnection);
      SetActive(true);
    }
  } catch (const std::exception& e) {
    // At run time the failure reaches whoever is loading; at design time it is only reported, and
    // loading continues.
    if (!IsDesigning()) throw;
    ApplicationHandleException(this, e);
  }
}

}  // namespace vex
