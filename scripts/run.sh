#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and opens the
# converter on a copy of the bundled sample database (so its shapefiles and
# tables are written into build/sample-run, not into the source tree). In the
# window, "Правила" picks the rules file: choose sample.rul beside the copy.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=ON
cmake --build "$build" -j "$jobs"

work="$root/build/sample-run"
rm -rf "$work"
mkdir -p "$work"
cp "$root/samples/sample.dpf" "$root/samples/sample.rul" "$work/"
echo "Output folder: $work"
exec "$build/bin/converter" "$work/sample.dpf"
