#!/usr/bin/python3
"""A stand-in for the Watchpost monitoring application, for tests.

Listens on 127.0.0.1 (an ephemeral port unless --port is given), decodes
every message of every connection and prints one JSON line per message on
stdout. It runs until stdin reaches its end (the test closes the pipe).

Wire format: Int32 big-endian two's complement; String = Int32 byte count,
then that many bytes of UTF-8; Boolean = Int32 0 or 1. Each message starts
with its Int32 message type:
  1 event        ProcessId, EventType, Description
  2 startup      ProcessId, EventType, Description, ExeName
  4 event start  ProcessId, EventType, Description, EventID, StartTime,
                 ObjectID, ObjectName, ObjectType, ObjectTypeName, ParentID,
                 ParentName, ParentType, ParentTypeName, SQL, parameter
                 count, per parameter Name, DataType, ParamType, Value,
                 call-stack count, per entry one string
  5 event end    ProcessId, EventType, Description, EventID, EndTime,
                 Failed, ErrorText, parameter count, per parameter Name,
                 DataType, ParamType, Value, RowsAffected
  6 probe        nothing

Lines printed:
  {"listening": port}                      first, once
  {"conn": k, "event": "accepted"}         a new connection (k from 1)
  {"conn": k, "type": t, ...fields}        one decoded message
  {"conn": k, "event": "closed"}           the client closed connection k
  {"conn": k, "event": "dropped"}          this listener closed it
  {"conn": k, "error": text}               undecodable bytes (then dropped)

Options:
  --port N          listen on port N instead of an ephemeral one
  --drop-after N    close the first connection after N messages (probes
                    not counted)
  --stop-reading    accept connections but never read from them
"""

import argparse
import json
import selectors
import socket
import struct
import sys


class Incomplete(Exception):
    pass


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def int32(self):
        if self.pos + 4 > len(self.data):
            raise Incomplete()
        (value,) = struct.unpack_from(">i", self.data, self.pos)
        self.pos += 4
        return value

    def uint32(self):
        return self.int32() & 0xFFFFFFFF

    def string(self):
        count = self.int32()
        if count < 0:
            raise ValueError("negative string length %d" % count)
        if self.pos + count > len(self.data):
            raise Incomplete()
        raw = bytes(self.data[self.pos:self.pos + count])
        self.pos += count
        return raw.decode("utf-8")

    def params(self):
        count = self.int32()
        if count < 0:
            raise ValueError("negative parameter count %d" % count)
        result = []
        for _ in range(count):
            result.append({"Name": self.string(), "DataType": self.string(),
                           "ParamType": self.string(), "Value": self.string()})
        return result


def decode(reader):
    """One message from the reader, or Incomplete."""
    kind = reader.int32()
    msg = {"type": kind}
    if kind == 6:
        return msg
    if kind not in (1, 2, 4, 5):
        raise ValueError("unknown message type %d" % kind)
    msg["ProcessId"] = reader.int32()
    msg["EventType"] = reader.int32()
    msg["Description"] = reader.string()
    if kind == 2:
        msg["ExeName"] = reader.string()
    elif kind == 4:
        msg["EventID"] = reader.uint32()
        msg["StartTime"] = reader.uint32()
        msg["ObjectID"] = reader.int32()
        msg["ObjectName"] = reader.string()
        msg["ObjectType"] = reader.int32()
        msg["ObjectTypeName"] = reader.string()
        msg["ParentID"] = reader.int32()
        msg["ParentName"] = reader.string()
        msg["ParentType"] = reader.int32()
        msg["ParentTypeName"] = reader.string()
        msg["SQL"] = reader.string()
        msg["Params"] = reader.params()
        count = reader.int32()
        if count < 0:
            raise ValueError("negative call-stack count %d" % count)
        msg["CallStack"] = [reader.string() for _ in range(count)]
    elif kind == 5:
        msg["EventID"] = reader.uint32()
        msg["EndTime"] = reader.uint32()
        failed = reader.int32()
        if failed not in (0, 1):
            raise ValueError("boolean %d" % failed)
        msg["Failed"] = failed == 1
        msg["ErrorText"] = reader.string()
        msg["Params"] = reader.params()
        msg["RowsAffected"] = reader.int32()
    return msg


def emit(obj):
    sys.stdout.write(json.dumps(obj, sort_keys=True) + "\n")
    sys.stdout.flush()


class Connection:
    def __init__(self, sock, number, limit):
        self.sock = sock
        self.number = number
        self.limit = limit
        self.buffer = bytearray()
        self.count = 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--drop-after", type=int, default=0)
    parser.add_argument("--stop-reading", action="store_true")
    args = parser.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    if args.stop_reading:
        # Small buffers, so that a client that keeps writing stalls soon.
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(16)
    emit({"listening": listener.getsockname()[1]})

    selector = selectors.DefaultSelector()
    selector.register(listener, selectors.EVENT_READ, "listener")
    selector.register(sys.stdin, selectors.EVENT_READ, "stdin")
    held = []
    connections = 0

    def close(conn, event):
        selector.unregister(conn.sock)
        conn.sock.close()
        emit({"conn": conn.number, "event": event})

    while True:
        for key, _ in selector.select():
            if key.data == "stdin":
                if not sys.stdin.buffer.read1(4096):
                    return
            elif key.data == "listener":
                sock, _ = listener.accept()
                connections += 1
                emit({"conn": connections, "event": "accepted"})
                if args.stop_reading:
                    held.append(sock)
                    continue
                limit = args.drop_after if connections == 1 else 0
                selector.register(sock, selectors.EVENT_READ,
                                  Connection(sock, connections, limit))
            else:
                conn = key.data
                try:
                    data = conn.sock.recv(65536)
                except ConnectionError:
                    data = b""
                if not data:
                    close(conn, "closed")
                    continue
                conn.buffer += data
                while True:
                    reader = Reader(conn.buffer)
                    try:
                        msg = decode(reader)
                    except Incomplete:
                        break
                    except (ValueError, UnicodeDecodeError) as error:
                        emit({"conn": conn.number, "error": str(error)})
                        close(conn, "dropped")
                        break
                    del conn.buffer[:reader.pos]
                    msg["conn"] = conn.number
                    emit(msg)
                    if msg["type"] != 6:
                        conn.count += 1
                        if conn.limit and conn.count >= conn.limit:
                            close(conn, "dropped")
                            break


if __name__ == "__main__":
    main()
