// TVexSQL: the front end's SQL command component: provider options, the
// connection's SQL preprocessing, provider parameter names and the list of
// parameters that feed the provider's descriptors.
#include <algorithm>

#include "Vex.h"

namespace vex {

namespace {

// Runs the SQL text and parameters of a command between the component and the provider's command
// object. A text change parses markers into parameters, and preparing or executing first
// reassembles the text if the connection's macros have moved on. FParamRefs pairs parameters with
// the command's descriptors by index, so writing and reading values can skip name lookups; when
// its size differs from the descriptor count it is rebuilt or bypassed by name.
// FLockParamRefsReset keeps that list from being cleared while the code here changes the
// parameters itself. Provider options are pushed to the command when it is set and when a
// connection begins.
constexpr int kColon = 16;
constexpr int kAt = 22;
constexpr int kFirstKeyword = 100;

}  // namespace

TVexSQL::TVexSQL(TComponent* AOwner) : TCustomDASQL(AOwner) {
  // The holder gets a callback rather than a provider pointer, so each call looks up the provider
  // of whatever connection is in use then.
  FSpecificOptions =
      std::make_unique<TSpecificOptionsHolder>(this, [this] { return ProviderOrNil(); });
  FAutoCommit = true;
}

TVexSQL::~TVexSQL() {
  // Destroying comes first so that ResetParamRefs sees csDestroying and returns at once. UnPrepare
  // runs here, while this class's overrides are still reachable, and its errors are swallowed
  // because a destructor must not throw.
  Destroying();
  try {
    UnPrepare();
  } catch (...) {
  }
  FParamRefs.clear();
  // Cuts the parameters' link back to this command before the command is gone.
  if (auto* params = dynamic_cast<TVexParams*>(FParams.get())) params->ForgetOwnerSQL();
}

std::unique_ptr<TDAParams> TVexSQL::CreateParamsObject() {
  return std::make_unique<TVexParams>(this);
}

TVexConnection* TVexSQL::FindVexConnection() const {
  TCustomDAConnection* connection = UsedConnection();
  TVexConnection* found = nullptr;
  if (connection) {
    // A class's ancestors never change: the last class found is not walked again.
    const TMetaclass* type = connection->ClassType();
    // The pointer comparison answers for a repeated class without the ancestor walk; only a class
    // that passed the walk is remembered, so the static_cast below holds in both cases.
    if (type == FVexConnectionClass || type->InheritsFrom(&TVexConnection::StaticClass())) {
      FVexConnectionClass = type;
      found = static_cast<TVexConnection*>(connection);
    }
  }
  // Only a result for the command's own FConnection is cached, null included, together with the
  // current serial. A connection that comes from elsewhere leaves the cache as it was.
  if (FConnection && connection == FConnection) {
    FOwnVexConnection = found;
    FOwnVexConnectionSerial = FConnectionSerial;
  }
  return found;
}

TVexProvider* TVexSQL::ProviderOrNil() const {
  TVexConnection* connection = UsedVexConnection();
  return connection ? connection->Provider() : nullptr;
}

// Unlike ProviderOrNil, this raises an error when there is no TVexConnection, so callers may use
// the result without a null test.
TVexProvider* TVexSQL::GetProvider() const {
  auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
  if (!connection) DatabaseError(SConnectionNotDefined, const_cast<TVexSQL*>(this));
  return connection->GetVexProvider();
}

TDAFieldTypeMapClass TVexSQL::GetFieldTypeMapClass() {
  return TCustomDASQL::GetFieldTypeMapClass();
}

void TVexSQL::ResetParamRefs(const TCollectionItem* Changed) {
  if (ComponentState().Contains(csDestroying) || FLockParamRefsReset) return;
  // A change to one item keeps the list if that item's name still equals its descriptor's, as
  // after a new value or type. A rename, a null Changed or a count mismatch falls through and
  // clears it.
  if (Changed && FICommand && static_cast<int>(FParamRefs.size()) == FICommand->Params().Count()) {
    TParamDescs& descs = FICommand->Params();
    for (size_t i = 0; i < FParamRefs.size(); ++i) {
      if (FParamRefs[i] != Changed) continue;
      if (FParamRefs[i]->Name() == descs[static_cast<int>(i)]->GetName()) return;
      break;
    }
  }
  FParamRefs.clear();
}

// ---- Names and parameters ----

TDAParam* TVexSQL::FindParam(const std::string& Value) { return Params().FindParam(Value); }
TDAParam* TVexSQL::ParamByName(const std::string& Value) { return Params().ParamByName(Value); }

TDAParam* TVexSQL::FindResultParam() {
  TDAParam* result = TCustomDASQL::FindResultParam();
  if (!result) result = Params().FindParam("Result");
  // A result parameter still without a type becomes an integer, whether the base class or the name
  // lookup found it.
  if (result && result->DataType() == ftUnknown) result->SetDataType(ftInteger);
  return result;
}

bool TVexSQL::IsInOutParamSupported() {
  TVexProvider* provider = ProviderOrNil();
  // Without a provider the answer is true, so nothing is ruled out before a connection is known.
  return provider ? provider->IsInOutParamSupported() : true;
}

bool TVexSQL::NeedRecreateProcCall() { return GetProvider()->NeedRecreateProcCall(); }

// ":name" markers become "?"; a name used again shares its parameter. A
// colon before a colon or a string, and anything inside quotes or comments,
// stay text.
std::string TVexSQL::ParseSQL(const std::string& SQL, TDAParams* Params) {
  char leftQuote = '"';
  char rightQuote = '"';
  // These defaults serve a command without a provider, so text can be parsed before any connection
  // is assigned.
  TSQLParserClass parserClass = &TSQLParser::StaticClass();
  bool scan = true;
  auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
  if (TVexProvider* provider = connection ? connection->Provider() : nullptr) {
    if (TVexSqlFormatter* formatter = connection->GetSQLFormatter()) {
      leftQuote = formatter->LeftQuote();
      rightQuote = formatter->RightQuote();
    }
    parserClass = provider->GetParserClass();
    scan = provider->IsParamsSupported();
  }
  // A provider without parameter support gets the text back unchanged, and Params stays untouched.
  if (!scan) return SQL;

  std::string builder;
  builder.reserve(SQL.size() + SQL.size() / 2);
  std::unique_ptr<TParser> parser = parserClass->Create(SQL);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(true);
  parser->SetQuotedString(true);
  auto lexemText = [&] {
    const auto begin = static_cast<size_t>(parser->PrevPos());
    return SQL.substr(begin, static_cast<size_t>(parser->CurrPos()) - begin);
  };
  std::vector<std::string> added;
  // Everything before this offset is already in the builder. Text is copied from the source in
  // slices, not rebuilt from tokens, so blanks and comments the parser skips survive.
  size_t copied = 0;
  int code = parser->GetNextToken();
  while (code != lcEnd) {
    if (code != kColon) {
      code = parser->GetNextToken();
      continue;
    }
    const auto colonAt = static_cast<size_t>(parser->PrevPos());
    // For "a=:id" the colon is at 2: "a=" is copied and copied becomes 2. The colon stays pending
    // until the next token tells whether it starts a marker; if so, "?" is added and copied moves
    // to 5, past the name.
    builder.append(SQL, copied, colonAt - copied);
    copied = colonAt;
    code = parser->GetNextToken();
    bool withAt = false;
    if (code == kAt) {
      withAt = true;
      code = parser->GetNextToken();
    }
    // Keyword codes count as names, so a reserved word can name a parameter. With null Params no
    // marker is replaced and the result equals the input.
    if (!Params || !(code == lcIdent || code == lcNumber || code >= kFirstKeyword)) {
      // Not a marker: the colon (and "@") and the lexeme stay as written;
      // a second colon is that lexeme, so "::x" stays whole.
      if (code != lcEnd) {
        builder.append(SQL, copied, static_cast<size_t>(parser->CurrPos()) - copied);
        copied = static_cast<size_t>(parser->CurrPos());
        code = parser->GetNextToken();
      }
      continue;
    }
    std::string name = lexemText();
    // The "@" is part of the parameter's name, so ":@x" creates "@x", distinct from "x".
    if (withAt) name = "@" + name;
    if (name.size() >= 2 && name.front() == leftQuote && name.back() == rightQuote)
      name = name.substr(1, name.size() - 2);
    // Names compare without regard to case: ":id ... :ID" gives two "?" but one parameter, spelled
    // as first met. Only names from this call are checked, not those already in Params.
    if (std::none_of(added.begin(), added.end(),
                     [&](const std::string& n) { return SameText(n, name); })) {
      added.push_back(name);
      Params->CreateParam(ftUnknown, name, ptUnknown);
    }
    builder += '?';
    copied = static_cast<size_t>(parser->CurrPos());
    code = parser->GetNextToken();
  }
  // Adds the tail after the last marker, including a lone colon at the very end of the text.
  builder.append(SQL, copied, std::string::npos);
  return builder;
}

// ---- Connection and transaction ----

TDATransaction* TVexSQL::GetTransaction() const {
  // The order of precedence is the command's own transaction, then the dataset's, then the
  // connection's default. The default is skipped in legacy mode and for csInline components, so
  // the result can be null.
  if (FTransaction) return FTransaction;
  TDATransaction* transaction = nullptr;
  // A dataset's own command (FDataSet) or an owned one follows the dataset.
  if (TComponent* owner = FDataSet ? FDataSet : Owner();
      DAClassSlots().CustomDADataSet.Matches(owner) && DADataSetAccess().UsedTransaction)
    transaction = DADataSetAccess().UsedTransaction(owner);
  if (!transaction && !LegacyTransactionMode && !ComponentState().Contains(csInline))
    if (TCustomDAConnection* connection = UsedConnection())
      transaction = connection->DefaultTransaction();
  return transaction;
}

TDATransaction* TVexSQL::UsedTransaction() const {
  // While a transaction is pinned by BeginConnection it wins over any later change of the
  // properties.
  return FFixedUsedTransaction ? FFixedUsedTransaction : TCustomDASQL::UsedTransaction();
}

void TVexSQL::ApplySpecificOptions() {
  TVexProvider* provider = ProviderOrNil();
  if (!provider) return;
  if (FICommand) provider->SetObjectProps(FICommand.get(), SpecificOptions());
  provider->SetObjectProps(this, SpecificOptions());
}

void TVexSQL::SetICommand(std::unique_ptr<TCRCommand> Value) {
  TCustomDASQL::SetICommand(std::move(Value));
  // A new command object has none of the options yet, and BeginConnection would not supply them
  // unless the options were modified, so they are applied here.
  if (FICommand)
    if (TVexProvider* provider = ProviderOrNil())
      provider->SetObjectProps(FICommand.get(), SpecificOptions());
}

void TVexSQL::BeginConnection(bool NoConnectCheck) {
  TCustomDASQL::BeginConnection(NoConnectCheck);
  if (FSpecificOptions->IsModified()) {
    ApplySpecificOptions();
    FSpecificOptions->SetIsModified(false);
  }
  // Pins the transaction for the whole operation; an existing pin is kept, so nested calls stay on
  // the first one.
  if (!FFixedUsedTransaction) FFixedUsedTransaction = UsedTransaction();
}

void TVexSQL::EndConnection() {
  TCustomDASQL::EndConnection();
  // A prepared command keeps its pin after the call, so later executions use the transaction it
  // was prepared in.
  if (!Prepared()) FFixedUsedTransaction = nullptr;
}

void TVexSQL::ForgetTransaction(TDATransaction* Transaction) {
  TCustomDASQL::ForgetTransaction(Transaction);
  // Drops the pin too, or UsedTransaction would go on returning a transaction that is to be
  // forgotten.
  if (FFixedUsedTransaction == Transaction) FFixedUsedTransaction = nullptr;
}

// ---- Text ----

std::string TVexSQL::GetFinalSQL() {
  std::string text = TCustomDASQL::GetFinalSQL();
  // Macros are expanded only with both switches on and a provider present; otherwise the base text
  // is returned as it is.
  if (FEnableVexSQL && EnableVexSQL)
    if (auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
        connection && connection->Provider())
      connection->ExpandMacros(text);
  return text;
}

void TVexSQL::SQLChanged() {
  FWriteAllParams = FLockScanParams;
  TCustomDAConnection* connection = UsedConnection();
  if (connection && connection->IConnection()) {
    // With a live connection the base class handles the change. Otherwise the text is parsed
    // locally, so parameters exist before connecting.
    TCustomDASQL::SQLChanged();
  } else if ((FParamCheck || IsDesigning()) && !FLockScanParams) {
    const std::string text = FSQL->Count() > 0 ? GetFinalSQL() : std::string();
    std::unique_ptr<TDAParams> parsed = CreateParamsObject();
    ParseSQL(text, parsed.get());
    FLockParamRefsReset = true;
    if (FDataSet) {
      // A dataset holds the collection object as its parameters: it stays,
      // and so do the values of parameters that keep their names.
      parsed->AssignValues(*FParams);
      try {
        FParams->Assign(parsed.get());
      } catch (...) {
        FLockParamRefsReset = false;
        throw;
      }
      FParams->SetParamsChangeType(ctGenerated);
    } else {
      ReplaceParams(std::move(parsed));
    }
    FLockParamRefsReset = false;
    // The old references may point at replaced parameters, so the list is refilled from the
    // current collection in its order.
    FParamRefs.clear();
    for (int i = 0; i < Params().Count(); ++i) FParamRefs.push_back(Params()[i]);
  }
  auto* vexConnection = dynamic_cast<TVexConnection*>(connection);
  // Records the macro version this text was built with; CheckMacrosVersion compares against it.
  FMacrosVersion = vexConnection ? vexConnection->MacrosVersion() : 0;
}

void TVexSQL::CheckMacrosVersion() {
  if (!EnableVexSQL) return;
  TVexConnection* connection = UsedVexConnection();
  // Only a higher version triggers work: text built at version 3 is left alone at 3 and
  // reassembled at 4.
  if (!connection || connection->MacrosVersion() <= FMacrosVersion) return;
  if (FICommand) {
    AssembleSQL();
    WriteParams(true);
  }
  FMacrosVersion = connection->MacrosVersion();
}

// ---- Prepare and execute: data-access errors leave as the front end's ----

void TVexSQL::InternalPrepare() {
  try {
    CheckMacrosVersion();
    TCustomDASQL::InternalPrepare();
  } catch (...) {
    ReraiseAsVexError();
  }
}

void TVexSQL::InternalUnPrepare() {
  try {
    TCustomDASQL::InternalUnPrepare();
  } catch (...) {
    ReraiseAsVexError();
  }
}

void TVexSQL::InternalExecute(int Iters, int Offset) {
  try {
    CheckMacrosVersion();
    TCustomDASQL::InternalExecute(Iters, Offset);
  } catch (...) {
    ReraiseAsVexError();
  }
}

void TVexSQL::CreateProcCall(const std::string& Name, bool NeedDescription, bool IsQuery) {
  const bool writeAll = FWriteAllParams;
  // Without a description, WriteParams is made to take the base class's path for this call. The
  // earlier flag is restored on success and on failure.
  if (!NeedDescription) FWriteAllParams = true;
  try {
    TCustomDASQL::CreateProcCall(Name, NeedDescription, IsQuery);
  } catch (...) {
    FWriteAllParams = writeAll;
    throw;
  }
  FWriteAllParams = writeAll;
  // The call text is the provider's own: no preprocessing.
  FEnableVexSQL = false;
}

// ---- Parameters and descriptors ----

void TVexSQL::AssignParamDescs() {
  if (!FICommand) {
    TCustomDASQL::AssignParamDescs();
    FParamRefs.clear();
    return;
  }
  TParamDescs& descs = FICommand->Params();
  FLockParamRefsReset = true;
  try {
    Params().BeginUpdate();
    Params().Clear();
    FParamRefs.clear();
    for (int i = 0; i < descs.Count(); ++i) {
      // Descriptors sharing a name share one parameter, so FParamRefs has one entry per descriptor
      // while the collection may be shorter. The qualified call bypasses any override of
      // FindParam.
      auto* param = static_cast<TVexParam*>(Params().TDAParams::FindParam(descs[i]->GetName()));
      if (!param) {
        param = Params().Add<TVexParam>();
        ReadParamInfo(*param, *descs[i]);
      }
      FParamRefs.push_back(param);
    }
    Params().EndUpdate();
  } catch (...) {
    Params().EndUpdate();
    FLockParamRefsReset = false;
    throw;
  }
  FLockParamRefsReset = false;
}

void TVexSQL::ReadParamInfo(TDAParam& Param, TParamDesc& Desc) {
  TCustomDASQL::ReadParamInfo(Param, Desc);
  if (Param.IsSharedObject() && Desc.GetDataType() != 0 && Desc.IsObjectValue())
    if (TSharedObject* obj = Desc.GetObject()) Param.SetParamObject(obj);
}

void TVexSQL::WriteParams(bool WriteValue) {
  if (!FICommand) return;
  const TParamsChangeType changeType = Params().ParamsChangeType();
  // With parameter checking off, or a write-all request, the base class does the writing, unless
  // the user changed the collection.
  if ((!FParamCheck || FWriteAllParams) && changeType != ctUsers) {
    TCustomDASQL::WriteParams(WriteValue);
    return;
  }
  TParamDescs& descs = FICommand->Params();
  if (changeType == ctUsers) {
    // User-made changes keep the list only if every name matches its descriptor in position. Once
    // cleared, ParamOfDesc falls back to searching by name.
    bool same = static_cast<int>(FParamRefs.size()) == descs.Count();
    for (int i = 0; same && i < descs.Count(); ++i)
      same = FParamRefs[static_cast<size_t>(i)]->Name() == descs[i]->GetName();
    if (!same) FParamRefs.clear();
    TCustomDASQL::WriteParams(WriteValue);
    return;
  }
  if (static_cast<int>(FParamRefs.size()) != descs.Count()) {
    FLockParamRefsReset = true;
    FParamRefs.clear();
    for (int i = 0; i < descs.Count(); ++i) {
      auto* param = static_cast<TVexParam*>(Params().TDAParams::FindParam(descs[i]->GetName()));
      // A missing parameter is created only in a generated collection; otherwise a null entry
      // holds the position and the write loop skips that descriptor.
      if (!param && changeType == ctGenerated) {
        param = Params().Add<TVexParam>();
        TCustomDASQL::ReadParamInfo(*param, *descs[i]);
      }
      FParamRefs.push_back(param);
    }
    FLockParamRefsReset = false;
  }
  TParamWriteScope scope(*this);
  for (int i = 0; i < descs.Count(); ++i) {
    TVexParam* param = FParamRefs[static_cast<size_t>(i)];
    if (!param) continue;
    TParamDesc& desc = *descs[i];
    WriteParamInfoAt(i, desc, *param);
    if (WriteValue) WriteParamValue(desc, *param);
  }
  Params().SetParamsChangeType(ctGenerated);
}

void TVexSQL::WriteParamValue(TParamDesc& Desc, TDAParam& Param) {
  // A single value (every row of a plain prepared statement) needs no class
  // test and goes straight on.
  auto* param =
      Param.ValueCount() > 1 && Param.IsSharedObject() ? dynamic_cast<TVexParam*>(&Param) : nullptr;
  if (!param) return TCustomDASQL::WriteParamValue(Desc, Param);
  WriteNativeObjects(Desc, *param);
}

void TVexSQL::WriteNativeObjects(TParamDesc& Desc, TVexParam& Param) {
  Variant& native = Param.NativeDataPtr();
  // The array is reused while its size fits: three values need bounds 0 to 2, so a high bound
  // other than 2 brings a new array.
  if (!native.IsArray() || native.HighBound(1) != Param.ValueCount() - 1)
    native = VarArrayCreate({0, Param.ValueCount() - 1}, varVariant);
  for (int i = 0; i < Param.ValueCount(); ++i) {
    TSharedObject* obj = Param.CheckParamObject(Param.GetParamValue(i)->GetObject());
    TSharedObject* old = TDAParam::SlotObject(native.Item(i));
    if (obj == old) continue;
    // The array owns one reference per stored object, so the new one is counted before it goes in
    // and the replaced one is released after. An unchanged slot is skipped and keeps its count.
    if (obj) obj->AddRef();
    native.Item(i) = Variant::FromObject(obj);
    if (old) old->Release();
  }
  Desc.SetValue(native);
}

TDAParam* TVexSQL::ParamOfDesc(int Index) {
  // Needs a command object: FICommand is used without a null test.
  TParamDescs& descs = FICommand->Params();
  // The references may go while values are read back: checked each time.
  return static_cast<int>(FParamRefs.size()) == descs.Count()
             ? FParamRefs[static_cast<size_t>(Index)]
             : Params().TDAParams::FindParam(descs[Index]->GetName());
}

// ---- Copies and streaming ----

void TVexSQL::AssignTo(TPersistent* Dest) const {
  TCustomDASQL::AssignTo(Dest);
  // The options are copied only to another TVexSQL; other targets receive just what the base class
  // assigns.
  if (auto* dest = dynamic_cast<TVexSQL*>(Dest)) dest->SetSpecificOptions(SpecificOptions());
}

void TVexSQL::GetPropertyList(TPropertyList& list) const {
  TCustomDASQL::GetPropertyList(list);
  list.AddObject<TVexSQL>("SpecificOptions", &TVexSQL::SpecificOptionsPtr);
}

// ---------------------------------------------------------------------------
// TVexConnection's SQL component

std::unique_ptr<TCustomDASQL> TVexConnection::CreateSQL() {
  // Created without an owner component, so the returned unique_ptr alone decides its lifetime.
  auto sql = Construct<TVexSQL>(nullptr);
  sql->SetConnection(this);
  sql->SetAutoCommit(true);
  return sql;
}

}  // namespace vex
