#!/usr/bin/env bash
# Installs the Debian 12 packages that are not yet present. Idempotent: when
# everything is installed it returns at once.
#
#   install-deps.sh converter   what building and running the converter needs
#                               (scripts/run.sh)
#   install-deps.sh [tests]     that, and what the tests need: GoogleTest, the
#                               oracles, the ODBC drivers and the PostgreSQL
#                               server they run against (scripts/test.sh, CI)
set -euo pipefail

converter=(
  # build
  build-essential cmake ninja-build ccache pkg-config
  # libraries of the product
  libicu-dev zlib1g-dev libdeflate-dev libsqlite3-dev qt6-base-dev
  # ODBC driver manager (loaded at run time)
  unixodbc-dev
  # fonts for the Qt offscreen platform
  fonts-dejavu-core
)

tests=(
  git clang-format
  # tests and benchmarks; clang compiles the units with processor-dependent code
  # (a test) and builds the fuzz targets (scripts/fuzz.sh)
  libgtest-dev libbenchmark-dev python3 sqlite3 openssl python3-cryptography
  shapelib gdal-bin python3-dbfread python3-dbf libdbd-xbase-perl clang
  # real ODBC drivers and the PostgreSQL server the ODBC tests run against
  unixodbc libsqliteodbc odbc-postgresql postgresql
)

case "${1:-tests}" in
  converter) packages=("${converter[@]}") ;;
  tests) packages=("${converter[@]}" "${tests[@]}") ;;
  *)
    echo "usage: $0 [converter|tests]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done

if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
