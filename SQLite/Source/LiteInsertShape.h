// Literal shapes of INSERT texts. A statement of the form
//   insert into T [(c1, …)] values (v1, …)
// whose values are all number or string literals splits into its shape, the
// text with each literal replaced by a parameter, and the literals in order.
// The shape run with the literals bound hands the engine the same values as
// the text itself: an integer as the same 64-bit integer, a string as the
// same bytes, and a real through the engine's own CAST of its text, the
// conversion the engine's parser applies to a real literal. So a connection
// can keep the prepared shape, and a text that differs from an earlier one
// only in its values needs no parse. Anything else (comments, expressions,
// NULL, blobs, hex, more statements, a literal the engine would not read as
// one) splits into nothing, and the text is run as it is. Thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

enum TInsertLiteralKind : uint8_t { ilInteger, ilReal, ilText };

// One literal of the values. Integer: its value (the sign included). Real:
// its text with its sign. Text: the bytes between the quotes, each doubled
// quote made single. Texts are ranges of TInsertShape::Bytes.
struct TInsertLiteral {
  TInsertLiteralKind Kind = ilInteger;
  int64_t Integer = 0;
  size_t At = 0;
  size_t Size = 0;
};

struct TInsertShape {
  std::string Shape;
  std::vector<TInsertLiteral> Literals;
  // The texts of the real and text literals, one after another, each
  // followed by a terminator that its Size leaves out (none holds a zero
  // byte: a text with one is not split), so that each binds as terminated.
  std::string Bytes;

  std::string_view TextOf(const TInsertLiteral& literal) const {
    return std::string_view(Bytes).substr(literal.At, literal.Size);
  }
};

// Splits `sql` (engine bytes) into `shape`, reusing its buffers; false when
// the text is not such an INSERT (the shape is then undefined).
bool SplitInsertLiterals(std::string_view sql, TInsertShape& shape);

// Whether the one statement `sql` inserts exactly one row: of the form
//   insert|replace [or word] into T [(c1, …)] values (v1, …)
// whose values are literals (numbers, strings, NULL) or parameters (?, ?N,
// :name, @name, $name). False for every other text, one that may insert one
// row too (a SELECT, an expression, a comment): the answer is sure only when
// true.
bool InsertsOneRow(std::string_view sql);

}  // namespace vex
