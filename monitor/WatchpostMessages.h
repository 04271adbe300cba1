// WatchpostMessages: the messages the Watchpost client sends to the
// monitoring application, and the packer that writes them to its socket.
//
// Wire format (a TCP byte stream, no framing besides the messages):
//   Int32    4 bytes, most significant first (unsigned values as their bits)
//   String   Int32 byte count, then that many bytes of UTF-8 (no terminator)
//   Boolean  Int32 0 or 1
// Every message starts with its Int32 MessageType:
//   type  message      fields after MessageType
//      1  event        ProcessId, EventType, Description
//      2  startup      ProcessId, EventType (0), Description, ExeName
//      4  event start  ProcessId, EventType, Description, EventID, StartTime,
//                      ObjectID, ObjectName, ObjectType, ObjectTypeName,
//                      ParentID, ParentName, ParentType, ParentTypeName, SQL,
//                      parameter count, per parameter Name, DataType,
//                      ParamType, Value, call-stack count, per entry a string
//      5  event end    ProcessId, EventType, Description, EventID, EndTime,
//                      Failed, ErrorText, parameter count, per parameter Name,
//                      DataType, ParamType, Value, RowsAffected
//      6  probe        nothing
// Type 3 is not used. Nothing in this system reads messages: the Read
// methods mirror Write for the reading side and are never called here.
//
// A packer is used by one thread (the client's sender thread).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DASQLMonitor.h"  // TMsgSQLParam

namespace vex {

class TCRVioTcp;

// Event types.
enum : int32_t {
  etStartup = 0,
  etFinish = 1,
  etConnect = 2,
  etDisconnect = 3,
  etTransactionStart = 4,
  etCommit = 5,
  etRollback = 6,
  etSavepoint = 7,
  etPrepare = 8,
  etUnprepare = 9,
  etExecute = 10,
  etObjectDestroyed = 14,
  etPoolMessage = 15,
  etMessage = 16
};

// Message types.
enum : int32_t { mtEvent = 1, mtStartup = 2, mtEventStart = 4, mtEventEnd = 5, mtProbe = 6 };

class TMessagePacker {
 public:
  virtual ~TMessagePacker() = default;
  virtual void WriteByte(uint8_t value) = 0;
  virtual void WriteInteger(int32_t value) = 0;
  virtual void WriteString(const std::string& value) = 0;
};

class TMessageUnPacker {
 public:
  virtual ~TMessageUnPacker() = default;
  virtual uint8_t ReadByte() = 0;
  virtual int32_t ReadInteger() = 0;
  virtual uint32_t ReadCardinal() = 0;
  virtual std::string ReadString() = 0;
};

class TMonitorMessage {
 public:
  explicit TMonitorMessage(int32_t messageType) : MessageType(messageType) {}
  virtual ~TMonitorMessage() = default;
  // The fields after MessageType (the packer writes MessageType itself).
  virtual void Write(TMessagePacker& packer) const;
  virtual void Read(TMessageUnPacker& unpacker);

  int32_t MessageType;
  int32_t ProcessId = 0;
};

class TEventMessage : public TMonitorMessage {
 public:
  TEventMessage() : TMonitorMessage(mtEvent) {}
  void Write(TMessagePacker& packer) const override;
  void Read(TMessageUnPacker& unpacker) override;

  int32_t EventType = 0;
  std::string Description;
  // Reading side only.
  double TimeStamp = 0;
  int32_t Index = 0;

 protected:
  explicit TEventMessage(int32_t messageType) : TMonitorMessage(messageType) {}
};

class TStartupMessage : public TEventMessage {
 public:
  TStartupMessage() : TEventMessage(mtStartup) {}
  void Write(TMessagePacker& packer) const override;
  void Read(TMessageUnPacker& unpacker) override;

  std::string ExeName;
  std::string Host;  // reading side only
};

class TCallStackItem;

class TEventStartMessage : public TEventMessage {
 public:
  TEventStartMessage() : TEventMessage(mtEventStart) {}
  void Write(TMessagePacker& packer) const override;
  void Read(TMessageUnPacker& unpacker) override;

