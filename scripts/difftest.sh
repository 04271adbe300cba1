#!/usr/bin/env bash
# Longer runs of the differential test of the Direct road (tests/DBF/
# DBFDifferentialTest.cpp): random statements over dBase IV, Visual FoxPro and
# FoxPro 2 tables compared with SQLite's native tables after every statement.
# Joins of t with a table without a tag, which a second process (dbf_sql_peer)
# changes between statements, are among them.
# Builds the DBF tests with the sanitizers in build/test (as scripts/test.sh
# does) and runs the test once per seed.
#
#   bash scripts/difftest.sh [-n STATEMENTS] [-f FORMAT] [-k] [SEED...]
#
# STATEMENTS: statements per format and seed (default 20000). FORMAT: one of
# dfdBaseIV, dfVisualFoxPro, dfFoxPro2 (default all three). -k: report every
# difference instead of stopping at the first of a format (the SQLite table
# then takes the DBF table's rows and the run goes on). SEED: one run per
# seed (default: one random seed). A failure prints the seed, the statement
# number and the command that runs up to it again.
# Time grows with the square of STATEMENTS (the table file keeps its deleted
# records, and every statement is followed by a read of the whole table):
# 2,000 statements take under a minute per format and seed, 20,000 about 40
# to 45 minutes of one processor, in the sanitizer build (six side by side on
# eight cores). Several seeds and formats
# run side by side as separate commands (-f, one seed each).
# Exits 1 when a run found a difference.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

statements=20000
format=""
keep_going=0
while getopts "n:f:k" option; do
  case "$option" in
    n) statements="$OPTARG" ;;
    f) format="$OPTARG" ;;
    k) keep_going=1 ;;
    *) echo "usage: $0 [-n STATEMENTS] [-f FORMAT] [-k] [SEED...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seeds=()
for seed in "$@"; do
  [[ "$seed" =~ ^[0-9]+$ ]] || { echo "$0: a seed is a number: $seed" >&2; exit 2; }
  seeds+=("$seed")
done
if ((${#seeds[@]} == 0)); then
  seeds=("$(( (RANDOM << 15) | RANDOM ))")
fi

build="$root/build/test"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEX_SANITIZE=ON -DVEX_TESTS=ON \
  -DVEX_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs" --target dbf_tests

failed=()
for seed in "${seeds[@]}"; do
  echo "== seed $seed, $statements statements per format"
  if ! VEX_DIFF_SEED="$seed" VEX_DIFF_STATEMENTS="$statements" VEX_DIFF_KEEP_GOING="$keep_going" \
      "$build/bin/dbf_tests" --gtest_filter="*DBFDifferentialTest*/${format:-*}"; then
    failed+=("$seed")
  fi
done
if ((${#failed[@]})); then
  echo "Differences found with seed(s) ${failed[*]}; each failure above names its statement."
  echo "Run one again: bash scripts/difftest.sh -n <statement number> -f <format> <seed>"
  exit 1
fi
echo "No difference: seed(s) ${seeds[*]}, $statements statements per format."
