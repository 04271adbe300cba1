// The fixture database and rules of the shape pass tests: every way an object
// reaches (or misses) a shapefile record. Multiplier 10.
#pragma once

namespace vex::test {

// Supplies one database text and one rules text that the conversion tests write to files and run,
// some after replacing a line. Objects are lines, areas or points by their kind flags, and their L
// lines add breaks, holes or parts. Objects marked SUB are reached through links such as 52 11 and
// get no record of their own. The # notes are inside the raw string and so belong to the data.
// Tests compare exact records, so a new object or coordinate can change the expected counts and
// boxes.
inline const char* const kShapeFixtureDatabase = R"(KVDB 1
# ---- lines: codes 31.1 and 31.2 ----
# no break; a link with the hole flag and a code-0 link without break flags
OBJ 1 31.1 0 80
P 0 0 10 0 20 0 30 0 40 0
L 52 100 2 200
L 0 0 2 0
# one break after point 1; a skip flag (lines are written anyway)
OBJ 2 31.1 40 80
P 0 10 10 10 20 10 30 10 40 10
L 0 0 1 200000
# two breaks; links with break flags but a code or a number are not breaks
OBJ 3 31.2 0 80
P 0 20 10 20 20 20 30 20 40 20 50 20
L 0 0 1 200000
L 7 0 2 200000
L 0 5 2 200000
L 0 0 3 200000
# number above 2^31, coordinates at the int32 limits; breaks out of order or range
OBJ 4294967295 31.2 20 80
P -2147483648 -2147483648 2147483647 2147483647 0 0 5 5
L 0 0 2 200000
L 0 0 1 200000
L 0 0 -1 200000
L 0 0 3 200000
# a line without points
OBJ 5 31.1 0 80
L 0 0 0 200000
# no kind flag: never written
OBJ 6 31.1 0 00
P 1 1 2 2
# an area of a line code
OBJ 7 31.1 0 40
P 0 0 0 10 10 10 0 0
# ---- areas: code 51, holes 52 and 53, parts 54 ----
# one hole
OBJ 10 51 0 40
P 0 0 0 100 100 100 0 0
L 52 11 0 200
OBJ 11 52 0 40 SUB
P 10 20 10 30 20 30 10 20
# no links
OBJ 12 51 0 40
P 200 0 200 50 250 50 200 0
# holes whose target is missing, has no points, has number 0 or no hole flag; one good hole
OBJ 13 51 0 40
P 300 0 300 100 400 100 300 0
L 52 77 0 200
L 53 14 0 200
L 52 0 0 200
L 52 11 0 0
L 52 15 0 200
OBJ 14 53 0 40 SUB
OBJ 15 52 0 40 SUB
P 310 20 310 30 320 30 310 20
# assembled: two parts, a link without the part flag, a missing part; own points widen the box
OBJ 16 51 0 48
P -100 -100 -100 500 0 -100
L 54 17 0 40000
L 54 18 0 0
L 54 19 0 40000
L 54 20 0 40000
OBJ 17 54 0 40 SUB
P 500 0 500 10 510 10 500 0
OBJ 18 54 0 40 SUB
P 600 0 600 10 610 10 600 0
OBJ 19 54 0 40 SUB
P 700 0 700 10 710 10 700 0
# assembled without links: no parts, no points
OBJ 20 51 0 48
# skip flags on areas: not written
OBJ 21 51 40 40
P 0 0 1 1 2 2 0 0
OBJ 22 51 20 48
L 54 17 0 40000
# a plain area reporting no links: its holes are not looked at
OBJ 23 51 0 40 LINKS=0
P 800 0 800 10 810 10 800 0
L 52 11 0 200
# an assembled area walks its links whatever count it reports
OBJ 24 51 0 48 LINKS=0
L 54 19 0 40000
# a plain area without points: its hole is its only part
OBJ 25 51 0 40
L 52 11 0 200
# ---- points: code 61, position feature 41 ----
OBJ 30 61 0 20
FP 41 15 25
# no position feature
OBJ 31 61 0 20
F 41 3 5
# a position feature of another code
OBJ 32 61 0 20
FP 41.1 1 1
# a skip flag (points are written anyway), coordinates at the int32 limits
OBJ 33 61 40 20
FP 41 -2147483648 2147483647
# every kind flag: a point (the later flag wins)
OBJ 34 61 0 E0
FP 41 7 8
)";

// Layer1 selects 31.1 exactly and then 31 with its subcodes, so objects 1, 2 and 5 are written
// twice and the layer has 8 records. Layer4 matches no object, which gives a pair with 0 records.
// Tests edit this text by searching for a key and changing the first match, so the order of
// sections and keys matters.
inline const char* const kShapeFixtureRules = R"([MAIN]
DBFFormat=dfdBaseIII
CodeTP=41
CodeVK=99
CountLayers=4
[Layer1]
CountCode=2
ScaleCode=1
Code1=31.1
TypeCode1=CODE
Code2=31
TypeCode2=OPEN_CODE
[Layer2]
CountCode=1
ScaleCode=2
Code1=all
[Layer3]
CountCode=1
ScaleCode=3
Code1=61
TypeCode1=0
[Layer4]
CountCode=1
ScaleCode=1
Code1=99.9
TypeCode1=open_code
)";

}  // namespace vex::test
