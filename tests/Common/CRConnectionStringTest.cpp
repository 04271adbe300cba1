/*
 * Checks how a connection string is split into named parameters, handed to a component by code and
 * written back as text. The component is a fake: a map of values behind a getter and a setter,
 * plus a log of the order of sets. A small outer builder knows the provider name and passes the
 * other names on to an extension builder with the server parameters. The fixture joins the two and
 * first brings the component to its default values, since most expected strings rely on defaults
 * being left out. Further tests call the parser and single parameters directly, without the
 * fixture.
 */
#include "CRConnectionString.h"

#include <gtest/gtest.h>

#include <map>

#include "CodePages.h"

namespace vex {
namespace {

// A component's side of a builder: values by code, a log of every set.
struct TFakeComponent {
  std::map<int, Variant> Values;
  std::vector<std::string> SetLog;

  // The lambda keeps a pointer to this object, so the fake must outlive the builder and must not
  // move. A code without a value reads as Null, and find() is used so that reading adds no entry
  // to Values.
  TGetConnectionStringParamMethod Getter() {
    return [this](int code) {
      auto it = Values.find(code);
      return it == Values.end() ? Variant::Null() : it->second;
    };
  }
  TSetConnectionStringParamMethod Setter() {
    return [this](int code, const Variant& value) {
      Values[code] = value;
      // The map keeps just the last value of a code, while the log keeps each set in order, for
      // example "24=d:\xxx". The priority test depends on that order.
      SetLog.push_back(std::to_string(code) + "=" + Utf16ToUtf8(value.ToUnicodeString()));
    };
  }
  // operator[] inserts an empty Variant for an unknown code. A test that must prove a code was not
  // set therefore asks Values.count() instead.
  std::string Text(int code) { return Utf16ToUtf8(Values[code].ToUnicodeString()); }
};

// The codes must differ from each other, because adding a parameter with a code already in the
// table replaces the earlier one.
constexpr int kUser = 1, kPassword = 2, kServer = 3, kDatabase = 24, kPort = 25, kProvider = -1001,
              kMode = 500;

// The position in the list is the stored value: tmNone is 0, tmRead 1, tmWrite 2. Parameters are
// given the address of this object, hence the namespace scope.
const TEnumTypeInfo kModeType{"TTestMode", {"tmNone", "tmRead", "tmWrite"}};

// The parameters of a connection to one server: the common ones, then the
// server, user, password, database and port, and an enumeration.
class TServerStringBuilder : public TCRConnectionStringBuilder {
  VEX_CLASS(TServerStringBuilder, TCRConnectionStringBuilder)

 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  // The inherited parameters come first, then these six. Among parameters of equal priority the
  // order of the AddParam calls is the order of writing: User ID comes out before Password even if
  // the text had them reversed.
  void InitParams() override {
    TCRConnectionStringBuilder::InitParams();
    AddParam(ppNormal, "Data Source", {"Server"}, kServer, cptString, Variant(u""));
    AddParam(ppNormal, "User ID", {"User", "UID", "User Name", "UserName"}, kUser, cptString,
             Variant(u""));
    AddParam(ppNormal, "Password", {"PWD"}, kPassword, cptString, Variant(u""));
    AddParam(ppNormal, "Database", {}, kDatabase, cptString, Variant(u""));
    AddParam(ppNormal, "Port", {}, kPort, cptInteger, Variant(0));
    // The prefix "tm" is optional on reading and dropped on writing, so both "Read" and "tmRead"
    // give 1 and 1 is written as "Read".
    AddParam(ppHigh, "Mode", {}, kMode, cptEnumeration, Variant(0), &kModeType, "tm");
  }
};

// The component's own builder: the provider name, with the server
// parameters in its extension.
class TProviderStringBuilder : public TConnectionStringBuilder {
  VEX_CLASS(TProviderStringBuilder, TConnectionStringBuilder)

 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;
  // The extension class is set once the base part is complete. Without it, names such as Port are
  // unknown to this builder, as the last test of the table lookups shows.
  void AfterConstruction() override {
    TConnectionStringBuilder::AfterConstruction();
    SetExtStringBuilderClass(&TServerStringBuilder::StaticClass());
  }

