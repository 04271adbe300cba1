// Uses a routine of Common (a time stamp written with a pattern) after the
// library's start-up; exits 1 when the text is not the expected one.
#include <cstdio>
#include <string>

#include "CRSQLTimeStamp.h"
#include "Startup.h"

int main() {
  vex::StartupUnits();
  vex::TSQLTimeStamp stamp;
  stamp.Year = 2024;
  stamp.Month = 2;
  stamp.Day = 29;
  stamp.Hour = 13;
  stamp.Minute = 5;
  stamp.Fractions = 42;
  std::string text;
  vex::SQLTimeStampToString(text, "dddd yyyy-mm-dd hh:nn:ss.zzz", stamp, vex::FormatSettings());
  vex::ShutdownUnits();
  std::printf("%s\n", text.c_str());
  return text == "Thursday 2024-02-29 13:05:00.042" ? 0 : 1;
}
