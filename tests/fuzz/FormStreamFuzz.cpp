// The form-stream reader: the text is read into a component with published
// properties of every kind (text, integer, float, Boolean, enumeration, a
// string list, a collection), extra properties (an integer, binary data) and
// owned components of a registered class. A bad text raises the reader's
// errors and leaves no component loading; a text that reads is written
// again, and that text reads back to the same text.
#include <string>

#include "Exceptions.h"
#include "Filer.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

// Item class of the form's collection. It publishes one text and one integer property, so a text
// can nest items with values of their own inside the form.
class TFuzzItem : public TCollectionItem {
  VEX_CLASS(TFuzzItem, TCollectionItem)
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Label() const { return FLabel; }
  void SetLabel(const std::string& v) { FLabel = v; }
  int Width() const { return FWidth; }
  void SetWidth(int v) { FWidth = v; }
  void GetPropertyList(TPropertyList& list) const override {
    TCollectionItem::GetPropertyList(list);
    list.AddString<TFuzzItem>("Label", &TFuzzItem::Label, &TFuzzItem::SetLabel);
    list.AddInteger<TFuzzItem>("Width", &TFuzzItem::Width, &TFuzzItem::SetWidth, 0);
  }

 private:
  std::string FLabel;
  int FWidth = 0;
};

enum TFuzzKind { fkSmall, fkBig };

class TFuzzForm : public TComponent {
  VEX_CLASS(TFuzzForm, TComponent)
 public:
  explicit TFuzzForm(TComponent* owner)
      : TComponent(owner), FItems(this, &TFuzzItem::StaticClass()) {}

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) { FCaption = v; }
  int Count() const { return FCount; }
  void SetCount(int v) { FCount = v; }
  double Ratio() const { return FRatio; }
  void SetRatio(double v) { FRatio = v; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  TFuzzKind Kind() const { return FKind; }
  void SetKind(TFuzzKind v) { FKind = v; }
  TStringList* Lines() const { return &FLines; }
  TOwnedCollection* Items() const { return &FItems; }

  // Adds the inherited properties first, then its own. The last argument of the integer, float,
  // Boolean and enumeration entries repeats the field's initial value (0, 0, true, fkSmall). Keep
  // each pair equal, so that a value left out of a text means the same as a new form's value.
  void GetPropertyList(TPropertyList& list) const override {
    TComponent::GetPropertyList(list);
    list.AddString<TFuzzForm>("Caption", &TFuzzForm::Caption, &TFuzzForm::SetCaption);
    list.AddInteger<TFuzzForm>("Count", &TFuzzForm::Count, &TFuzzForm::SetCount, 0);
    list.AddFloat<TFuzzForm>("Ratio", &TFuzzForm::Ratio, &TFuzzForm::SetRatio, 0);
    list.AddBoolean<TFuzzForm>("Enabled", &TFuzzForm::Enabled, &TFuzzForm::SetEnabled, true);
    // The names stand in the order of TFuzzKind's values, fkSmall for 0 and fkBig for 1; a new
    // value needs its name at the same place.
    list.AddEnum<TFuzzForm>("Kind", &TFuzzForm::Kind, &TFuzzForm::SetKind, {"fkSmall", "fkBig"},
                            fkSmall);
    list.AddObject<TFuzzForm>("Lines", &TFuzzForm::Lines);
    list.AddObject<TFuzzForm>("Items", &TFuzzForm::Items);
  }

  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    // The last argument says whether there is anything to write. An FExtra of 0 is skipped, and a
    // new form starts at 0, so the skipped value still reads back.
    filer.DefineProperty(
        "Extra", [this](TReader& r) { FExtra = r.ReadInt64(); },
        [this](TWriter& w) { w.WriteInteger(FExtra); }, FExtra != 0);
    filer.DefineBinaryProperty(
        "Data",
        [this](TStream& s) {
          // The string is sized before the read because ReadBuffer fills it in place; a stream of
          // 0 bytes leaves it empty.
          FData.resize(static_cast<size_t>(s.Size()));
          s.ReadBuffer(FData.data(), static_cast<int>(FData.size()));
        },
        [this](TStream& s) { s.WriteBuffer(FData.data(), static_cast<int>(FData.size())); },
        !FData.empty());
  }

 private:
  std::string FCaption;
  int FCount = 0;
  double FRatio = 0;
  bool FEnabled = true;
  TFuzzKind FKind = fkSmall;
  int64_t FExtra = 0;
  std::string FData;
  // Mutable because the const getters Lines and Items hand out non-const pointers to these
  // members.
  mutable TStringList FLines;
  mutable TOwnedCollection FItems;
};

std::string Written(TFuzzForm& form) {
  TStringStream stream;
  WriteComponent(stream, &form);
  return stream.DataString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initializer registers the class once per process, before the first read, so that a
  // text can name TFuzzForm for an owned component.
  static const bool registered = (RegisterClass(TFuzzForm::StaticClass()), true);
  (void)registered;
  const std::string text(reinterpret_cast<const char*>(data), size);

  TFuzzForm form(nullptr);
  try {
    TStringStream stream(text);
    ReadComponent(stream, form);
  } catch (const Exception&) {
    FuzzCheck(!form.ComponentState().Contains(csLoading), "a refused text leaves no loading");
    return 0;
  }
  // From here on nothing is caught: an error while writing, or while reading the written text,
  // escapes and ends the process. The comparison is between two written texts, not with the input,
  // which may spell the same values differently.
  const std::string written = Written(form);
  TFuzzForm again(nullptr);
  TStringStream stream(written);
  ReadComponent(stream, again);
  FuzzCheck(Written(again) == written, "a written form reads back to the same text");
  return 0;
}
