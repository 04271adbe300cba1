// The file-backed registry store, in a temporary configuration folder; its
// files are read back with Python's configparser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "Registry.h"
#include "StringLists.h"
#include "SysUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

// Points XDG_CONFIG_HOME (and HOME) at a fresh folder for one test.
class RegistryTest : public testing::Test {
 protected:
  // HOME is only saved here, not changed; a test may set it, and TearDown puts it back. Both saves
  // come before setenv, or the temporary path would later be restored as the old value.
  void SetUp() override {
    Save("XDG_CONFIG_HOME", FOldXdg);
    Save("HOME", FOldHome);
    setenv("XDG_CONFIG_HOME", Dir.Path().c_str(), 1);
  }
  void TearDown() override {
    Restore("XDG_CONFIG_HOME", FOldXdg);
    Restore("HOME", FOldHome);
  }
  // Built from the temporary folder rather than asked of RegistryFolder(), so the expected paths
  // do not depend on the code under test.
  std::string Root() const { return Dir.Path() + "/vex/registry"; }

  // The values of an INI file as configparser reads them, one "name=value"
  // per line, after the one pair of matching quotes the profile reader drops.
  std::vector<std::string> PythonValues(const std::string& file) {
    // By default configparser lower-cases names, splits at ":" too and expands "%"; these settings
    // turn that off, so "UserName" and "100%" come through as stored. It also strips blanks around
    // a value, so "  two blanks  " survives only if the file holds it in quotes. unicode_escape
    // keeps each printed value on one ASCII line.
    return test::RunPython(
        "import configparser\n"
        "p = configparser.RawConfigParser(delimiters=('=',), comment_prefixes=(';',),\n"
        "                                 interpolation=None, strict=False)\n"
        "p.optionxform = str\n"
        "with open(r'''" +
        file +
        "''', encoding='utf-8') as f: p.read_file(f)\n"
        "for name, value in p.items('Values'):\n"
        "    if len(value) >= 2 and value[0] in '\"\\'' and value[-1] == value[0]:\n"
        "        value = value[1:-1]\n"
        "    print(name + '=' + value.encode('unicode_escape').decode('ascii'))\n");
  }

  test::TTempDir Dir;

 private:
  // The value is copied into a string because the pointer from getenv may not outlive the next
  // setenv. An unset variable leaves the slot empty.
  static void Save(const char* name, std::optional<std::string>& slot) {
    if (const char* value = std::getenv(name)) slot = value;
  }
  // An empty slot means the variable was not set, which differs from set to "", so it is unset
  // again.
  static void Restore(const char* name, const std::optional<std::string>& slot) {
    if (slot)
      setenv(name, slot->c_str(), 1);
    else
      unsetenv(name);
  }
  std::optional<std::string> FOldXdg, FOldHome;
};

TEST_F(RegistryTest, OneIniFilePerKeyPathReadBackByConfigParser) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("Software\\Acme\\Connect\\", true));
  EXPECT_EQ(reg.CurrentFileName(), Root() + "/Software/Acme/Connect.ini");
  struct Case {
    const char* name;
    std::string value;
  } cases[] = {
      {"Plain", "server-1"},  {"Padded", "  two blanks  "}, {"Tab", "\tx"},
      {"Single", "'quoted'"}, {"Double", "\"quoted\""},     {"Half", "\"open"},
      {"Empty", ""},          {"Equals", "a=b;c"},          {"Percent", "100%"},
      {"Server 1", "Сервер"},
  };
  for (const Case& c : cases) reg.WriteString(c.name, c.value);
  std::vector<std::string> expected;
  for (const Case& c : cases) {
    std::string escaped = c.value == "\tx" ? "\\tx" : c.value;
    if (std::string(c.name) == "Server 1") escaped = "\\u0421\\u0435\\u0440\\u0432\\u0435\\u0440";
    expected.push_back(std::string(c.name) + "=" + escaped);
  }
  EXPECT_EQ(PythonValues(reg.CurrentFileName()), expected);
  // The profile reader of a fresh instance gives back exactly what was written.
  TRegistry again;
  ASSERT_TRUE(again.OpenKey("Software\\Acme\\Connect", false));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // In the "Empty" case a read of "" alone would not show that the value was stored, so its
    // presence is checked too.
    EXPECT_TRUE(again.ValueExists(c.name));
    EXPECT_EQ(again.ReadString(c.name), c.value);
  }
  // No temporary file is left beside the key.
  EXPECT_EQ(FindFiles(Root() + "/Software/Acme", "*").size(), 1u);
}

