/*
 * Registers the DBF settings a connection string may carry and holds the name lists for those that
 * are enumerations. Each parameter ties a name, in some cases with a spaced alias, to a property
 * code and a default. TDBFConnection::SetProp handles the same codes and casts enumeration values
 * back from int32.
 */
#include "DBFConnectionStringVex.h"

#include "CRAccess.h"
#include "DBFConnectionVex.h"

namespace vex {

// The names carry no numbers, so only their position can tie them to TDBFFormat: keep the
// enumeration's order when adding one.
const TEnumTypeInfo DBFFormatInfo{"TDBFFormat",
                                  {"dfdBaseIII", "dfdBaseIV", "dfdBaseV", "dfdBaseVII", "dfFoxPro2",
                                   "dfVisualFoxPro", "dfHiPerSix"}};
const TEnumTypeInfo DBFCodePageInfo{"TDBFCodePage",
                                    {"dpDefault",
                                     "dpUnitedStatesOEM",
                                     "dpGreekDOS",
                                     "dpWesternEuropeanDOS",
                                     "dpCentralEuropeanDOS",
                                     "dpTurkishDOS",
                                     "dpPortugueseDOS",
                                     "dpIcelandicDOS",
                                     "dpFrenchCanadianDOS",
                                     "dpNordicDOS",
                                     "dpCyrillicDOS",
                                     "dpThai",
                                     "dpJapanese",
                                     "dpChineseSimplified",
                                     "dpChineseTraditional",
                                     "dpKorean",
                                     "dpCentralEuropeanANSI",
                                     "dpCyrillicANSI",
                                     "dpWesternEuropeanANSI",
                                     "dpGreekANSI",
                                     "dpTurkishANSI",
                                     "dpHebrewANSI",
                                     "dpArabicANSI",
                                     "dpBalticANSI"}};
const TEnumTypeInfo DBFConnectModeInfo{"TDBFConnectMode", {"cmShared", "cmExclusive"}};
const TEnumTypeInfo DBFIndexKindInfo{"TDBFIndexKind", {"ikNative", "ikLocal"}};

void TDBFConnectionStringBuilder::InitParams() {
  TCustomODBCConnectionStringBuilder::InitParams();
  // Both roads use this value: the Direct connector lists its .dbf files, and GetConnectionString
  // puts it in DBQ and DefaultDir.
  AddParam(ppNormal, "Database", {}, prDatabase, cptString, StringToProp(""));
  AddParam(ppNormal, "CollatingSequence", {}, prCollatingSequence, cptString, StringToProp(""));
  // False selects the ODBC road, where the connection hands out TDBFCommand rather than
  // TDBFDirectCommand.
  AddParam(ppNormal, "Direct", {}, prDirect, cptBoolean, Variant(false));
  // The default is passed as a plain int32, and "df" is the prefix shared by the names in
  // DBFFormatInfo.
  AddParam(ppNormal, "DBFFormat", {"DBF Format"}, prDBFFormat, cptEnumeration,
           Variant(static_cast<int32_t>(dfdBaseVII)), &DBFFormatInfo, "df");
  AddParam(ppNormal, "CodePage", {"Code Page"}, prCodePage, cptEnumeration,
           Variant(static_cast<int32_t>(dpDefault)), &DBFCodePageInfo, "dp");
  AddParam(ppNormal, "ConnectMode", {"Connect Mode"}, prConnectMode, cptEnumeration,
           Variant(static_cast<int32_t>(cmShared)), &DBFConnectModeInfo, "cm");
  // As with DBFFormat and ConnectMode, a value that differs from the current one makes SetProp
  // disconnect first.
  AddParam(ppNormal, "IndexOnReading", {"Index On Reading"}, prIndexOnReading, cptEnumeration,
           Variant(static_cast<int32_t>(ikNative)), &DBFIndexKindInfo, "ik");
}

}  // namespace vex
