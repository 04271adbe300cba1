// The shape pass of one open database: for every layer of the rules file a
// shapefile pair (OutputFolder + DatabaseName + "_L" + n + ".shp"/".shx")
// with one Point, PolyLine or Polygon record per selected object, read
// through the engine library. Rules errors end the pass with their message
// box and close the window; the files of an interrupted layer are finished
// with what was written, so every pair left behind is a valid shapefile.
#pragma once

#include <cstdint>
#include <vector>

#include "ConversionRun.h"
#include "ShapeFile.h"

namespace vex {

// The empty box a layer and each record start from. It is empty (minimum
// above maximum) for negative divisors too: it is computed from the
// divisor's magnitude (ShapePass.NegativeMultiplierStartsFromAnEmptyBox).
TShapeBox EmptyShapeBox(double divisor);

// Kind of an object from its kind flags: 1 line, 2 area, 3 point (a later
// flag in this order wins), 0 when none is set.
int ObjectKind(uint8_t kindFlags);

// Part starts of a line of `pointCount` points from its break indices (each
// the last point of a part), in walk order. Breaks outside 0 … n−2 or not
// strictly increasing are ignored, so every part holds at least one point. A
// line without points has one empty part starting at 0, which shapelib and
// GDAL read as an empty line.
std::vector<int32_t> LinePartStarts(const std::vector<int32_t>& breaks, int32_t pointCount);

// Puts the rings of a Polygon record in the order the shapefile format asks:
// every outline clockwise and every hole counter-clockwise in the x/y plane
// (shapelib and GDAL tell a hole from an outline by its order alone). starts
// are the part starts, holes says per part whether the database marks it as
// a hole, xy holds the points as X, Y pairs. A ring already in its order, or
// enclosing no area, is left as it is.
void OrientRings(const std::vector<int32_t>& starts, const std::vector<bool>& holes,
                 std::vector<double>& xy);

// The pass (WriteShapeFiles) for the database open in run.DatabaseHandle.
void WriteShapeFiles(TConversionRun& run);

}  // namespace vex
