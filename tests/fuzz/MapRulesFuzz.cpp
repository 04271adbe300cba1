// Map-rule text: the rules of a component read from text (all of it, or its
// first rule), with invalid rules refused or dropped, then copied into a
// provider's rules. Malformed text raises EInvalidMapRuleExpression; a rule
// a check refuses raises its mapping error.
#include <string>

#include "DAMapRules.h"
#include "FuzzSupport.h"

using namespace vex;

namespace {

// Component rules over a few field types.
class TFuzzDAMapRules : public TDAMapRules {
 public:
  Word GetDataType(TFieldType fieldType) const override {
    switch (fieldType) {
      case ftInteger:
        return dtInt32;
      case ftString:
        return dtAStr;
      case ftWideString:
        return dtWStr;
      case ftDate:
        return dtDate;
      case ftBCD:
        return dtBCD;
      case ftFMTBcd:
        return dtFMTBCD;
      default:
        return dtUnknown;
    }
  }
  const TFieldTypeInfos& GetFieldTypeInfos() const override { return DAFieldTypeInfos(); }

 protected:
  void RulesChanged() override {}
};

class TFuzzManager : public TConverterManager {
 public:
  std::string GetDateFormat() const override { return "dd.mm.yyyy"; }
};

class TFuzzCRMapRules : public TCRMapRules {
 public:
  TConverterManager* GetConverterManager() const override {
    static TFuzzManager manager;
    return &manager;
  }
};

// The database types a rule may name here, registered once.
void RegisterDatabaseTypes() {
  static const bool registered = [] {
    TDBTypeInfos& types = DBTypeInfos();
    types.Add(2501, "Char", true, false);
    types.Add(2515, "Numeric", true, true);
    types.Add(2520, "Date", false, false);
    return true;
  }();
  (void)registered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RegisterDatabaseTypes();
  fuzz::TFuzzInput input(data, size);
  const unsigned options = input.TakeByte();
  const std::string_view text = input.Rest();

  TFuzzDAMapRules rules;
  rules.SetIgnoreInvalidRules(options & 1);
  fuzz::Refusable([&] {
    if (options & 2)
      rules.AddRule(text);
    else
      rules.AddRules(text);
  });
  TFuzzCRMapRules provider;
  fuzz::Refusable([&] { rules.FillCRMapRules(provider); });
  return 0;
}
