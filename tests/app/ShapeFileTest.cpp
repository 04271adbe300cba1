// The shapefile pair writer on its own: write failures are reported, and a
// pair dropped before Finish still gets its lengths and box.
#include <gtest/gtest.h>

#include "ConversionFixtures.h"
#include "ShapeFile.h"
#include "ShapeReaders.h"

namespace vex::test {
namespace {

// Drives TShapeFile directly through Create, AddRecord and Finish, without a conversion run. The
// tests cover a device that refuses bytes, folders that do not exist, and a writer destroyed while
// its pair is still unfinished.
TEST(ShapeFile, ReportsBytesThatCannotBeWritten) {
  TTempDir dir;
  TShapeFile file(kShapePoint, {1, 1, -1, -1});
  // /dev/full can be opened but refuses every byte, so Create succeeds and the error appears
  // later.
  ASSERT_EQ(file.Create("/dev/full", dir.File("a.shx")), TShapeFile::crCreated);
  file.AddRecord(BuildPointContent(1, 2));
  EXPECT_THROW(file.Finish(), EWriteError);
}

TEST(ShapeFile, ReportsWhichFileCannotBeCreated) {
  TTempDir dir;
  TShapeFile noMain(kShapePoint, {});
  EXPECT_EQ(noMain.Create(dir.File("missing/a.shp"), dir.File("a.shx")), TShapeFile::crMainFailed);
  TShapeFile noIndex(kShapePoint, {});
  EXPECT_EQ(noIndex.Create(dir.File("a.shp"), dir.File("missing/a.shx")),
            TShapeFile::crIndexFailed);
}

TEST(ShapeFile, PairDroppedBeforeFinishIsComplete) {
  TTempDir dir;
  {
    // The minimums start above the maximums, so the first Extend sets all four sides.
    TShapeFile file(kShapePolyLine, {10, 10, -10, -10});
    ASSERT_EQ(file.Create(dir.File("a.shp"), dir.File("a.shx")), TShapeFile::crCreated);
    file.FileBox().Extend(1, 2);
    file.FileBox().Extend(3, 4);
    file.AddRecord(BuildPolyContent(kShapePolyLine, {1, 2, 3, 4}, {0}, {1, 2, 3, 4}));
  }
  // The block has ended, so the destructor has completed the pair.
  TShapeLayer expected;
  expected.Type = kShapePolyLine;
  const double box[] = {1, 2, 3, 4};
  std::copy(box, box + 4, expected.Box);
  expected.Records = {Shape({{{1, 2}, {3, 4}}})};
  ExpectShapefile(dir.File("a"), expected);
}

}  // namespace
}  // namespace vex::test
