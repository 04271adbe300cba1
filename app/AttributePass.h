// The attribute pass of one open database: for every layer of the rules one
// dBase table named like the layer's shapefiles (DatabaseName + "_L" + n),
// with a row per selected object: its running number, code and number, and
// the attribute columns the rules define, read from the object's features.
// The pass writes nothing itself: it sends CREATE TABLE and one insert
// statement per object through the run's connection (the window's C1, set
// up for the DBF provider with the rules' table format and the output
// folder); on the DBF provider's Direct road a table's inserts run inside
// one transaction of the connection, committed at the table's end or at an
// error, which leaves the table as the inserts one by one would. Rules
// errors end the pass with their message box and close the
// window; a table that cannot be created ends the pass with "Ошибка при
// создании DBF-файла (...)"; an insert the connection refuses ends the run.
#pragma once

#include <string>

#include "ConversionRun.h"

namespace vex {

// Parses a feature-code value, codes joined by "+" ("5.1+5.2"), into the
// list, each code marked with the flag 1. Returns 0 when every code parsed
// and the list holds them all, 1 otherwise (a code the engine refuses, an
// empty piece, more than kFeatureCodeCapacity codes). `count` is the number
// of codes parsed before the answer.
int32_t ParseFeatureCodes(const AnsiString& text,
                          std::array<GisCodeListEntry, kFeatureCodeCapacity>& codes,
                          int32_t& count);

// A table or column name (UTF-8) as the statements write it: as it stands
// when it is a plain identifier (ASCII letters, digits and "_", not starting
// with a digit) and no SQL keyword, else between double quotes with embedded
// quotes doubled. The one quoting rule of every name the pass writes.
std::string SqlName(const std::string& name);

// The table of a layer as SQL names it: SqlName of DatabaseName (UTF-8, as
// the database's path has it) + "_L" + n.
std::string LayerTableName(const std::string& databaseName, int layer);

// The value text of a feature for an insert statement, by the descriptor's
// value type: 1 int16, 3 int32 in decimal; 2 double, 6 float as the
// framework's float text with a decimal point; 4 the ANSI text from the
// value's second byte, between single quotes with embedded quotes doubled.
// False for any other type: the column is left out of the row.
bool FeatureValueText(const GisDescriptor& descriptor, const GisValue& value, std::string& text);

// The pass (WriteAttributeTables) for the database open in run.DatabaseHandle,
// through run.Input.Connection.
void WriteAttributeTables(TConversionRun& run);

}  // namespace vex
