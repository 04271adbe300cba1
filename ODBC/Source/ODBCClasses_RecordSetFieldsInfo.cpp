// TODBCRecordSet: the origin and default of the fields of a select list,
// read from the driver's catalogue (SQLColumns) of each table in question.
#include <set>

#include "CRAccess_MetaData.h"
#include "CodePages.h"
#include "ODBCClasses.h"
#include "ODBCMetaData.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Result columns of SQLColumns (numbered from 1).
constexpr int kColumnNameColumn = 4;
constexpr int kColumnDefColumn = 13;

struct TCatalogColumn {
  std::string Name;
  std::string Default;
};

std::string TextOf(const Variant& value) {
  return value.IsClear() ? std::string() : Utf16ToUtf8(value.ToUnicodeString());
}

std::u16string ArgText(const std::string& text) { return Utf8ToUtf16(text); }

// The columns of one table in the driver's catalogue order.
std::vector<TCatalogColumn> ReadCatalogColumns(TCRConnection* connection,
                                               TCRTransaction* transaction,
                                               const TSQLObjectInfo& table) {
  TODBCMetaDataRecordSet recordSet;
  recordSet.SetConnection(connection);
  recordSet.SetTransaction(transaction);
  const std::u16string catalog = ArgText(table.Catalog), schema = ArgText(table.Schema),
                       name = ArgText(table.Name), column = u"%";
  recordSet.MetaCommand().Call = [&](TODBCCliAPI& cli, SQLHANDLE stmt) {
    auto ptr = [](const std::u16string& text) {
      return text.empty() ? nullptr : const_cast<SQLWCHAR*>(text.data());
    };
    auto len = [](const std::u16string& text) { return static_cast<SQLSMALLINT>(text.size()); };
    return cli.SQLColumns(stmt, ptr(catalog), len(catalog), ptr(schema), len(schema), ptr(name),
                          len(name), ptr(column), len(column));
  };
  std::vector<TCatalogColumn> found;
  recordSet.Open();
  const bool withDefaults = recordSet.Fields().Count() >= kColumnDefColumn;
  {
    TDataHelper helper(&recordSet);
    helper.AllocBuffer();
    recordSet.SetToBegin();
    while (helper.NextRecord())
      found.push_back(
          {TextOf(helper.GetFieldValue(kColumnNameColumn)),
           withDefaults ? TextOf(helper.GetFieldValue(kColumnDefColumn)) : std::string()});
  }
  recordSet.Close();
  return found;
}

}  // namespace

void TODBCRecordSet::RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables,
                                       TCRColumnsInfo& columns) {
  const bool caseInsensitive = GetCommand()->SQLInfo()->IdentCase() == icMixed;
  auto same = [caseInsensitive](const std::string& a, const std::string& b) {
    return caseInsensitive ? AnsiSameText(a, b) : a == b;
  };
  // Entries that expanding a "*" added: the next table's expansion of the
  // same "*" goes after them, so the entries keep the order of the result's
  // columns (a join's tables one after another).
  std::set<const TCRColumnInfo*> expanded;
  for (size_t t = 0; t < tables.size(); ++t) {
    const int index = static_cast<int>(t);
    const bool isUpdating = index == FUpdatingTableInfoIdx;
    if (!FFieldsOrigin && !isUpdating) continue;
    const std::vector<TCatalogColumn> catalog = ReadCatalogColumns(
        GetCommand()->GetConnection(), GetCommand()->GetTransaction(), tables[t]);
    const bool withDefaults = FDefaultValues && isUpdating;
    for (int c = 0; c < columns.Count(); ++c) {
      TCRColumnInfo* column = columns[c];
      if (expanded.count(column) != 0) continue;
      if (column->TableIndex != -1 && column->TableIndex != index) continue;
      if (column->Name == "*") {
        while (c + 1 < columns.Count() && expanded.count(columns[c + 1]) != 0) ++c;
        for (const TCatalogColumn& entry : catalog) {
          auto* added = new TCRColumnInfo();
          added->Name = entry.Name;
          added->Alias = entry.Name;
          added->Table = tables[t].Name;
          added->TableIndex = index;
          if (withDefaults) added->Expr = entry.Default;
          columns.Insert(++c, added);
          expanded.insert(added);
        }
        continue;
      }
      if (column->Name.empty()) continue;
      // A column already of this table needs the catalogue only for its
      // default.
      if (column->TableIndex == index && !withDefaults) continue;
      for (const TCatalogColumn& entry : catalog) {
        if (!same(entry.Name, column->Name)) continue;
        column->TableIndex = index;
        column->Table = tables[t].Name;
        if (FDefaultValues) column->Expr = entry.Default;
        break;
      }
    }
  }
}

}  // namespace vex
