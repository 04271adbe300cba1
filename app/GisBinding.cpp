/*
 * Resolves the engine library's functions by name at run time and keeps their addresses in global
 * pointers that the rest of the program calls through. BindGisLibrary loads the library and walks
 * one table, whose entries pair an exported name with a bit and a small binder function. Each
 * binder stores either the address found or a stub of the same type, so a missing function stops
 * the program only when it is called, not while binding. The pointers are plain globals written
 * without a lock, so binding has to be complete before any engine call, on whatever thread.
 */
#include "GisBinding.h"

#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "Dialogs.h"

namespace vex {

// ---- The pointers, all starting unbound ----

TBaseOpen BaseOpen = nullptr;
// The pointers from here to BaseReadFeatureComp have types of their own, so the compiler checks
// the arguments of each engine call. Like BaseOpen they are filled through kGisFunctions: once the
// library has loaded they are not null, but hold either the engine's function or the stub that
// ends the process.
TBaseClose BaseClose = nullptr;
TBaseInitQuery BaseInitQuery = nullptr;
TBaseInitObject BaseInitObject = nullptr;
TBaseReadObject BaseReadObject = nullptr;
TBaseCloseObject BaseCloseObject = nullptr;
TBaseCodeStr BaseCodeStr = nullptr;
TBaseNumbersCharToInt BaseNumbersCharToInt = nullptr;
TBaseGetMaxCodePositions BaseGetMaxCodePositions = nullptr;
TBaseReadSvPr BaseReadSvPr = nullptr;
TBaseReadFeature BaseReadFeature = nullptr;
TBaseReadFeatureComp BaseReadFeatureComp = nullptr;
// This pointer and KvOpenUtf8 are optional. They are not in kGisFunctions, get no stub and stay
// null when the library does not export them, so code that uses them has to test for null first.
TKvOpenProblem KvOpenProblem = nullptr;
// Shares BaseOpen's type, so either pointer can be called with the same argument list.
TBaseOpen KvOpenUtf8 = nullptr;

// Gives every remaining engine function a pointer of the one common type TGisProc. That is enough
// to bind it and to report whether it was found; a call that passes the function's real arguments
// would need a type of its own, as the pointers above have.
#define VEX_GIS_DEFINE_POINTER(Name) TGisProc Name = nullptr;
// A name in this list only gets its variable here. It is bound only if kGisFunctions has a line
// for it too; without one the pointer stays null and a call through it does not reach the stub. A
// name already defined above must not appear in the list, because that would define the variable
// twice.
VEX_GIS_OTHER_FUNCTIONS(VEX_GIS_DEFINE_POINTER)
#undef VEX_GIS_DEFINE_POINTER

void GisFunctionMissing() {
  // The message has to come before the exit: _Exit ends the process at once, without running
  // destructors or atexit handlers, so nothing later could tell the user why the program stopped.
  // For the same reason no cleanup elsewhere in the program can be relied on after a missing
  // function is called.
  ShowMessageBox("Library: KVELTA01.DLL", "Function not found", MB_ICONERROR);
  // A process that cannot go on reports it: a non-zero exit code, where the
  // original ended with 0 (GisBinding.MissingFunctionShowsMessageAndExits).
  std::_Exit(kGisMissingExitCode);
}

namespace {

// A function of the pointer's own type that ignores its arguments and stops
// the process, so a missing function is called through a matching type.
template <class TPointer>
struct TMissing;
// Takes a pointer type apart into its result and argument types, so that Call gets exactly the
// signature the caller uses. The general template is declared but has no body, so a slot whose
// type is not a plain function pointer of this form fails to compile instead of getting a stub
// that does not match.
template <class TResult, class... TArgs>
struct TMissing<TResult (*)(TArgs...)> {
  // There is no return statement even where TResult is not void. This is valid only because
  // GisFunctionMissing does not come back; if it ever returned, running off the end here would be
  // undefined behaviour for such types.
  static TResult Call(TArgs...) { GisFunctionMissing(); }
};

// Stores a found address in the pointer, or the stub.
template <auto& Slot>
void Assign(void* address) {
  using TPointer = std::remove_reference_t<decltype(Slot)>;
  // The found address is untyped, so the cast trusts that the pointer type declared for the slot
  // agrees with the function the library exports; nothing checks this at run time. The stub needs
  // no cast, so there the compiler does verify that its signature equals the slot's.
  Slot = address ? reinterpret_cast<TPointer>(address) : &TMissing<TPointer>::Call;
}

// One line of the binding table. The array's length is fixed by kGisFunctionCount, so the two must
// change together: a line too many does not compile, while a line too few leaves a zeroed entry at
// the end whose null Bind the binding loop would call.
struct TGisFunction {
  // The exact exported name, since GetProcAddress compares names with regard to case. A misspelt
  // name does not fail the build; it shows up as a missing function when the library is bound.
  const char* Name;
  // Independent of the position in the table: BaseCheckObjectFull has bit 223 but stands between
  // bits 54 and 55. Lines can therefore move without changing what a bit means. A new line needs a
  // number no other line uses, and one that still fits into kGisFoundSetSize bytes; the highest
  // here, 240, falls into byte 30, so at least 31 bytes are needed.
  int Bit;  // bit of the found set
  // An instance of Assign for one particular pointer. The slot is a template argument, so all
  // instances share this signature although the pointers they fill differ in type, and that lets a
  // single table hold them.
  void (*Bind)(void* address);
};

// Every engine function in binding order.
const TGisFunction kGisFunctions[kGisFunctionCount] = {
    {"BaseOpen", 0, &Assign<BaseOpen>},
    {"BaseReadObject", 1, &Assign<BaseReadObject>},
    {"BaseOpen32", 2, &Assign<BaseOpen32>},
    {"BaseObjectConvertCoord", 3, &Assign<BaseObjectConvertCoord>},
    {"BDelObjectInfo", 4, &Assign<BDelObjectInfo>},
    {"BaseDeleteServiceObjects", 5, &Assign<BaseDeleteServiceObjects>},
    {"BaseObjectTextToIF", 6, &Assign<BaseObjectTextToIF>},
    {"BaseObjectTextToIFOpen", 7, &Assign<BaseObjectTextToIFOpen>},
    {"BaseObjectTextToIFClose", 8, &Assign<BaseObjectTextToIFClose>},
    {"BaseObjectTextToIFCont", 9, &Assign<BaseObjectTextToIFCont>},
    {"BaseSetForTextToIF", 10, &Assign<BaseSetForTextToIF>},
    {"BaseInitQuery", 11, &Assign<BaseInitQuery>},
    {"BaseInitObject", 12, &Assign<BaseInitObject>},
    {"BaseClose", 13, &Assign<BaseClose>},
    {"BaseCloseObject", 14, &Assign<BaseCloseObject>},
    {"BaseOpenTextError", 15, &Assign<BaseOpenTextError>},
    {"BaseSetFormat", 16, &Assign<BaseSetFormat>},
    {"BaseGetFormat", 17, &Assign<BaseGetFormat>},
    {"BaseSetMetDescriptor", 18, &Assign<BaseSetMetDescriptor>},
    {"BasePackMode", 19, &Assign<BasePackMode>},
    {"BaseReadObjectDown", 20, &Assign<BaseReadObjectDown>},
    {"BaseSizeObject", 21, &Assign<BaseSizeObject>},
    {"BaseTreeNavObject", 22, &Assign<BaseTreeNavObject>},
    {"BaseTreeNavCode", 23, &Assign<BaseTreeNavCode>},
    {"BaseReadNumbers", 24, &Assign<BaseReadNumbers>},
    {"BaseSetupQuery", 25, &Assign<BaseSetupQuery>},
    {"BaseReadConnectObjects", 26, &Assign<BaseReadConnectObjects>},
    {"BaseReadNameClass", 27, &Assign<BaseReadNameClass>},
    {"BaseReadName", 28, &Assign<BaseReadName>},
    {"BaseReadModel", 29, &Assign<BaseReadModel>},
    {"BaseReadListkv", 30, &Assign<BaseReadListkv>},
    {"BaseReadListkv1", 31, &Assign<BaseReadListkv1>},
    {"BaseReadPassword", 32, &Assign<BaseReadPassword>},
    {"BaseObjectStat", 33, &Assign<BaseObjectStat>},
    {"BaseReadObjectList", 34, &Assign<BaseReadObjectList>},
    {"BaseReadCodeList", 35, &Assign<BaseReadCodeList>},
    {"BaseReadObjectKV", 36, &Assign<BaseReadObjectKV>},
    {"BaseReadObjectLKV", 37, &Assign<BaseReadObjectLKV>},
    {"BaseGetSemMinMaxValue", 38, &Assign<BaseGetSemMinMaxValue>},
    {"BaseReadObjectListSem", 39, &Assign<BaseReadObjectListSem>},
    {"BaseReadClassInfo", 40, &Assign<BaseReadClassInfo>},
    {"BaseGetVersion", 41, &Assign<BaseGetVersion>},
    {"BaseCheckLists", 42, &Assign<BaseCheckLists>},
    {"BaseGetFreeNum", 43, &Assign<BaseGetFreeNum>},
    {"BaseObjectCount", 44, &Assign<BaseObjectCount>},
    {"BaseInitMultiQuery", 45, &Assign<BaseInitMultiQuery>},
    {"BaseMultiReadObjectOpen", 46, &Assign<BaseMultiReadObjectOpen>},
    {"BaseMultiReadObjectCont", 47, &Assign<BaseMultiReadObjectCont>},
    {"BaseMultiReadObjectRetry", 48, &Assign<BaseMultiReadObjectRetry>},
    {"BaseMultiReadObjectRestore", 49, &Assign<BaseMultiReadObjectRestore>},
    {"BaseMultiReadObjectListOpen", 50, &Assign<BaseMultiReadObjectListOpen>},
    {"BaseMultiReadObjectListCont", 51, &Assign<BaseMultiReadObjectListCont>},
    {"BaseMultiReadObjectListRetry", 52, &Assign<BaseMultiReadObjectListRetry>},
    {"BaseMultiReadObjectClose", 53, &Assign<BaseMultiReadObjectClose>},
    {"BaseCheckObject", 54, &Assign<BaseCheckObject>},
    {"BaseCheckObjectFull", 223, &Assign<BaseCheckObjectFull>},
    {"BaseWriteObject", 55, &Assign<BaseWriteObject>},
    {"BaseDeleteObject", 56, &Assign<BaseDeleteObject>},
    {"BaseDeleteObjects", 235, &Assign<BaseDeleteObjects>},
    {"BaseWriteNameClass", 57, &Assign<BaseWriteNameClass>},
    {"BaseWriteName", 58, &Assign<BaseWriteName>},
    {"BaseSetFindPrecision", 59, &Assign<BaseSetFindPrecision>},
    {"BaseGetFindPrecision", 60, &Assign<BaseGetFindPrecision>},
    {"BaseGetErrorMessage", 61, &Assign<BaseGetErrorMessage>},
    {"BaseWriteModel", 62, &Assign<BaseWriteModel>},
    {"BaseWriteListkv", 63, &Assign<BaseWriteListkv>},
    {"BaseWriteListkv1", 64, &Assign<BaseWriteListkv1>},
    {"BaseCheckPoint", 65, &Assign<BaseCheckPoint>},
    {"BaseCreateListMKO", 66, &Assign<BaseCreateListMKO>},
    {"BaseCreateListSem", 67, &Assign<BaseCreateListSem>},
    {"BaseDeleteList", 68, &Assign<BaseDeleteList>},
    {"BaseDeleteListItem", 69, &Assign<BaseDeleteListItem>},
    {"BaseDeleteListCodeNum", 70, &Assign<BaseDeleteListCodeNum>},
    {"BaseWriteListItem", 71, &Assign<BaseWriteListItem>},
    {"BaseWriteListItemOpt", 72, &Assign<BaseWriteListItemOpt>},
    {"BaseDeleteLKV", 73, &Assign<BaseDeleteLKV>},
    {"BaseMultiMediaItemAdd", 74, &Assign<BaseMultiMediaItemAdd>},
    {"BaseMultiMediaItemDel", 75, &Assign<BaseMultiMediaItemDel>},
    {"BaseMultiMediaItemNo", 76, &Assign<BaseMultiMediaItemNo>},
    {"BaseGetMultiMediaItem", 77, &Assign<BaseGetMultiMediaItem>},
    {"BaseMultiMediaItemDsc", 78, &Assign<BaseMultiMediaItemDsc>},
    {"BaseReadSvPr", 79, &Assign<BaseReadSvPr>},
    {"BaseGetAdrSvPrForNumber", 80, &Assign<BaseGetAdrSvPrForNumber>},
    {"BaseDeleteObjectSvPr", 81, &Assign<BaseDeleteObjectSvPr>},
    {"BaseDeleteSvPr", 82, &Assign<BaseDeleteSvPr>},
    {"BaseAddSvPr", 83, &Assign<BaseAddSvPr>},
    {"BaseAddPrToPoint", 84, &Assign<BaseAddPrToPoint>},
    {"BaseDeletePrNumber", 85, &Assign<BaseDeletePrNumber>},
    {"BaseGetAdrSemSP", 86, &Assign<BaseGetAdrSemSP>},
    {"BaseCoordConvert", 87, &Assign<BaseCoordConvert>},
    {"BaseCodeStr", 88, &Assign<BaseCodeStr>},
    {"BaseTransMKO", 89, &Assign<BaseTransMKO>},
    {"BaseNumbersCharToInt", 90, &Assign<BaseNumbersCharToInt>},
    {"BaseNumbersCharToLong", 91, &Assign<BaseNumbersCharToLong>},
    {"BaseNumbersCharToLongZ", 92, &Assign<BaseNumbersCharToLongZ>},
    {"BaseNumbersCharToDouble", 237, &Assign<BaseNumbersCharToDouble>},
    {"BaseDateEncode", 93, &Assign<BaseDateEncode>},
    {"BaseDateDecode", 94, &Assign<BaseDateDecode>},
    {"BaseObjectSquare", 95, &Assign<BaseObjectSquare>},
    {"BaseObjectSquare4", 96, &Assign<BaseObjectSquare4>},
    {"BaseObjectSquareAll", 97, &Assign<BaseObjectSquareAll>},
    {"BasePrintObjectFile", 98, &Assign<BasePrintObjectFile>},
    {"BasePrintObjectToFile", 99, &Assign<BasePrintObjectToFile>},
    {"BasePointInout", 100, &Assign<BasePointInout>},
    {"BaseCopyObject", 101, &Assign<BaseCopyObject>},
    {"BaseCompCode", 102, &Assign<BaseCompCode>},
    {"BaseGetError", 103, &Assign<BaseGetError>},
    {"BaseConvFloatLong", 104, &Assign<BaseConvFloatLong>},
    {"BaseCoordIntToLong", 105, &Assign<BaseCoordIntToLong>},
    {"BaseSelectObject", 106, &Assign<BaseSelectObject>},
    {"BaseMultiSelectObject", 107, &Assign<BaseMultiSelectObject>},
    {"BaseMultiSelectCodeNumber", 108, &Assign<BaseMultiSelectCodeNumber>},
    {"BaseMultiSelectOneSP", 109, &Assign<BaseMultiSelectOneSP>},
    {"BaseFormKV", 110, &Assign<BaseFormKV>},
    {"BaseGetMemory", 111, &Assign<BaseGetMemory>},
    {"BaseFreeMemory", 112, &Assign<BaseFreeMemory>},
    {"BaseReadSem", 113, &Assign<BaseReadSem>},
    {"BaseReadSemFromNumber", 114, &Assign<BaseReadSemFromNumber>},
    {"BaseAddOneSem", 115, &Assign<BaseAddOneSem>},
    {"BaseWriteOneSem", 116, &Assign<BaseWriteOneSem>},
    {"BaseDeleteOneSem", 117, &Assign<BaseDeleteOneSem>},
    {"BaseFormSem", 118, &Assign<BaseFormSem>},
    {"BaseReadSemComp", 119, &Assign<BaseReadSemComp>},
    {"BaseSemCount", 120, &Assign<BaseSemCount>},
    {"BaseFeatureSplit", 121, &Assign<BaseFeatureSplit>},
    {"BaseSemLength", 122, &Assign<BaseSemLength>},
    {"BaseSemValueUpdate", 123, &Assign<BaseSemValueUpdate>},
    {"BaseReadSTRX11", 124, &Assign<BaseReadSTRX11>},
    {"BaseGetX11SingleFieldCode", 125, &Assign<BaseGetX11SingleFieldCode>},
    {"BaseGetX11SingleFieldNumb", 126, &Assign<BaseGetX11SingleFieldNumb>},
    {"BasePrintSemValue", 127, &Assign<BasePrintSemValue>},
    {"BasePrintSemValue5", 128, &Assign<BasePrintSemValue5>},
    {"BaseReadSemValue", 129, &Assign<BaseReadSemValue>},
    {"BaseReadFeature", 130, &Assign<BaseReadFeature>},
    {"BaseReadFeatureComp", 131, &Assign<BaseReadFeatureComp>},
    {"BaseDeleteFeature", 132, &Assign<BaseDeleteFeature>},
    {"BaseDeleteFeatureComp", 133, &Assign<BaseDeleteFeatureComp>},
    {"BaseAddFeature", 134, &Assign<BaseAddFeature>},
    {"BaseAddFeatureComp", 135, &Assign<BaseAddFeatureComp>},
    {"BaseAddFeatureCompUniversal", 238, &Assign<BaseAddFeatureCompUniversal>},
    {"BaseUpdateFeature", 136, &Assign<BaseUpdateFeature>},
    {"BaseUpdateFeatureComp", 137, &Assign<BaseUpdateFeatureComp>},
    {"BaseWriteImageFile", 138, &Assign<BaseWriteImageFile>},
    {"BaseWriteImageMemory", 139, &Assign<BaseWriteImageMemory>},
    {"BaseDeleteImage", 140, &Assign<BaseDeleteImage>},
    {"BaseObjectDeleteImage", 141, &Assign<BaseObjectDeleteImage>},
    {"BaseReadImageFile", 142, &Assign<BaseReadImageFile>},
    {"DDCReadImageFile", 143, &Assign<DDCReadImageFile>},
    {"BaseReadImageMemory", 144, &Assign<BaseReadImageMemory>},
    {"BaseObjectReadImageFile", 145, &Assign<BaseObjectReadImageFile>},
    {"BaseObjectReadImageMemory", 146, &Assign<BaseObjectReadImageMemory>},
    {"BaseSetAdrSem", 147, &Assign<BaseSetAdrSem>},
    {"BaseSetAdrSv", 148, &Assign<BaseSetAdrSv>},
    {"BaseSetAdrPr", 149, &Assign<BaseSetAdrPr>},
    {"BaseSetAdrSquare", 150, &Assign<BaseSetAdrSquare>},
    {"BaseSetAdrMet", 151, &Assign<BaseSetAdrMet>},
    {"BaseSetAdrVideo", 152, &Assign<BaseSetAdrVideo>},
    {"BaseSetAdrText", 153, &Assign<BaseSetAdrText>},
    {"BaseFindObjectByCoordInt", 154, &Assign<BaseFindObjectByCoordInt>},
    {"BaseFindObjectByCoordFloat", 155, &Assign<BaseFindObjectByCoordFloat>},
    {"BaseFindDOByCoordInt", 156, &Assign<BaseFindDOByCoordInt>},
    {"BaseFindAllDOByCoordInt", 157, &Assign<BaseFindAllDOByCoordInt>},
    {"BaseFindAllDOByCoordFloat", 158, &Assign<BaseFindAllDOByCoordFloat>},
    {"BaseFindDOByCoordFloat", 159, &Assign<BaseFindDOByCoordFloat>},
    {"BaseFindObjectStreamInt", 160, &Assign<BaseFindObjectStreamInt>},
    {"BaseFindObjectStreamFloat", 161, &Assign<BaseFindObjectStreamFloat>},
    {"BaseFindAnyObjectCoord", 162, &Assign<BaseFindAnyObjectCoord>},
    {"BaseFindAnyObjectCoordIF", 163, &Assign<BaseFindAnyObjectCoordIF>},
    {"BaseMultiFindAnyObjectCoord", 164, &Assign<BaseMultiFindAnyObjectCoord>},
    {"BaseMultiFindAnyObjectCoordIF", 165, &Assign<BaseMultiFindAnyObjectCoordIF>},
    {"BaseSetCoeffCoordGeo", 240, &Assign<BaseSetCoeffCoordGeo>},
    {"BaseScaleAnalyze", 166, &Assign<BaseScaleAnalyze>},
    {"BaseGetLabel", 167, &Assign<BaseGetLabel>},
    {"BaseSetFindMaxDistance", 168, &Assign<BaseSetFindMaxDistance>},
    {"BaseGetFindMaxDistance", 169, &Assign<BaseGetFindMaxDistance>},
    {"DDCOpen", 170, &Assign<DDCOpen>},
    {"DDCClose", 171, &Assign<DDCClose>},
    {"DDCReadNameClass", 172, &Assign<DDCReadNameClass>},
    {"DDCReadName", 173, &Assign<DDCReadName>},
    {"DDCReadObject", 174, &Assign<DDCReadObject>},
    {"DDCInitQuery", 175, &Assign<DDCInitQuery>},
    {"DDCReadHeader", 176, &Assign<DDCReadHeader>},
    {"DDCFindObjectByCoordInt", 177, &Assign<DDCFindObjectByCoordInt>},
    {"DDCFindObjectByCoordFloat", 178, &Assign<DDCFindObjectByCoordFloat>},
    {"DDCFindAllDOByCoordInt", 179, &Assign<DDCFindAllDOByCoordInt>},
    {"DDCFindAllDOByCoordFloat", 180, &Assign<DDCFindAllDOByCoordFloat>},
    {"BaseReadGlobal", 181, &Assign<BaseReadGlobal>},
    {"BaseReadGlobalByPart", 182, &Assign<BaseReadGlobalByPart>},
    {"BaseReadClassInfoObject", 183, &Assign<BaseReadClassInfoObject>},
    {"BaseMemoryMove", 184, &Assign<BaseMemoryMove>},
    {"BasePackCode", 185, &Assign<BasePackCode>},
    {"BaseSetFlagCheckPr", 186, &Assign<BaseSetFlagCheckPr>},
    {"TreeOpen", 224, &Assign<TreeOpen>},
    {"TreeClose", 225, &Assign<TreeClose>},
    {"TreeSK", 187, &Assign<TreeSK>},
    {"TreeS", 188, &Assign<TreeS>},
    {"TreeCPY", 189, &Assign<TreeCPY>},
    {"TreeSKD", 190, &Assign<TreeSKD>},
    {"TreeSD", 191, &Assign<TreeSD>},
    {"a2daPrm", 192, &Assign<a2daPrm>},
    {"BaseCalcSize", 193, &Assign<BaseCalcSize>},
    {"BaseCalcSizeDouble", 236, &Assign<BaseCalcSizeDouble>},
    {"BaseCheckClassCode", 194, &Assign<BaseCheckClassCode>},
    {"BaseCopy", 195, &Assign<BaseCopy>},
    {"BaseSetFeatureFilterRead", 196, &Assign<BaseSetFeatureFilterRead>},
    {"BaseSetFeatureFilterNoRead", 197, &Assign<BaseSetFeatureFilterNoRead>},
    {"BaseGetFeatureFilterReadCount", 198, &Assign<BaseGetFeatureFilterReadCount>},
    {"BaseGetFeatureFilterNoReadCount", 199, &Assign<BaseGetFeatureFilterNoReadCount>},
    {"BaseGetFeatureFilterRead", 200, &Assign<BaseGetFeatureFilterRead>},
    {"BaseGetFeatureFilterNoRead", 201, &Assign<BaseGetFeatureFilterNoRead>},
    {"BaseSetFeatureFilterService", 202, &Assign<BaseSetFeatureFilterService>},
    {"BaseGetFeatureFilterService", 203, &Assign<BaseGetFeatureFilterService>},
    {"BaseGetFeatureFilterServiceCount", 204, &Assign<BaseGetFeatureFilterServiceCount>},
    {"BaseSwapSvPr", 205, &Assign<BaseSwapSvPr>},
    {"BaseSortPr", 206, &Assign<BaseSortPr>},
    {"BaseCreateListWindows", 207, &Assign<BaseCreateListWindows>},
    {"BaseCreateListWindowsByCoords", 239, &Assign<BaseCreateListWindowsByCoords>},
    {"BaseSetMaxCodePositions", 208, &Assign<BaseSetMaxCodePositions>},
    {"BaseGetMaxCodePositions", 209, &Assign<BaseGetMaxCodePositions>},
    {"BaseChangeCodeObject", 210, &Assign<BaseChangeCodeObject>},
    {"BaseChangeCodeInList", 211, &Assign<BaseChangeCodeInList>},
    {"BaseAddMetric", 212, &Assign<BaseAddMetric>},
    {"BaseDelMetric", 213, &Assign<BaseDelMetric>},
    {"BaseUpdateMetric", 214, &Assign<BaseUpdateMetric>},
    {"BaseGetFreeNumbers", 215, &Assign<BaseGetFreeNumbers>},
    {"BaseFeatureDelFull", 216, &Assign<BaseFeatureDelFull>},
    {"BaseExtractDO", 217, &Assign<BaseExtractDO>},
    {"BaseCorrRelations", 218, &Assign<BaseCorrRelations>},
    {"BaseCreateListWinForRegion", 219, &Assign<BaseCreateListWinForRegion>},
    {"BaseGetSelectInfo", 220, &Assign<BaseGetSelectInfo>},
    {"BaseObjectLengthAll", 221, &Assign<BaseObjectLengthAll>},
    {"BasePointInoutEps", 222, &Assign<BasePointInoutEps>},
    {"BaseReadObjectSV", 226, &Assign<BaseReadObjectSV>},
    {"BaseWriteObjectSV", 234, &Assign<BaseWriteObjectSV>},
    {"BaseDeleteObjectSV", 227, &Assign<BaseDeleteObjectSV>},
    {"BaseWriteApplicationInfo", 228, &Assign<BaseWriteApplicationInfo>},
    {"BaseWriteUserInfo", 229, &Assign<BaseWriteUserInfo>},
    {"BaseSetCodeSemPoint", 230, &Assign<BaseSetCodeSemPoint>},
    {"BaseGetCodeSemPoint", 231, &Assign<BaseGetCodeSemPoint>},
    {"BaseGetNumberQuery", 232, &Assign<BaseGetNumberQuery>},
    {"BaseCopyObjectEasy", 233, &Assign<BaseCopyObjectEasy>},
};

}  // namespace

// Binds the library under its usual name. The name carries no folder, so where the file is looked
// for is left to the loader.
HMODULE BindGisLibrary(int32_t& status, uint8_t* foundSet) {
  return BindGisLibrary(status, foundSet, "kvelta01.dll");
}

// Returns the library's handle, or null when it could not be loaded. The status tells only whether
// functions were missing from a library that did load, so a caller has to test the handle as well.
// A caller that passes foundSet must provide kGisFoundSetSize bytes; null means that it does not
// want the set.
HMODULE BindGisLibrary(int32_t& status, uint8_t* foundSet, const std::string& libraryName) {
  // Stands in for the set when the caller passed none, so the code below can write bits without
  // testing the pointer each time.
  uint8_t localSet[kGisFoundSetSize];
  if (!foundSet) foundSet = localSet;
  // Starts at the good result and is only ever lowered in the loop, so one missing function
  // decides the status whatever is found after it.
  status = kGisAllFound;
  // Cleared before the load is tried, so a failed load leaves an empty set, and because the loop
  // only adds bits, none from an earlier binding can survive.
  std::memset(foundSet, 0, kGisFoundSetSize);
  HMODULE library = LoadLibrary(libraryName);
  // On this path no pointer has been touched. After a first attempt they are all still null,
  // without even the stubs behind them, so no engine function may be called.
  if (!library) return nullptr;
  // The loop does not stop at a missing function: every slot must end up with an address or a
  // stub, and the set should show all that is missing, not just the first.
  for (const TGisFunction& function : kGisFunctions) {
    void* address = GetProcAddress(library, function.Name);
    // Called for a null address too, because that is what makes Assign install the stub. Skipping
    // it for missing functions would leave their pointers null.
    function.Bind(address);
    // Bits are packed eight to a byte, lowest first. For BaseCheckObjectFull, bit 223, the byte is
    // 223 / 8 = 27 and the shift 223 % 8 = 7, so 0x80 is set in foundSet[27].
    if (address)
      foundSet[function.Bit / 8] |= static_cast<uint8_t>(1u << (function.Bit % 8));
    else
      status = kGisSomeMissing;
  }
  // The optional functions are looked up outside the table on purpose of their role: their absence
  // neither changes the status nor leaves a trace in the found set, and a null result is stored as
  // it is. Moving them into the table would make a library without them count as incomplete.
  KvOpenProblem = reinterpret_cast<TKvOpenProblem>(GetProcAddress(library, "KvOpenProblem"));
  KvOpenUtf8 = reinterpret_cast<TBaseOpen>(GetProcAddress(library, "KvOpenUtf8"));
  // The library stays loaded until the process ends.
  return library;
}

}  // namespace vex