 protected:
  // The inherited version is not called, so this builder's own table holds one parameter and the
  // rest of the names go to the extension.
  void InitParams() override {
    AddParam(ppHighest, "Provider Name", {"ProviderName"}, kProvider, cptString, Variant(u""));
  }
};

class ConnectionStringTest : public ::testing::Test {
 protected:
  ConnectionStringTest()
      : Builder(CreateConnectionStringBuilder<TProviderStringBuilder>(Component.Getter(),
                                                                      Component.Setter())) {
    Builder->SetConnectionString("Login Prompt=True");  // defaults into the component
    Builder->SetConnectionString("");
    // The sets made while filling in the defaults are dropped, so a test finds in the log just
    // what its own calls caused.
    Component.SetLog.clear();
  }

  // Turns the outcome into text that can be compared in one step. The prefix "other: " marks an
  // exception that is not an EConnectionStringError, and "no error" matches none of the expected
  // messages.
  std::string ErrorOf(const std::string& text) {
    try {
      Builder->SetConnectionString(text);
    } catch (const EConnectionStringError& e) {
      return e.Message();
    } catch (const Exception& e) {
      return "other: " + e.Message();
    }
    return "no error";
  }

  // Must stay declared before Builder: members are built in this order and destroyed in reverse,
  // and the builder's methods point into Component.
  TFakeComponent Component;
  std::unique_ptr<TProviderStringBuilder> Builder;
};

TEST_F(ConnectionStringTest, DefaultsAreNotWritten) { EXPECT_EQ(Builder->ConnectionString(), ""); }

TEST_F(ConnectionStringTest, ReadsByFallingPriorityAndWritesOwnParamsFirst) {
  // The text names the parameters in the reverse of their priority, so the order in the log cannot
  // come from the text. The blanks around "Database" and its value are to be dropped.
  Builder->SetConnectionString("Login Prompt=False; Database = d:\\xxx ;Provider Name=DBF");
  EXPECT_EQ(Component.Text(kProvider), "DBF");
  EXPECT_EQ(Component.Text(kDatabase), "d:\\xxx");
  EXPECT_FALSE(Component.Values[cpLoginPrompt].ToBoolean());
  // Defaults first, then the pairs: the builder's own, then the extension's
  // by falling priority.
  const std::vector<std::string>& log = Component.SetLog;
  // An assertion that stops the test, because the indexes below subtract from the size and would
  // wrap around with fewer than three entries. Counting from the end skips the defaults.
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[log.size() - 3], "-1001=DBF");
  EXPECT_EQ(log[log.size() - 2], "24=d:\\xxx");
  EXPECT_EQ(log[log.size() - 1], "-1=False");
  EXPECT_EQ(Builder->ConnectionString(), "Provider Name=DBF;Database=d:\\xxx;Login Prompt=False");
}

TEST_F(ConnectionStringTest, NamesIgnoreCaseAndAlternativeNamesCount) {
  Builder->SetConnectionString("LOGINPROMPT=false;pwd=secret;maxpoolsize=7");
  EXPECT_FALSE(Component.Values[cpLoginPrompt].ToBoolean());
  EXPECT_EQ(Component.Text(kPassword), "secret");
  EXPECT_EQ(Component.Values[cpMaxPoolSize].ToInt32(), 7);
  EXPECT_EQ(Builder->ConnectionString(), "Password=secret;Login Prompt=False;Max Pool Size=7");
}

TEST_F(ConnectionStringTest, QuotedPasswordKeepsItsSemicolon) {
  Builder->SetConnectionString("Password=\"a;b\";User ID=u");
  EXPECT_EQ(Component.Text(kPassword), "a;b");
  EXPECT_EQ(Component.Text(kUser), "u");
  // Quotes return just where the value needs them: "u" stays bare, while "a;b" would end at the
  // semicolon without them.
  EXPECT_EQ(Builder->ConnectionString(), "User ID=u;Password=\"a;b\"");
}

TEST_F(ConnectionStringTest, AlternativeNamesAreDifferentNamesAndTheLaterWins) {
  // Both names lead to the code of the user, but the check for duplicates compares names, so this
  // is no error, unlike "Port=1;PORT=2".
  Builder->SetConnectionString("User ID=first;UID=second");
  EXPECT_EQ(Component.Text(kUser), "second");
}

TEST_F(ConnectionStringTest, PersistSecurityInfoIsAcceptedAndIgnored) {
  Builder->SetConnectionString("Persist Security Info=whatever;Database=x");
  // The value "whatever" is neither converted nor passed on; the setter has not been called for
  // this code, not even with a default.
  EXPECT_EQ(Component.Values.count(cpPersistSecurityInfo), 0u);
  EXPECT_EQ(Builder->ConnectionString(), "Database=x");
}

TEST_F(ConnectionStringTest, EnumerationsReadWithOrWithoutPrefixAndWriteWithout) {
  Builder->SetConnectionString("Mode=Read");
  EXPECT_EQ(Component.Values[kMode].ToInt32(), 1);
  EXPECT_EQ(Builder->ConnectionString(), "Mode=Read");
  Builder->SetConnectionString("Mode=tmwrite");
  EXPECT_EQ(Component.Values[kMode].ToInt32(), 2);
  // An unknown name gives the default.
  Builder->SetConnectionString("Mode=sideways");
  // The value 0 is also the default of Mode, which is why the string below comes out empty.
  EXPECT_EQ(Component.Values[kMode].ToInt32(), 0);
  EXPECT_EQ(Builder->ConnectionString(), "");
}

TEST_F(ConnectionStringTest, ErrorsNameTheirCauseAndKeepThePreviousValues) {
  Builder->SetConnectionString("Database=kept;Port=5");
  struct {
    const char* Name;
    const char* Text;
    const char* Message;
  } cases[] = {
      {"name given twice, other case", "Port=1;PORT=2",
       "Connection parameter cannot be added twice: PORT"},
      {"name missing", "Database=a; =x", "Connection parameter name missing"},
      {"unknown name", "Database=a;Colour=red;Shape=round",
       "Connection parameter name is unknown: Colour"},
      {"not an integer", "Port=12x",
       "Invalid connection parameter value:\r\nPort=12x\r\n'12x' is not a valid integer value"},
      {"not a boolean", "Pooling=maybe",
       "Invalid connection parameter value:\r\nPooling=maybe\r\n'maybe' is not a valid boolean "
       "value"},
      {"lexer refuses a control character",
       "Database=a\x01"
       "b",
       "Parser: The unknown symbol $0001  '\x01'"},
  };
  // Each case starts from what the previous one left behind, so a failed string that changed
  // anything would also upset the cases after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string message = ErrorOf(c.Text);
    if (std::string(c.Name) == "lexer refuses a control character")
      EXPECT_EQ(message, std::string("other: ") + c.Message);
    else
      EXPECT_EQ(message, c.Message);
    // Two texts set "Database=a" ahead of the pair that fails, and still "kept" must remain: a
    // string takes effect as a whole or not at all.
    EXPECT_EQ(Component.Text(kDatabase), "kept");
    EXPECT_EQ(Component.Values[kPort].ToInt32(), 5);
    EXPECT_EQ(Builder->ConnectionString(), "Database=kept;Port=5");
  }
}

