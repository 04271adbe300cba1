#!/usr/bin/env bash
# Runs clang-tidy with the checks of .clang-tidy over the C++ sources of the
# test build (build/test/compile_commands.json), four files at a time. With
# file arguments it checks those sources only; headers are checked through the
# sources that include them. Lists what the checks report and fails when they
# report anything. Slow (minutes for the whole tree), so not part of CI.
#
#   bash scripts/tidy.sh                     every source of the build
#   bash scripts/tidy.sh Common/Source/X.cpp ...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/env.sh"
caller="$PWD"
cd "$root"

if ! command -v clang-tidy >/dev/null; then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo="sudo"
  echo "Installing: clang-tidy"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends clang-tidy
fi

build="$root/build/test"
if [[ ! -f "$build/compile_commands.json" ]]; then
  bash "$root/scripts/install-deps.sh"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEX_SANITIZE=ON -DVEX_TESTS=ON
fi

# The sources the build compiles, as absolute paths.
mapfile -t known < <(python3 -c '
import json, sys
for entry in json.load(open(sys.argv[1])):
    print(entry["file"])' "$build/compile_commands.json" | sort -u)

files=()
if (($#)); then
  for arg in "$@"; do
    path="$(cd "$caller" && realpath -m -- "$arg")"
    if printf '%s\n' "${known[@]}" | grep -qxF "$path"; then
      files+=("$path")
    else
      echo "tidy.sh: $arg is not a source of the test build; skipped" >&2
    fi
  done
else
  files=("${known[@]}")
fi
((${#files[@]})) || exit 0

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT
echo "clang-tidy: ${#files[@]} file(s), 4 at a time"
# Each file's report goes to a log of its own, so that parallel runs do not
# interleave their lines.
printf '%s\0' "${files[@]}" | xargs -0 -P 4 -I{} sh -c '
  log="$2/$(printf "%s" "$1" | tr "/" "_").log"
  clang-tidy -p "$3" --quiet "$1" >"$log" 2>&1 || echo "(clang-tidy exit status $?)" >>"$log"
' _ {} "$logs" "$build"

# A header's finding comes once from every source that includes it: each
# finding is listed once.
findings="$(cat "$logs"/*.log | grep -E '(warning|error):|clang-tidy exit status' | sort -u || true)"
if [[ -n "$findings" ]]; then
  printf '%s\n' "$findings"
  echo "clang-tidy: $(printf '%s\n' "$findings" | grep -c -E '(warning|error):') finding(s)."
  exit 1
fi
echo "clang-tidy: no findings."
