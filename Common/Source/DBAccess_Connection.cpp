// TCustomDAConnection services: statements with named parameters, procedure
// calls, name lists through a metadata component, applying the cached
// updates of several datasets, sharing another connection's provider
// connection, and copying the settings.
#include <algorithm>

#include "CRAccess_SQLInfo.h"
#include "CodePages.h"
#include "DBAccess.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

// A pair array: an even number of elements with strings in the name places,
// or one Null (no pairs).
void CheckPairArray(const std::vector<Variant>& Params) {
  // A single Null has an odd count and no name, so it must be let through before the general test.
  // An empty array passes as well, having zero pairs.
  if (Params.size() == 1 && Params[0].IsNull()) return;
  bool valid = Params.size() % 2 == 0;
  for (size_t i = 0; valid && i < Params.size(); i += 2) valid = Params[i].IsStr();
  if (!valid) throw Exception(SInvalidParamsArray);
}

// Both forms of "no pairs", the empty array and the single Null, have fewer than two elements, so
// the loops skip them.
bool HasPairs(const std::vector<Variant>& Params) { return Params.size() >= 2; }

std::string NameOf(const Variant& name) { return Utf16ToUtf8(name.ToUnicodeString()); }

// 64-bit integers are not in the list; ExecSQLEx passes them to SetValue unchanged instead of
// narrowing them to 32 bits.
bool IsIntegerType(const Variant& value) {
  switch (value.VType()) {
    case varSmallint:
    case varInteger:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
      return true;
    default:
      return false;
  }
}

// Gives an empty Variant when the statement has no result parameter, so callers need not test for
// one.
Variant ResultOf(TCustomDASQL& sql) {
  TDAParam* result = sql.FindResultParam();
  return result ? result->Value() : Variant();
}

