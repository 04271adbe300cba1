// The README's run command on a machine without a display: its driver runs
// the real converter window offscreen on a copy of the bundled sample,
// answers the rules dialog with the sample rules, and what it wrote is read
// by GDAL, each shapefile paired with its table, and the tables by dbfread.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "ConversionRun.h"
#include "Program.h"
#include "TableReaders.h"
#include "TempDir.h"

namespace vex::test {
namespace {

TEST(OffscreenRun, ConvertsTheSampleWithoutADisplay) {
  TTempDir dir;
  for (const char* name : {"sample.dpf", "sample.rul"})
    std::filesystem::copy_file(std::string(VEX_SOURCE_DIR "/samples/") + name, dir.File(name));
  int status = -1;
  const std::string output =
      RunCommand("env -u DISPLAY -u WAYLAND_DISPLAY LSAN_OPTIONS=suppressions=" VEX_SOURCE_DIR
                 "/tests/lsan.supp timeout 120 " VEX_BINARY_DIR "/bin/converter_offscreen " +
                     dir.File("sample.dpf") + " " + dir.File("sample.rul") + " 2>&1",
                 &status);
  ASSERT_EQ(status, 0) << output;
  EXPECT_NE(output.find("answered with " + dir.File("sample.rul")), std::string::npos) << output;
  EXPECT_NE(output.find("1. База данных: " + dir.File("sample.dpf")), std::string::npos) << output;
  EXPECT_EQ(output.find("Message: "), std::string::npos) << output;  // no message box
  const int records[] = {4, 3, 2};
  for (int layer = 1; layer <= 3; ++layer) {
    SCOPED_TRACE(layer);
    const std::string info =
        RunCommand("ogrinfo -ro -so -al " + dir.File("sample_L" + std::to_string(layer) + ".shp"));
    EXPECT_NE(info.find("Feature Count: " + std::to_string(records[layer - 1])), std::string::npos)
        << info;
    for (const char* field :
         {"Num: Real (20.0)", "Code: String (20.0)", "Number: Real (20.0)", "Name: String (60.0)"})
      EXPECT_NE(info.find(field), std::string::npos) << info;
  }
  // The wells' depth is a number with two decimals, as the sample rules
  // declare it with a size written with a comma.
  const TTable wells = ReadWithDbfread(dir.File("sample_L3.DBF"));
  ASSERT_EQ(wells.Fields.size(), 5u);
  EXPECT_EQ(wells.Fields[4], (TTableField{"Depth", "N", 6, 2}));
  EXPECT_EQ(wells.Rows,
            (std::vector<std::vector<std::string>>{{"1", "61", "501", "Колодец у дороги", "14"},
                                                   {"2", "61", "502", "Родник", "3"}}));
  EXPECT_NE(
      RunCommand("ogrinfo -ro -so -al " + dir.File("sample_L3.shp")).find("Depth: Real (6.2)"),
      std::string::npos);
}

TEST(OffscreenRun, ReadOnlyFolderEndsWithTheWriteErrorCode) {
  // The sample in a folder its user may not write into. Root may write
  // anywhere, so as root the driver runs as the user nobody.
  TTempDir dir;
  const std::string out = dir.File("out");
  std::filesystem::create_directory(out);
  for (const char* name : {"sample.dpf", "sample.rul"})
    std::filesystem::copy_file(std::string(VEX_SOURCE_DIR "/samples/") + name, out + "/" + name);
  using std::filesystem::perms;
  std::filesystem::permissions(dir.Path(), perms::owner_all | perms::group_read |
                                               perms::group_exec | perms::others_read |
                                               perms::others_exec);
  std::filesystem::permissions(out, perms::owner_read | perms::owner_exec | perms::group_read |
                                        perms::group_exec | perms::others_read |
                                        perms::others_exec);
  // The leak checker's tracer cannot always stop the threads of a process
  // whose user was changed (it crashed now and then): the run as nobody goes
  // without it; the other offscreen runs check the same road for leaks.
  const std::string asUser = geteuid() == 0 ? "setpriv --reuid=nobody --regid=nogroup "
                                              "--clear-groups env ASAN_OPTIONS=detect_leaks=0 "
                                            : "";
  int status = -1;
  const std::string output =
      RunCommand(asUser + "env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + dir.Path() +
                     " LSAN_OPTIONS=suppressions=" VEX_SOURCE_DIR
                     "/tests/lsan.supp timeout 120 " VEX_BINARY_DIR "/bin/converter_offscreen " +
                     out + "/sample.dpf " + out + "/sample.rul 2>&1",
                 &status);
  std::filesystem::permissions(out, perms::owner_all, std::filesystem::perm_options::add);
  EXPECT_EQ(status, kConverterWriteErrorExitCode) << output;
  EXPECT_NE(output.find("Message: Не создается файл: sample_L1"), std::string::npos) << output;
  EXPECT_NE(output.find("Message: Ошибка при создании DBF-файла ("), std::string::npos) << output;
  EXPECT_NE(output.find("Permission denied"), std::string::npos) << output;
  // Nothing was written.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out),
                          std::filesystem::directory_iterator()),
            2);
}

// Without a display and without the offscreen platform the window system
// cannot start: the converter says why and ends with the fatal start-up
// code, where Qt alone would abort the process.
TEST(OffscreenRun, NoDisplayEndsWithTheStartUpErrorCode) {
  TTempDir dir;
  std::filesystem::copy_file(VEX_SOURCE_DIR "/samples/sample.dpf", dir.File("sample.dpf"));
  for (const char* platform : {"", "QT_QPA_PLATFORM=xcb "}) {
    SCOPED_TRACE(platform);
    int status = -1;
    const std::string output =
        RunCommand(std::string("env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM ") + platform +
                       "LSAN_OPTIONS=suppressions=" VEX_SOURCE_DIR
                       "/tests/lsan.supp timeout 120 " VEX_BINARY_DIR "/bin/converter " +
                       dir.File("sample.dpf") + " 2>&1",
                   &status);
    EXPECT_EQ(status, kConverterFatalExitCode) << output;
    EXPECT_NE(output.find("The user interface cannot start"), std::string::npos) << output;
    EXPECT_NE(output.find("QT_QPA_PLATFORM=offscreen"), std::string::npos) << output;
    // Nothing was written next to the database.
    EXPECT_FALSE(std::filesystem::exists(dir.File("sample_L1.shp")));
  }
}

}  // namespace
}  // namespace vex::test
