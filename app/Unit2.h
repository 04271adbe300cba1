// TDB: the converter's data module, one per process (`DB`), created by the
// main routine after the main window and freed before it. It owns, in
// declaration order, the queries QR and QW, the connection C1, through which
// the attribute pass writes its tables, the transaction TW (default
// connection C1; QW works in it) and the DBF provider component
// DBFVexProvider1. Nothing uses the queries, the transaction or the provider
// component (C1 works with the provider object the provider registry created
// at start-up); the queries are never opened.
//
// C1 gets the module's streamed properties (the DBF provider in Direct mode,
// dBase III, the folder "d:\xxx", no login prompt) but is not connected at
// start-up: nothing uses that connection, and on this system the folder does
// not exist, so connecting would end the program. The rules button replaces
// its options and sets its folder before any use (Rules.cpp).
#pragma once

#include "Components.h"

namespace vex {

class TVexConnection;
class TVexQuery;
class TVexTransaction;
class TDBFVexProvider;

class TDB : public TComponent {
  VEX_CLASS(TDB, TComponent)

 public:
  TDB();
  ~TDB() override;

  // Components, in declaration order; owned by the module.
  TVexQuery& QR;
  TVexQuery& QW;
  TVexConnection& C1;
  TVexTransaction& TW;
  TDBFVexProvider& DBFVexProvider1;
};

extern TDB* DB;

}  // namespace vex