  uint32_t EventID = 0;
  uint32_t StartTime = 0;
  int32_t ObjectID = 0;
  std::string ObjectName;
  int32_t ObjectType = 0;
  std::string ObjectTypeName;
  int32_t ParentID = 0;
  std::string ParentName;
  int32_t ParentType = 0;
  std::string ParentTypeName;
  std::string SQL;
  TMsgSQLParams Params;
  std::vector<std::string> CallStack;
  // Reading side only (links between messages the reader keeps).
  const void* SenderObject = nullptr;
  TMonitorMessage* EndEvent = nullptr;
  TCallStackItem* CallStackItem = nullptr;
};

class TEventEndMessage : public TEventMessage {
 public:
  TEventEndMessage() : TEventMessage(mtEventEnd) {}
  void Write(TMessagePacker& packer) const override;
  void Read(TMessageUnPacker& unpacker) override;

  uint32_t EventID = 0;
  uint32_t EndTime = 0;
  bool Failed = false;
  std::string ErrorText;
  TMsgSQLParams Params;
  int32_t RowsAffected = 0;
};

// Reading side: one node of the call-stack tree the monitoring application
// builds. Owns its children; a node gets its parent once.
class TCallStackItem {
 public:
  TCallStackItem() = default;
  TCallStackItem(const TCallStackItem&) = delete;
  TCallStackItem& operator=(const TCallStackItem&) = delete;

  TCallStackItem* Parent() const { return FParent; }
  // Appends this item to the parent's children (which own it from then on);
  // a second parent fails an assertion.
  void SetParent(std::unique_ptr<TCallStackItem> self, TCallStackItem* parent);
  const std::vector<std::unique_ptr<TCallStackItem>>& Childs() const { return FChilds; }
  // The nearest ancestor that is not excluded (and not shortened).
  TCallStackItem* GetNotExcludedParent() const;
  TCallStackItem* GetNotExcludedNotShortenedParent() const;

  bool Excluded = false;
  bool Shortened = false;

 private:
  TCallStackItem* FParent = nullptr;
  std::vector<std::unique_ptr<TCallStackItem>> FChilds;
};

// Writes messages to the monitoring application through a TCP transport,
// buffered: a message is assembled in FBuffer (1 KB at first, growing to at
// most 32 KB) and flushed when full and at its end, so part of a long
// message can reach the socket before the rest.
class TSocketMessagePacker : public TMessagePacker {
 public:
  static constexpr int32_t InitialBufferSize = 1024;
  static constexpr int32_t MaxBufferSize = 32768;
  static constexpr int32_t DefaultPort = 1000;

  TSocketMessagePacker();
  ~TSocketMessagePacker() override;
  TSocketMessagePacker(const TSocketMessagePacker&) = delete;
  TSocketMessagePacker& operator=(const TSocketMessagePacker&) = delete;

  // Connects unless a failed attempt lies less than ReconnectTimeout ms
  // back; true when connected. An exception of the transport propagates
  // (after the failure is recorded).
  bool Open();
  void Close();
  // Sends a probe when connected; whether the connection is still there.
  bool CheckActive();
  // MessageType, then the message's fields, then a flush. A socket error
  // closes the connection and is swallowed (the message is lost).
  void WriteMessage(const TMonitorMessage& msg);
  // Shuts the sending side, so that a send blocked on another thread
  // returns; the socket itself stays until Close.
  void Interrupt();

  void WriteByte(uint8_t value) override;
  void WriteInteger(int32_t value) override;
  void WriteString(const std::string& value) override;

  const std::string& Host() const { return FHost; }
  void SetHost(const std::string& value) { FHost = value; }
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value) { FPort = value; }
  int32_t ReconnectTimeout() const { return FReconnectTimeout; }
  void SetReconnectTimeout(int32_t value) { FReconnectTimeout = value; }
  int32_t SendTimeout() const { return FSendTimeout; }
  void SetSendTimeout(int32_t value) { FSendTimeout = value; }
  TCRVioTcp& VioTcp() { return *FVioTcp; }
  int32_t BufferSize() const { return static_cast<int32_t>(FBuffer.size()); }

 private:
  // Makes room for count bytes: grows the buffer, else flushes it.
  void Reserve(int32_t count);
  // Writes the buffered bytes; a short write raises SocketException.
  void Flush();

  std::string FHost;
  int32_t FPort = 0;
  int32_t FReconnectTimeout = 5000;
  int32_t FSendTimeout = 1000;
  std::unique_ptr<TCRVioTcp> FVioTcp;
  uint32_t FLastConnectTime = 0;
  bool FLastConnectFailed = false;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferOffset = 0;
};

}  // namespace vex
