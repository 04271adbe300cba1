/*
 * Turns monitor messages into bytes and sends them over one TCP connection. Each message's Write
 * runs its base class's Write first and then adds its own fields, so statement order is the wire
 * layout and each Read must repeat it. WriteMessage passes the packer itself to the message, whose
 * field calls fill a buffer through Reserve; Flush hands that buffer to the transport. Open has to
 * succeed before messages can get through, and a send failure shows up later as a closed
 * connection in CheckActive.
 */
#include "WatchpostMessages.h"

#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "CRVioTcp.h"
#include "Exceptions.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The count goes first because nothing marks the end of the list; an empty list is just the four
// bytes of a zero.
void WriteParams(TMessagePacker& packer, const TMsgSQLParams& params) {
  packer.WriteInteger(static_cast<int32_t>(params.size()));
  for (const TMsgSQLParam& p : params) {
    packer.WriteString(p.Name);
    packer.WriteString(p.DataType);
    packer.WriteString(p.ParamType);
    packer.WriteString(p.Value);
  }
}

// Replaces the old contents of params, so a message object can be read into repeatedly; a count of
// zero leaves the list empty.
void ReadParams(TMessageUnPacker& unpacker, TMsgSQLParams& params) {
  const int32_t count = unpacker.ReadInteger();
  params.clear();
  for (int32_t i = 0; i < count; ++i) {
    TMsgSQLParam p;
    p.Name = unpacker.ReadString();
    p.DataType = unpacker.ReadString();
    p.ParamType = unpacker.ReadString();
    p.Value = unpacker.ReadString();
    params.push_back(std::move(p));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Messages

void TMonitorMessage::Write(TMessagePacker& packer) const { packer.WriteInteger(ProcessId); }

void TMonitorMessage::Read(TMessageUnPacker& unpacker) { ProcessId = unpacker.ReadInteger(); }

void TEventMessage::Write(TMessagePacker& packer) const {
  TMonitorMessage::Write(packer);
  packer.WriteInteger(EventType);
  packer.WriteString(Description);
}

void TEventMessage::Read(TMessageUnPacker& unpacker) {
  TMonitorMessage::Read(unpacker);
  EventType = unpacker.ReadInteger();
  Description = unpacker.ReadString();
}

void TStartupMessage::Write(TMessagePacker& packer) const {
  TEventMessage::Write(packer);
  packer.WriteString(ExeName);
}

void TStartupMessage::Read(TMessageUnPacker& unpacker) {
  TEventMessage::Read(unpacker);
  ExeName = unpacker.ReadString();
}

void TEventStartMessage::Write(TMessagePacker& packer) const {
  TEventMessage::Write(packer);
  // The cast keeps the bit pattern: identifier 4294967295 is written as -1, bytes FF FF FF FF, and
  // Read takes it back unsigned.
  packer.WriteInteger(static_cast<int32_t>(EventID));
  packer.WriteInteger(static_cast<int32_t>(StartTime));
  packer.WriteInteger(ObjectID);
  packer.WriteString(ObjectName);
  packer.WriteInteger(ObjectType);
  packer.WriteString(ObjectTypeName);
  packer.WriteInteger(ParentID);
  packer.WriteString(ParentName);
  packer.WriteInteger(ParentType);
  packer.WriteString(ParentTypeName);
  packer.WriteString(SQL);
  WriteParams(packer, Params);
  packer.WriteInteger(static_cast<int32_t>(CallStack.size()));
  for (const std::string& entry : CallStack) packer.WriteString(entry);
}

void TEventStartMessage::Read(TMessageUnPacker& unpacker) {
  TEventMessage::Read(unpacker);
  EventID = unpacker.ReadCardinal();
  StartTime = unpacker.ReadCardinal();
  ObjectID = unpacker.ReadInteger();
  ObjectName = unpacker.ReadString();
  ObjectType = unpacker.ReadInteger();
  ObjectTypeName = unpacker.ReadString();
  ParentID = unpacker.ReadInteger();
  ParentName = unpacker.ReadString();
  ParentType = unpacker.ReadInteger();
  ParentTypeName = unpacker.ReadString();
  SQL = unpacker.ReadString();
  ReadParams(unpacker, Params);
  const int32_t count = unpacker.ReadInteger();
  CallStack.clear();
  for (int32_t i = 0; i < count; ++i) CallStack.push_back(unpacker.ReadString());
}

void TEventEndMessage::Write(TMessagePacker& packer) const {
  TEventMessage::Write(packer);
  packer.WriteInteger(static_cast<int32_t>(EventID));
  packer.WriteInteger(static_cast<int32_t>(EndTime));
  packer.WriteInteger(Failed ? 1 : 0);
  packer.WriteString(ErrorText);
  WriteParams(packer, Params);
  packer.WriteInteger(RowsAffected);
}

void TEventEndMessage::Read(TMessageUnPacker& unpacker) {
  TEventMessage::Read(unpacker);
  EventID = unpacker.ReadCardinal();
  EndTime = unpacker.ReadCardinal();
  // Write produces only 0 or 1, but every non-zero value is accepted as true.
  Failed = unpacker.ReadInteger() != 0;
  ErrorText = unpacker.ReadString();
  ReadParams(unpacker, Params);
  RowsAffected = unpacker.ReadInteger();
}

// ---------------------------------------------------------------------------
// TCallStackItem

void TCallStackItem::SetParent(std::unique_ptr<TCallStackItem> self, TCallStackItem* parent) {
  // self has to be the owner of this very item, since ownership moves to the parent below while
  // FParent stays a plain back pointer.
  VEX_ASSERT(self.get() == this);
  VEX_ASSERT(FParent == nullptr);
  VEX_ASSERT(parent != nullptr);
  FParent = parent;
  parent->FChilds.push_back(std::move(self));
}

// Starts at the parent, so the item's own flag is not looked at; null when the root is passed
// without a match.
TCallStackItem* TCallStackItem::GetNotExcludedParent() const {
  TCallStackItem* item = FParent;
  while (item && item->Excluded) item = item->FParent;
  return item;
}

TCallStackItem* TCallStackItem::GetNotExcludedNotShortenedParent() const {
  TCallStackItem* item = FParent;
  while (item && (item->Excluded || item->Shortened)) item = item->FParent;
  return item;
}

// ---------------------------------------------------------------------------
// TSocketMessagePacker

TSocketMessagePacker::TSocketMessagePacker()
    : FVioTcp(std::make_unique<TCRVioTcp>()), FBuffer(InitialBufferSize) {}

// Defined here because the header only forward-declares TCRVioTcp, and unique_ptr needs the
// complete type to delete it.
TSocketMessagePacker::~TSocketMessagePacker() = default;

bool TSocketMessagePacker::Open() {
  // Unsigned subtraction survives the wrap of the tick counter: a failure at 4294967290 and a call
  // at 10 are 16 ms apart. Only failures start the wait, so a connection lost after a success may
  // be reopened at once.
  if (FLastConnectFailed &&
      GetTickCount() - FLastConnectTime < static_cast<uint32_t>(FReconnectTimeout))
    return false;
  std::string host = FHost;
  if (host.empty()) host = "localhost";
  const int32_t port = FPort == 0 ? DefaultPort : FPort;
  bool connected = false;
  try {
    FVioTcp->SetHost(host);
    FVioTcp->SetPort(port);
    connected = FVioTcp->TryConnect();
  } catch (...) {
    // The failure time is taken after the attempt, so a slow connect does not use up the waiting
    // time.
    Close();
    FLastConnectFailed = true;
    FLastConnectTime = GetTickCount();
    throw;
  }
  if (!connected) {
    Close();
    FLastConnectFailed = true;
    FLastConnectTime = GetTickCount();
    return false;
  }
  // Integer division: 1000 becomes 1. The value is passed on only here, so a changed send timeout
  // takes effect with the next successful Open.
  FVioTcp->SetSendTimeout(FSendTimeout / 1000);
  FLastConnectFailed = false;
  return true;
}

void TSocketMessagePacker::Close() { FVioTcp->Close(); }

// Leaves the buffer and its offset alone, as they belong to the sending thread.
void TSocketMessagePacker::Interrupt() { FVioTcp->Shutdown(); }

bool TSocketMessagePacker::CheckActive() {
  try {
    if (FVioTcp->GetConnected()) {
      // Discards bytes left by a failed send; otherwise they would precede the probe's type.
      FBufferOffset = 0;
      WriteInteger(mtProbe);
      Flush();
    }
  } catch (const SocketException&) {
    Close();
  }
  // Asked again because the probe may just have closed the connection.
  return FVioTcp->GetConnected();
}

void TSocketMessagePacker::WriteMessage(const TMonitorMessage& msg) {
  try {
    // A failed Flush leaves its offset standing, so each message starts by dropping the remains of
    // the previous one.
    FBufferOffset = 0;
    WriteInteger(msg.MessageType);
    msg.Write(*this);
    Flush();
  } catch (const SocketException&) {
    Close();
  }
}

void TSocketMessagePacker::Reserve(int32_t count) {
  const int32_t length = static_cast<int32_t>(FBuffer.size());
  // Grows to at least double: with 1024 bytes, 1000 used and 100 wanted, the new size is max(1100,
  // 2048) = 2048. At the upper limit the second test flushes instead. count must not exceed
  // MaxBufferSize, or even an empty buffer would be too small.
  if (length - FBufferOffset < count && length < MaxBufferSize)
    FBuffer.resize(std::min(std::max(FBufferOffset + count, 2 * length), MaxBufferSize));
  if (static_cast<int32_t>(FBuffer.size()) - FBufferOffset < count) Flush();
}

void TSocketMessagePacker::Flush() {
  if (FBufferOffset == 0) return;
  const int32_t written = FVioTcp->Write(FBuffer.data(), 0, FBufferOffset);
  // The offset is reset only after a complete write; the exception ends the current message in
  // WriteMessage.
  if (written != FBufferOffset)
    throw SocketException(FVioTcp->LastError(), 0, FVioTcp->LastErrorCode());
  FBufferOffset = 0;
}

void TSocketMessagePacker::WriteByte(uint8_t value) {
  Reserve(1);
  FBuffer[FBufferOffset++] = value;
}

void TSocketMessagePacker::WriteInteger(int32_t value) {
  Reserve(4);
  WriteBE32(ByteSpan(FBuffer), FBufferOffset, static_cast<uint32_t>(value));
  FBufferOffset += 4;
}

void TSocketMessagePacker::WriteString(const std::string& value) {
  WriteInteger(static_cast<int32_t>(value.size()));
  size_t done = 0;
  while (done < value.size()) {
    const int32_t rest = static_cast<int32_t>(std::min<size_t>(value.size() - done, INT32_MAX));
    // Asking for no more than the maximum lets long strings pass in pieces. From an empty
    // 1024-byte buffer, 100000 bytes go as three pieces of 32768 and one of 1696, which stays
    // buffered until the next flush. Reserve guarantees room, so every turn makes progress.
    Reserve(std::min(rest, MaxBufferSize));
    const int32_t room = static_cast<int32_t>(FBuffer.size()) - FBufferOffset;
    const int32_t piece = std::min(rest, room);
    std::memcpy(FBuffer.data() + FBufferOffset, value.data() + done, static_cast<size_t>(piece));
    FBufferOffset += piece;
    done += static_cast<size_t>(piece);
  }
}

}  // namespace vex
