#!/usr/bin/env bash
# Lists the C++ files whose layout differs from .clang-format and fails when
# there is one. Run from anywhere; checks the tracked files of the tree.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
if ! command -v clang-format >/dev/null; then
  bash scripts/install-deps.sh
fi
differ=()
while IFS= read -r -d '' file; do
  clang-format --dry-run --Werror "$file" >/dev/null 2>&1 || differ+=("$file")
done < <(git ls-files -z '*.cpp' '*.h')
if ((${#differ[@]})); then
  echo "These files differ from .clang-format (run: clang-format -i FILE):"
  printf '  %s\n' "${differ[@]}"
  exit 1
fi
echo "Format check: every C++ file matches .clang-format."
