#!/usr/bin/env bash
# The shape pass against GDAL's ogr2ogr. Builds the converter in Release,
# writes the benchmark's database (200,000 objects, bench/make_shape_data.py)
# and the same geometries as GeoJSON, then times as whole processes, the
# median of RUNS runs each (default 3):
#   pass    the run without a window (ShapeBench pass),
#   window  the converter's main routine with its window, offscreen (ShapeBench window),
#   ogr2ogr -f "ESRI Shapefile" on the three GeoJSON files (one layer each),
# and prints each time, its ratio to ogr2ogr's, the size of the .shp and .shx
# files written and the rate in MB/s.
# Usage: bench/shapes_vs_ogr2ogr.sh [RUNS] [OBJECTS]
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
runs="${1:-3}"
objects="${2:-200000}"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_BENCH=ON -DVEX_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target ShapeBench kvelta01 >/dev/null

data="$build/shape-data-$objects"
if [[ ! -f "$data/bench.dpf" ]]; then
  /usr/bin/python3 "$root/bench/make_shape_data.py" "$data" "$objects"
fi

/usr/bin/python3 - "$build/bin/ShapeBench" "$data" "$runs" <<'PY'
import glob, os, shutil, statistics, subprocess, sys, time

bench, data, runs = sys.argv[1], sys.argv[2], int(sys.argv[3])
env = dict(os.environ, QT_QPA_PLATFORM="offscreen")


def fresh(name):
    folder = os.path.join(data, name)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    return folder


def timed(commands):
    start = time.perf_counter()
    for command in commands:
        subprocess.run(command, check=True, env=env, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def written(folder):
    return sum(os.path.getsize(f) for pattern in ("*.shp", "*.shx")
               for f in glob.glob(os.path.join(folder, pattern)))


def median_of(prepare, commands):
    times = []
    for _ in range(runs):
        folder = prepare()
        times.append(timed(commands(folder)))
    return statistics.median(times), written(folder)


def pass_folder():
    return fresh("pass")


def window_folder():
    folder = fresh("window")
    for name in ("bench.dpf", "bench.rul"):
        shutil.copy(os.path.join(data, name), folder)
    return folder


results = {}
results["ogr2ogr"] = median_of(lambda: fresh("ogr2ogr"), lambda folder: [
    ["ogr2ogr", "-f", "ESRI Shapefile", os.path.join(folder, name + ".shp"),
     os.path.join(data, name + ".geojson")] for name in ("lines", "areas", "points")])
results["pass"] = median_of(pass_folder, lambda folder: [
    [bench, "pass", os.path.join(data, "bench.dpf"), os.path.join(data, "bench.rul"), folder]])
results["window"] = median_of(window_folder, lambda folder: [
    [bench, "window", os.path.join(folder, "bench.dpf"), os.path.join(folder, "bench.rul")]])

peer = results["ogr2ogr"][0]
print(f"shapes of {data} (median of {runs} runs)")
print(f"{'':<10}{'seconds':>10}{'vs ogr2ogr':>12}{'MB written':>12}{'MB/s':>8}")
for name in ("pass", "window", "ogr2ogr"):
    seconds, size = results[name]
    print(f"{name:<10}{seconds:>10.2f}{seconds / peer:>12.2f}{size / 1e6:>12.1f}"
          f"{size / 1e6 / seconds:>8.1f}")
print("targets: window within 1.0x of ogr2ogr, pass within 0.5x")
PY
