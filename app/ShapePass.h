// The shape pass of one open database: for every layer of the rules file a
// shapefile pair (OutputFolder + DatabaseName + "_L" + n + ".shp"/".shx")
// with one Point, PolyLine or Polygon record per selected object, read
// through the engine library. Rules errors end the pass with their message
// box and close the window; the files of an interrupted layer are finished
// with what was written (a valid shapefile) and removed with what the run
// wrote of the layer's table when the database's conversion ends
// (FinishLayers). Every ring of an area is closed and encloses an area; an
// area left without an outline is a Null Shape record.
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

// Closes every ring of a Polygon record and leaves out the rings that cannot
// enclose an area. starts are the part starts, holes says per part whether it
// is a hole, xy holds the points as X, Y pairs; all three are rewritten. A
// ring whose last point differs from its first gets its first point again at
// its end (the format asks for closed rings of at least four points); a ring
// of fewer than three distinct points, or of points on one line (no area), is
// dropped with its hole flag. No ring left: the record has no geometry (a
// Null Shape).
void CloseRings(std::vector<int32_t>& starts, std::vector<bool>& holes, std::vector<double>& xy);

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