// The field's text, "" when the metadata has no such column.
std::string FieldText(TDAMetaData& meta, const char* name) {
  // Providers differ in the metadata columns they supply. Treating a missing one as empty lets the
  // callers simply leave out that part of a name.
  TField* field = meta.FindField(name);
  return field ? field->AsString() : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Statements and procedures

Variant TCustomDAConnection::ExecSQLEx(const std::string& Text,
                                       const std::vector<Variant>& Params) {
  CreateInternalSQL();
  TCustomDASQL& sql = *FCommand;
  // FCommand is shared by ExecSQLEx, ExecProc and ExecProcEx, so the text left by the previous
  // call is emptied first.
  sql.SQL().SetText(std::string());
  sql.SQL().SetText(Text);
  // Checked before any parameter is set: a malformed array raises and nothing is executed.
  CheckPairArray(Params);
  if (HasPairs(Params))
    for (size_t i = 0; i < Params.size(); i += 2) {
      TDAParam* param = sql.ParamByName(NameOf(Params[i]));
      // Declared in both directions where the provider can do that, so the server may also return
      // a value through the parameter. The array {"id", 5} sets the parameter id to 5.
      param->SetParamType(sql.IsInOutParamSupported() ? ptInputOutput : ptUnknown);
      const Variant& value = Params[i + 1];
      if (IsIntegerType(value))
        param->SetAsInteger(value.ToInt32());
      else
        param->SetValue(value);
    }
  TDAParam* result = sql.FindResultParam();
  // A result parameter whose type is still unknown is fetched as a string. This must be settled
  // before Execute.
  if (result && result->DataType() == ftUnknown) result->SetDataType(ftString);
  sql.Execute();
  return ResultOf(sql);
}

// Values are matched by position, unlike in ExecProcEx. Surplus values are ignored.
Variant TCustomDAConnection::ExecProc(const std::string& Name, const std::vector<Variant>& Params) {
  CreateInternalSQL();
  TCustomDASQL& sql = *FCommand;
  sql.SQL().SetText(std::string());
  // Builds the call together with its parameters, so it has to come before anything that reads
  // Params.
  sql.CreateProcCall(Name, true, false);
  TDAParams& params = sql.Params();
  // next counts the caller's values and firstUnset the procedure's parameters; they differ once a
  // result parameter is passed over. With result, a, b and the values {10}, a gets 10 and the loop
  // stops at firstUnset = 2, leaving b unbound.
  size_t next = 0;
  int firstUnset = 0;
  for (; firstUnset < params.Count() && next < Params.size(); ++firstUnset) {
    TDAParam* param = params[firstUnset];
    // The result parameter uses up no value of the caller.
    if (param->ParamType() == ptResult) continue;
    param->SetValue(Params[next++]);
  }
  // The rest take the server's defaults.
  for (int i = firstUnset; i < params.Count(); ++i)
    if (params[i]->ParamType() == ptInput) params[i]->SetBound(false);
  sql.Execute();
  return ResultOf(sql);
}

Variant TCustomDAConnection::ExecProcEx(const std::string& Name,
                                        const std::vector<Variant>& Params) {
  CreateInternalSQL();
  TCustomDASQL& sql = *FCommand;
  sql.SQL().SetText(std::string());
  sql.CreateProcCall(Name, true, false);
  CheckPairArray(Params);
  TDAParams& params = sql.Params();
  // All inputs are unbound first and the named ones receive values afterwards; the other order
  // would unbind values just given. Inputs the caller does not name are thus left to the server's
  // defaults.
  for (int i = 0; i < params.Count(); ++i)
    if (params[i]->ParamType() == ptInput) params[i]->SetBound(false);
  if (HasPairs(Params))
    for (size_t i = 0; i < Params.size(); i += 2)
      sql.ParamByName(NameOf(Params[i]))->SetValue(Params[i + 1]);
  sql.Execute();
  return ResultOf(sql);
}

// ---------------------------------------------------------------------------
// Name lists

namespace {

// Runs fill over an open metadata component of the connection, the list
// cleared and wrapped in an update, the component freed at the end; with
// counted, the connection is held connected meanwhile.
template <class TFill>
void FillNameList(TCustomDAConnection& connection, TStrings& List, bool counted,
                  const std::function<void(TDAMetaData&)>& setup, TFill fill) {
  std::unique_ptr<TDAMetaData> meta = connection.CreateMetaData();
  List.BeginUpdate();
  try {
    // Stands outside the inner try: if connecting fails, no InternalDisconnect follows, so the two
    // calls stay in pairs.
    if (counted) connection.InternalConnect();
    try {
      // The metadata is opened before the list is cleared, so a failed query leaves the caller's
      // list as it was.
      setup(*meta);
      List.Clear();
      fill(*meta);
    } catch (...) {
      if (counted) connection.InternalDisconnect();
      throw;
    }
    if (counted) connection.InternalDisconnect();
  } catch (...) {
    // EndUpdate has to match BeginUpdate on the error path too, or the list would stay locked in
    // its update state.
    List.EndUpdate();
    throw;
  }
  List.EndUpdate();
}

}  // namespace

void TCustomDAConnection::GetTableNames(TStrings& List, bool AllTables, bool OnlyTables) {
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& meta) {
        meta.SetMetaDataKind("tables");
        // Restrictions are part of the metadata request and so must be in place before Open.
        if (!AllTables) meta.Restrictions().Add("SCOPE=LOCAL");
        if (OnlyTables) meta.Restrictions().Add("TABLE_TYPE=TABLE");
        meta.Open();
      },
      [&](TDAMetaData& meta) {
        // FIConnection is used here, which is why this list is filled with counted set: the
        // connection is held while the names are quoted.
        TSQLInfo& info = *FIConnection->SQLInfo();
        auto quoted = [&](const std::string& name) {
          return info.QuotesNeeded(name) ? info.Quote(name) : name;
        };
        // Compared below with the schema in lower case, so it has to be lower case itself for a
        // match.
        const std::string defaultSchema = DefaultTableSchema();
        for (meta.First(); !meta.Eof(); meta.Next()) {
          std::string name = quoted(FieldText(meta, "TABLE_NAME"));
          const std::string schema = FieldText(meta, "TABLE_SCHEMA");
          // Each part is quoted on its own, which keeps the dots outside the quotes, as in
          // shop.dbo.orders. Without AllTables a schema is added only if it differs from the
          // default: with the default public, a table in PUBLIC keeps its bare name.
          if (AllTables) {
            if (!schema.empty()) name = quoted(schema) + "." + name;
            const std::string catalog = FieldText(meta, "TABLE_CATALOG");
            if (!catalog.empty()) name = quoted(catalog) + "." + name;
          } else if (!defaultSchema.empty() && !schema.empty() &&
                     LowerCase(schema) != defaultSchema) {
            name = schema + "." + name;
          }
          List.Add(name);
        }
      });
}

void TCustomDAConnection::GetDatabaseNames(TStrings& List) {
  // The names are returned as the metadata gives them, unquoted. No SQLInfo is needed, so the
  // connection is not held by this call.
  FillNameList(
      *this, List, false,
      [](TDAMetaData& meta) {
        meta.SetMetaDataKind("Databases");
        meta.Open();
      },
      [&](TDAMetaData& meta) {
        for (meta.First(); !meta.Eof(); meta.Next()) List.Add(FieldText(meta, "DATABASE_NAME"));
      });
}

