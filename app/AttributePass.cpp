#include "AttributePass.h"

#include <cstring>
#include <memory>

#include "CodePages.h"
#include "DBAccess.h"
#include "NumText.h"
#include "RulesReader.h"
#include "ShapePass.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr int32_t kScopeMainObjects = 1;
constexpr int32_t kModeNext = 3;
constexpr int32_t kParseCheck = 5;
constexpr int32_t kFeatureCodeFlag = 1;
// BaseReadFeatureComp: 0 the first code of the list matched, 1 a later one, 2 none.
constexpr int32_t kFeatureFoundLater = 1;

// The fixed columns every table starts with.
constexpr const char* kFixedColumns = "Num numeric(10.0),Code char(20),Number numeric(10.0),";

bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return true;
}

// Text between quotes, each embedded quote doubled ('O''Brien', "a""b").
std::string Quoted(const std::string& text, char quote) {
  std::string quoted(1, quote);
  for (char c : text) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  return quoted + quote;
}

// The framework's float text, with a decimal comma written as a point.
std::string FloatText(long double value) {
  std::string text = FloatToStr(value);
  const size_t comma = text.find(',');
  if (comma != std::string::npos) text[comma] = '.';
  return text;
}

// The number at the start of a feature value (an in-memory record of the
// engine, in host byte order).
template <class T>
T NumberAt(const GisValue& value) {
  T number;
  std::memcpy(&number, value.Bytes, sizeof number);
  return number;
}

// Keeps the connection connected for a scope; Disconnect() ends it on the
// normal path (its errors reach the caller), the destructor on every other
// way out, so no table stays open in the connection after a rules error or
// a refused statement (AttributePass.ConnectionIsClosedOnEveryWayOut).
class TConnectedScope {
 public:
  explicit TConnectedScope(TCustomDAConnection& connection) : FConnection(connection) {
    FConnection.Connect();
  }
  ~TConnectedScope() {
    if (!FOpen) return;
    try {
      FConnection.Disconnect();
    } catch (...) {
      // Already on the way out with another error; that one is reported.
    }
  }
  void Disconnect() {
    FOpen = false;
    FConnection.Disconnect();
  }
  TConnectedScope(const TConnectedScope&) = delete;
  TConnectedScope& operator=(const TConnectedScope&) = delete;

 private:
  TCustomDAConnection& FConnection;
  bool FOpen = true;
};

// One pass over the layers of the rules.
class TAttributePass {
 public:
  TAttributePass(TConversionRun& run, TCustomDAConnection& connection)
      : FRun(run), FGis(run.Gis), FConnection(connection) {}
  void Run();

 private:
  // The layer being written.
  struct TLayer {
    int Number = 0;
    std::string Section;
    std::string Table;
    int32_t ColumnCount = 0;
    int32_t Scale = 0;
    int32_t Num = 0;  // rows written so far
  };
  // Writes one layer; false when its table could not be created (the pass ends).
  bool WriteLayer(int layer);
  void WriteRow(TLayer& layer, int j);
  // Appends the column of attribute k to the row's texts when the object has its feature.
  void AppendColumn(const TLayer& layer, int j, int k, std::string& names, std::string& values);

  TConversionRun& FRun;
  TGisWorkArea& FGis;
  TCustomDAConnection& FConnection;
  std::unique_ptr<TRulesReader> FRules;
};

void TAttributePass::Run() {
  FRules = std::make_unique<TRulesReader>(FRun.Input.RulesPath);
  const int32_t layers = FRules->ReadCount("MAIN", "CountLayers");
  for (int n = 1; n <= layers; ++n)
    if (!WriteLayer(n)) return;
}

bool TAttributePass::WriteLayer(int n) {
  TLayer layer;
  layer.Number = n;
  layer.Section = TRulesReader::LayerSection(n);
  const std::string countSem = FRules->Read(layer.Section, "CountSem");
  layer.ColumnCount = countSem.empty() ? 0 : StrToInt(countSem);
  const std::string countCode = FRules->ReadRequired(layer.Section, "CountCode", "CountCode");
  layer.Scale = FRules->ReadCount(layer.Section, "ScaleCode");

  std::string columns = kFixedColumns;
  for (int k = 1; k <= layer.ColumnCount; ++k) {
    columns += FRules->ReadLayerKey(n, "NameSem" + std::to_string(k));
    columns += " " + FRules->ReadLayerKey(n, "TypeSem" + std::to_string(k)) + ",";
  }
  columns.pop_back();
  layer.Table = LayerTableName(FRun.DatabaseName, n);

  try {
    TConnectedScope connected(FConnection);
    FConnection.ExecSQL("CREATE TABLE " + layer.Table + " (" + columns + ")");
    connected.Disconnect();
  } catch (const Exception& e) {
    FRun.Host.ShowMessage("Ошибка при создании DBF-файла (" + e.Message() + ")");
    return false;
  }

  TConnectedScope connected(FConnection);
  const int32_t codes = StrToInt(countCode);
  for (int j = 1; j <= codes; ++j) {
    const TLayerCode code = ReadLayerCode(*FRules, n, j, false);
    GisObject& object = FGis.ObjectRecord;
    BaseInitQuery(&FGis.ObjectQuery, 32767, 1);
    BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    int32_t read = BaseReadObject(FRun.DatabaseHandle, &FGis.ObjectQuery, 0, code.Mode,
                                  kScopeMainObjects, &object, &code.Filter, 0);
    while (read == 0) {
      {
        const TGisObjectCloser closer(object);
        if (!(object.SkipFlags & kGisSkipFlags) && ObjectKind(object.KindFlags) == layer.Scale)
          WriteRow(layer, j);
      }
      read = BaseReadObject(FRun.DatabaseHandle, &FGis.ObjectQuery, 0, kModeNext, kScopeMainObjects,
                            &object, &code.Filter, 0);
    }
  }
  connected.Disconnect();
  return true;
}

