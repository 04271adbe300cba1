#!/usr/bin/python3
"""Writes the shape-pass benchmark's input into a folder:

  bench.dpf   a GIS database in the engine's text format (gis/README.md) with
              200,000 objects: one third points (code 61, position feature 41),
              one third lines of 20 points (code 31), one third areas of 30
              points (code 51), a fifth of the areas with a hole of 10 points
              (a SUB object of code 52 linked as a hole); every main object
              has three attributes: a name (text feature 7), a height (int32
              feature 3) and a width (double feature 8);
  bench.rul   rules that write the three kinds as layers 1 (lines), 2 (areas)
              and 3 (points), each with the columns Name char(30), Height
              numeric(10.0) and Width numeric(12.3);
  lines.geojson, areas.geojson, points.geojson
              the same geometries, divided by the multiplier 10000000, and the
              same attributes as properties, for ogr2ogr.

Usage: make_shape_data.py FOLDER [OBJECTS]
"""
import json
import math
import os
import random
import sys

MULTIPLIER = 10000000


def ring(rng, cx, cy, radius, count, clockwise):
    """A closed ring of `count` points (the last repeats the first)."""
    points = []
    for k in range(count - 1):
        angle = 2 * math.pi * k / (count - 1)
        if clockwise:
            angle = -angle
        r = radius * (0.8 + 0.2 * rng.random())
        points.append((cx + int(r * math.cos(angle)), cy + int(r * math.sin(angle))))
    points.append(points[0])
    return points


def main():
    folder = sys.argv[1]
    objects = int(sys.argv[2]) if len(sys.argv) > 2 else 200000
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(16)
    db = ["KVDB 1"]
    features = {"lines": [], "areas": [], "points": []}
    next_hole = objects + 1
    areas = 0

    def geo(points):
        return [[x / MULTIPLIER, y / MULTIPLIER] for x, y in points]

    def p_line(points):
        return "P " + " ".join(f"{x} {y}" for x, y in points)

    for number in range(1, objects + 1):
        cx = rng.randint(200000000, 600000000)  # 20 to 60 degrees
        cy = rng.randint(400000000, 700000000)  # 40 to 70 degrees
        kind = number % 3
        properties = {"Name": f"Object {number}", "Height": rng.randint(-1000000, 1000000),
                      "Width": rng.randint(0, 10000000) / 1000}
        attributes = [f"F 7 4 {properties['Name']}", f"F 3 3 {properties['Height']}",
                      f"F 8 2 {properties['Width']!r}"]
        if kind == 0:
            db.append(f"OBJ {number} 61 0 20")
            db.append(f"FP 41 {cx} {cy}")
            db.extend(attributes)
            features["points"].append(
                ({"type": "Point", "coordinates": geo([(cx, cy)])[0]}, properties))
        elif kind == 1:
            points = []
            x, y = cx, cy
            for _ in range(20):
                points.append((x, y))
                x += rng.randint(-100000, 100000)
                y += rng.randint(-100000, 100000)
            db.append(f"OBJ {number} 31 0 80")
            db.append(p_line(points))
            db.extend(attributes)
            features["lines"].append(
                ({"type": "LineString", "coordinates": geo(points)}, properties))
        else:
            areas += 1
            outline = ring(rng, cx, cy, 500000, 30, clockwise=True)
            rings = [outline]
            db.append(f"OBJ {number} 51 0 40")
            db.append(p_line(outline))
            db.extend(attributes)
            if areas % 5 == 0:
                hole = ring(rng, cx, cy, 200000, 10, clockwise=False)
                rings.append(hole)
                db.append(f"L 52 {next_hole} 0 200")
                db.append(f"OBJ {next_hole} 52 0 40 SUB")
                db.append(p_line(hole))
                next_hole += 1
            features["areas"].append(
                ({"type": "Polygon", "coordinates": [geo(r) for r in rings]}, properties))

    with open(os.path.join(folder, "bench.dpf"), "w") as f:
        f.write("\n".join(db) + "\n")
    columns = ("CountSem=3\nNameSem1=Name\nTypeSem1=char(30)\nNameSem2=Height\n"
               "TypeSem2=numeric(10.0)\nNameSem3=Width\nTypeSem3=numeric(12.3)\n"
               "Name1=7\nHeight1=3\nWidth1=8\n")
    with open(os.path.join(folder, "bench.rul"), "w") as f:
        f.write(
            "[MAIN]\nDBFFormat=dfdBaseIII\nDataBaseDir=/tmp\nCodeTP=41\nCodeVK=99\nCountLayers=3\n"
            "[Layer1]\nScaleCode=1\nCountCode=1\nCode1=31\nTypeCode1=CODE\n" + columns +
            "[Layer2]\nScaleCode=2\nCountCode=1\nCode1=51\nTypeCode1=CODE\n" + columns +
            "[Layer3]\nScaleCode=3\nCountCode=1\nCode1=61\nTypeCode1=CODE\n" + columns)
    for name, items in features.items():
        with open(os.path.join(folder, name + ".geojson"), "w") as f:
            f.write('{"type":"FeatureCollection","features":[\n')
            f.write(",\n".join(
                json.dumps({"type": "Feature", "properties": p, "geometry": g},
                           separators=(",", ":")) for g, p in items))
            f.write("\n]}\n")


if __name__ == "__main__":
    main()
