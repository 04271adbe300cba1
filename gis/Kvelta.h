// The exported functions of the engine library libkvelta01.so (loaded by
// callers as "kvelta01.dll"), with C linkage: the twelve engine functions the
// converter calls, KvOpenProblem, which says why an open failed, and KvOpenUtf8, which opens
// a path the ANSI code page cannot name. Texts are in the process ANSI code page. No function lets
// an exception escape; each reports through its result. A database handle, a query and an object
// record may be used by one thread at a time; different handles are independent.
#pragma once

#include <cstdint>

#include "KveltaRecords.h"

#define KVELTA_API extern "C" __attribute__((visibility("default")))

using vex::kvelta::GisCode;
using vex::kvelta::GisCodeListEntry;
using vex::kvelta::GisDescriptor;
using vex::kvelta::GisFeatureContext;
using vex::kvelta::GisLink;
using vex::kvelta::GisLinkContext;
using vex::kvelta::GisObject;
using vex::kvelta::GisQuery;
using vex::kvelta::GisValue;

// Opens a database file read-only. error: 0 opened, 1 no such file (or it
// cannot be read), 2 malformed file or a mode other than "R". Returns the
// handle, null unless error is 0.
KVELTA_API void* BaseOpen(int32_t* error, const char* path, const char* mode, int32_t reserved1,
                          int32_t reserved2);
// BaseOpen of a path given as it stands for the file system (UTF-8 on this
// system, or any bytes), not in the ANSI code page: a folder named with
// letters the code page lacks ("Müller") is still reached.
KVELTA_API void* KvOpenUtf8(int32_t* error, const char* path, const char* mode, int32_t reserved1,
                            int32_t reserved2);
// Why the last BaseOpen (or KvOpenUtf8) of the calling thread failed, in the ANSI code page:
// "<path>: no such file", "<path>: cannot be read", or for a malformed file
// "line N: " and what is wrong there; empty after a successful open. Writes
// at most size - 1 bytes and a terminator into the buffer (none when it is
// null or size < 1) and returns the length of the whole text.
KVELTA_API int32_t KvOpenProblem(char* buffer, int32_t size);
// Closes a database: every record read from it becomes invalid. 0, or 1 for a null handle.
KVELTA_API int32_t BaseClose(void* handle);

// Prepares a query record. Returns 0.
KVELTA_API int32_t BaseInitQuery(GisQuery* query, int32_t size, int32_t reserved);
// Prepares (clears) an object record. Returns 0.
KVELTA_API int32_t BaseInitObject(GisObject* object, int32_t a1, int32_t a2, int32_t a3, int32_t a4,
                                  int32_t a5, int32_t a6, int32_t b1, int32_t b2, int32_t b3,
                                  int32_t b4, int32_t b5, int32_t b6, int32_t b7, int32_t b8);
// Reads the next object of a query into `object`. mode 0 exact code (any when
// the filter's first word is 0), 2 zero positions of the filter are wildcards,
// 3 continues the query; scope 23 or 1 the main objects in file order, 16 every
// object (sub-objects too) with the code and number (0 any). Returns 0 when
// an object was read, 1 when there is none left, 2 for a bad argument.
KVELTA_API int32_t BaseReadObject(void* handle, GisQuery* query, int32_t reserved, int32_t mode,
                                  int32_t scope, GisObject* object, const GisCode* filter,
                                  uint32_t number);
// Releases an object record (clears it). Returns 0.
KVELTA_API int32_t BaseCloseObject(GisObject* object);

// Writes a code's text ("31.1.2") into a buffer of 256 bytes; returns its length.
KVELTA_API int32_t BaseCodeStr(const GisCode* code, char* buffer);
// Parses a code text. 0 exact, 1 after ignoring surrounding blanks, 2 refused
// (empty, not a digit, leading zero, > 65535, more parts than `positions`),
// 3 when `check` is not 5.
KVELTA_API int32_t BaseNumbersCharToInt(const char* text, GisCode* code, int32_t positions,
                                        int32_t check);
// Number of positions of a feature code: 10.
KVELTA_API int32_t BaseGetMaxCodePositions();

// Walks an object's links in file order. step 0 starts the walk (its link is
// cleared and must not be used); step 1 returns the next link with 0, or 1 at
// the end. 2 for a bad argument or a step 1 without a walk on that object.
// `kind` does not narrow the walk.
KVELTA_API int32_t BaseReadSvPr(GisLinkContext* context, GisObject* object, int32_t kind,
                                int32_t step, int32_t reserved, GisLink** linkPointer,
                                GisLink* link);
// Reads the point-position feature of exactly `code`: 0 found (the descriptor
// points at its int32 X, Y), 1 not found, 2 bad argument.
KVELTA_API int32_t BaseReadFeature(GisFeatureContext* context, int32_t a1, int32_t a2,
                                   GisObject* object, int32_t reserved, const GisCode* code,
                                   GisValue* value, GisDescriptor* descriptor, void** valuePointer);
// Reads the first feature of the list's codes, tried in order: 0 the first
// code matched, 1 a later one, 2 none (or a bad argument). The value is filled
// by its type: int16, double, int32 or float at 0, text from byte 1.
KVELTA_API int32_t BaseReadFeatureComp(GisFeatureContext* context, int32_t a1, int32_t a2,
                                       GisObject* object, int32_t reserved,
                                       const GisCodeListEntry* codes, int32_t count,
                                       GisValue* value, GisDescriptor* descriptor,
                                       void** valuePointer);
