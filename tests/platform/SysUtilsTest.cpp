/*
 * Checks the system helper functions: number conversion, trimming, case mapping, comparison, path
 * splitting, file operations, and the clock. Pure text functions are run over tables of input and
 * expected output, often with several related functions per row so that their differences stand
 * side by side. File tests work in a temporary folder of their own, and failures are checked
 * through the return value and errno.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

#include "Exceptions.h"
#include "SysUtils.h"
#include "TempDir.h"

namespace vex {
namespace {

using test::ReadFileBytes;
using test::TTempDir;
using test::WriteFileBytes;

TEST(SysUtils, WritesIntegers) {
  EXPECT_EQ(IntToStr(INT64_MIN), "-9223372036854775808");
  EXPECT_EQ(IntToStr(-1), "-1");
  EXPECT_EQ(UIntToStr(UINT64_MAX), "18446744073709551615");
  // The digit count pads with zeros: 255 is "FF" and becomes "00FF" at 4. Zero still gives one
  // digit when no minimum is asked for.
  EXPECT_EQ(IntToHex(255, 4), "00FF");
  EXPECT_EQ(IntToHex(0, 0), "0");
  EXPECT_EQ(IntToHex(0xDEADBEEF, 2), "DEADBEEF");  // digits is a minimum
  EXPECT_EQ(IntToHex(static_cast<uint64_t>(-1), 1), "FFFFFFFFFFFFFFFF");
}

TEST(SysUtils, ParsesIntegersOfBothWidths) {
  // An empty optional means that the text is rejected at that width. "$FFFFFFFF" fills 32 bits and
  // so reads as -1 there, but as 4294967295 in 64 bits, while decimal 2147483648 is refused at 32
  // bits. Leading blanks are accepted; trailing blanks and tabs are not.
  const struct {
    const char* text;
    std::optional<int> int32;
    std::optional<int64_t> int64;
  } cases[] = {
      {"0", 0, 0},
      {"  42", 42, 42},
      {"+7", 7, 7},
      {"-0", 0, 0},
      {"00012", 12, 12},
      {"2147483647", INT_MAX, INT_MAX},
      {"-2147483648", INT_MIN, INT_MIN},
      {"2147483648", std::nullopt, 2147483648LL},
      {"-2147483649", std::nullopt, -2147483649LL},
      {"9223372036854775807", std::nullopt, INT64_MAX},
      {"-9223372036854775808", std::nullopt, INT64_MIN},
      {"9223372036854775808", std::nullopt, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"$FF", 255, 255},
      {"0xff", 255, 255},
      {"0XaB", 0xAB, 0xAB},
      {"-$10", -16, -16},
      {"$7FFFFFFF", INT_MAX, INT_MAX},
      {"$FFFFFFFF", -1, 0xFFFFFFFFLL},  // hexadecimal fills the unsigned width
      {"$100000000", std::nullopt, 0x100000000LL},
      {"$FFFFFFFFFFFFFFFF", std::nullopt, -1},
      {"$10000000000000000", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {" ", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"$", std::nullopt, std::nullopt},
      {"0x", std::nullopt, std::nullopt},
      {"12 ", std::nullopt, std::nullopt},
      {"1a", std::nullopt, std::nullopt},
      {"0x1g", std::nullopt, std::nullopt},
      {"- 1", std::nullopt, std::nullopt},
      {"$-1", std::nullopt, std::nullopt},
      {"--1", std::nullopt, std::nullopt},
      {"1.0", std::nullopt, std::nullopt},
      {"\t1", std::nullopt, std::nullopt},
      {"\xD9\xA1", std::nullopt, std::nullopt},  // Arabic-Indic digit one
  };
  for (const auto& c : cases) {
    // The quotes make empty and blank cases visible in the failure output.
    SCOPED_TRACE(std::string("'") + c.text + "'");
    // A start value that no row yields, so a failed parse that wrote to the variable would be
    // noticed below.
    int value32 = 12345;
    EXPECT_EQ(TryStrToInt(c.text, value32), c.int32.has_value());
    // No row parses to -99, so this answer can come from the default alone.
    EXPECT_EQ(StrToIntDef(c.text, -99), c.int32.value_or(-99));
    int64_t value64 = 12345;
    EXPECT_EQ(TryStrToInt64(c.text, value64), c.int64.has_value());
    EXPECT_EQ(StrToInt64Def(c.text, -99), c.int64.value_or(-99));
    if (c.int32) {
      EXPECT_EQ(value32, *c.int32);
      EXPECT_EQ(StrToInt(c.text), *c.int32);
    } else {
      EXPECT_EQ(value32, 12345);  // untouched
      EXPECT_THROW(StrToInt(c.text), EConvertError);
    }
    if (c.int64) {
      EXPECT_EQ(value64, *c.int64);
      EXPECT_EQ(StrToInt64(c.text), *c.int64);
    } else {
      EXPECT_THROW(StrToInt64(c.text), EConvertError);
    }
  }
}

TEST(SysUtils, RejectedIntegerNamesTheText) {
  try {
    StrToInt("12x");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'12x' is not a valid integer value");
  }
  try {
    // Empty text must raise as well, and the quotes in the message remain around nothing.
    StrToInt64("");
    FAIL() << "no exception";
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'' is not a valid integer value");
  }
}

TEST(SysUtils, TrimsBlanksAndControlCharacters) {
  // The length 9 takes in the final NUL, which a string built from the literal alone would lose.
  // TrimLeft must keep that NUL and the blank before it, hence the length 5 in its expected value.
  const std::string text = std::string("\t\r\n x y \0", 9);
  EXPECT_EQ(Trim(text), "x y");
  EXPECT_EQ(TrimLeft(text), std::string("x y \0", 5));
  EXPECT_EQ(TrimRight(text), "\t\r\n x y");
  EXPECT_EQ(Trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");  // UTF-8 bytes are above blank
  EXPECT_EQ(Trim("   "), "");
}

TEST(SysUtils, MapsCaseOfAsciiOrOfAllLetters) {
  // The plain functions change ASCII letters and leave the others alone; the Ansi pair maps
  // Cyrillic and accented letters too.
  EXPECT_EQ(UpperCase("abc-Жж-é"), "ABC-Жж-é");
  EXPECT_EQ(LowerCase("ABC-Жж-É"), "abc-Жж-É");
  EXPECT_EQ(AnsiUpperCase("abc-Жж-é"), "ABC-ЖЖ-É");
  EXPECT_EQ(AnsiLowerCase("ABC-Жж-É"), "abc-жж-é");
}

TEST(SysUtils, ComparesBytesAsciiTextAndCollatedText) {
  // For "abc" against "ABC" the four results differ: by bytes 'a' (97) is above 'A' (65), giving
  // 1; folded they are equal, giving 0; the collation puts lower case first, giving -1; and
  // ignoring case it gives 0 again.
  const struct {
    const char* s1;
    const char* s2;
    int str;
    int text;
    int ansiStr;
    int ansiText;
  } cases[] = {
      {"abc", "abc", 0, 0, 0, 0},      {"abc", "ABC", 1, 0, -1, 0}, {"a", "B", 1, -1, -1, -1},
      {"_", "a", -1, 1, -1, -1},        // CompareText folds to upper case: 'A' < '_'
      {"\xC3\xA9", "f", 1, 1, -1, -1},  // é: bytes above ASCII, collated with e
      {"Ж", "ж", -1, -1, 1, 0},         // non-ASCII letters keep their case in CompareText
      {"ab", "abc", -1, -1, -1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.s1) + " / " + c.s2);
    // Exact equality means that the functions must answer -1, 0 or 1, not just a value of the
    // right sign.
    EXPECT_EQ(CompareStr(c.s1, c.s2), c.str);
    EXPECT_EQ(CompareText(c.s1, c.s2), c.text);
    EXPECT_EQ(SameText(c.s1, c.s2), c.text == 0);
    EXPECT_EQ(AnsiCompareStr(c.s1, c.s2), c.ansiStr);
    EXPECT_EQ(AnsiCompareText(c.s1, c.s2), c.ansiText);
    EXPECT_EQ(AnsiSameText(c.s1, c.s2), c.ansiText == 0);
  }
}

TEST(SysUtils, SplitsPathsAtEitherDelimiter) {
  // Path and name together give back the input in each row. The path keeps its last delimiter and
  // the directory drops it, except for the root "/" and after a doubled delimiter as in "a//b". A
  // dot in a folder name, as in "a.b/c", doesn't start an extension.
  const struct {
    const char* file;
    const char* path;
    const char* name;
    const char* ext;
    const char* dir;
  } cases[] = {
      {"a/b/c.txt", "a/b/", "c.txt", ".txt", "a/b"},
      {"d:\\maps\\roads.dbf", "d:\\maps\\", "roads.dbf", ".dbf", "d:\\maps"},
      {"mixed/a\\b.c", "mixed/a\\", "b.c", ".c", "mixed/a"},
      {"/c.txt", "/", "c.txt", ".txt", "/"},
      {"noext", "", "noext", "", ""},
      {"a.b/c", "a.b/", "c", "", "a.b"},
      {"x/.hidden", "x/", ".hidden", ".hidden", "x"},
      {"archive.tar.gz", "", "archive.tar.gz", ".gz", ""},
      {"a//b", "a//", "b", "", "a//"},
      {"dir/", "dir/", "", "", "dir"},
      {"карты/дороги.shp", "карты/", "дороги.shp", ".shp", "карты"},
      {"", "", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(ExtractFilePath(c.file), c.path);
    EXPECT_EQ(ExtractFileName(c.file), c.name);
    EXPECT_EQ(ExtractFileExt(c.file), c.ext);
    EXPECT_EQ(ExtractFileDir(c.file), c.dir);
  }
  // Without an extension the new one is appended, even if a folder name has a dot; with several,
  // just the last is replaced, so "t.tar.gz" becomes "t.tar".
  EXPECT_EQ(ChangeFileExt("a/b.txt", ".dbf"), "a/b.dbf");
  EXPECT_EQ(ChangeFileExt("a.b/c", ".shp"), "a.b/c.shp");
  EXPECT_EQ(ChangeFileExt("d:\\m.x\\roads", ".shx"), "d:\\m.x\\roads.shx");
  EXPECT_EQ(ChangeFileExt("t.tar.gz", ""), "t.tar");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), "a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("") + "t.dbf", "t.dbf");  // not "/t.dbf" at the root
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a/"), "a");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("a"), "a");
}

TEST(SysUtils, TellsFilesFromDirectoriesThroughLinks) {
  TTempDir dir;
  WriteFileBytes(dir.File("file"), "x");
  // Links are judged by their target: one to a file is a file, one to a folder is a directory, and
  // one whose target doesn't exist is neither.
  ASSERT_EQ(symlink(dir.File("file").c_str(), dir.File("link-to-file").c_str()), 0);
  ASSERT_EQ(symlink(dir.Path().c_str(), dir.File("link-to-dir").c_str()), 0);
  ASSERT_EQ(symlink(dir.File("gone").c_str(), dir.File("dangling").c_str()), 0);
  const struct {
    const char* name;
    bool file;
    bool directory;
  } cases[] = {
      {"file", true, false},      {"link-to-file", true, false}, {"link-to-dir", false, true},
      {"dangling", false, false}, {"gone", false, false},        {"", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The empty name in the table stands for the temporary folder itself. A truly empty path is
    // checked after the loop and is neither file nor directory.
    std::string path = *c.name ? dir.File(c.name) : dir.Path();
    EXPECT_EQ(FileExists(path), c.file);
    EXPECT_EQ(DirectoryExists(path), c.directory);
  }
  EXPECT_FALSE(FileExists(""));
  EXPECT_FALSE(DirectoryExists(""));
}

TEST(SysUtils, ForceDirectoriesCreatesEveryLevel) {
  TTempDir dir;
  // Three levels are missing here, and the trailing delimiter must not count as a fourth, nameless
  // one.
  EXPECT_TRUE(ForceDirectories(dir.File("a/b/c/")));
  EXPECT_TRUE(DirectoryExists(dir.File("a/b/c")));
  EXPECT_TRUE(ForceDirectories(dir.File("a/b")));  // already there
  WriteFileBytes(dir.File("plain"), "x");
  // "plain" is a file, so no folder can be made below it, and the call answers false instead of
  // raising.
  EXPECT_FALSE(ForceDirectories(dir.File("plain/sub")));
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(SysUtils, FindFilesMatchesMasksWithOptionalCase) {
  TTempDir dir;
  for (const char* name : {"A.DBF", "b.dbf", "c.dbf.bak", "ж.ДБФ", "readme", "x.dbfx", "ab.dbf"})
    WriteFileBytes(dir.File(name), "x");
  // A folder whose name fits "*.dbf" but appears in no expected list: just files are to be found.
  ASSERT_TRUE(ForceDirectories(dir.File("sub.dbf")));
  using Names = std::vector<std::string>;
  // The lists are compared in order, so the result must come back sorted. "*.*" also matches names
  // without a dot, and "readme.*" matches "readme". "?" stands for one character, which keeps
  // "ab.dbf" out of "?.dbf".
  const struct {
    const char* mask;
    bool ignoreCase;
    Names expected;
  } cases[] = {
      {"*.dbf", false, {"ab.dbf", "b.dbf"}},
      {"*.dbf", true, {"A.DBF", "ab.dbf", "b.dbf"}},
      {"?.dbf", true, {"A.DBF", "b.dbf"}},
      {"*.дбф", true, {"ж.ДБФ"}},
      {"*.дбф", false, {}},
      {"*.*", false, {"A.DBF", "ab.dbf", "b.dbf", "c.dbf.bak", "readme", "x.dbfx", "ж.ДБФ"}},
      {"readme.*", false, {"readme"}},
      {"*dbf*", false, {"ab.dbf", "b.dbf", "c.dbf.bak", "x.dbfx"}},
      {"readme", false, {"readme"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mask) + (c.ignoreCase ? " ignoring case" : ""));
    EXPECT_EQ(FindFiles(dir.Path(), c.mask, c.ignoreCase), c.expected);
  }
  // A folder that doesn't exist gives an empty result, not an error.
  EXPECT_EQ(FindFiles(dir.File("missing"), "*.*"), Names());
}

TEST(SysUtils, DeleteAndRenameReportTheSystemError) {
  TTempDir dir;
  // Cleared first so that a value left by an earlier call can't satisfy the check.
  errno = 0;
  EXPECT_FALSE(DeleteFile(dir.File("missing")));
  EXPECT_EQ(errno, ENOENT);
  try {
    // Builds the exception from the errno that DeleteFile left, so a call in between that changed
    // errno would change the reported code.
    RaiseLastOSError();
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), ENOENT);
    EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos);
  }

  WriteFileBytes(dir.File("old"), "old");
  WriteFileBytes(dir.File("taken"), "taken");
  errno = 0;
  EXPECT_FALSE(RenameFile(dir.File("old"), dir.File("taken")));  // never replaces
  // The refusal must be reported as EEXIST, and the next check shows that the target kept its own
  // content.
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(ReadFileBytes(dir.File("taken")), "taken");
  EXPECT_TRUE(RenameFile(dir.File("old"), dir.File("new")));
  EXPECT_EQ(ReadFileBytes(dir.File("new")), "old");
  EXPECT_FALSE(FileExists(dir.File("old")));
  EXPECT_TRUE(DeleteFile(dir.File("new")));
  EXPECT_FALSE(FileExists(dir.File("new")));
  EXPECT_FALSE(DeleteFile(dir.Path()));  // not a file
}

TEST(SysUtils, CurrentDirIsTheProcessFolder) {
  // The -P option prints the folder with symbolic links resolved. The command's output ends with a
  // line break, which is why one is added to the other side.
  std::string pwd = test::RunCommand("pwd -P");
  EXPECT_EQ(GetCurrentDir() + "\n", pwd);
}

TEST(SysUtils, TickCountsAreMonotonicMilliseconds) {
  // The 32-bit count is the low half of the 64-bit one: bracketed by two reads.
  uint64_t start64 = GetTickCount64();
  uint32_t start32 = GetTickCount();
  uint64_t after64 = GetTickCount64();
  // Subtracting in 32 bits stays right when the low half wraps: from 0xFFFFFFFF to 0 the
  // difference is 1, not a huge number.
  EXPECT_LE(static_cast<uint32_t>(start32 - static_cast<uint32_t>(start64)),
            static_cast<uint32_t>(after64 - start64));
  Sleep(30);
  uint64_t elapsed64 = GetTickCount64() - start64;
  uint32_t elapsed32 = GetTickCount() - start32;  // unsigned difference survives a wrap
  EXPECT_GE(elapsed64, 30u);
  // The upper limit leaves room for a busy machine yet catches a wrong unit: 30 ms counted in
  // microseconds would be at least 30000.
  EXPECT_LT(elapsed64, 5000u);
  EXPECT_GE(elapsed32, 29u);
  EXPECT_LT(elapsed32, 5000u);
}

}  // namespace
}  // namespace vex
