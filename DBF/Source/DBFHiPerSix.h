// DBFHiPerSix: HiPer-Six tables: dBase III layout, memos in an ".SMT" file
// referenced by 10-byte binary references, no production index. Same
// ownership and thread rules as TDBFDBase.
#pragma once

#include "DBFDBase.h"

namespace vex {

class TDBFHiPerSix : public TDBFDBase {
 public:
  TDBFHiPerSix(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
               TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  bool GetFieldNull(int fieldNo) override;
  void GetFieldValue(int fieldNo, Variant& value) override;
  void WriteMemoReference(int fieldNo, uint32_t blockNo, int64_t size) override;

 protected:
  std::unique_ptr<TDBFMemoFile> NewMemo(const std::string& fileName, bool isNew) override;
  std::string GetMemoExt() const override { return ".SMT"; }
  void CheckFieldSize(int fieldNo, char letter, int length) override;
};

}  // namespace vex
