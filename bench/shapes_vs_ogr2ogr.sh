#!/usr/bin/env bash
# The whole conversion against GDAL's ogr2ogr, with the same attribute
# columns on both sides. Builds the converter in Release, writes the
# benchmark's database (200,000 objects with three attributes each,
# bench/make_shape_data.py) and the same geometries and attributes as
# GeoJSON, then times whole processes, RUNS runs each (default 3):
#   pass     the run without a window, shapefiles and dBase tables (ShapeBench pass),
#   window   the converter's main routine with its window, offscreen (ShapeBench window),
#   ogr2ogr  -f "ESRI Shapefile" on the three GeoJSON files (one layer each),
# and prints for each the first run (a fresh start after the previous command)
# beside the best run, the ratio of the best to ogr2ogr's best, the size of
# the .shp, .shx and .dbf files written, the rate in MB/s and the peak
# resident memory of its processes.
#
# Usage: bench/shapes_vs_ogr2ogr.sh [RUNS] [OBJECTS]
# BUILD_DIR puts the build and the data outside the source tree (default
# build/bench in it), so the benchmark runs from a read-only checkout.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
runs="${1:-3}"
objects="${2:-200000}"

build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_BENCH=ON -DVEX_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target ShapeBench kvelta01 >/dev/null

# The data's form changes with the generator: its name carries a version.
data="$build/shape-data-v2-$objects"
if [[ ! -f "$data/bench.dpf" ]]; then
  /usr/bin/python3 "$root/bench/make_shape_data.py" "$data" "$objects"
fi

/usr/bin/python3 - "$build/bin/ShapeBench" "$data" "$runs" <<'PY'
import glob, os, shutil, subprocess, sys, time

bench, data, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def fresh(name):
    folder = os.path.join(data, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def timed(commands):
    """Seconds of the commands run one after another, and the largest peak
    resident set of their processes in bytes."""
    start = time.perf_counter()
    peak = 0
    for command in commands:
        process = subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"failed: {' '.join(command)}")
        peak = max(peak, usage.ru_maxrss * 1024)
    return time.perf_counter() - start, peak


def written(folder):
    sizes = {}
    for extension in ("shp", "shx", "dbf"):
        files = [f for f in glob.glob(os.path.join(folder, "*"))
                 if f.lower().endswith("." + extension)]
        sizes[extension] = sum(os.path.getsize(f) for f in files)
    return sizes


def measure(prepare, commands):
    results = []
    for _ in range(runs):
        folder = prepare()
        results.append(timed(commands(folder)))
    first = results[0][0]
    best = min(seconds for seconds, _ in results)
    peak = max(p for _, p in results)
    return first, best, peak, written(folder)


def window_folder():
    folder = fresh("window")
    for name in ("bench.dpf", "bench.rul"):
        shutil.copy(os.path.join(data, name), folder)
    return folder


results = {}
results["ogr2ogr"] = measure(lambda: fresh("ogr2ogr"), lambda folder: [
    ["ogr2ogr", "-f", "ESRI Shapefile", os.path.join(folder, name + ".shp"),
     os.path.join(data, name + ".geojson")] for name in ("lines", "areas", "points")])
results["pass"] = measure(lambda: fresh("pass"), lambda folder: [
    [bench, "pass", os.path.join(data, "bench.dpf"), os.path.join(data, "bench.rul"), folder]])
results["window"] = measure(window_folder, lambda folder: [
    [bench, "window", os.path.join(folder, "bench.dpf"), os.path.join(folder, "bench.rul")]])

peer = results["ogr2ogr"][1]
print(f"{data}: three attribute columns on both sides ({runs} runs each)")
print(f"{'':<9}{'first s':>9}{'best s':>9}{'vs ogr2ogr':>12}{'shp+shx MB':>12}{'dbf MB':>8}"
      f"{'MB/s':>7}{'dbf MB/s':>10}{'peak MB':>9}")
for name in ("pass", "window", "ogr2ogr"):
    first, best, peak, sizes = results[name]
    shapes = (sizes["shp"] + sizes["shx"]) / 1e6
    tables = sizes["dbf"] / 1e6
    print(f"{name:<9}{first:>9.2f}{best:>9.2f}{best / peer:>12.2f}{shapes:>12.1f}{tables:>8.1f}"
          f"{(shapes + tables) / best:>7.1f}{tables / best:>10.1f}{peak / 1e6:>9.1f}")
print("targets: pass and window within 0.35x of ogr2ogr; peak memory within 2x of ogr2ogr's")
PY
