// Smart fetch: a record set opens a large query by reading only the key
// fields (and chosen prefetched fields) of every row, and reads the rest of a
// row, with a window of its neighbours, when a field of it is first needed.
// It runs three statements derived from the user's query: a describing one
// (the query with "1=0" added), a key-only one and, window by window, a
// data-by-key one. Their texts come from an SQL generator (TSQLGenerator,
// implemented by TDASQLGenerator in DASQLGenerator.h).
//
//   TSmartFetchInfo    the user's statement split where the key condition
//                      goes, its parameter markers and the key fields
//   TSQLGenerator      the statements a record set and its dataset ask of
//                      the owner's generator (table, count, smart fetch)
//
// Neither is thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "Exceptions.h"
#include "MemData.h"

namespace vex {

// The failures of smart fetch.
VEX_DECLARE_EXCEPTION(ESmartFetchError, Exception);

inline constexpr const char* SKeyFieldsNotFound = "Key fields not found";
inline constexpr const char* SOnlySelectAllowed = "Only SELECT statement is allowed";
inline constexpr const char* SNoDataToFetch = "There is no data to fetch";
inline constexpr const char* SRecordNotFound = "Record is not found";
inline constexpr const char* SFieldsNotCorrespond =
    "Fields of received result set do not correspond to fields of source dataset";

// The user's statement prepared for the data-by-key statement: the text
// before and after the place of the key condition, the user's parameter
// markers as they stood before the condition was added, and the key fields.
class TSmartFetchInfo : public TObject {
  VEX_CLASS(TSmartFetchInfo, TObject)

 public:
  TSmartFetchInfo() = default;
  TSmartFetchInfo(const TSmartFetchInfo&) = delete;
  TSmartFetchInfo& operator=(const TSmartFetchInfo&) = delete;

  TDAParamsInfo& ParamsInfo() { return FParamsInfo; }

  TFieldDescArray KeyFieldDescs;
  std::string SqlBeforeWhere;
  std::string SqlAfterWhere;

 private:
  TDAParamsInfo FParamsInfo;
};

// The statements a record set (and its dataset) asks of an SQL generator.
// Abstract; TDASQLGenerator implements them.
class TSQLGenerator : public TObject {
  VEX_CLASS(TSQLGenerator, TObject)

 public:
  TSQLGenerator() = default;
  TSQLGenerator(const TSQLGenerator&) = delete;
  TSQLGenerator& operator=(const TSQLGenerator&) = delete;

  virtual std::string GenerateTableSQL(const std::string& tableName,
                                       const std::string& orderFields) = 0;
  virtual std::string GenerateRecCountSQL(bool useBaseSQL) = 0;
  virtual std::string GenerateSelectValues(const std::string& valuesList) = 0;
  virtual std::string GenerateEmptyTableSQL(const std::string& tableName) = 0;
  virtual std::string GenerateSmartFetchMetaInfoSQL() = 0;
  virtual std::string GenerateSmartFetchKeyOnlySQL(const TFieldDescArray& prefetchedFields) = 0;
  virtual std::string GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& smartFetchInfo,
                                                     TDAParamsInfo& paramsInfo,
                                                     PItemHeader firstItem, int rowCount) = 0;
  virtual void PrepareSmartFetchDataByKeySQL(const std::string& sql,
                                             TSmartFetchInfo& smartFetchInfo) = 0;
};

}  // namespace vex
