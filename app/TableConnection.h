// How the rules button sets up the connection of the attribute tables (the
// data module's C1): the table format the rules name is checked first, then
// the connection's specific options are replaced with the converter's lines
// and its database set to the output folder. On the window's thread.
#pragma once

#include <string>

namespace vex {

class TCustomDAConnection;
class TVexConnection;

// Whether the connection's provider would accept `value` for its connection
// option `name`, as the option list checks a line when it is added. False
// without a provider or without such an option.
bool IsConnectionOptionValue(const TVexConnection& connection, const std::string& name,
                             const std::string& value);

// Replaces the connection's specific options with the converter's: code
// page dpDefault, row-wise binding, a 15 s connection timeout, shared
// access, `tableFormat`, Direct on, native indexes on reading, no Unicode.
// Clearing the options of a connected connection disconnects it.
void SetTableConnectionOptions(TVexConnection& connection, const std::string& tableFormat);

// Whether a table's inserts may run inside one transaction of the connected
// `connection` and leave the same table as when each runs alone: true for
// the DBF provider in Direct mode, whose transaction gathers the inserted
// records, writes them in large pieces and the header once, and keeps at
// its commit every row before one it refused. Other servers may discard a
// whole transaction after a refused statement, so they get the inserts one
// by one.
bool GathersInsertsInTransaction(const TCustomDAConnection& connection);

}  // namespace vex