void TCustomDAConnection::GetStoredProcNames(TStrings& List, bool AllProcs) {
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& meta) {
        meta.SetMetaDataKind("procedures");
        if (!AllProcs) meta.Restrictions().Add("SCOPE=LOCAL");
        meta.Open();
      },
      [&](TDAMetaData& meta) {
        TSQLInfo& info = *FIConnection->SQLInfo();
        auto quoted = [&](const std::string& name) {
          return info.QuotesNeeded(name) ? info.Quote(name) : name;
        };
        for (meta.First(); !meta.Eof(); meta.Next()) {
          std::string name = quoted(FieldText(meta, "PROCEDURE_NAME"));
          const std::string package = FieldText(meta, "PROCEDURE_PACKAGE");
          // The package is added in both modes, while schema and catalog need AllProcs. Prefixes
          // go on from the inside out, giving catalog.schema.package.name.
          if (!package.empty()) name = quoted(package) + "." + name;
          if (AllProcs) {
            const std::string schema = FieldText(meta, "PROCEDURE_SCHEMA");
            if (!schema.empty()) name = quoted(schema) + "." + name;
            const std::string catalog = FieldText(meta, "PROCEDURE_CATALOG");
            if (!catalog.empty()) name = quoted(catalog) + "." + name;
          }
          // Appended after the quoting, so the overload stays outside the quotes of the name.
          // Overloads of one procedure thus appear as separate entries.
          const std::string overload = FieldText(meta, "OVERLOAD");
          if (!overload.empty()) name += info.ProcedureOverloadSeparator() + overload;
          List.Add(name);
        }
      });
}

void TCustomDAConnection::GetFieldNames(const std::string& TableName, TStrings& List) {
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& meta) {
        meta.SetMetaDataKind("columns");
        meta.Restrictions().Add("SCOPE=LOCAL");
        // The table name goes into the restriction exactly as the caller wrote it.
        meta.Restrictions().Add("TABLE_NAME=" + TableName);
        meta.Open();
      },
      [&](TDAMetaData& meta) {
        TSQLInfo& info = *FIConnection->SQLInfo();
        for (meta.First(); !meta.Eof(); meta.Next()) {
          const std::string name = FieldText(meta, "COLUMN_NAME");
          // Names that need quotes come back quoted, ready to be put into a statement.
          List.Add(info.QuotesNeeded(name) ? info.Quote(name) : name);
        }
      });
}

// Works in two queries on one metadata component: the first finds the table's primary key
// constraint, the second lists the columns of that constraint.
void TCustomDAConnection::GetKeyFieldNames(const std::string& TableName, TStrings& List) {
  FillNameList(
      *this, List, true,
      [&](TDAMetaData& meta) {
        meta.SetMetaDataKind("Constraints");
        meta.Restrictions().Add("SCOPE=LOCAL");
        meta.Restrictions().SetValues("Table_Name", TableName);
        meta.SetFilter("CONSTRAINT_TYPE = \"PRIMARY KEY\"");
        meta.SetFilteredProp(true);
        meta.Open();
      },
      [&](TDAMetaData& meta) {
        meta.First();
        // A table without a primary key gives an empty list, as the list was cleared before this
        // step.
        if (meta.Eof()) return;
        // The name must be read before Close, because the row is gone afterwards. Only the first
        // matching constraint is used.
        const std::string constraint = FieldText(meta, "CONSTRAINT_NAME");
        meta.Close();
        // Replaces the primary key filter; filtering stays switched on, and the restrictions to
        // the local scope and the table stay in force for the second query.
        meta.SetFilter("CONSTRAINT_NAME = " + TSQLInfo::ToStringConst(constraint));
        meta.SetMetaDataKind("ConstraintColumns");
        meta.Open();
        TSQLInfo& info = *FIConnection->SQLInfo();
        for (meta.First(); !meta.Eof(); meta.Next()) {
          const std::string name = FieldText(meta, "COLUMN_NAME");
          List.Add(info.QuotesNeeded(name) ? info.Quote(name) : name);
        }
      });
}

// ---------------------------------------------------------------------------
// Cached updates of several datasets

