#!/usr/bin/env bash
# Builds CryptoBench in Release, runs it and `openssl speed`, and prints our
# throughput on 16 KB buffers as a ratio to openssl's. Both sides use the
# processor's AES and SHA instructions where it has them.
# Extra arguments go to `openssl speed` (for example: -seconds 1).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"

build="$root/build/bench"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_BENCH=ON -DVEX_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target CryptoBench >/dev/null

ours="$(mktemp)"
theirs="$(mktemp)"
trap 'rm -f "$ours" "$theirs"' EXIT

"$build/bin/CryptoBench" --benchmark_filter='/16384$' --benchmark_format=csv 2>/dev/null >"$ours"
openssl speed "$@" -evp aes-128-cbc sha1 md5 2>/dev/null >"$theirs"

# Ours: CSV "name",iterations,real_time,cpu_time,time_unit,bytes_per_second,...
# Theirs: rows "<algorithm> <16 B> ... <16384 B>" in thousands of bytes per second.
/usr/bin/python3 - "$ours" "$theirs" <<'PY'
import csv, sys
ours = {}
with open(sys.argv[1]) as f:
    for row in csv.reader(f):
        if row and row[0].startswith("BM_"):
            ours[row[0].split("/")[0][3:]] = float(row[5])
theirs = {}
for line in open(sys.argv[2]):
    parts = line.split()
    if len(parts) == 7 and parts[-1].endswith("k"):
        theirs[parts[0].lower()] = float(parts[-1][:-1]) * 1000
pairs = [("AES128_CBC", "aes-128-cbc"), ("SHA1", "sha1"), ("MD5", "md5")]
print(f"{'16 KB buffers':<14}{'ours MB/s':>12}{'openssl MB/s':>14}{'ratio':>8}")
for mine, peer in pairs:
    a, b = ours.get(mine), theirs.get(peer)
    if a is None or b is None:
        print(f"{mine:<14} missing figure (ours {a}, openssl {b})")
        continue
    print(f"{mine:<14}{a / 1e6:>12.1f}{b / 1e6:>14.1f}{a / b:>8.2f}")
PY
