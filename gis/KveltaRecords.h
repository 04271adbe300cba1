// Records that the engine library shares with its callers, in the engine's
// own layout. The caller reserves each record and passes its address; the
// engine fills the named fields and keeps its private state in the fields the
// callers leave alone. Offsets are fixed: a caller written against them reads
// the same bytes on every build (pointer fields are 8 bytes and still fit).
// Plain in-memory records of this process, in host byte order. The converter
// includes this header for its side of the interface (app/GisBinding.h).
#pragma once

#include <cstddef>
#include <cstdint>

namespace vex::kvelta {

class TKvDatabase;
struct TKvObject;

// Maximal number of positions of a code.
constexpr int kMaxCodePositions = 10;

// GisCode (20 bytes): up to ten 16-bit positions; a first word 0 means "any code".
struct GisCode {
  uint16_t Words[kMaxCodePositions];
};
static_assert(sizeof(GisCode) == 20);

// GisCodeListEntry (24 bytes): one code of a feature-code list and its flag.
struct GisCodeListEntry {
  GisCode Code;
  int32_t Flag;
};
static_assert(sizeof(GisCodeListEntry) == 24 && offsetof(GisCodeListEntry, Flag) == 20);

// GisObject (200 bytes): the object record a read fills.
//   offset size  field
//        0    4  object number (u32)
//       10    1  skip flags (0x40, 0x20)
//       11    1  kind flags (0x80 line, 0x40 area, 0x20 point, 0x08 assembled area)
//       40    8  points: int32 X, Y pairs, valid until BaseCloseObject or BaseClose
//       48    8  engine: the object in the open database (null: no object read)
//       56    8  engine: the database the object was read from
//      112    4  link count (int32)
//      124    4  point count (int32)
//      176   20  the object's code
struct GisObject {
  uint32_t Number;
  uint8_t Reserved4[6];
  uint8_t SkipFlags;
  uint8_t KindFlags;
  uint8_t Reserved12[28];
  const int32_t* Points;
  const TKvObject* Source;
  const TKvDatabase* Database;
  uint8_t Reserved64[48];
  int32_t LinkCount;
  uint8_t Reserved116[8];
  int32_t PointCount;
  uint8_t Reserved128[48];
  GisCode Code;
  uint8_t Reserved196[4];
};
static_assert(sizeof(GisObject) == 200);
static_assert(offsetof(GisObject, Number) == 0);
static_assert(offsetof(GisObject, SkipFlags) == 10);
static_assert(offsetof(GisObject, KindFlags) == 11);
static_assert(offsetof(GisObject, Points) == 40);
static_assert(offsetof(GisObject, Source) == 48);
static_assert(offsetof(GisObject, Database) == 56);
static_assert(offsetof(GisObject, LinkCount) == 112);
static_assert(offsetof(GisObject, PointCount) == 124);
static_assert(offsetof(GisObject, Code) == 176);

// GisLink (40 bytes): one link of an object.
//   offset size  field
//        8   20  linked object's code
//       28    4  linked object's number (u32)
//       32    4  last point index of a line part (int32)
//       36    4  flags (u32): 0x00000200 hole, 0x00040000 part of an assembled
//                area; a part break is code 0, number 0, flags 0x00200000
struct GisLink {
  uint8_t Reserved0[8];
  GisCode Code;
  uint32_t Number;
  int32_t LastPoint;
  uint32_t Flags;
};
static_assert(sizeof(GisLink) == 40);
static_assert(offsetof(GisLink, Code) == 8);
static_assert(offsetof(GisLink, Number) == 28);
static_assert(offsetof(GisLink, LastPoint) == 32);
static_assert(offsetof(GisLink, Flags) == 36);

// Value types of a feature (GisDescriptor::ValueType).
constexpr int32_t kValueInt16 = 1;
constexpr int32_t kValueDouble = 2;
constexpr int32_t kValueInt32 = 3;
constexpr int32_t kValueText = 4;
constexpr int32_t kValuePoint = 5;  // a point-position feature: int32 X, Y
constexpr int32_t kValueFloat = 6;

// GisDescriptor (64 bytes): what a feature read found.
//   offset size  field
//       20    4  value type (int32)
//       32    8  pointer to the value in the database (a point's int32 X, Y)
struct GisDescriptor {
  uint8_t Reserved0[20];
  int32_t ValueType;
  uint8_t Reserved24[8];
  const void* Value;
  uint8_t Reserved40[24];
};
static_assert(sizeof(GisDescriptor) == 64);
static_assert(offsetof(GisDescriptor, ValueType) == 20);
static_assert(offsetof(GisDescriptor, Value) == 32);

// GisValue (260 bytes): a number at 0, or zero-terminated ANSI text from byte 1.
constexpr size_t kValueSize = 260;
constexpr size_t kMaxTextBytes = 258;
struct GisValue {
  uint8_t Bytes[kValueSize];
};
static_assert(sizeof(GisValue) == 260);

// GisQuery (72 bytes, opaque to callers): the state of one query.
//   offset size  field
//        0    4  state mark (kQueryInitialised, kQueryRunning)
//        4    4  read mode of the running query (0 exact code, 2 wildcards)
//        8    4  scope (23 or 1 main objects in file order, 16 by code and number)
//       12    4  wanted object number (scope 16; 0 any)
//       16    8  database the query runs on
//       24    8  index of the next object to look at
//       32   20  code filter
struct GisQuery {
  uint32_t State;
  int32_t Mode;
  int32_t Scope;
  uint32_t Number;
  const TKvDatabase* Database;
  int64_t Next;
  GisCode Filter;
  uint8_t Reserved52[20];
};
static_assert(sizeof(GisQuery) == 72);
static_assert(offsetof(GisQuery, Database) == 16 && offsetof(GisQuery, Filter) == 32);

// Feature context (76 bytes): reserved by callers; the engine keeps nothing in it.
struct GisFeatureContext {
  uint8_t Reserved[76];
};
static_assert(sizeof(GisFeatureContext) == 76);

// Link context (16 bytes, opaque to callers): the state of one link walk.
//   offset size  field
//        0    8  the object walked
//        8    4  index of the next link
//       12    4  state mark (kWalkRunning)
struct GisLinkContext {
  const TKvObject* Object;
  int32_t Next;
  uint32_t State;
};
static_assert(sizeof(GisLinkContext) == 16);

constexpr uint32_t kQueryInitialised = 0x3151564B;  // "KVQ1"
constexpr uint32_t kQueryRunning = 0x3251564B;      // "KVQ2"
constexpr uint32_t kWalkRunning = 0x3157564B;       // "KVW1"

}  // namespace vex::kvelta
