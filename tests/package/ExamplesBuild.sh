#!/usr/bin/env bash
# Builds the example programs (examples/) as a project of their own and runs
# them against the fixtures the tests use: a temporary folder, and the SQLite
# ODBC driver.
#
#   ExamplesBuild.sh subproject VEX_SOURCE BUILD BUILD_TYPE SANITIZE
#       the library built from VEX_SOURCE through add_subdirectory, as
#       shared libraries (the test build links static ones)
#   ExamplesBuild.sh package VEX_BUILD BUILD BUILD_TYPE
#       the library installed from the build folder VEX_BUILD into
#       BUILD/prefix, and found there as a package
set -euo pipefail
mode=$1 from=$2 build=$3 type=$4 sanitize=${5:-OFF}
examples="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../examples" && pwd)"

case "$mode" in
  subproject)
    cmake -S "$examples" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
      -DVEX_SUBPROJECT_DIR="$from" -DVEX_SANITIZE="$sanitize" -DBUILD_SHARED_LIBS=ON >/dev/null ;;
  package)
    rm -rf "$build/prefix"
    cmake --install "$from" --prefix "$build/prefix" >/dev/null
    cmake -S "$examples" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" \
      -DCMAKE_PREFIX_PATH="$build/prefix" >/dev/null ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2 ;;
esac
cmake --build "$build" -j "${JOBS:-$(nproc)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/tables"
"$build/dbf_folder" "$work/tables"
"$build/odbc_source" "DRIVER=SQLite3;Database=$work/lite.db"
"$build/keyed_database" "$work/keyed.db"
