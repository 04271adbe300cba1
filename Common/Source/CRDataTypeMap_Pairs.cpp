// The table of the built-in on-demand converter pairs.
#include <span>

#include "CRDataConverters.h"

namespace vex {

// ---------------------------------------------------------------------------
// Built-in on-demand pairs
//
// One row per pair: stored type, shown type, the Get converter (stored to
// shown), the Put converter (shown to stored) and the length and scale
// calculators. A pair is registered only once both of its converters exist;
// the rows stand in the order of the full registration (by source type:
// dtBool, the numeric types, dtCurrency, dtBCD, dtFMTBCD, the date and time
// types, the text types, dtMemo, dtWideMemo, dtBlob, the byte types,
// dtVariant, dtGuid), so that rows of the remaining converter families are
// inserted where their source type stands.

namespace {

using DC = TDataConverters;

const TOnDemandConverterPair kBuiltInPairs[] = {
    // dtFloat and dtCurrency share their storage.
    {dtFloat, dtCurrency, &DC::CopyInt64, &DC::CopyInt64, nullptr, nullptr},
    {dtCurrency, dtFloat, &DC::CopyInt64, &DC::CopyInt64, nullptr, nullptr},
    // Blob kinds shown as one another share the blob object.
    {dtMemo, dtWideMemo, &DC::CopyPtr, &DC::CopyPtr, nullptr, nullptr},
    {dtWideMemo, dtMemo, &DC::CopyPtr, &DC::CopyPtr, nullptr, nullptr},
    {dtBlob, dtMemo, &DC::CopyPtr, &DC::CopyPtr, nullptr, nullptr},
    {dtBlob, dtWideMemo, &DC::CopyPtr, &DC::CopyPtr, nullptr, nullptr},
};

}  // namespace

std::span<const TOnDemandConverterPair> BuiltInOnDemandConverterPairs() { return kBuiltInPairs; }

}  // namespace vex
