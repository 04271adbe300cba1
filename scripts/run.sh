#!/usr/bin/env bash
# Installs what is missing, builds the Release configuration and opens the
# converter on the bundled sample database.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
bash "$root/scripts/install-deps.sh"

build="$root/build/release"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_TESTS=OFF -DVEX_BENCH=ON
cmake --build "$build" -j "$jobs"
if [[ -x "$build/bin/converter" ]]; then
  exec "$build/bin/converter" "$root/samples/sample.dpf"
fi
echo "Built. The converter is not there yet: this build has the library only."