TEST_F(ConnectionStringTest, InvalidValueKeepsTheReplacedErrorAsInner) {
  try {
    Builder->SetConnectionString("Port=x");
    FAIL() << "no error";
  } catch (const EConnectionStringError& e) {
    // Rethrowing an empty exception pointer is undefined, so the test must stop here if there is
    // none.
    ASSERT_TRUE(e.InnerException());
    EXPECT_THROW(std::rethrow_exception(e.InnerException()), EConvertError);
  }
}

TEST(ConnectionStringParse, PairsInTextOrderWithEmptyValuesForBareNames) {
  TFakeComponent component;
  auto builder = CreateConnectionStringBuilder<TCRConnectionStringBuilder>(component.Getter(),
                                                                           component.Setter());
  struct {
    const char* Text;
    std::vector<std::pair<std::string, std::string>> Pairs;
  } cases[] = {
      {"a;b=1", {{"a", ""}, {"b", "1"}}},
      {"  x = 1 ;; ;y", {{"x", "1"}, {"y", ""}}},
      {"k='single'", {{"k", "'single'"}}},
      {"k=\"  padded  \";j=2", {{"k", "  padded  "}, {"j", "2"}}},
      {"k=\"say \"\"hi\"\"\"", {{"k", "say \"hi\""}}},
      {"k=a /* note; more */ b", {{"k", "a /* note; more */ b"}}},
      {"k=x // y;j=1", {{"k", "x // y"}, {"j", "1"}}},
      {"k=\"\"", {{"k", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Text);
    std::unique_ptr<TStrValueStringList> list = builder->Parse(c.Text, false);
    ASSERT_EQ(list->Count(), static_cast<int>(c.Pairs.size()));
    for (int i = 0; i < list->Count(); ++i) {
      EXPECT_EQ(list->GetKey(i), c.Pairs[static_cast<size_t>(i)].first);
      EXPECT_EQ(list->GetValue(i), c.Pairs[static_cast<size_t>(i)].second);
    }
  }
  // Names that differ just in case come back as two pairs here, although SetConnectionString
  // refuses them.
  EXPECT_EQ(builder->Parse("a=1;A=2", true)->Count(), 2);
}

TEST_F(ConnectionStringTest, QuotedValuesReadBackAsWritten) {
  const char* values[] = {"a;b", "say \"hi\"", "  both ends  ", "trailing\t", "O'Brien", "x/*y",
                          "\"",  "tab\there",  "plain value",   "=;=",        ""};
  for (const char* value : values) {
    SCOPED_TRACE(value);
    Component.Values[kPassword] = Variant(Utf8ToUtf16(value));
    // Database is written after Password, so a password with wrong quoting would run into it or
    // spoil it, and the second comparison below would show that.
    Component.Values[kDatabase] = Variant(u"db");
    const std::string text = Builder->ConnectionString();

    TFakeComponent other;
    auto reader =
        CreateConnectionStringBuilder<TProviderStringBuilder>(other.Getter(), other.Setter());
    reader->SetConnectionString(text);
    EXPECT_EQ(other.Text(kPassword), value) << text;
    EXPECT_EQ(other.Text(kDatabase), "db") << text;
  }
  Component.Values[kPassword] = Variant(u"a;\"b\"");
  // The value a;"b" holds a semicolon and quotes: it is enclosed in quotes and each inner quote is
  // doubled.
  EXPECT_EQ(Builder->ConnectionString(), "Password=\"a;\"\"b\"\"\";Database=db");
}

TEST(ConnectionStringBuilder, NeedsBothMethodsOfTheComponent) {
  TFakeComponent component;
  EXPECT_THROW(
      CreateConnectionStringBuilder<TCRConnectionStringBuilder>(nullptr, component.Setter()),
      EAssertionFailed);
  EXPECT_THROW(
      CreateConnectionStringBuilder<TCRConnectionStringBuilder>(component.Getter(), nullptr),
      EAssertionFailed);
}

TEST(ConnectionStringParam, ValueToTextByTypeAndItsErrors) {
  TConnectionStringParam integer(ppLow, "I", {}, 1, cptInteger, Variant(0), nullptr, "");
  TConnectionStringParam boolean(ppLow, "B", {}, 2, cptBoolean, Variant(false), nullptr, "");
  TConnectionStringParam enumeration(ppLow, "E", {}, 3, cptEnumeration, Variant(0), &kModeType,
                                     "tm");
  EXPECT_EQ(integer.GetAsString(Variant(int64_t{-42})), "-42");
  // A value that is already text passes through an integer parameter without any check that it is
  // a number.
  EXPECT_EQ(integer.GetAsString(Variant(u"text stays")), "text stays");
  EXPECT_EQ(boolean.GetAsString(Variant(true)), "True");
  EXPECT_EQ(enumeration.GetAsString(Variant(2)), "Write");
  struct {
    const TConnectionStringParam* Param;
    Variant Value;
    const char* Message;
  } errors[] = {
      {&integer, Variant(1.5), "Could not convert into ordinal value"},
      {&boolean, Variant(1), "Could not convert into boolean value"},
      {&enumeration, Variant(7), "Could not convert into enumeration"},
      {&enumeration, Variant(0.5), "Could not convert into enumeration"},
  };
  // The boolean parameter refuses the integer 1 rather than reading it as True, and the
  // enumeration refuses 7, which lies beyond its three names.
  for (const auto& e : errors) {
    SCOPED_TRACE(e.Message);
    try {
      e.Param->GetAsString(e.Value);
      ADD_FAILURE() << "no error";
    } catch (const Exception& x) {
      EXPECT_EQ(x.Message(), e.Message);
    }
  }
  // Null is refused by an assertion instead of a conversion error, so a caller has to deal with
  // Null before asking for text.
  EXPECT_THROW(integer.GetAsString(Variant::Null()), EAssertionFailed);
}

TEST_F(ConnectionStringTest, SkipValuesAreLeftOut) {
  TConnectionStringParam* port = Builder->FindParamByName("port");
  ASSERT_NE(port, nullptr);
  port->SetSkipValues(VarArrayOf({Variant(1), Variant(2)}));
  // 2 is not the default of Port, so its absence from the string can come from the skip list
  // alone. An array skips each of its elements; a single Variant, as further down, skips that one
  // value.
  Component.Values[kPort] = Variant(2);
  EXPECT_EQ(Builder->ConnectionString(), "");
  Component.Values[kPort] = Variant(3);
  EXPECT_EQ(Builder->ConnectionString(), "Port=3");
  port->SetSkipValues(Variant(3));
  EXPECT_EQ(Builder->ConnectionString(), "");
}

TEST_F(ConnectionStringTest, ParamTableLookupsAndReplacement) {
  EXPECT_EQ(Builder->FindParamByCode(kProvider)->Name(), "Provider Name");
  EXPECT_EQ(Builder->FindParamByCode(kPort)->Name(), "Port");
  EXPECT_EQ(Builder->FindParamByName("user name")->Code(), kUser);
  EXPECT_EQ(Builder->FindParamByCode(12345), nullptr);
  const std::vector<TConnectionStringParam*> all = Builder->GetFullParamList();
  // One parameter of the outer builder and six of the server builder leave seven that the common
  // base adds. The test stops on a mismatch because the elements are indexed next.
  ASSERT_EQ(all.size(), 14u);
  EXPECT_EQ(all[0]->Name(), "Provider Name");
  EXPECT_EQ(all[1]->Name(), "Login Prompt");

  // A parameter of an existing code takes the old one's place.
  Builder->AddParam(ppLow, "Provider", {}, kProvider, cptString, Variant(u""));
  EXPECT_EQ(Builder->ParamCount(), 1);
  EXPECT_EQ(Builder->Params(0)->Name(), "Provider");

  Builder->SetExtStringBuilderClass(nullptr);
  EXPECT_EQ(Builder->ExtStringBuilder(), nullptr);
  EXPECT_EQ(ErrorOf("Port=1"), "Connection parameter name is unknown: Port");
}

}  // namespace
}  // namespace vex
