// The fixture of the attribute pass tests: the shape pass's fixture database
// with features of every value type on some of its objects, and rules that
// give its layers attribute columns. Which objects reach a table, and with
// which values, is written down beside the rules.
#pragma once

#include <map>
#include <sstream>
#include <string>

#include "ConversionRun.h"
#include "ShapeFixture.h"
#include "TempDir.h"

namespace vex::test {

// The shape fixture with feature lines added after the OBJ line of the
// object numbers given.
inline std::string WithFeatures(const std::string& database,
                                const std::map<std::string, std::string>& features) {
  std::istringstream in(database);
  std::string out, line;
  while (std::getline(in, line)) {
    out += line + "\n";
    std::istringstream words(line);
    std::string tag, number;
    words >> tag >> number;
    if (tag != "OBJ") continue;
    auto f = features.find(number);
    if (f != features.end()) out += f->second;
  }
  return out;
}

// Feature codes: 5.1 and 5.2 heights (int32), 7 name (text), 8 width
// (double), 9 depth (int16), 10 ratio (float); type 9 is no value type.
inline std::string AttributeFixtureDatabase() {
  return WithFeatures(kShapeFixtureDatabase,
                      {
                          {"1", "F 5.2 3 120\nF 7 4 O'Brien\nF 8 2 2.5\nF 9 1 -7\nF 10 6 0.1\n"},
                          {"2", "F 5.1 3 1\n"},
                          {"3", "F 5.1 3 -2147483648\nF 7 9 ignored\nF 10 6 3.5\n"},
                          {"5", "F 8 2 -1234.5678\n"},
                          {"30", "F 7 4 Колодец №1\n"},
                          {"31", "F 8 2 123.25\n"},
                      }) +
         "# a point without position and a text that SQL syntax must not touch\n"
         "OBJ 4294967294 61 0 20\n"
         "F 7 4 Brook: A&B {x} \"q\" :p\n";
}

// Rows of each layer (skip flags and kinds decide, not positions):
//   L1 lines  31.1: objects 1, 5 (2 has a skip flag, 6 no kind, 7 is an area);
//             31.2: object 3 (4294967295 has a skip flag).
//   L2 areas  51: objects 10, 12, 13, 16, 20, 23, 24, 25 (21, 22 skipped;
//             holes and parts are only read by number); no CountSem.
//   L3 points 61: objects 30, 31, 32, 34, 4294967294 (33 skipped).
//   L4 lines  99.9 with wildcards: none.
inline const char* const kAttributeFixtureRules = R"([MAIN]
DBFFormat=dfdBaseIII
CodeTP=41
CodeVK=99
CountLayers=4
[Layer1]
CountCode=2
ScaleCode=1
Code1=31.1
TypeCode1=CODE
Code2=31.2
TypeCode2=CODE
CountSem=5
NameSem1=Height
TypeSem1=numeric(11.0)
NameSem2=Name
TypeSem2=char(20)
NameSem3=Width
TypeSem3=numeric(12.4)
NameSem4=Depth
TypeSem4=numeric(6.0)
NameSem5=Ratio
TypeSem5=numeric(18.15)
Height1=5.1+5.2
Name1=7
Width1=8
Depth1=9
Ratio1=10
Height2=5.1
Name2=7
Ratio2=10
[Layer2]
CountCode=1
ScaleCode=2
Code1=51
TypeCode1=CODE
[Layer3]
CountCode=1
ScaleCode=3
Code1=61
TypeCode1=0
CountSem=2
NameSem1=Label
TypeSem1=char(40)
NameSem2=Elev
TypeSem2=numeric(10.2)
Label1=7
Elev1=8
[Layer4]
CountCode=1
ScaleCode=1
Code1=99.9
TypeCode1=open_code
CountSem=1
NameSem1=Height
TypeSem1=numeric(10.0)
Height1=5.1
)";

// Rules of one point layer whose column names are no plain identifiers: a
// keyword in two letter cases, a space, a double quote, Cyrillic.
inline const char* const kOddColumnRules = R"([MAIN]
DBFFormat=dfdBaseIII
CodeTP=41
CodeVK=99
CountLayers=1
[Layer1]
CountCode=1
ScaleCode=3
Code1=61
TypeCode1=CODE
CountSem=5
NameSem1=Order
TypeSem1=char(40)
NameSem2=my col
TypeSem2=numeric(10.2)
NameSem3=Высота
TypeSem3=char(40)
NameSem4=select
TypeSem4=numeric(10.2)
NameSem5=it"s
TypeSem5=numeric(10.2)
Order1=7
my col1=8
Высота1=7
select1=8
it"s1=8
)";

// The statements the fixture gives for a database named "fix", in order,
// without the connects and disconnects around them.
inline const char* const kFixtureCreateL1 =
    "CREATE TABLE fix_L1 (Num numeric(10.0),Code char(20),Number numeric(10.0),Height "
    "numeric(11.0),Name char(20),Width numeric(12.4),Depth numeric(6.0),Ratio numeric(18.15))";

// Writes a database of the fixture (under `name`) and the rules into the
// folder and returns the run's input for it: the output in the same folder,
// multiplier 10, the tables through `connection`.
inline TConversionInput FixtureRunInput(const TTempDir& dir, TCustomDAConnection* connection,
                                        const std::string& rules = kAttributeFixtureRules,
                                        const std::string& name = "fix.dpf",
                                        const std::string& database = AttributeFixtureDatabase()) {
  WriteFileBytes(dir.File(name), database);
  WriteFileBytes(dir.File("fix.rul"), rules);
  TConversionInput input;
  input.Databases = {dir.File(name)};
  input.RulesPath = dir.File("fix.rul");
  input.OutputFolder = dir.Path() + "/";
  input.MultiplierText = "10";
  input.Connection = connection;
  return input;
}

}  // namespace vex::test
