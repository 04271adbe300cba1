/*
 * These tests pin down how text options become typed property values and how a provider is found
 * by name. An option line is split into prefix, name and value, an option object validates and
 * converts the value, and an options list decides which options apply to a given object and hands
 * each result to a setter callback. The provider tests then run the same path from the outside,
 * with one set of lines applied to objects of different classes. Option objects are tested alone
 * first, then through a fixture whose list is filled before each test. The registry is reached
 * through a shared reference, so its tests depend on the providers linked into this binary.
 */
#include "VexProvider.h"

#include <gtest/gtest.h>

#include "FakeVexProvider.h"

namespace vex {
namespace {

using test::FakeProviderName;
using test::FakeVexProvider;
using test::TFakeConnection;

// Returning the text lets one comparison check both that an error was raised and what it says.
// Classes derived from Exception are caught too; other exception types pass through and fail the
// test.
std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// The first equals sign must exist for anything to be returned, and a dot splits off a prefix just
// when it stands before that sign. So "Path=c:\a.b" has no prefix, and "DBF.Direct" gives three
// empty parts.
TEST(SplitOptionLineTest, SplitsPrefixNameAndValue) {
  struct Case {
    const char* name;
    const char* line;
    const char* prefix;
    const char* option;
    const char* value;
  } cases[] = {
      {"full", "DBF.DBFFormat=dfdBaseIII", "DBF", "DBFFormat", "dfdBaseIII"},
      {"no prefix", "Direct=True", "", "Direct", "True"},
      {"dot in value", "Path=c:\\a.b", "", "Path", "c:\\a.b"},
      {"no equals", "DBF.Direct", "", "", ""},
      {"blanks kept", " P . N = v ", " P ", " N ", " v "},
      {"empty value", "P.N=", "P", "N", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from "x" shows that the split writes all three outputs, including the ones that end
    // up empty.
    std::string prefix = "x", name = "x", value = "x";
    SplitOptionLine(c.line, prefix, name, value);
    EXPECT_EQ(prefix, c.prefix);
    EXPECT_EQ(name, c.option);
    EXPECT_EQ(value, c.value);
  }
}

TEST(IntegerOptionTest, AcceptsEveryInt32WithBlanksAndRejectsOtherText) {
  // The arguments are the option's name, its property code, the classes it applies to and its
  // default. The class list can stay empty here because the option is called directly, without an
  // options list.
  TIntegerOption option("Timeout", 4, {}, 15);
  // Both ends of the 32-bit range are included; 2147483648 among the bad texts is one past the
  // upper end.
  for (const char* good : {"15", " 15 ", "-2147483647", "-2147483648", "2147483647", "0"}) {
    SCOPED_TRACE(good);
    EXPECT_NO_THROW(option.Validate(good));
  }
  // The value that once doubled as the parse-failure marker is a number like any other.
  EXPECT_EQ(option.GetAsNative("-2147483647").ToInt32(), -2147483647);
  EXPECT_EQ(option.GetAsNative(" 42 ").VType(), varInteger);
  // The whole text has to be a number, so "15a" fails although it starts with one. For the empty
  // text the message holds two blanks in a row, between the colon and "for".
  for (const char* bad : {"15a", "", "2147483648", "1.5", "abc"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ErrorText([&] { option.Validate(bad); }),
              std::string("Invalid value: ") + bad + " for option Timeout");
  }
  // The way back to text takes a 64-bit variant as well, not just the varInteger that GetAsNative
  // gives.
  EXPECT_EQ(option.GetAsString(Variant(int64_t{-7})), "-7");
}

TEST(BooleanOptionTest, AcceptsTrueAndFalseInAnyCase) {
  TBooleanOption option("Direct", 1001, {}, false);
  // Case and outer blanks are ignored, but the words are fixed: "yes" below is refused.
  for (const char* good : {"True", "false", " TRUE ", "fAlSe"}) {
    SCOPED_TRACE(good);
    EXPECT_NO_THROW(option.Validate(good));
  }
  EXPECT_EQ(ErrorText([&] { option.Validate("yes"); }), "Invalid value: yes for option Direct");
  EXPECT_TRUE(option.GetAsNative("TRUE").ToBoolean());
  EXPECT_EQ(option.GetAsNative("TRUE").VType(), varBoolean);
  EXPECT_FALSE(option.GetAsNative("False").ToBoolean());
  EXPECT_EQ(option.GetAsString(Variant(true)), "True");
  TStringList values;
  option.GetValuesList(values);
  EXPECT_EQ(values.CommaText(), "False,True");
}

TEST(EnumeratorOptionTest, TakesValueNamesInAnyCaseAndGivesAnUnsignedByte) {
  // The option receives the address of this description, so static storage keeps it valid for as
  // long as the option lives.
  static const TEnumTypeInfo format{"TFormat", {"dfdBaseIII", "dfdBaseIV", "dfFoxPro"}};
  TEnumeratorOption option("DBFFormat", 1002, {}, Variant(uint8_t{0}), &format);
  EXPECT_NO_THROW(option.Validate(" DFDBASEIV "));
  // The native value is the position of the name in the type's list, held in one byte: dfdBaseIII
  // is 0, dfdBaseIV is 1, dfFoxPro is 2.
  const Variant native = option.GetAsNative("dfdbaseiii");
  EXPECT_EQ(native.VType(), varByte);
  EXPECT_EQ(native.ToInt32(), 0);
  EXPECT_EQ(option.GetAsNative("dfFoxPro").ToInt32(), 2);
  EXPECT_EQ(option.GetAsString(Variant(uint8_t{1})), "dfdBaseIV");
  EXPECT_EQ(ErrorText([&] { option.Validate("dfClipper"); }),
            "Invalid value: dfClipper for option DBFFormat");
  TStringList values;
  option.GetValuesList(values);
  EXPECT_EQ(values.CommaText(), "dfdBaseIII,dfdBaseIV,dfFoxPro");
}

TEST(EnumeratorOptionTest, InternalTypeNamesLoseTheirUnderscoreInText) {
  // The leading underscore of the value names is dropped in both directions: position 1 reads and
  // writes as "fmSafe", and the stored spelling "_fmSafe" is not accepted as input.
  static const TEnumTypeInfo mode{"_TMode", {"_fmFast", "_fmSafe"}};
  TEnumeratorOption option("Mode", 1003, {}, Variant(uint8_t{0}), &mode);
  EXPECT_EQ(option.GetAsNative("fmSafe").ToInt32(), 1);
  EXPECT_EQ(option.GetAsString(Variant(uint8_t{1})), "fmSafe");
  EXPECT_THROW(option.Validate("_fmSafe"), Exception);
  TStringList values;
  option.GetValuesList(values);
  EXPECT_EQ(values.CommaText(), "fmFast,fmSafe");
}

TEST(OptionTest, ValuesListHandlerDecidesWhatIsValid) {
  TStringOption option("Charset", 1004, {}, StringToProp(""));
  EXPECT_NO_THROW(option.Validate("anything at all"));
  // Without a handler a string option takes any text. With one, the handler's list becomes the set
  // of valid values, compared without regard to case.
  option.SetOnGetValuesList([](TStrings& list) {
    list.Add("utf8");
    list.Add("latin1");
  });
  EXPECT_NO_THROW(option.Validate("UTF8"));
  EXPECT_EQ(ErrorText([&] { option.Validate("koi8"); }), "Invalid value: koi8 for option Charset");
  // A string option keeps its text as written.
  EXPECT_EQ(PropToString(option.GetAsNative(" a b ")), " a b ");
}

// An options list over two engine classes, recording what it sets.
class OptionsListTest : public testing::Test {
 protected:
  // The options are added out of alphabetical order on purpose, and Rows belongs to another class,
  // so the tests can see both the sorting and the class filter.
  void SetUp() override {
    list.Add(new TIntegerOption("Timeout", 4, {&TFakeConnection::StaticClass()}, 15));
    list.Add(new TBooleanOption("Direct", 1001, {&TFakeConnection::StaticClass()}, false));
    list.Add(new TIntegerOption("Rows", 11, {&test::TFakeCommand::StaticClass()}, 25));
    // The old name points at the option object itself, so Timeout has to be in the list before
    // this call.
    list.AddDeprecated("OldTimeout", list.OptionByName("Timeout"));
  }

  // Runs an import with a setter that records "code=value" in call order and leaves the object
  // untouched, so the result shows both what would be set and when.
  std::vector<std::string> Import(TObject* object, const std::vector<std::string>& lines) {
    TStringList source;
    for (const std::string& line : lines) source.Add(line);
    std::vector<std::string> set;
    list.ImportOptions(source, object, [&](int prop, const Variant& value) {
      set.push_back(std::to_string(prop) + "=" + PropToString(value));
      return true;
    });
    return set;
  }

  TOptionsList list{"FakeSQL"};
};

TEST_F(OptionsListTest, FindsOptionsByNameDeprecatedNameAndCode) {
  EXPECT_EQ(list.OptionByName("TIMEOUT")->OptionName(), "Timeout");
  EXPECT_EQ(list.OptionByName("oldtimeout")->OptionName(), "Timeout");
  // This lookup searches the deprecated names alone, while OptionByName falls back on them after
  // the current ones.
  EXPECT_EQ(list.OptionByDeprecatedName("Timeout"), nullptr);
  EXPECT_EQ(list.OptionByCode(1001)->OptionName(), "Direct");
  EXPECT_EQ(list.OptionByName("Nothing"), nullptr);
  // Alphabetical order, whatever the order of adding.
  EXPECT_EQ(list[0], "Direct");
  EXPECT_EQ(list[2], "Timeout");
  // Removing an option takes its deprecated name along; otherwise OldTimeout would still lead to
  // an option that has left the list.
  list.Remove("timeout");
  EXPECT_EQ(list.OptionByName("OldTimeout"), nullptr);
  EXPECT_EQ(list.Count(), 2);
}

TEST_F(OptionsListTest, ImportSetsEveryOptionOfTheExactClassFromItsLineOrDefault) {
  TFakeConnection connection;
  // Options are set in list order, so Direct (1001) comes before Timeout (4). Rows is missing
  // because it is listed for the command class.
  EXPECT_EQ(Import(&connection, {}), (std::vector<std::string>{"1001=False", "4=15"}));
  // A line with a foreign prefix is passed over, and of the two that match the first one wins: 30,
  // not 40.
  EXPECT_EQ(Import(&connection, {"Other.Timeout=1", "Timeout=30", "FakeSQL.Timeout=40"}),
            (std::vector<std::string>{"1001=False", "4=30"}));
  // Prefix, name and value are matched without regard to case, and the blank after the equals sign
  // does not spoil the value.
  EXPECT_EQ(Import(&connection, {"fakesql.DIRECT= true", "Rows=3"}),
            (std::vector<std::string>{"1001=True", "4=15"}));
  // A deprecated name in a line is not recognised here.
  EXPECT_EQ(Import(&connection, {"OldTimeout=99"}),
            (std::vector<std::string>{"1001=False", "4=15"}));
}

TEST_F(OptionsListTest, ImportSkipsDescendantsOfListedClasses) {
  class TDerivedConnection : public TFakeConnection {
    // Gives the local class an identity of its own. The import compares for the exact class, so
    // being derived from a listed one is not enough.
    VEX_CLASS(TDerivedConnection, TFakeConnection)
  };
  TDerivedConnection derived;
  EXPECT_TRUE(Import(&derived, {"Timeout=30"}).empty());
}

TEST_F(OptionsListTest, ImportStopsAtABadValueAfterSettingTheOptionsBefore) {
  TFakeConnection connection;
  TStringList source;
  source.Add("Timeout=abc");
  std::vector<int> set;
  EXPECT_EQ(ErrorText([&] {
              list.ImportOptions(source, &connection, [&](int prop, const Variant&) {
                set.push_back(prop);
                return true;
              });
            }),
            "Invalid value: abc for option Timeout");
  // Direct sorts before Timeout and has already been set when "abc" is refused. Nothing is rolled
  // back, so a caller must expect a partly configured object after the error.
  EXPECT_EQ(set, std::vector<int>{1001});
}

TEST_F(OptionsListTest, AssignHandlerReplacesThePropertySetter) {
  TObject* assignedTo = nullptr;
  Variant assigned;
  // The handler refers to locals of this test while the list belongs to the fixture, so no import
  // may run once the test body has ended.
  list.Add(new TIntegerOption("Special", 1009, {&TFakeConnection::StaticClass()}, 1,
                              [&](TObject* object, const Variant& value) {
                                assignedTo = object;
                                assigned = value;
                              }));
  TFakeConnection connection;
  const auto set = Import(&connection, {"Special=7"});
  // Code 1009 is absent: an option with its own handler bypasses the setter callback entirely.
  EXPECT_EQ(set, (std::vector<std::string>{"1001=False", "4=15"}));
  EXPECT_EQ(assignedTo, &connection);
  EXPECT_EQ(assigned.ToInt32(), 7);
}

TEST_F(OptionsListTest, ExportsDefaultsAndAnswersValuesByName) {
  TStringList dest;
  list.ExportDefOptions(dest);
  // The export has no object to filter by, so options of both classes appear, sorted by name, each
  // with the prefix and a CR LF at the end.
  EXPECT_EQ(dest.Text(), "FakeSQL.Direct=False\r\nFakeSQL.Rows=25\r\nFakeSQL.Timeout=15\r\n");
  TStringList source;
  source.Add("FakeSQL.Rows=7");
  EXPECT_EQ(list.GetValueByName(source, "rows").ToInt32(), 7);
  // With no line for a known option the default answers; an unknown name gives an empty variant
  // instead of an error.
  EXPECT_EQ(list.GetValueByName(source, "Timeout").ToInt32(), 15);
  EXPECT_TRUE(list.GetValueByName(source, "Nothing").IsEmpty());
}

TEST(ProviderRegistryTest, FindsProvidersByNameInAnyCase) {
  TVexProviders& registry = VexProviders();
  EXPECT_EQ(registry.GetProvider("fakesql"), &FakeVexProvider());
  EXPECT_EQ(registry.GetProvider(""), nullptr);
  EXPECT_EQ(registry.GetProvider("NoSuchProvider"), nullptr);
  // Known but not linked.
  EXPECT_EQ(registry.GetProvider("DBF"), nullptr);
  TStringList names;
  // The list is filled beforehand to show that its old content is replaced, not added to.
  names.Add("stale");
  registry.GetProviderNames(names);
  // The two test providers of this binary, in the order they were added.
  EXPECT_EQ(names.CommaText(), "FakeSQL,LiteTest");
  // A description can exist for a provider that is not linked in, which is what lets the error
  // message tell the user which unit to add.
  const TVexProviderDesc* dbf = registry.GetProviderDesc("dbf");
  EXPECT_EQ(dbf->ProviderName(), "DBF");
  EXPECT_EQ(dbf->ProviderUnitName(), "DBFVexProvider");
  EXPECT_EQ(dbf->ProviderComponentName(), "TDBFVexProvider");
  EXPECT_NE(registry.FindProviderDesc("ODBC"), nullptr);
  // A second description of a known name changes nothing.
  registry.AddProviderDesc("dbf", "Other", "", "", "");
  EXPECT_EQ(registry.GetProviderDesc("DBF")->ProviderShortName(), "DBF");
}

TEST(ProviderRegistryTest, RaisesTheThreeProviderErrors) {
  try {
    RaiseProviderError("");
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.Message(), "Provider is not defined");
  }
  EXPECT_EQ(ErrorText([] { RaiseProviderError("Nope"); }), "Nope is not a valid provider name");
  EXPECT_EQ(ErrorText([] { VexProviders().GetProviderDesc("Nope"); }),
            "Nope is not a valid provider name");
  // The message takes the name from the stored description, hence "DBF" although "dbf" was asked
  // for.
  EXPECT_EQ(ErrorText([] { RaiseProviderError("dbf"); }),
            "DBF provider is not registered. You should add the DBFVexProvider unit to the uses "
            "clause of any unit in your project or place the TDBFVexProvider component on the "
            "form.");
}

TEST(VexProviderTest, BuildsEveryOptionListWithTheProviderPrefix) {
  const TVexProvider& provider = FakeVexProvider();
  EXPECT_EQ(provider.GetProviderName(), FakeProviderName);
  for (const TOptionsList* list :
       {provider.GetConnectionOptions(), provider.GetSQLOptions(), provider.GetDataSetOptions(),
        provider.GetScriptOptions(), provider.GetLoaderOptions(), provider.GetDumpOptions(),
        provider.GetAlerterOptions(), provider.GetTransactionOptions()}) {
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->Prefix(), FakeProviderName);
  }
  // A list without options is still an object, so callers can walk it without a null check.
  EXPECT_EQ(provider.GetTransactionOptions()->Count(), 0);
  EXPECT_EQ(provider.GetConnectionOptions()->Count(), 5);
}

TEST(VexProviderTest, SetObjectPropsPicksTheListByTheObjectsClass) {
  const TVexProvider& provider = FakeVexProvider();
  TStringList options;
  // One set of lines serves all object kinds; each object takes the lines its own list knows and
  // ignores the others.
  options.Add("FakeSQL.ConnectionTimeout=40");
  options.Add("FakeSQL.FetchAll=False");
  options.Add("FakeSQL.ScanParams=False");

  test::TFakeVexConnection connection;
  provider.SetObjectProps(&connection, options);
  // All five connection options are set in name order, four of them from their defaults, and
  // neither FetchAll nor ScanParams reaches the connection.
  EXPECT_EQ(connection.PropLog,
            (std::vector<int>{prConnectionTimeout, test::prFakeDirect, test::prFakeEncryptionKey,
                              test::prFakeFormat, test::prFakeMode}));
  Variant timeout;
  connection.GetProp(prConnectionTimeout, timeout);
  EXPECT_EQ(timeout.ToInt32(), 40);

  // A record set takes the dataset options, and so does its own command.
  test::TFakeRecordSet recordSet;
  provider.SetObjectProps(&recordSet, options);
  Variant fetchAll, scanParams;
  recordSet.GetProp(prFetchAll, fetchAll);
  EXPECT_FALSE(fetchAll.ToBoolean());
  recordSet.GetCommand()->GetProp(prScanParams, scanParams);
  EXPECT_FALSE(scanParams.ToBoolean());

  // A provider transaction is left alone.
  test::TFakeTransaction transaction;
  EXPECT_NO_THROW(provider.SetObjectProps(&transaction, options));
}

TEST(VexProviderTest, AlerterAndParamObjectsOfTheBase) {
  const TVexProvider& provider = FakeVexProvider();
  // The base alerter can be created like any other, but starting it or sending an event raises the
  // "not supported" error.
  std::unique_ptr<TCRAlerter> alerter = provider.GetAlerterClass()->Create();
  EXPECT_EQ(ErrorText([&] { alerter->Start(); }),
            "Event notification is not supported by DBMS or provider");
  EXPECT_EQ(ErrorText([&] { alerter->SendEvent("e", "m"); }),
            "Event notification is not supported by DBMS or provider");
  EXPECT_EQ(provider.GetParamObjectClass(ftWideMemo), &TCompressedBlob::StaticClass());
  EXPECT_EQ(ErrorText([&] { provider.GetParamObjectClass(ftInteger); }), "Unknown data type");
  auto* blob = dynamic_cast<TBlob*>(provider.CreateParamObject(ftWideMemo, true));
  ASSERT_NE(blob, nullptr);
  EXPECT_TRUE(blob->IsUnicode());
  // The created object carries a reference that belongs to the caller, so it has to be released
  // here.
  blob->Release();
  EXPECT_TRUE(provider.NeedBlobUnicode(ftWideMemo));
  EXPECT_FALSE(provider.NeedBlobUnicode(ftMemo));
}

}  // namespace
}  // namespace vex
