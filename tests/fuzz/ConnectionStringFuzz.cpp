// Connection strings: a builder with the common parameters and a server
// extension (texts, an integer, an enumeration) reads the text; a malformed
// text raises the builder's or the lexer's error and leaves the previous
// values. A text that is read writes back a text that reads again to the
// same values and the same text.
#include <map>
#include <memory>
#include <string>

#include "CRConnectionString.h"
#include "CodePages.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr int kUser = 1, kPassword = 2, kServer = 3, kDatabase = 24, kPort = 25, kProvider = -1001,
              kMode = 500;

const TEnumTypeInfo kModeType{"TFuzzMode", {"fmNone", "fmRead", "fmWrite"}};

// A component's side: its values by code.
struct TComponentValues {
  std::map<int, Variant> Values;
  TGetConnectionStringParamMethod Getter() {
    return [this](int code) {
      auto it = Values.find(code);
      return it == Values.end() ? Variant::Null() : it->second;
    };
  }
  TSetConnectionStringParamMethod Setter() {
    return [this](int code, const Variant& value) { Values[code] = value; };
  }
};

class TServerStringBuilder : public TCRConnectionStringBuilder {
  VEX_CLASS(TServerStringBuilder, TCRConnectionStringBuilder)

 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  void InitParams() override {
    TCRConnectionStringBuilder::InitParams();
    AddParam(ppNormal, "Data Source", {"Server"}, kServer, cptString, Variant(u""));
    AddParam(ppNormal, "User ID", {"User", "UID"}, kUser, cptString, Variant(u""));
    AddParam(ppNormal, "Password", {"PWD"}, kPassword, cptString, Variant(u""));
    AddParam(ppNormal, "Database", {}, kDatabase, cptString, Variant(u""));
    AddParam(ppNormal, "Port", {}, kPort, cptInteger, Variant(0));
    AddParam(ppHigh, "Mode", {}, kMode, cptEnumeration, Variant(0), &kModeType, "fm");
  }
};

class TProviderStringBuilder : public TConnectionStringBuilder {
  VEX_CLASS(TProviderStringBuilder, TConnectionStringBuilder)

 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  void AfterConstruction() override {
    TConnectionStringBuilder::AfterConstruction();
    SetExtStringBuilderClass(&TServerStringBuilder::StaticClass());
  }

 protected:
  void InitParams() override {
    AddParam(ppHighest, "Provider Name", {"ProviderName"}, kProvider, cptString, Variant(u""));
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const bool allowDuplicate = input.TakeByte() & 1;
  const std::string text(input.Rest());

  TComponentValues component;
  auto builder =
      CreateConnectionStringBuilder<TProviderStringBuilder>(component.Getter(), component.Setter());
  fuzz::Refusable([&] { builder->Parse(text, allowDuplicate); });
  try {
    builder->SetConnectionString(text);
  } catch (const Exception&) {
    return 0;
  }
  const std::string written = builder->ConnectionString();
  TComponentValues other;
  auto reader =
      CreateConnectionStringBuilder<TProviderStringBuilder>(other.Getter(), other.Setter());
  reader->SetConnectionString(written);
  FuzzCheck(reader->ConnectionString() == written, "a written text reads back to itself");
  return 0;
}
