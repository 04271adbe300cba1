#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and runs the
# converter on a copy of the bundled sample database (so its shapefiles and
# tables are written into build/sample-run, not into the source tree).
#
# With a display the window opens: "Правила" picks the rules file, choose
# sample.rul beside the copy, and the run starts by itself.
# Without one (no DISPLAY or WAYLAND_DISPLAY) nobody can click: the real
# window runs on Qt's offscreen platform, its rules dialog answered with
# sample.rul (the driver tests/app/driver/OffscreenRun.cpp), and every layer
# written is then listed by GDAL's ogrinfo, which pairs each shapefile with
# its table.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
# The tests are configured for the offscreen driver only; what the run needs
# is built, nothing else: the converter, its engine library and the driver.
# JOBS sets the number of build jobs (scripts/env.sh).
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=ON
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
for layer in "$work"/*.shp; do
  echo
  ogrinfo -ro -so -al "$layer"
done
