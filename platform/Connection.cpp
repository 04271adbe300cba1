#include "Connection.h"

#include <algorithm>

#include "DataSet.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {

TCustomConnection::TCustomConnection(TComponent* AOwner) : TComponent(AOwner) {}

// A descendant disconnects in its own destructor; the base has no state to
// close. Clients keep no pointer to the base that this would leave dangling:
// they hear of the component's end through free notification.
TCustomConnection::~TCustomConnection() = default;

TDataSet* TCustomConnection::GetDataSet(int Index) const {
  if (Index < 0 || Index >= GetDataSetCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FDataSets[static_cast<size_t>(Index)];
}

int TCustomConnection::GetDataSetCount() const { return static_cast<int>(FDataSets.size()); }

TObject* TCustomConnection::Client(int Index) const {
  if (Index < 0 || Index >= ClientCount())
    throw EListError(Format("List index out of bounds (%d)", Index));
  return FClients[static_cast<size_t>(Index)].Object;
}

void TCustomConnection::RegisterClient(TObject* Client, TConnectChangeEvent Event) {
  auto it = std::find_if(FClients.begin(), FClients.end(),
                         [Client](const TClient& c) { return c.Object == Client; });
  if (it != FClients.end()) {
    it->Event = std::move(Event);
    return;
  }
  FClients.push_back({Client, std::move(Event)});
  if (auto* dataSet = dynamic_cast<TDataSet*>(Client)) FDataSets.push_back(dataSet);
}

void TCustomConnection::UnRegisterClient(TObject* Client) {
  std::erase_if(FClients, [Client](const TClient& c) { return c.Object == Client; });
  std::erase_if(FDataSets, [Client](const TDataSet* d) { return d == Client; });
}

void TCustomConnection::SetConnected(bool Value) {
  if (Value && ComponentState().Contains(csReading)) {
    FStreamedConnected = true;
    return;
  }
  if (Value == GetConnected()) return;
  if (Value) {
    if (FBeforeConnect) FBeforeConnect(this);
    DoConnect();
    SendConnectEvent(true);
    if (FAfterConnect) FAfterConnect(this);
  } else {
    if (FBeforeDisconnect) FBeforeDisconnect(this);
    SendConnectEvent(false);
    DoDisconnect();
    if (FAfterDisconnect) FAfterDisconnect(this);
  }
}

void TCustomConnection::SendConnectEvent(bool Connecting) {
  // A client may unregister (or register another) while it is told: walk a
  // snapshot and skip the clients that have left meanwhile.
  std::vector<TObject*> clients;
  clients.reserve(FClients.size());
  for (const TClient& c : FClients) clients.push_back(c.Object);
  for (TObject* object : clients) {
    auto it = std::find_if(FClients.begin(), FClients.end(),
                           [object](const TClient& c) { return c.Object == object; });
    if (it == FClients.end()) continue;
    if (TConnectChangeEvent event = it->Event) event(this, Connecting);
    if (Connecting) continue;
    auto dataSet = std::find(FDataSets.begin(), FDataSets.end(), object);
    if (dataSet != FDataSets.end()) (*dataSet)->Close();
  }
}

void TCustomConnection::Loaded() {
  TComponent::Loaded();
  if (FStreamedConnected) {
    FStreamedConnected = false;
    SetConnected(true);
  }
}

}  // namespace vex
