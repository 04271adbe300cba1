// Binding of the GIS engine library ("kvelta01.dll", libkvelta01.so next to
// the executable): one process-wide function pointer per engine function,
// named like the function it reaches, filled once by BindGisLibrary before any
// engine call. A function the library lacks is bound to a stub that shows
// "Library: KVELTA01.DLL" / "Function not found" and ends the process when it
// is first called. Also the records the converter shares with the engine,
// from the engine's own header of them, and the flag values it reads there.
// Binding is not thread-safe; it runs once, on the window's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "DynLibs.h"
#include "KveltaRecords.h"

namespace vex {

// ---- Records shared with the engine (in-memory, host byte order) ----

// One header of the layouts serves both sides of the interface
// (gis/KveltaRecords.h); the converter leaves the query, feature context and
// link context records to the engine.
using kvelta::GisCode;
using kvelta::GisCodeListEntry;
using kvelta::GisDescriptor;
using kvelta::GisFeatureContext;
using kvelta::GisLink;
using kvelta::GisLinkContext;
using kvelta::GisObject;
using kvelta::GisQuery;
using kvelta::GisValue;

// Kind flags (byte 11) and skip flags (byte 10) of an object.
constexpr uint8_t kGisKindLine = 0x80;
constexpr uint8_t kGisKindArea = 0x40;
constexpr uint8_t kGisKindPoint = 0x20;
constexpr uint8_t kGisKindAssembled = 0x08;
constexpr uint8_t kGisSkipFlags = 0x40 | 0x20;

// Flags of a link (GisLink::Flags). A part break: code word 0, number 0,
// flags exactly kGisLinkPartBreak.
constexpr uint32_t kGisLinkHole = 0x00000200;
constexpr uint32_t kGisLinkAreaPart = 0x00040000;
constexpr uint32_t kGisLinkPartBreak = 0x00200000;

// ---- The engine functions the converter calls ----

using TBaseOpen = void* (*)(int32_t* error, const char* path, const char* mode, int32_t, int32_t);
using TBaseClose = int32_t (*)(void* handle);
using TBaseInitQuery = int32_t (*)(GisQuery* query, int32_t size, int32_t);
using TBaseInitObject = int32_t (*)(GisObject* object, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, int32_t);
using TBaseReadObject = int32_t (*)(void* handle, GisQuery* query, int32_t, int32_t mode,
                                    int32_t scope, GisObject* object, const GisCode* filter,
                                    uint32_t number);
using TBaseCloseObject = int32_t (*)(GisObject* object);
using TBaseCodeStr = int32_t (*)(const GisCode* code, char* buffer256);
using TBaseNumbersCharToInt = int32_t (*)(const char* text, GisCode* code, int32_t positions,
                                          int32_t check);
using TBaseGetMaxCodePositions = int32_t (*)();
using TBaseReadSvPr = int32_t (*)(GisLinkContext* context, GisObject* object, int32_t kind,
                                  int32_t step, int32_t, GisLink** linkPointer, GisLink* link);
using TBaseReadFeature = int32_t (*)(GisFeatureContext* context, int32_t, int32_t,
                                     GisObject* object, int32_t, const GisCode* code,
                                     GisValue* value, GisDescriptor* descriptor,
                                     void** valuePointer);
using TBaseReadFeatureComp = int32_t (*)(GisFeatureContext* context, int32_t, int32_t,
                                         GisObject* object, int32_t, const GisCodeListEntry* codes,
                                         int32_t count, GisValue* value, GisDescriptor* descriptor,
                                         void** valuePointer);
// The engine functions the converter never calls: bound, never called with arguments.
using TGisProc = void (*)();

extern TBaseOpen BaseOpen;
extern TBaseClose BaseClose;
extern TBaseInitQuery BaseInitQuery;
extern TBaseInitObject BaseInitObject;
extern TBaseReadObject BaseReadObject;
extern TBaseCloseObject BaseCloseObject;
extern TBaseCodeStr BaseCodeStr;
extern TBaseNumbersCharToInt BaseNumbersCharToInt;
extern TBaseGetMaxCodePositions BaseGetMaxCodePositions;
extern TBaseReadSvPr BaseReadSvPr;
extern TBaseReadFeature BaseReadFeature;
extern TBaseReadFeatureComp BaseReadFeatureComp;

// Our engine's account of its last failed open (the "line N: ..." of a
// malformed file), in the ANSI code page: bound when the library has it, else
// null, and never part of the found set (the product's engine lacks it).
using TKvOpenProblem = int32_t (*)(char* buffer, int32_t size);
extern TKvOpenProblem KvOpenProblem;
// Our engine's open of a path as the file system names it (UTF-8), for a path
// the ANSI code page cannot represent: bound when the library has it, else
// null, and never part of the found set.
extern TBaseOpen KvOpenUtf8;

// Closes an engine object record when the scope ends, however it ends: a
// write error in the middle of a record must not leave the object open
// (ShapePass.WriteErrorStillClosesTheObject).
class TGisObjectCloser {
 public:
  explicit TGisObjectCloser(GisObject& object) : FObject(object) {}
  ~TGisObjectCloser() { BaseCloseObject(&FObject); }
  TGisObjectCloser(const TGisObjectCloser&) = delete;
  TGisObjectCloser& operator=(const TGisObjectCloser&) = delete;

