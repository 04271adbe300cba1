#!/usr/bin/env bash
# Installs the library from the build folder VEX_BUILD into BUILD/prefix and
# builds a program that links Vex::Common alone against it (common_alone/):
# its link must name nothing above Common (the engine layer, its SQLite
# library, the front end and the providers), and it runs.
#
#   CommonAlone.sh VEX_BUILD BUILD BUILD_TYPE
set -euo pipefail
from=$1 build=$2 type=$3
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

rm -rf "$build"
cmake --install "$from" --prefix "$build/prefix" >/dev/null
cmake -S "$here/common_alone" -B "$build/project" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
  -DCMAKE_PREFIX_PATH="$build/prefix" >/dev/null
cmake --build "$build/project"
link="$(ninja -C "$build/project" -t commands common_alone | tail -n 1)"
if grep -Eiq 'sqlite|vex_(front|virtual|odbc|dbf|monitor)' <<<"$link"; then
  echo "a program of Vex::Common alone links more than Common: $link" >&2
  exit 1
fi
"$build/project/common_alone"
