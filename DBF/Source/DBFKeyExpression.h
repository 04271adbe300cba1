// DBFKeyExpression: the key expression of an index tag as MDX and CDX files
// store it, a field name or FUNCTION(field[, a[, b]]) with a function of
// TDBFExpression. Reading takes the text against one table's fields; writing
// gives the text back from the value. Plain functions over the table's field
// list, which they only read.
#pragma once

#include <string>

#include "DBFIndexesVex.h"

namespace vex {

// FieldNo of the table's field, -1 when the text names none or goes on after
// the closing bracket (a key of more than one field); "Unknown expression ..."
// or "Expression values index ... too high" on text it cannot read.
TDBFExpressionValue ParseExpression(TDBFDBase* table, const std::string& text);

// The text of an expression: the field's name as the table has it, inside its
// function with the function's arguments.
std::string ExpressionText(TDBFDBase* table, const TDBFExpressionValue& e);

}  // namespace vex
