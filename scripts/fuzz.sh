#!/usr/bin/env bash
# Builds the fuzz targets of tests/fuzz with clang and libFuzzer (AddressSanitizer
# and UndefinedBehaviorSanitizer too) in build/fuzz and runs each for a while,
# a few at a time.
#
#   bash scripts/fuzz.sh [-j JOBS] [-o FOLDER] [SECONDS] [TARGET...]
#
# SECONDS: run time of each target (default 300). JOBS: targets run at once and
# build jobs (default 4). TARGET: names as in tests/fuzz/corpus (default all).
# Inputs that crash, leak or time out go to FOLDER/<target>/ (default
# build/fuzz/crashes); new inputs the fuzzer finds go to build/fuzz/work/<target>/,
# never into the tree: put an input that showed a fault into
# tests/fuzz/corpus/<target>/ together with its fix. Exits 1 when a target failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"

parallel=4
crashes="$root/build/fuzz/crashes"
while getopts "j:o:" option; do
  case "$option" in
    j) parallel="$OPTARG" ;;
    o) crashes="$(realpath -m "$OPTARG")" ;;
    *) echo "usage: $0 [-j JOBS] [-o FOLDER] [SECONDS] [TARGET...]" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
seconds=300
if [[ $# -gt 0 && "$1" =~ ^[0-9]+$ ]]; then
  seconds="$1"
  shift
fi

# clang comes with the project's packages (a test compiles with it); its
# libFuzzer runtime is a developer tool, not a CI dependency.
bash "$root/scripts/install-deps.sh"
if ! command -v clang++ >/dev/null ||
   ! compgen -G "/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    clang libclang-rt-14-dev
fi

build="$root/build/fuzz"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_C_FLAGS="-O1 -fsanitize=fuzzer-no-link" -DCMAKE_CXX_FLAGS="-O1 -fsanitize=fuzzer-no-link" \
  -DVEX_SANITIZE=ON -DVEX_TESTS=ON -DVEX_FUZZ=ON >/dev/null
cmake --build "$build" -j "$parallel" --target fuzz_targets

if [[ $# -eq 0 ]]; then
  mapfile -t targets < <(ls "$root/tests/fuzz/corpus")
else
  targets=("$@")
fi

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: its own work folder first (libFuzzer adds new inputs there), the
# corpus of the tree second (read only).
run_target() {
  local target="$1"
  local binary="$build/bin/fuzz_$target"
  local work="$build/work/$target"
  local found="$crashes/$target"
  mkdir -p "$work" "$found"
  if "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$found/" "$work" "$root/tests/fuzz/corpus/$target" \
       >"$build/work/$target.log" 2>&1; then
    echo "$target: no failure in ${seconds}s ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$build/work/$target.log" | grep -o '[0-9]*$') runs)"
  else
    echo "$target: FAILED, see $build/work/$target.log and $found/"
    return 1
  fi
}

for target in "${targets[@]}"; do
  [[ -x "$build/bin/fuzz_$target" ]] || { echo "no fuzz target \"$target\"" >&2; exit 2; }
done

failed=0
running=0
for target in "${targets[@]}"; do
  if ((running >= parallel)); then
    wait -n || failed=1
    running=$((running - 1))
  fi
  run_target "$target" &
  running=$((running + 1))
done
while ((running > 0)); do
  wait -n || failed=1
  running=$((running - 1))
done
exit "$failed"