void TAttributePass::WriteRow(TLayer& layer, int j) {
  const GisObject& object = FGis.ObjectRecord;
  ++layer.Num;
  char code[256] = {};
  BaseCodeStr(&object.Code, code);
  const std::string codeText = AnsiToUtf8(std::string_view(code, strnlen(code, sizeof code)));
  const std::string number = std::to_string(object.Number);
  FRun.Host.SetStatusText(1, "Атрибуты: Слой=" + std::to_string(layer.Number) + " Код=" + codeText +
                                 " Номер=" + number);

  std::string names = "insert into " + layer.Table + " (Num,Code,Number,";
  std::string values =
      " (" + std::to_string(layer.Num) + "," + Quoted(codeText, '\'') + "," + number + ",";
  for (int k = 1; k <= layer.ColumnCount; ++k) AppendColumn(layer, j, k, names, values);
  names.pop_back();
  values.pop_back();
  FConnection.ExecSQL(names + ") " + "values " + values + ")");
}

void TAttributePass::AppendColumn(const TLayer& layer, int j, int k, std::string& names,
                                  std::string& values) {
  const std::string name = FRules->Read(layer.Section, "NameSem" + std::to_string(k));
  const std::string key = name + std::to_string(j);
  const std::string codes = FRules->Read(layer.Section, key);
  if (codes.empty()) return;  // no feature for this code: the column stays empty
  if (ParseFeatureCodes(Utf8ToAnsi(codes), FRun.FeatureCodes, FRun.FeatureCodeCount) != 0)
    RaiseRulesError(layer.Section + "->" + key);
  void* valuePointer = nullptr;
  if (BaseReadFeatureComp(&FGis.FeatureContext, 1, 1, &FGis.ObjectRecord, 0,
                          FRun.FeatureCodes.data(), FRun.FeatureCodeCount, &FGis.FeatureValue,
                          &FGis.FeatureDescriptor, &valuePointer) > kFeatureFoundLater)
    return;  // the object lacks the feature
  std::string text;
  if (!FeatureValueText(FGis.FeatureDescriptor, FGis.FeatureValue, text)) return;
  names += name + ",";
  values += text + ",";
}

}  // namespace

int32_t ParseFeatureCodes(const AnsiString& text,
                          std::array<GisCodeListEntry, kFeatureCodeCapacity>& codes,
                          int32_t& count) {
  count = 0;
  const int32_t positions = BaseGetMaxCodePositions();
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const AnsiString piece =
        text.substr(start, plus == AnsiString::npos ? AnsiString::npos : plus - start);
    // The list holds ten codes; a longer value is refused, not cut
    // (AttributePass.FeatureCodeValues).
    if (count == kFeatureCodeCapacity) return 1;
    GisCodeListEntry& entry = codes[static_cast<size_t>(count)];
    entry = GisCodeListEntry{};
    if (BaseNumbersCharToInt(piece.c_str(), &entry.Code, positions, kParseCheck) > 1) return 1;
    entry.Flag = kFeatureCodeFlag;
    ++count;
    if (plus == AnsiString::npos) return 0;
    start = plus + 1;
  }
}

std::string LayerTableName(const AnsiString& databaseName, int layer) {
  const std::string name = AnsiToUtf8(databaseName) + "_L" + std::to_string(layer);
  // A name such as "sample-2_L1" or "my map_L1" would break the statement or
  // name another table (AttributePassTables.NamesThatAreNoIdentifiersAreQuoted).
  return IsPlainIdentifier(name) ? name : Quoted(name, '"');
}

bool FeatureValueText(const GisDescriptor& descriptor, const GisValue& value, std::string& text) {
  switch (descriptor.ValueType) {
    case kvelta::kValueInt16:
      text = std::to_string(NumberAt<int16_t>(value));
      return true;
    case kvelta::kValueDouble:
      text = FloatText(NumberAt<double>(value));
      return true;
    case kvelta::kValueInt32:
      text = std::to_string(NumberAt<int32_t>(value));
      return true;
    case kvelta::kValueText: {
      // Zero-terminated from the second byte, never beyond the value's end.
      const char* from = reinterpret_cast<const char*>(value.Bytes) + 1;
      text =
          Quoted(AnsiToUtf8(std::string_view(from, strnlen(from, sizeof value.Bytes - 1))), '\'');
      return true;
    }
    case kvelta::kValueFloat:
      text = FloatText(NumberAt<float>(value));
      return true;
    default:
      // The program wrote an empty value, which every SQL engine refuses; the
      // column is left out of this row, as for a missing feature
      // (AttributeValues.FeatureValueTexts).
      return false;
  }
}

void WriteAttributeTables(TConversionRun& run) {
  TAttributePass pass(run, *run.Input.Connection);
  RunPass(run, [&pass] { pass.Run(); });
}

}  // namespace vex
