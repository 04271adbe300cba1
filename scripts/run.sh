#!/usr/bin/env bash
# Installs what the converter needs and is missing (no test stack), builds
# the converter in the Release configuration and runs it on a copy of the
# bundled sample database (so its shapefiles and tables are written into
# build/sample-run, not into the source tree).
#
# With a display the window opens: "Правила" picks the rules file, choose
# sample.rul beside the copy, and the run starts by itself.
# Without one (no DISPLAY or WAYLAND_DISPLAY) nobody can click: the real
# window runs on Qt's offscreen platform, its rules dialog answered with
# sample.rul (the driver app/offscreen/OffscreenRun.cpp), and every layer
# written is then listed: by GDAL's ogrinfo, which pairs each shapefile with
# its table, when it is installed (the tests install it), else by name.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$root/scripts/install-deps.sh" converter

build="$root/build/release"
# What the run needs is built, nothing else: the converter, its engine
# library and the offscreen driver; no tests. JOBS sets the number of build
# jobs (scripts/env.sh).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF
cmake --build "$build" -j "$jobs" --target converter kvelta01 converter_offscreen

work="$root/build/sample-run"
rm -rf "$work"
mkdir -p "$work"
cp "$root/samples/sample.dpf" "$root/samples/sample.rul" "$work/"
echo "Output folder: $work"
if [[ -n "${DISPLAY:-}" || -n "${WAYLAND_DISPLAY:-}" ]]; then
  exec "$build/bin/converter" "$work/sample.dpf"
fi

echo "No display: the converter's window runs offscreen, its rules dialog answered with sample.rul."
"$build/bin/converter_offscreen" "$work/sample.dpf" "$work/sample.rul"
if ! command -v ogrinfo >/dev/null; then
  echo
  echo "Written (GDAL's ogrinfo is not installed to show them):"
  ls -l "$work"
  exit 0
fi
for layer in "$work"/*.shp; do
  echo
  ogrinfo -ro -so -al "$layer"
done
