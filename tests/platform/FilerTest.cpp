/*
 * Builds component trees, writes them as text, reads the text back and compares the exact text,
 * the values, the order of setter calls and the error messages. ToText and FromText put a string
 * stream around WriteComponent and ReadComponent. TWidget offers some properties through
 * GetPropertyList and others through DefineProperties, so both routes into the text are covered.
 * Its caption and count setters and its Loaded append to the vector behind gLog, which the fixture
 * points at its own log while a test runs. Nested objects are created from the class name in the
 * text, so their classes must be registered before reading.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Exceptions.h"
#include "Filer.h"

namespace vex {
namespace {

// Null outside the FilerTest fixture, and Log then drops the entry. TearDown resets it before the
// fixture's FLog is destroyed, so no later widget writes through a dangling pointer.
std::vector<std::string>* gLog = nullptr;  // setter calls and Loaded, in order

void Log(const std::string& entry) {
  if (gLog) gLog->push_back(entry);
}

// The item class of TWidget's Columns. Size has the default 0 and is left out of the text at that
// value; an item with neither name nor size is written as a bare "item" and "end".
class TColumn : public TCollectionItem {
  VEX_CLASS(TColumn, TCollectionItem)
 public:
  using TCollectionItem::TCollectionItem;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& v) { FName = v; }
  int Size() const { return FSize; }
  void SetSize(int v) { FSize = v; }
  void GetPropertyList(TPropertyList& list) const override {
    TCollectionItem::GetPropertyList(list);
    list.AddString<TColumn>("Name", &TColumn::Name, &TColumn::SetName);
    list.AddInteger<TColumn>("Size", &TColumn::Size, &TColumn::SetSize, 0);
  }

 private:
  std::string FName;
  int FSize = 0;
};

enum TKind { kSmall, kBig };

// Published: Caption, Count, Ratio, Enabled (default True), Kind, Options
// (a string list: "Options.Strings"), Columns (a collection). Defined:
// "Extra" (an integer, written when it differs from the ancestor's or is
// not 0) and "Blob" (binary, written when not empty).
class TWidget : public TComponent {
  VEX_CLASS(TWidget, TComponent)
 public:
  // The class passed to FColumns decides what an untyped Add() creates. The text says only "item",
  // with no class name, so the tests' casts to TColumn after reading rest on this argument.
  explicit TWidget(TComponent* owner)
      : TComponent(owner), FColumns(this, &TColumn::StaticClass()) {}

  const std::string& Caption() const { return FCaption; }
  void SetCaption(const std::string& v) {
    // The suffix records whether csLoading was set at the moment of the call, which lets the round
    // trip prove that setters run during loading and not after it.
    Log("Caption" + std::string(ComponentState().Contains(csLoading) ? " loading" : ""));
    FCaption = v;
  }
  int Count() const { return FCount; }
  void SetCount(int v) {
    Log("Count");
    FCount = v;
  }
  double Ratio() const { return FRatio; }
  void SetRatio(double v) { FRatio = v; }
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool v) { FEnabled = v; }
  TKind Kind() const { return FKind; }
  void SetKind(TKind v) { FKind = v; }
  // Options and Columns have a getter but no setter: the reader fills the object that is already
  // there and never replaces it.
  TStringList* Options() const { return &FOptions; }
  TOwnedCollection* Columns() const { return &FColumns; }
  int Extra = 0;
  std::string Blob;

  void GetPropertyList(TPropertyList& list) const override {
    // Properties appear in the text in the order they are added here, so moving a line changes the
    // expected text and also the order of the setter calls on reading.
    TComponent::GetPropertyList(list);
    list.AddString<TWidget>("Caption", &TWidget::Caption, &TWidget::SetCaption);
    list.AddInteger<TWidget>("Count", &TWidget::Count, &TWidget::SetCount, 0);
    list.AddFloat<TWidget>("Ratio", &TWidget::Ratio, &TWidget::SetRatio, 0);
    // The last argument is the value that is left out when there is no ancestor. It must match the
    // field's initial value, or a value left out on writing would come back as another one.
    list.AddBoolean<TWidget>("Enabled", &TWidget::Enabled, &TWidget::SetEnabled, true);
    // The names stand in the order of the enumerators, so kBig, value 1, is written as the second
    // name.
    list.AddEnum<TWidget>("Kind", &TWidget::Kind, &TWidget::SetKind, {"kSmall", "kBig"}, kSmall);
    list.AddObject<TWidget>("Options", &TWidget::Options);
    list.AddObject<TWidget>("Columns", &TWidget::Columns);
  }

  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    // The cast gives null when there is no ancestor or it is of another class, and Extra is then
    // measured against 0. Extra = 0 is thus written against an ancestor holding 3, but not without
    // one.
    auto* ancestor = dynamic_cast<const TWidget*>(filer.Ancestor());
    filer.DefineProperty(
        "Extra", [this](TReader& r) { Extra = r.ReadInteger(); },
        [this](TWriter& w) { w.WriteInteger(Extra); },
        ancestor ? Extra != ancestor->Extra : Extra != 0);
    // The flag passed for Blob looks only at whether it is empty. Unlike Extra it does not consult
    // the ancestor, so an equal, non-empty blob still counts as something to write.
    filer.DefineBinaryProperty(
        "Blob",
        [this](TStream& s) {
          // The length comes from the stream's size, and the string must have that size before
          // ReadBuffer copies into its storage.
          Blob.resize(static_cast<size_t>(s.Size()));
          s.ReadBuffer(Blob.data(), static_cast<int>(Blob.size()));
        },
        [this](TStream& s) { s.WriteBuffer(Blob.data(), static_cast<int>(Blob.size())); },
        !Blob.empty());
  }

  void Loaded() override {
    TComponent::Loaded();
    // Logs the caption as it is now, so the log shows that the properties were in place before
    // Loaded ran.
    Log("Loaded " + Name() + " caption=" + FCaption);
  }

 private:
  std::string FCaption;
  int FCount = 0;
  double FRatio = 0;
  bool FEnabled = true;
  TKind FKind = kSmall;
  // Mutable because the const getters hand out non-const pointers to these two members.
  mutable TStringList FOptions;
  mutable TOwnedCollection FColumns;
};

// With an ancestor, only the differences from it are written; with null, what differs from the
// defaults.
std::string ToText(TComponent* root, const TComponent* ancestor = nullptr) {
  TStringStream s;
  WriteComponent(s, root, ancestor);
  return s.DataString();
}

// Fills the given root in place; only the components below it are created by the reader. A read
// error passes through to the caller.
void FromText(const std::string& text, TComponent& root) {
  TStringStream s(text);
  ReadComponent(s, root);
}

class FilerTest : public testing::Test {
 protected:
  // GoogleTest makes a new fixture object for each test, so the log pointer has to be set again
  // every time.
  void SetUp() override {
    RegisterClass(TWidget::StaticClass());
    gLog = &FLog;
  }
  void TearDown() override { gLog = nullptr; }
  std::vector<std::string> FLog;
};

TEST_F(FilerTest, WritesTheTextForm) {
  TWidget root(nullptr);
  root.SetName("Form1");
  // Covers the three ways a character is written: the quote is doubled inside the literal, CR and
  // LF leave it as #13#10, and the double quote and the non-ASCII letter stand as they are.
  root.SetCaption("It's \"x\"\r\nÄ");
  root.SetCount(-3);
  root.SetRatio(1.5);
  root.SetEnabled(false);
  root.SetKind(kBig);
  root.Options()->Add("a=1");
  // An empty entry must keep a line of its own, '', or the list would come back one entry shorter.
  root.Options()->Add("");
  auto* column = root.Columns()->Add<TColumn>();
  column->SetName("ID");
  column->SetSize(4);
  root.Columns()->Add();
  root.Extra = 7;
  root.Blob = std::string("\x01\xAB", 2);
  // Having root as owner is what puts the child inside root's block, after the published and the
  // defined properties. Only its Tag differs from the default, so its block has one line.
  auto* child = new TWidget(&root);
  child->SetName("Child");
  child->SetTag(2);
  EXPECT_EQ(ToText(&root),
            "object Form1: TWidget\n"
            "  Caption = 'It''s \"x\"'#13#10'Ä'\n"
            "  Count = -3\n"
            "  Ratio = 1.5\n"
            "  Enabled = False\n"
            "  Kind = kBig\n"
            "  Options.Strings = (\n"
            "    'a=1'\n"
            "    '')\n"
            "  Columns = <\n"
            "    item\n"
            "      Name = 'ID'\n"
            "      Size = 4\n"
            "    end\n"
            "    item\n"
            "    end>\n"
            "  Extra = 7\n"
            "  Blob = {\n"
            "    01AB}\n"
            "  object Child: TWidget\n"
            "    Tag = 2\n"
            "  end\n"
            "end\n");
}

TEST_F(FilerTest, ReadsBackInStreamOrderThenCallsLoaded) {
  TWidget source(nullptr);
  source.SetName("Form1");
  source.SetCaption("x'y\tz Правила");
  source.SetCount(12);
  source.SetRatio(-2.5e-7);
  source.Options()->SetText("DBF.DBFFormat=dfdBaseIII\nb");
  source.Columns()->Add<TColumn>()->SetName("NAME");
  source.Extra = -1;
  source.Blob = std::string(70, '\xFF');
  // Only the name and caption are set here, so the child's Count is not in the text and the
  // expected log holds a single "Count", that of the root.
  auto* child = new TWidget(&source);
  child->SetName("Child");
  child->SetCaption("inner");
  std::string text = ToText(&source);

  TWidget target(nullptr);
  target.Columns()->Add();  // replaced by the stream's items
  // The setters called on source were logged too; dropping them leaves just the calls made by
  // reading.
  FLog.clear();
  FromText(text, target);
  EXPECT_EQ(target.Name(), "Form1");
  EXPECT_EQ(target.Caption(), source.Caption());
  EXPECT_EQ(target.Count(), 12);
  EXPECT_EQ(target.Ratio(), -2.5e-7);
  EXPECT_NE(text.find("Ratio = -2.5E-7\n"), std::string::npos);
  EXPECT_TRUE(target.Options()->Equals(*source.Options()));
  ASSERT_EQ(target.Columns()->Count(), 1);
  EXPECT_EQ(static_cast<TColumn*>(target.Columns()->Items(0))->Name(), "NAME");
  EXPECT_EQ(target.Extra, -1);
  EXPECT_EQ(target.Blob, source.Blob);
  ASSERT_EQ(target.ComponentCount(), 1);
  auto* read = dynamic_cast<TWidget*>(target.FindComponent("Child"));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->Caption(), "inner");
  EXPECT_FALSE(target.ComponentState().Contains(csLoading));
  EXPECT_FALSE(read->ComponentState().Contains(csReading));
  // Setters run while loading, in stream order; Loaded follows for all.
  EXPECT_EQ(FLog, (std::vector<std::string>{"Caption loading", "Count", "Caption loading",
                                            "Loaded Form1 caption=" + source.Caption(),
                                            "Loaded Child caption=inner"}));
  // Writing the copy must give the same text again, which also covers properties not compared one
  // by one above.
  EXPECT_EQ(ToText(&target), text);
}

TEST_F(FilerTest, WritesOnlyWhatDiffersFromTheAncestor) {
  TWidget ancestor(nullptr);
  ancestor.SetCaption("same");
  ancestor.SetCount(5);
  ancestor.Extra = 3;
  ancestor.Options()->Add("x");
  ancestor.Columns()->Add<TColumn>()->SetName("c");
  TWidget descendant(nullptr);
  descendant.SetName("D");
  descendant.SetCaption("same");
  descendant.SetCount(0);  // the default, but the ancestor has 5
  descendant.Extra = 3;
  descendant.Options()->Add("x");
  descendant.Columns()->Add<TColumn>()->SetName("c");
  // Caption, Extra, Options and Columns equal the ancestor's and disappear. Count stays because
  // the comparison is with the ancestor's 5 and not with the default 0. The name belongs to the
  // header line and is written in any case.
  EXPECT_EQ(ToText(&descendant, &ancestor), "object D: TWidget\n  Count = 0\nend\n");

  descendant.Extra = 0;
  // An emptied list or collection must still be written, as () and <>, since leaving it out would
  // mean "same as the ancestor", which holds one entry in each.
  descendant.Options()->Clear();
  descendant.Columns()->Clear();
  EXPECT_EQ(ToText(&descendant, &ancestor),
            "object D: TWidget\n"
            "  Count = 0\n"
            "  Options.Strings = ()\n"
            "  Columns = <>\n"
            "  Extra = 0\n"
            "end\n");
  // Without an ancestor the same object writes what is not default.
  EXPECT_EQ(ToText(&descendant), "object D: TWidget\n  Caption = 'same'\nend\n");

  // Owned components compare with the ancestor's component of their name.
  descendant.SetCount(5);
  // Together with the Count above, these lines make the descendant equal to its ancestor again, so
  // that only the owned components can add to the text.
  descendant.Extra = 3;
  descendant.Options()->Add("x");
  descendant.Columns()->Add<TColumn>()->SetName("c");
  (new TWidget(&ancestor))->SetName("Child");
  ancestor.Components(0)->SetTag(2);
  // "Child" finds its namesake with the same Tag 2, so its block is empty but still written.
  // "Other" has no counterpart, so its Tag is compared with the default and appears.
  for (const char* name : {"Child", "Other"}) {
    auto* child = new TWidget(&descendant);
    child->SetName(name);
    child->SetTag(2);
  }
  EXPECT_EQ(ToText(&descendant, &ancestor),
            "object D: TWidget\n"
            "  object Child: TWidget\n"
            "  end\n"
            "  object Other: TWidget\n"
            "    Tag = 2\n"
            "  end\n"
            "end\n");
}

TEST(TWriter, WritesFloatsWithTheFewestDigitsThatReadBack) {
  struct Case {
    double value;
    const char* text;
  };
  // The digits needed vary: 1/3 takes 16, as 15 would read back as a different double, and the
  // largest double takes 17. The smallest one is expected with 15. A whole number keeps ".0"
  // unless it is written with an exponent.
  const Case cases[] = {
      {0.1, "0.1"},
      {2.0, "2.0"},
      {1.0 / 3, "0.3333333333333333"},
      {-2.5e-7, "-2.5E-7"},
      {1e300, "1E300"},
      {1.7976931348623157e308, "1.7976931348623157E308"},
      {5e-324, "4.94065645841247E-324"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TStringStream out;
    TWriter(out).WriteDouble(c.value);
    EXPECT_EQ(out.DataString(), std::string(c.text) + "\n");
    TStringStream in(out.DataString());
    // ReadFloat's result is brought to double first, because the promise is that the same double
    // comes back.
    EXPECT_EQ(static_cast<double>(TReader(in).ReadFloat()), c.value);
  }
  TStringStream out;
  // The division gives infinity, for which the writer raises an error instead of writing text.
  EXPECT_THROW(TWriter(out).WriteDouble(1.0 / 0.0), EWriteError);
}

TEST_F(FilerTest, CollectionsEqualComparesClassCountAndValues) {
  TWidget a(nullptr), b(nullptr);
  EXPECT_TRUE(CollectionsEqual(a.Columns(), b.Columns()));
  a.Columns()->Add<TColumn>()->SetSize(1);
  b.Columns()->Add<TColumn>()->SetSize(1);
  EXPECT_TRUE(CollectionsEqual(a.Columns(), b.Columns()));
  static_cast<TColumn*>(b.Columns()->Items(0))->SetSize(2);
  EXPECT_FALSE(CollectionsEqual(a.Columns(), b.Columns()));
  // Holds an equal item of the same item class, so only the class of the collection itself can
  // make the comparison fail.
  TCollection plain(&TColumn::StaticClass());
  plain.Add<TColumn>()->SetSize(1);
  EXPECT_FALSE(CollectionsEqual(a.Columns(), &plain));  // another collection class
  EXPECT_FALSE(CollectionsEqual(a.Columns(), nullptr));
}

TEST_F(FilerTest, BadTextRaisesReadErrorsNamingTheLine) {
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const Case cases[] = {
      {"unknown property", "object A: TWidget\n  Colour = 1\nend\n",
       "Line 2: Property Colour does not exist"},
      {"unknown sub-property", "object A: TWidget\n  Options.Size = 1\nend\n",
       "Line 2: Property Options.Size does not exist"},
      {"string for integer", "object A: TWidget\n  Count = 'x'\nend\n",
       "Line 2: Error reading Count: integer expected"},
      {"unknown enum name", "object A: TWidget\n  Kind = kHuge\nend\n",
       "Line 2: Error reading Kind: Invalid property value 'kHuge'"},
      {"unterminated string", "object A: TWidget\n  Caption = 'abc\nend\n",
       "Line 2: Error reading Caption: unterminated string"},
      {"odd binary", "object A: TWidget\n  Blob = {ABC}\nend\n",
       "Line 2: Error reading Blob: binary value has an odd number of digits"},
      {"missing end", "object A: TWidget\n  Count = 1\n", "Line 3: 'end' expected"},
      {"integer too large", "object A: TWidget\n  Extra = 4294967296\nend\n",
       "Line 2: Error reading Extra: 4294967296 is not a 32-bit integer"},
      {"not an object", "Count = 1", "Line 1: 'object' expected"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TWidget target(nullptr);
    try {
      FromText(c.text, target);
      ADD_FAILURE() << "no error";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
    // The loading state must be cleared when reading fails too, or the component would go on
    // behaving as if it were still being read.
    EXPECT_FALSE(target.ComponentState().Contains(csLoading));
  }
  TWidget target(nullptr);
  // The class lookup for a nested object fails while the root is already being read, and the error
  // has a type of its own.
  EXPECT_THROW(FromText("object A: TWidget\n  object B: TNoSuchClass\n  end\nend\n", target),
               EClassNotFound);
}

// A component with a reference to another component of the form ("Link"),
// which it also records when Loaded runs.
class TLinker : public TComponent {
  VEX_CLASS(TLinker, TComponent)
 public:
  using TComponent::TComponent;
  TComponent* Link = nullptr;
  TComponent* LinkAtLoaded = nullptr;
  // Tells "read as nil" from "never read", as Link is null in both cases. It also makes the writer
  // emit "Link = nil", which a null Link alone would not.
  bool Linked = false;
  void DefineProperties(TFiler& filer) override {
    TComponent::DefineProperties(filer);
    filer.DefineProperty(
        "Link",
        [this](TReader& reader) {
          // A callback is used because the named component may come later in the text. It captures
          // this and can run after the property has been read, so the object must live until
          // reading is over.
          reader.ReadReference([this](TComponent* c) {
            Link = c;
            Linked = true;
          });
        },
        [this](TWriter& writer) { writer.WriteReference(Link); }, Link != nullptr || Linked);
  }
  void Loaded() override {
    TComponent::Loaded();
    // A snapshot, so that the test can tell a reference resolved before Loaded from one resolved
    // after it.
    LinkAtLoaded = Link;
  }
};

TEST_F(FilerTest, ComponentReferencesResolveAfterTheWholeFormIsRead) {
  // The fixture registers only TWidget; this class is needed to create First, Second and Inner,
  // and is taken out again at the end of the test.
  RegisterClass(TLinker::StaticClass());
  TLinker root(nullptr);
  root.SetName("Form1");
  auto* first = new TLinker(&root);
  first->SetName("First");
  auto* second = new TLinker(&root);
  second->SetName("Second");
  // Owned by second and not by root, so a reference to it is written as a path through its owner,
  // "Second.Inner".
  auto* inner = new TLinker(second);
  inner->SetName("Inner");
  first->Link = second;  // forward: Second comes later in the text
  second->Link = &root;
  root.Link = inner;  // owned by another component
  const std::string text = ToText(&root);
  EXPECT_NE(text.find("Link = Second"), std::string::npos) << text;
  EXPECT_NE(text.find("Link = Form1"), std::string::npos) << text;
  EXPECT_NE(text.find("Link = Second.Inner"), std::string::npos) << text;

  TLinker copy(nullptr);
  FromText(text, copy);
  auto* copyFirst = static_cast<TLinker*>(copy.FindComponent("First"));
  auto* copySecond = static_cast<TLinker*>(copy.FindComponent("Second"));
  ASSERT_NE(copyFirst, nullptr);
  ASSERT_NE(copySecond, nullptr);
  EXPECT_EQ(copyFirst->Link, copySecond);
  EXPECT_EQ(copyFirst->LinkAtLoaded, copySecond);  // resolved before Loaded
  EXPECT_EQ(copySecond->Link, &copy);
  EXPECT_EQ(copy.Link, copySecond->FindComponent("Inner"));

  // An explicit nil, and a name that the form does not have.
  first->Link = nullptr;
  // Set by hand, since no reader has run on this object and without the flag a null Link is not
  // written.
  first->Linked = true;
  EXPECT_NE(ToText(&root).find("Link = nil"), std::string::npos);
  TLinker broken(nullptr);
  try {
    FromText("object F: TLinker\n  Link = Nobody\nend\n", broken);
    ADD_FAILURE() << "no error";
  } catch (const EReadError& e) {
    EXPECT_EQ(e.Message(), "Line 2: Invalid reference: no component named Nobody");
  }
  EXPECT_FALSE(broken.ComponentState().Contains(csLoading));
  UnRegisterClass(TLinker::StaticClass());
}

}  // namespace
}  // namespace vex
