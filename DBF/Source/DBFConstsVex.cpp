/*
 * Translates between the type vocabularies of column definitions, table files and index tags. A
 * column's type name first becomes a field letter, which then selects a default length or, through
 * the function for the table's format, a key letter; only that key letter goes on to
 * KeyTypeLength. Nothing here throws: 0 stands for "no answer", and the caller decides whether
 * that is an error.
 */
#include "DBFConstsVex.h"

#include <array>
#include <string>
#include <utility>

#include "SysUtils.h"

namespace vex {

namespace {

// Synonyms share a letter (TIME and DATETIME both give 'T'), so a letter does not lead back to one
// name. The '0' of NULLFLAGS is the character, distinct from the 0 returned for an unknown name.
constexpr std::pair<const char*, char> kTypeNames[] = {
    {"CHAR", 'C'},      {"INT", 'I'},      {"INTEGER", 'I'}, {"CURRENCY", 'Y'}, {"LOGICAL", 'L'},
    {"NUMBER", 'N'},    {"NUMERIC", 'N'},  {"MEMO", 'M'},    {"FLOAT", 'F'},    {"GENERAL", 'G'},
    {"DATE", 'D'},      {"PICTURE", 'P'},  {"TIME", 'T'},    {"DATETIME", 'T'}, {"AUTOINC", '+'},
    {"TIMESTAMP", '@'}, {"DOUBLE", 'O'},   {"BINARY", 'B'},  {"BLOB", 'W'},     {"VARBINARY", 'Q'},
    {"VARCHAR", 'V'},   {"NULLFLAGS", '0'}};

using TLetterTable = std::array<char, 256>;

TLetterTable MakeLetterTable(std::initializer_list<std::pair<char, char>> entries) {
  // Zero-filled, so a letter without an entry reads as 0.
  TLetterTable t{};
  // The cast keeps the index within 0..255 where char is signed.
  for (auto [from, to] : entries) t[static_cast<uint8_t>(from)] = to;
  return t;
}

}  // namespace

char TypeNameToLetter(std::string_view typeName) {
  for (const auto& [name, letter] : kTypeNames) {
    if (SameText(typeName, name)) return letter;
  }
  return 0;
}

int32_t DefaultFieldLength(char letter) {
  switch (letter) {
    case 'N':
    case 'F':
      return 20;
    case 'M':
    case 'G':
    case 'B':
      return 10;
    case 'L':
      return 1;
    case 'D':
    case '@':
    case 'T':
    case 'Y':
    case 'O':
      return 8;
    case 'I':
    case '+':
      return 4;
    default:
      return 0;
  }
}

char DBase4KeyType(char fieldLetter) {
  static const TLetterTable t = MakeLetterTable({{'C', 'C'}, {'N', 'N'}, {'D', 'D'}});
  return t[static_cast<uint8_t>(fieldLetter)];
}

char DBase7KeyType(char fieldLetter) {
  // 'F' becomes an 'N' key here, so its key takes 12 bytes; FoxProKeyType keeps 'F', whose key
  // takes 8.
  static const TLetterTable t = MakeLetterTable({{'C', 'C'},
                                                 {'N', 'N'},
                                                 {'F', 'N'},
                                                 {'D', 'D'},
                                                 {'@', '@'},
                                                 {'I', 'I'},
                                                 {'+', '+'},
                                                 {'O', 'O'}});
  return t[static_cast<uint8_t>(fieldLetter)];
}

char FoxProKeyType(char fieldLetter) {
  static const TLetterTable t = MakeLetterTable({{'C', 'C'},
                                                 {'N', 'N'},
                                                 {'D', 'D'},
                                                 {'Y', 'Y'},
                                                 {'F', 'F'},
                                                 {'T', 'T'},
                                                 {'B', 'B'},
                                                 {'I', 'I'},
                                                 {'G', 'I'},
                                                 {'P', 'I'},
                                                 {'W', 'I'},
                                                 {'Q', 'Q'},
                                                 {'V', 'V'}});
  return t[static_cast<uint8_t>(fieldLetter)];
}

// An unknown letter gives 0 just as 'C' does, so check the key type for 0 before asking for its
// length.
int32_t KeyTypeLength(char keyLetter) {
  switch (keyLetter) {
    case 'N':
      return 12;
    case 'F':
    case 'D':
    case '@':
    case 'O':
    case 'B':
      return 8;
    case 'I':
    case '+':
      return 4;
    default:
      return 0;
  }
}

char PropertyTypeLetter(int code) {
  static constexpr char kLetters[15] = {0,   'C', 'N', 'M', 'L', 'D', 'F', 0,
                                        'O', 'B', 0,   'I', '@', 'O', '+'};
  // The range test comes first because the code indexes the array directly. Codes 8 and 13 both
  // give 'O'.
  return code >= 0 && code < 15 ? kLetters[code] : 0;
}

}  // namespace vex
