#!/usr/bin/env bash
# Fails when any of the given binaries needs a Qt library: only the platform's
# user-interface part and what sits on it may link Qt.
set -euo pipefail
status=0
for binary in "$@"; do
  if readelf -d "$binary" | grep -E 'NEEDED.*libQt' >/dev/null; then
    echo "$binary needs Qt:"
    readelf -d "$binary" | grep -E 'NEEDED.*libQt'
    status=1
  fi
done
exit $status
