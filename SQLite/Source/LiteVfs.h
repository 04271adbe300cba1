// The engine's file layer for encrypted databases: a VFS over the operating
// system's default one, registered as the default VFS at start-up, so every
// database file opened without a VFS name passes through it. A file that never
// gets a key is handed straight to the default VFS (WAL and memory mapping
// included); a keyed file has its pages encrypted and authenticated by
// LiteCodec (the on-disk format is described in LiteCodec.h).
//
// Keys reach the VFS through a private file-control opcode, sent by the key
// and rekey entry points below, which the entry-point record binds in direct
// mode. "PRAGMA encryption=<cipher>" reaches the VFS as a file-control pragma
// and selects the cipher of the key that follows (AES256 when none is named).
//
// What a keyed connection is held to:
//  - temporary storage in memory (VACUUM's copy, sorts and statement journals
//    would otherwise reach disk in plain): the key calls set temp_store=MEMORY
//    and install an authorizer that refuses, in any schema's name, the
//    pragmas that would move temporary data to files (temp_store other than
//    MEMORY, temp_store_directory); the file controls of its files refuse
//    them too, where a program replaced that authorizer; an engine built to
//    use temporary files whatever is asked (SQLITE_TEMP_STORE=0) is refused
//    a key;
//  - its page size, through VACUUM: the engine writes a new page size's
//    pages cut to the old size, where none could carry its trailer, so a
//    VACUUM after "PRAGMA page_size=N" that would change it is refused before
//    its first write (SQLITE_FCNTL_OVERWRITE), and a page 1 that names
//    another size than it is written in is refused (the engine rolls back);
//    VACUUM INTO writes a copy at the new size;
//  - no memory mapping (the engine would read the stored bytes directly);
//  - no WAL: "PRAGMA journal_mode=WAL" is refused, and so is a key on a file
//    in WAL mode;
//  - no plain database file: a new file it opens (VACUUM INTO's copy, a file
//    ATTACH creates) takes its cipher and key, and a write that leaves the
//    key no room is refused (LiteVfs.cpp, "Keys of a connection's new files");
//  - the rollback journal's page images are encrypted under the key in force
//    when the transaction began, and the journal is tagged with that key's
//    id; a hot journal is played back only by a connection with that key (an
//    untagged one only without a key), so no other key, and no connection
//    without one, can truncate the file, write it or delete the journal.
//
// The states of a database file (TDbState in LiteVfs.cpp):
//   plain         no key: every call passes to the default VFS unchanged;
//   keyed         a key in force (Current): pages and journal images are
//                 encrypted under it;
//   rekeying      VACUUM rewrites every page under the pending key (or plain
//                 for none) while pages of either key read; commit makes the
//                 pending key current, abort drops it;
//   keyed by its  a new, empty file of a keyed connection, with the
//   connection    connection's key: its reserved bytes are unknown until its
//                 page 1 is written, and a page written before that (a copy
//                 larger than the page cache) asks the engine for them; a
//                 file without room for the trailer is refused every write.
// Every error path leaves the file in the state it had: a refused write or
// file control writes nothing, and the engine rolls the transaction back.
//
// A wrong key, or none on an encrypted file, reads page 1 as a non-database
// ("file is not a database"); any other page that fails authentication is an
// I/O error. A database URI's "kdf_iter=N" sets the key derivation's
// iteration count of that connection's keys (LiteCodec.h).
//
// The bytes reach the disk through the file operations (FileOps.h): the
// write and unlink calls of the operating system's VFS beneath are routed
// there at registration, and the VFS reads a hot journal's header through
// them. The engine flushes files and folders itself; where a table other
// than the system's is in force (a test's disk double), that table sees
// each flush first (the file's, and its folder's after a new journal).
#pragma once

#include <sqlite3.h>

#include <string>

namespace vex {

inline constexpr const char* kLiteVfsName = "vex-codec";

// Registers the VFS as the default (once; also done by the unit's start-up).
void RegisterLiteVfs();

// The codec entry points (the engine's key and rekey signatures). Keying with
// no bytes removes the key; rekeying runs VACUUM, so it fails inside a
// transaction. Refusals of the codec raise Exception with their own text.
int LiteCodecKey(sqlite3* db, const void* key, int keyLength);
int LiteCodecKeyV2(sqlite3* db, const char* dbName, const void* key, int keyLength);
int LiteCodecRekey(sqlite3* db, const void* key, int keyLength);
int LiteCodecRekeyV2(sqlite3* db, const char* dbName, const void* key, int keyLength);

// The text of the codec's last refusal of a write for the connection (a new
// database file with no room for its key), cleared as it is taken; empty for
// none. The engine reports such a refusal as an I/O error (a refused VACUUM
// as an SQL error, a refused pragma as "not authorized").
std::string LiteCodecTakeRefusal(sqlite3* db);

}  // namespace vex
