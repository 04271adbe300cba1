// DBFConstsVex: constant tables of the DBF provider: the field-type
// vocabulary (type names, default lengths), the key type and key length of an
// index tag by field type, and the dBase VII property type codes. Built once
// on first use; read-only and thread-safe afterwards.
#pragma once

#include <cstdint>
#include <string_view>

namespace vex {

// The type letter of a type name (compared without regard to case), 0 when unknown.
char TypeNameToLetter(std::string_view typeName);
// Default length of a field type letter; 0: the column must give its length.
int32_t DefaultFieldLength(char letter);

// Key type letters of index tags by field type letter; 0: cannot be indexed.
char DBase4KeyType(char fieldLetter);
char DBase7KeyType(char fieldLetter);
char FoxProKeyType(char fieldLetter);
// Key length by key type letter; 0: the field's length.
int32_t KeyTypeLength(char keyLetter);

// dBase VII property field-type code to type letter; 0 when the code has none.
char PropertyTypeLetter(int code);

}  // namespace vex
