// TCustomConnection: the framework's connection component. It keeps its
// clients (datasets and other components that use the connection), each
// with an optional connect-change callback, and runs the connect and
// disconnect sequences around the descendant's DoConnect/DoDisconnect:
//
//   connect:    BeforeConnect, DoConnect, SendConnectEvent(true), AfterConnect
//   disconnect: BeforeDisconnect, SendConnectEvent(false), DoDisconnect,
//               AfterDisconnect
//
// SendConnectEvent tells the clients in registration order; a client that is
// a dataset closes when the connection goes. While the component's own
// properties are read from a stream, Connected = true is only recorded and
// the connect follows in Loaded().
//
// The base is never connected (GetConnected answers false): a descendant
// keeps the real state, and disconnects in its own destructor (the base
// destructor cannot reach its overrides). Not thread-safe: a descendant that
// registers clients from several threads locks around the calls.
#pragma once

#include <functional>
#include <vector>

#include "Components.h"

namespace vex {

class TDataSet;

// Called on a client when its connection opens (Connecting true) or closes.
using TConnectChangeEvent = std::function<void(TObject* Sender, bool Connecting)>;

class TCustomConnection : public TComponent {
  VEX_CLASS(TCustomConnection, TComponent)

 public:
  explicit TCustomConnection(TComponent* AOwner);
  ~TCustomConnection() override;

  // Connected through the virtual pair; Open and Close set it.
  bool Connected() const { return GetConnected(); }
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  bool LoginPrompt() const { return FLoginPrompt; }
  void SetLoginPrompt(bool value) { FLoginPrompt = value; }

  const TNotifyEvent& BeforeConnect() const { return FBeforeConnect; }
  void SetBeforeConnect(TNotifyEvent value) { FBeforeConnect = std::move(value); }
  const TNotifyEvent& AfterConnect() const { return FAfterConnect; }
  void SetAfterConnect(TNotifyEvent value) { FAfterConnect = std::move(value); }
  const TNotifyEvent& BeforeDisconnect() const { return FBeforeDisconnect; }
  void SetBeforeDisconnect(TNotifyEvent value) { FBeforeDisconnect = std::move(value); }
  const TNotifyEvent& AfterDisconnect() const { return FAfterDisconnect; }
  void SetAfterDisconnect(TNotifyEvent value) { FAfterDisconnect = std::move(value); }

  // The clients that are datasets, in registration order.
  virtual TDataSet* GetDataSet(int Index) const;
  virtual int GetDataSetCount() const;
  // Adds Client (once; a second registration replaces its callback).
  virtual void RegisterClient(TObject* Client, TConnectChangeEvent Event = nullptr);
  virtual void UnRegisterClient(TObject* Client);

  // Every client, in registration order.
  int ClientCount() const { return static_cast<int>(FClients.size()); }
  TObject* Client(int Index) const;

  // Runs the connect or disconnect sequence; nothing when the state is
  // already Value. While the properties are read: records Value = true.
  virtual void SetConnected(bool Value);

  void Loaded() override;

 protected:
  virtual void DoConnect() {}
  virtual void DoDisconnect() {}
  virtual bool GetConnected() const { return false; }

  // Tells every client of the change: its callback, then a dataset closes
  // when Connecting is false.
  void SendConnectEvent(bool Connecting);

  // Connected = true read from a stream, waiting for Loaded().
  bool StreamedConnected() const { return FStreamedConnected; }
  void SetStreamedConnected(bool value) { FStreamedConnected = value; }

 private:
  struct TClient {
    TObject* Object;
    TConnectChangeEvent Event;
  };
  std::vector<TClient> FClients;
  std::vector<TDataSet*> FDataSets;
  bool FLoginPrompt = false;
  bool FStreamedConnected = false;
  TNotifyEvent FBeforeConnect;
  TNotifyEvent FAfterConnect;
  TNotifyEvent FBeforeDisconnect;
  TNotifyEvent FAfterDisconnect;
};

}  // namespace vex
