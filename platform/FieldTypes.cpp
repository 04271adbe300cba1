/*
 * Supplies the table that turns a field type code into its identifier.
 */
#include "FieldTypes.h"

namespace vex {

// The list is built on the first call and shared by reference afterwards. Position is the code, so
// "ftBCD" must stay at index 8; the library's own codes from 52 up have no entry and must not be
// used as an index.
const std::vector<std::string>& FieldTypeIdents() {
  static const std::vector<std::string> idents{
      "ftUnknown",      "ftString",      "ftSmallint", "ftInteger",       "ftWord",
      "ftBoolean",      "ftFloat",       "ftCurrency", "ftBCD",           "ftDate",
      "ftTime",         "ftDateTime",    "ftBytes",    "ftVarBytes",      "ftAutoInc",
      "ftBlob",         "ftMemo",        "ftGraphic",  "ftFmtMemo",       "ftParadoxOle",
      "ftDBaseOle",     "ftTypedBinary", "ftCursor",   "ftFixedChar",     "ftWideString",
      "ftLargeint",     "ftADT",         "ftArray",    "ftReference",     "ftDataSet",
      "ftOraBlob",      "ftOraClob",     "ftVariant",  "ftInterface",     "ftIDispatch",
      "ftGuid",         "ftTimeStamp",   "ftFMTBcd",   "ftFixedWideChar", "ftWideMemo",
      "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint",      "ftByte",
      "ftExtended",     "ftConnection",  "ftParams",   "ftStream",        "ftTimeStampOffset",
      "ftObject",       "ftSingle"};
  return idents;
}

// Stops the build if ftSingle, now 51, and the count of 52 drift apart.
static_assert(ftSingle + 1 == kFieldTypeCount);

}  // namespace vex