void TCustomDAConnection::ApplyUpdates(const std::vector<TCustomDADataSet*>& DataSets) {
  // One entry per transaction, however many datasets share it, so each is started and ended once.
  // For three datasets on two transactions this holds two entries.
  std::vector<TDATransaction*> transactions;  // distinct, in first-use order
  std::vector<TCustomDADataSet*> taken;
  for (TCustomDADataSet* dataSet : DataSets) {
    // All datasets are checked before the first transaction starts, so an error here leaves the
    // database and the caches untouched.
    if (dataSet->UsedConnection() != this)
      throw EDatabaseError(Format(SNotOwnedDataSet, dataSet->Name(), Name()));
    // Closed datasets and those without cached updates have nothing to apply and are passed over.
    if (!dataSet->Active() || !dataSet->CachedUpdates()) continue;
    TDATransaction* transaction = dataSet->UsedUpdateTransaction();
    if (!transaction) throw Exception(STransactionNotAssigned);
    if (std::find(transactions.begin(), transactions.end(), transaction) == transactions.end())
      transactions.push_back(transaction);
    taken.push_back(dataSet);
  }

  // Has to be matched by one PopOperation on each way out, the error path included.
  PushOperation(clConnectionApply, IsFailOverAllowed());
  // Runs parallel to transactions: true where this call started the transaction, false where the
  // caller already had it open. The commit and rollback rules depend on it.
  std::vector<bool> started(transactions.size(), false);
  bool firstPass = true;
  try {
    // Repeats only after a failover; success leaves through the break and other errors are
    // rethrown.
    for (;;) {
      try {
        for (size_t i = 0; i < transactions.size(); ++i)
          if (!transactions[i]->Active()) {
            transactions[i]->StartTransaction();
            // Recorded on the first pass only. A caller's transaction that is started again after
            // a failover must still count as the caller's.
            if (firstPass) started[i] = true;
          }
        firstPass = false;
        for (TCustomDADataSet* dataSet : taken) {
          const bool autoCommit = dataSet->AutoCommit();
          // Keeps the dataset from committing its own part, so that all datasets are committed or
          // rolled back together at the end. The old setting returns on both paths.
          dataSet->SetAutoCommit(false);
          try {
            dataSet->ApplyUpdates();
          } catch (...) {
            dataSet->SetAutoCommit(autoCommit);
            throw;
          }
          dataSet->SetAutoCommit(autoCommit);
        }
        // With AutoCommit off, the transactions stay open and the caller decides how they end.
        if (AutoCommit())
          for (size_t i = 0; i < transactions.size(); ++i) {
            // A transaction started here is committed outright. One the caller had open is
            // committed only if ApplyUpdatesInTransaction is false; otherwise it is committed with
            // its context retained where multiple transactions are supported, and else left alone.
            if (!ApplyUpdatesInTransaction() || started[i])
              transactions[i]->Commit();
            else if (IsMultipleTransactionsSupported())
              transactions[i]->CommitRetaining();
          }
        break;
      } catch (const EFailOver&) {
        // The lost connection took the transactions' work with it: the
        // whole apply runs again, every record counted as not applied.
        firstPass = false;
        // The cached records are reset before the connection is restored, so the next pass sends
        // them all again. An error in either step ends the apply through the outer handler.
        for (TCustomDADataSet* dataSet : taken) dataSet->RestoreUpdates();
        RestoreAfterFailOver();
      } catch (...) {
        std::vector<TDATransaction*> rolledBack;
        for (size_t i = 0; i < transactions.size(); ++i) {
          try {
            if (!transactions[i]->Active()) continue;
            // The same choice as for the commit: a caller's transaction is not ended by this
            // method when ApplyUpdatesInTransaction is set.
            if (!ApplyUpdatesInTransaction() || started[i]) {
              transactions[i]->Rollback();
              // Noted only after the rollback has succeeded. If it throws, the transaction stays
              // off the list and its records keep their state.
              rolledBack.push_back(transactions[i]);
            } else if (IsMultipleTransactionsSupported()) {
              transactions[i]->RollbackRetaining();
              rolledBack.push_back(transactions[i]);
            }
          } catch (...) {
            // the error that stopped the apply is what the caller sees
          }
        }
        // The changes of a rolled-back transaction are no longer in the
        // database: their records count as not applied again, so that the
        // next apply writes them
        // (ApplyUpdatesTest.AFailingDataSetRollsEverythingBackAndARetryWritesItAll).
        for (TCustomDADataSet* dataSet : taken) {
          if (std::find(rolledBack.begin(), rolledBack.end(), dataSet->UsedUpdateTransaction()) ==
              rolledBack.end())
            continue;
          // An error while resetting one dataset must neither stop the others nor replace the
          // error being rethrown.
          try {
            dataSet->RestoreUpdates();
          } catch (...) {
          }
        }
        throw;
      }
    }
  } catch (...) {
    PopOperation();
    throw;
  }
  PopOperation();
  // Reached only after a full pass without errors. The caches are confirmed here and not earlier,
  // because a retry or a rollback still needs the records.
  for (TCustomDADataSet* dataSet : taken) dataSet->CommitUpdates();
}

