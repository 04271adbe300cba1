#!/usr/bin/env bash
# Builds CryptoBench in Release, then runs it and `openssl speed -evp` side by
# side on 16 KB buffers, RUNS rounds (default 3): in each round every
# algorithm runs ours and then openssl's, right after each other, so both see
# the same load on a shared machine. Prints for each algorithm our best and
# openssl's best throughput, their ratio, and the ratio in the first round.
# Both sides use the processor's AES and SHA instructions where it has them
# (openssl with its assembler paths); both divide by processor time.
#
# Usage: bench/crypto_vs_openssl.sh [openssl speed options, e.g. -seconds 1]
# RUNS sets the rounds. BUILD_DIR puts the build outside the source tree
# (default build/bench in it), so the benchmark runs from a read-only checkout.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../scripts/env.sh"
runs="${RUNS:-3}"

build="${BUILD_DIR:-$root/build/bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEX_BENCH=ON -DVEX_TESTS=OFF \
  >/dev/null
cmake --build "$build" -j "$jobs" --target CryptoBench >/dev/null

/usr/bin/python3 - "$build/bin/CryptoBench" "$runs" "$@" <<'PY'
import csv, io, subprocess, sys

bench, runs, speed_options = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
# Our benchmark, and the openssl speed arguments that measure the same.
pairs = [
    ("AES128_CBC", ["-evp", "aes-128-cbc"]),
    ("AES128_CBC_Decrypt", ["-decrypt", "-evp", "aes-128-cbc"]),
    ("SHA1", ["-evp", "sha1"]),
    ("MD5", ["-evp", "md5"]),
]


def ours(name):
    # CSV "name",iterations,real_time,cpu_time,time_unit,bytes_per_second,...
    out = subprocess.run([bench, f"--benchmark_filter=^BM_{name}/16384$",
                          "--benchmark_format=csv"], check=True, capture_output=True,
                         text=True).stdout
    for row in csv.reader(io.StringIO(out)):
        if row and row[0] == f"BM_{name}/16384":
            return float(row[5])
    sys.exit(f"CryptoBench printed no figure for BM_{name}/16384")


def theirs(arguments):
    # The last row: "<algorithm> <rate>k", in thousands of bytes per second.
    out = subprocess.run(["openssl", "speed", *speed_options, "-bytes", "16384", *arguments],
                         check=True, capture_output=True, text=True).stdout
    rows = [line.split() for line in out.splitlines()]
    rates = [row[-1] for row in rows if len(row) == 2 and row[-1].endswith("k")]
    if not rates:
        sys.exit(f"openssl speed {' '.join(arguments)} printed no figure")
    return float(rates[-1][:-1]) * 1000


figures = {name: [] for name, _ in pairs}
for _ in range(runs):
    for name, arguments in pairs:
        figures[name].append((ours(name), theirs(arguments)))

print(f"16 KB buffers, {runs} rounds")
print(f"{'':<20}{'ours MB/s':>11}{'openssl MB/s':>14}{'best ratio':>12}{'first ratio':>13}")
for name, _ in pairs:
    runs_of = figures[name]
    mine = max(a for a, _ in runs_of)
    peer = max(b for _, b in runs_of)
    first = runs_of[0][0] / runs_of[0][1]
    print(f"{name:<20}{mine / 1e6:>11.1f}{peer / 1e6:>14.1f}{mine / peer:>12.2f}{first:>13.2f}")
print("targets: AES128_CBC 0.8, AES128_CBC_Decrypt 1.0, MD5 1.0")
PY
