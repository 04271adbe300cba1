// DBF's table header describes CREATE and ALTER TABLE members with the
// engine layer's plain table description (LiteTableMembers.h), not with the
// engine layer's classes: a program that includes it does not get the SQLite
// library's header, which those classes bring (sqlite3.h defines
// SQLITE_VERSION).
#include "DBFDBase.h"

#ifdef SQLITE_VERSION
#error "DBFDBase.h brings in the engine layer's classes and the SQLite library's header"
#endif

int main() { return sizeof(vex::TTableMembers) > 0 ? 0 : 1; }
