// DBFConnectionVex: the DBF provider's connection and its Direct connector.
//
//   TDBFConnection               one provider connection. Without Direct it
//                                is an ODBC connection to the driver
//                                manager's dBase driver over the string of
//                                GetConnectionString; with Direct it owns a
//                                direct connector and answers the Direct
//                                family of classes (DBFEngineVex).
//   TCustomDBFDirectConnector,   the connector: owns an in-memory engine
//   TDBFDirectConnector          connection (TCRVirtualConnection) and, at
//                                each connect, registers every ".dbf" file of
//                                the folder as a virtual table under the
//                                folder as schema.
//   TDBFDatabase                 the folder: its table file names and the
//                                data sources registered without a schema.
//
// Ownership: the connection owns its connector (made at the first Direct
// connect, kept until the connection is freed); the connector owns its
// engine connection, which owns the data sources. Used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "DBFUtils.h"
#include "ODBCClasses.h"

namespace vex {

class TCRVirtualConnection;
class TDBFConnection;
class TDBFData;
class TStrings;

// Property codes of the DBF provider.
constexpr int prCollatingSequence = 2001;
constexpr int prDirect = 2002;
constexpr int prDBFFormat = 2003;
constexpr int prCodePage = 2004;
constexpr int prConnectMode = 2005;
constexpr int prIndexOnReading = 2006;

// The system's texts of this unit.
inline constexpr const char* SInvalidPath = "\"%s\" is not a valid path";

class TDBFDatabase : public TObject {
 public:
  TDBFDatabase(TCRVirtualConnection* connection, std::string path)
      : FConnection(connection), FPath(std::move(path)) {}

  // The names of the folder's files whose extension is ".dbf" in any case,
  // in listing order (the list is replaced in one batch), less the new table
  // files of rewrites ("X.TMP.DBF" beside "X.DBF"), which are no tables.
  void GetTableNames(TStrings& list);
  // The data source registered under the name without a schema, or nil.
  TDBFData* FindTableData(const std::string& tableName);

  const std::string& Path() const { return FPath; }

 private:
  TCRVirtualConnection* FConnection;
  std::string FPath;
};

class TCustomDBFDirectConnector : public TObject {
 public:
  TCustomDBFDirectConnector(TDBFConnection* owner, const std::string& database);
  // Disconnects and frees the engine connection.
  ~TCustomDBFDirectConnector() override;

  virtual void Connect() = 0;
  virtual void Disconnect() = 0;
  virtual void SetDatabaseName(const std::string& databaseName) = 0;

  TCRVirtualConnection* GetInternalConnection() const { return FInternalConnection.get(); }
  TDBFConnection* Owner() const { return FOwner; }

 protected:
  TDBFConnection* FOwner;
  std::unique_ptr<TCRVirtualConnection> FInternalConnection;
};

class TDBFDirectConnector : public TCustomDBFDirectConnector {
 public:
  TDBFDirectConnector(TDBFConnection* owner, const std::string& database);
  ~TDBFDirectConnector() override;

  // Checks the folder, registers its table files, connects the engine.
  void Connect() override;
  // Drops the engine tables and frees every registered data source.
  void Disconnect() override;
  void SetDatabaseName(const std::string& databaseName) override;

  TDBFDatabase* Database() const { return FDatabase.get(); }
  const std::string& DatabaseName() const { return FDatabaseName; }

 private:
  std::unique_ptr<TDBFDatabase> FDatabase;
  std::string FDatabaseName;
};

class TDBFConnection : public TODBCConnection {
  VEX_CLASS(TDBFConnection, TODBCConnection)

 public:
  TDBFConnection();
  // Disconnects, frees the connector, then the ODBC connection.
  ~TDBFConnection() override;

  TCRCommandClass GetCommandClass() override;
  TCRRecordSetClass GetRecordSetClass() override;
  TCRTransactionClass GetTransactionClass() override;
  TCRLoaderClass GetLoaderClass() override;
  TCRMetaDataClass GetMetaDataClass() override;
  TCRMapRulesClass GetMapRulesClass() override;
  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Assign(TCRConnection* source) override;
  TCRTransaction* GetInternalTransaction() override;
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  std::string GetConnectionString() override;

  // The connector's engine connection; nil before the first Direct connect.
  TCRVirtualConnection* DirectConnection() const;
  // The number the table file generated for the autoincrement field of the
  // last record inserted on the Direct road; empty when that insert
  // generated none. prLastInsertId stays the engine's row id.
  const std::optional<int64_t>& LastGeneratedValue() const { return FLastGeneratedValue; }
  // Makes data report its inserts into LastGeneratedValue, and hold its
  // statements to the connection's row limit (SetChangesOneRow).
  void WatchInserts(TDBFData& data);
  // While set (a dataset's update or delete of the row it shows), a
  // statement that changes more than one row of a table fails and changes
  // nothing; RowsPastLimit then says how many rows it found (0 while no
  // statement went past the limit).
  void SetChangesOneRow(bool value) {
    FChangesOneRow = value;
    FRowsPastLimit = 0;
  }
  int RowsPastLimit() const { return FRowsPastLimit; }
  // The engine row id of the last record a statement of the connection
  // edited or inserted, in whichever table (0 after ForgetChangedRow).
  int64_t LastChangedRow() const { return FLastChangedRow; }
  void ForgetChangedRow() { FLastChangedRow = 0; }
  // While set: the record numbers the next statements search by
  // ("rowid = N") were read from the table file named file, of that
  // record-number lineage (RecordNumbersLineage); a search of that table
  // whose open file is of another lineage (the table packed, zapped or
  // rewritten since, by any connection or process) finds no row. Lineage
  // 0: the numbers' file is not known, and no number finds a row.
  void ExpectRowIdsOf(const std::string& file, int64_t lineage) {
    FRowIdsFile = file;
    FRowIdsLineage = lineage;
  }
  void ForgetRowIdsExpected() { FRowIdsFile.clear(); }
  // Each statement starts without a generated value.
  void ClearLastGeneratedValue() { FLastGeneratedValue.reset(); }
  TCustomDBFDirectConnector* Connector() const { return FConnector.get(); }

  const std::string& CollatingSequence() const { return FCollatingSequence; }
  bool Direct() const { return FDirect; }
  TDBFFormat DBFFormat() const { return FDBFFormat; }
  TDBFCodePage CodePage() const { return FCodePage; }
  TDBFConnectMode ConnectMode() const { return FConnectMode; }
  TDBFIndexKind IndexOnReading() const { return FIndexOnReading; }

 private:
  // Whether the connection is open through its connector.
  bool ConnectedDirect() const;
  // Gives the engine's connection the number fields this one enables (BCD,
  // FMTBCD): the Direct road's record sets ask it.
  void ShareNumberFields();

  std::unique_ptr<TCustomDBFDirectConnector> FConnector;
  std::string FCollatingSequence;
  bool FDirect = false;
  TDBFFormat FDBFFormat = dfdBaseVII;
  TDBFCodePage FCodePage = dpDefault;
  TDBFConnectMode FConnectMode = cmShared;
  TDBFIndexKind FIndexOnReading = ikNative;
  std::optional<int64_t> FLastGeneratedValue;
  bool FChangesOneRow = false;
  int FRowsPastLimit = 0;
  int64_t FLastChangedRow = 0;
  std::string FRowIdsFile;
  int64_t FRowIdsLineage = 0;
};

}  // namespace vex