TEST_F(RegistryTest, KeysAndValueNamesMatchWithoutRegardToCase) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("\\Software\\Acme\\Login", true));
  reg.WriteString("UserName", "scott");
  TRegistry other;
  ASSERT_TRUE(other.OpenKey("SOFTWARE\\acme\\LOGIN\\", false));
  EXPECT_EQ(other.CurrentFileName(), Root() + "/Software/Acme/Login.ini");
  EXPECT_EQ(other.ReadString("USERNAME"), "scott");
  // Writing a name in another case replaces the value and keeps the spelling.
  other.WriteString("username", "tiger");
  // Read through Python because the registry's own lookup ignores case and could not show which
  // spelling the file keeps.
  EXPECT_EQ(PythonValues(other.CurrentFileName()), (std::vector<std::string>{"UserName=tiger"}));
  // Creating through another case reuses the existing folders.
  ASSERT_TRUE(reg.OpenKey("software\\ACME\\Second", true));
  // The path has no leading backslash and Login is still open in reg, yet it is resolved from the
  // root, not below Login.
  EXPECT_EQ(reg.CurrentFileName(), Root() + "/Software/Acme/Second.ini");
  EXPECT_TRUE(reg.KeyExists("Software\\ACME\\second"));
}

TEST_F(RegistryTest, UnsafeComponentsArePercentEncodedAndEmptyOnesDropped) {
  TRegistry reg;
  // Only the backslash separates components, so this path splits into "a/b", an empty one, "..",
  // "50%" and ".". The slash and the dots are encoded, so a component can neither add a folder
  // level nor climb out of the root; "%" is encoded too, which keeps a literal "%2F" distinct from
  // an encoded slash.
  ASSERT_TRUE(reg.OpenKey("a/b\\\\..\\50%\\.", true));
  EXPECT_EQ(reg.CurrentFileName(), Root() + "/a%2Fb/%2E%2E/50%25/%2E.ini");
  EXPECT_TRUE(FileExists(reg.CurrentFileName()));
  EXPECT_EQ(RegistryKeyFileName("x\\..\\y/"), Root() + "/x/%2E%2E/y%2F.ini");
  // With its empty components dropped this path names no key, so it is refused even when creation
  // is asked for.
  EXPECT_FALSE(reg.OpenKey("\\\\", true));
}

TEST_F(RegistryTest, AnAbsentKeyIsNotOpenedAndNothingIsCreated) {
  TRegistry reg;
  EXPECT_FALSE(reg.OpenKey("Software\\Missing\\Key", false));
  EXPECT_FALSE(reg.KeyExists("Software\\Missing\\Key"));
  EXPECT_FALSE(DirectoryExists(Root()));
  EXPECT_FALSE(reg.HasCurrentKey());
  // Without an open key a read gives the empty string, while a write raises instead of losing the
  // value silently.
  EXPECT_EQ(reg.ReadString("x"), "");
  EXPECT_THROW(reg.WriteString("x", "y"), ERegistryException);
}

TEST_F(RegistryTest, ValuesThatCannotRoundTripAreRefusedAndTheFileKept) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteString("A", "1");
  const std::string before = test::ReadFileBytes(reg.CurrentFileName());
  try {
    reg.WriteString("A", "two\nlines");
    ADD_FAILURE() << "accepted";
  } catch (const ERegistryException& e) {
    EXPECT_STREQ(e.what(), "Registry value \"A\" cannot be stored: the value holds a line break");
  }
  // Each name would read back differently from an INI line: "a=b" would split at its first "=",
  // ";c" would be a comment, "[s" looks like a section header, outer blanks would be stripped and
  // a line break would end the line.
  for (const char* name : {"", "a=b", ";c", "[s", " lead", "trail\t", "x\ry"}) {
    SCOPED_TRACE(name);
    EXPECT_THROW(reg.WriteString(name, "v"), ERegistryException);
  }
  // Compared byte for byte after all the refused writes, so a refusal may not even rewrite the
  // file with equal values.
  EXPECT_EQ(test::ReadFileBytes(reg.CurrentFileName()), before);
  EXPECT_EQ(reg.ReadString("A"), "1");
}

TEST_F(RegistryTest, DeleteValueRewritesTheFile) {
  TRegistry reg;
  ASSERT_TRUE(reg.OpenKey("K", true));
  reg.WriteString("A", "1");
  reg.WriteString("B", "2");
  // The lower-case name removes "A"; the second call finds nothing left and returns false.
  EXPECT_TRUE(reg.DeleteValue("a"));
  EXPECT_FALSE(reg.DeleteValue("a"));
  EXPECT_EQ(PythonValues(reg.CurrentFileName()), (std::vector<std::string>{"B=2"}));
  TStringList names;
  reg.GetValueNames(names);
  EXPECT_EQ(names.Text(), "B\r\n");
}

TEST_F(RegistryTest, WithoutAnAbsoluteConfigFolderTheStoreIsUnderHome) {
  setenv("HOME", Dir.Path().c_str(), 1);
  // An empty or relative XDG_CONFIG_HOME counts as not set, so these two give the same folder as
  // the unset variable below.
  for (const char* xdg : {"", "relative/path"}) {
    SCOPED_TRACE(xdg);
    setenv("XDG_CONFIG_HOME", xdg, 1);
    EXPECT_EQ(RegistryFolder(), Dir.Path() + "/.config/vex/registry");
  }
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(RegistryFolder(), Dir.Path() + "/.config/vex/registry");
}

}  // namespace
}  // namespace vex