void TCustomDAConnection::ApplyUpdates() {
  std::vector<TCustomDADataSet*> dataSets;
  // Takes every attached dataset of the fitting type; the overload above then sorts out the closed
  // and uncached ones.
  for (int i = 0; i < GetDataSetCount(); ++i)
    if (auto* dataSet = dynamic_cast<TCustomDADataSet*>(GetDataSet(i))) dataSets.push_back(dataSet);
  ApplyUpdates(dataSets);
}

// ---------------------------------------------------------------------------
// Encrypting a table

void TCustomDAConnection::EncryptTable(const std::string& TableName, TCREncryptor* Encryptor,
                                       const std::string& Fields) {
  // Created without an owner, so the unique_ptr alone frees it, also when opening or encrypting
  // fails.
  std::unique_ptr<TCustomDADataSet> dataSet = CreateDataSet(nullptr);
  dataSet->Encryption().SetEncryptor(Encryptor);
  dataSet->Encryption().SetFields(Fields);
  // The name enters the statement unchanged, so the caller has to supply it as SQL needs it, with
  // quotes and schema where required.
  dataSet->SQL().SetText("SELECT * FROM " + TableName);
  dataSet->Open();
  dataSet->Encryption().EncryptDataSet();
}

// ---------------------------------------------------------------------------
// Sharing and copying

void TCustomDAConnection::AssignConnectOptions(TCustomDAConnection* Source) {
  SetUsername(Source->Username());
  SetPassword(Source->Password());
  SetServer(Source->Server());
}

// Makes this connection use the provider connection of Source, while AssignTo copies settings
// only. Assigning a connection to itself does nothing, not even a disconnect.
void TCustomDAConnection::AssignConnect(TCustomDAConnection* Source) {
  if (Source == this) return;
  Disconnect();
  // Sharing is refused when either side pools its connections.
  if (FPooling || (Source && Source->Pooling())) throw Exception(SPoolingNotAllowed);
  // A null source ends the sharing; user name, password and server stay as they were.
  if (!Source) {
    if (FIConnection) FIConnection->AssignConnect(nullptr);
    return;
  }
  AssignConnectOptions(Source);
  // Brings the two sides into line: a provider connection is created here if only Source has one
  // and freed if only this side has one. Afterwards either both have one or neither.
  if (Source->FIConnection && !FIConnection)
    CreateIConnection();
  else if (FIConnection && !Source->FIConnection)
    FreeIConnection();
  if (FIConnection && Source->FIConnection) {
    // The target's type rules are filled from the source's map before the provider connections are
    // joined.
    Source->FDataTypeMap->AssignToRules(*FDataTypeMap);
    FIConnection->AssignConnect(Source->FIConnection);
    TCRTransaction* internal = FIConnection->GetInternalTransaction();
    // The shared connection may already be inside a transaction. The default transaction is then
    // prepared, so that this side takes account of it.
    if (internal && internal->GetInTransaction()) DefaultTransaction()->PrepareTransaction(false);
  }
}

void TCustomDAConnection::AssignTo(TPersistent* dest) const {
  auto* d = dynamic_cast<TCustomDAConnection*>(dest);
  if (!d) return TCustomConnection::AssignTo(dest);
  d->SetUsername(FUsername);
  d->SetPassword(FPassword);
  d->SetServer(GetServer());
  d->SetLoginPrompt(LoginPrompt());
  // Assign copies the contents into the target's own options object, so the two connections do not
  // share it. The same goes for Options and DataTypeMap below.
  d->PoolingOptions().Assign(FPoolingOptions.get());
  d->SetPooling(FPooling);
  // Only the pointer is passed on: both connections then refer to the same dialog.
  d->SetConnectDialog(FConnectDialog);
  d->SetOnError(FOnError);
  d->SetConvertEOL(FConvertEOL);
  d->Options().Assign(FOptions.get());
  d->SetAutoCommit(FAutoCommit);
  d->DataTypeMap().Assign(FDataTypeMap.get());
  d->SetAfterConnect(AfterConnect());
  d->SetBeforeConnect(BeforeConnect());
  d->SetAfterDisconnect(AfterDisconnect());
  d->SetBeforeDisconnect(BeforeDisconnect());
  d->SetOnLogin(FOnLogin);
}

}  // namespace vex