 private:
  GisObject& FObject;
};

#define VEX_GIS_OTHER_FUNCTIONS(X)    \
  X(BaseOpen32)                       \
  X(BaseObjectConvertCoord)           \
  X(BDelObjectInfo)                   \
  X(BaseDeleteServiceObjects)         \
  X(BaseObjectTextToIF)               \
  X(BaseObjectTextToIFOpen)           \
  X(BaseObjectTextToIFClose)          \
  X(BaseObjectTextToIFCont)           \
  X(BaseSetForTextToIF)               \
  X(BaseOpenTextError)                \
  X(BaseSetFormat)                    \
  X(BaseGetFormat)                    \
  X(BaseSetMetDescriptor)             \
  X(BasePackMode)                     \
  X(BaseReadObjectDown)               \
  X(BaseSizeObject)                   \
  X(BaseTreeNavObject)                \
  X(BaseTreeNavCode)                  \
  X(BaseReadNumbers)                  \
  X(BaseSetupQuery)                   \
  X(BaseReadConnectObjects)           \
  X(BaseReadNameClass)                \
  X(BaseReadName)                     \
  X(BaseReadModel)                    \
  X(BaseReadListkv)                   \
  X(BaseReadListkv1)                  \
  X(BaseReadPassword)                 \
  X(BaseObjectStat)                   \
  X(BaseReadObjectList)               \
  X(BaseReadCodeList)                 \
  X(BaseReadObjectKV)                 \
  X(BaseReadObjectLKV)                \
  X(BaseGetSemMinMaxValue)            \
  X(BaseReadObjectListSem)            \
  X(BaseReadClassInfo)                \
  X(BaseGetVersion)                   \
  X(BaseCheckLists)                   \
  X(BaseGetFreeNum)                   \
  X(BaseObjectCount)                  \
  X(BaseInitMultiQuery)               \
  X(BaseMultiReadObjectOpen)          \
  X(BaseMultiReadObjectCont)          \
  X(BaseMultiReadObjectRetry)         \
  X(BaseMultiReadObjectRestore)       \
  X(BaseMultiReadObjectListOpen)      \
  X(BaseMultiReadObjectListCont)      \
  X(BaseMultiReadObjectListRetry)     \
  X(BaseMultiReadObjectClose)         \
  X(BaseCheckObject)                  \
  X(BaseCheckObjectFull)              \
  X(BaseWriteObject)                  \
  X(BaseDeleteObject)                 \
  X(BaseDeleteObjects)                \
  X(BaseWriteNameClass)               \
  X(BaseWriteName)                    \
  X(BaseSetFindPrecision)             \
  X(BaseGetFindPrecision)             \
  X(BaseGetErrorMessage)              \
  X(BaseWriteModel)                   \
  X(BaseWriteListkv)                  \
  X(BaseWriteListkv1)                 \
  X(BaseCheckPoint)                   \
  X(BaseCreateListMKO)                \
  X(BaseCreateListSem)                \
  X(BaseDeleteList)                   \
  X(BaseDeleteListItem)               \
  X(BaseDeleteListCodeNum)            \
  X(BaseWriteListItem)                \
  X(BaseWriteListItemOpt)             \
  X(BaseDeleteLKV)                    \
  X(BaseMultiMediaItemAdd)            \
  X(BaseMultiMediaItemDel)            \
  X(BaseMultiMediaItemNo)             \
  X(BaseGetMultiMediaItem)            \
  X(BaseMultiMediaItemDsc)            \
  X(BaseGetAdrSvPrForNumber)          \
  X(BaseDeleteObjectSvPr)             \
  X(BaseDeleteSvPr)                   \
  X(BaseAddSvPr)                      \
  X(BaseAddPrToPoint)                 \
  X(BaseDeletePrNumber)               \
  X(BaseGetAdrSemSP)                  \
  X(BaseCoordConvert)                 \
  X(BaseTransMKO)                     \
  X(BaseNumbersCharToLong)            \
  X(BaseNumbersCharToLongZ)           \
  X(BaseNumbersCharToDouble)          \
  X(BaseDateEncode)                   \
  X(BaseDateDecode)                   \
  X(BaseObjectSquare)                 \
  X(BaseObjectSquare4)                \
  X(BaseObjectSquareAll)              \
  X(BasePrintObjectFile)              \
  X(BasePrintObjectToFile)            \
  X(BasePointInout)                   \
  X(BaseCopyObject)                   \
  X(BaseCompCode)                     \
  X(BaseGetError)                     \
  X(BaseConvFloatLong)                \
  X(BaseCoordIntToLong)               \
  X(BaseSelectObject)                 \
  X(BaseMultiSelectObject)            \
  X(BaseMultiSelectCodeNumber)        \
  X(BaseMultiSelectOneSP)             \
  X(BaseFormKV)                       \
  X(BaseGetMemory)                    \
  X(BaseFreeMemory)                   \
  X(BaseReadSem)                      \
  X(BaseReadSemFromNumber)            \
  X(BaseAddOneSem)                    \
  X(BaseWriteOneSem)                  \
  X(BaseDeleteOneSem)                 \
  X(BaseFormSem)                      \
  X(BaseReadSemComp)                  \
  X(BaseSemCount)                     \
  X(BaseFeatureSplit)                 \
  X(BaseSemLength)                    \
  X(BaseSemValueUpdate)               \
  X(BaseReadSTRX11)                   \
  X(BaseGetX11SingleFieldCode)        \
  X(BaseGetX11SingleFieldNumb)        \
  X(BasePrintSemValue)                \
  X(BasePrintSemValue5)               \
  X(BaseReadSemValue)                 \
  X(BaseDeleteFeature)                \
  X(BaseDeleteFeatureComp)            \
  X(BaseAddFeature)                   \
  X(BaseAddFeatureComp)               \
  X(BaseAddFeatureCompUniversal)      \
  X(BaseUpdateFeature)                \
  X(BaseUpdateFeatureComp)            \
  X(BaseWriteImageFile)               \
  X(BaseWriteImageMemory)             \
  X(BaseDeleteImage)                  \
  X(BaseObjectDeleteImage)            \
  X(BaseReadImageFile)                \
  X(DDCReadImageFile)                 \
  X(BaseReadImageMemory)              \
  X(BaseObjectReadImageFile)          \
  X(BaseObjectReadImageMemory)        \
  X(BaseSetAdrSem)                    \
  X(BaseSetAdrSv)                     \
  X(BaseSetAdrPr)                     \
  X(BaseSetAdrSquare)                 \
  X(BaseSetAdrMet)                    \
  X(BaseSetAdrVideo)                  \
  X(BaseSetAdrText)                   \
  X(BaseFindObjectByCoordInt)         \
  X(BaseFindObjectByCoordFloat)       \
  X(BaseFindDOByCoordInt)             \
  X(BaseFindAllDOByCoordInt)          \
  X(BaseFindAllDOByCoordFloat)        \
  X(BaseFindDOByCoordFloat)           \
  X(BaseFindObjectStreamInt)          \
  X(BaseFindObjectStreamFloat)        \
  X(BaseFindAnyObjectCoord)           \
  X(BaseFindAnyObjectCoordIF)         \
  X(BaseMultiFindAnyObjectCoord)      \
  X(BaseMultiFindAnyObjectCoordIF)    \
  X(BaseSetCoeffCoordGeo)             \
  X(BaseScaleAnalyze)                 \
  X(BaseGetLabel)                     \
  X(BaseSetFindMaxDistance)           \
  X(BaseGetFindMaxDistance)           \
  X(DDCOpen)                          \
  X(DDCClose)                         \
  X(DDCReadNameClass)                 \
  X(DDCReadName)                      \
  X(DDCReadObject)                    \
  X(DDCInitQuery)                     \
  X(DDCReadHeader)                    \
  X(DDCFindObjectByCoordInt)          \
  X(DDCFindObjectByCoordFloat)        \
  X(DDCFindAllDOByCoordInt)           \
  X(DDCFindAllDOByCoordFloat)         \
  X(BaseReadGlobal)                   \
  X(BaseReadGlobalByPart)             \
  X(BaseReadClassInfoObject)          \
  X(BaseMemoryMove)                   \
  X(BasePackCode)                     \
  X(BaseSetFlagCheckPr)               \
  X(TreeOpen)                         \
  X(TreeClose)                        \
  X(TreeSK)                           \
  X(TreeS)                            \
  X(TreeCPY)                          \
  X(TreeSKD)                          \
  X(TreeSD)                           \
  X(a2daPrm)                          \
  X(BaseCalcSize)                     \
  X(BaseCalcSizeDouble)               \
  X(BaseCheckClassCode)               \
  X(BaseCopy)                         \
  X(BaseSetFeatureFilterRead)         \
  X(BaseSetFeatureFilterNoRead)       \
  X(BaseGetFeatureFilterReadCount)    \
  X(BaseGetFeatureFilterNoReadCount)  \
  X(BaseGetFeatureFilterRead)         \
  X(BaseGetFeatureFilterNoRead)       \
  X(BaseSetFeatureFilterService)      \
  X(BaseGetFeatureFilterService)      \
  X(BaseGetFeatureFilterServiceCount) \
  X(BaseSwapSvPr)                     \
  X(BaseSortPr)                       \
  X(BaseCreateListWindows)            \
  X(BaseCreateListWindowsByCoords)    \
  X(BaseSetMaxCodePositions)          \
  X(BaseChangeCodeObject)             \
  X(BaseChangeCodeInList)             \
  X(BaseAddMetric)                    \
  X(BaseDelMetric)                    \
  X(BaseUpdateMetric)                 \
  X(BaseGetFreeNumbers)               \
  X(BaseFeatureDelFull)               \
  X(BaseExtractDO)                    \
  X(BaseCorrRelations)                \
  X(BaseCreateListWinForRegion)       \
  X(BaseGetSelectInfo)                \
  X(BaseObjectLengthAll)              \
  X(BasePointInoutEps)                \
  X(BaseReadObjectSV)                 \
  X(BaseWriteObjectSV)                \
  X(BaseDeleteObjectSV)               \
  X(BaseWriteApplicationInfo)         \
  X(BaseWriteUserInfo)                \
  X(BaseSetCodeSemPoint)              \
  X(BaseGetCodeSemPoint)              \
  X(BaseGetNumberQuery)               \
  X(BaseCopyObjectEasy)

#define VEX_GIS_DECLARE_POINTER(Name) extern TGisProc Name;
VEX_GIS_OTHER_FUNCTIONS(VEX_GIS_DECLARE_POINTER)
#undef VEX_GIS_DECLARE_POINTER

// ---- Binding ----

constexpr int kGisFunctionCount = 241;
constexpr int kGisFoundSetSize = 31;  // bytes: bit k in byte k / 8, mask 1 << (k % 8)
constexpr int32_t kGisAllFound = 0;
constexpr int32_t kGisSomeMissing = 2;
// Exit code of a process that stops because the engine library or one of its
// functions is missing.
constexpr int kGisMissingExitCode = 3;

// Loads the engine library by its bare name "kvelta01.dll" and binds every
// function. Returns the module handle, or null when the library cannot be
// loaded (then status stays 0, foundSet stays clear and no pointer changes).
// status: 0 all found, 2 some missing. foundSet (31 bytes) may be null.
HMODULE BindGisLibrary(int32_t& status, uint8_t* foundSet);
// The same for another library name (tests bind reduced libraries).
HMODULE BindGisLibrary(int32_t& status, uint8_t* foundSet, const std::string& libraryName);

// The stub of a missing function: shows the message box without owner and
// ends the process with kGisMissingExitCode. Never returns.
[[noreturn]] void GisFunctionMissing();

}  // namespace vex
