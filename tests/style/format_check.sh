#!/usr/bin/env bash
# Every C and C++ file of the repository is laid out as .clang-format says: clang-format
# --dry-run reports nothing. Fix a failure with `clang-format -i FILE`.
#   format_check.sh SOURCE_DIR
set -euo pipefail
src=${1:?source directory}
command -v clang-format >/dev/null || { echo "format: clang-format not found (scripts/packages.txt installs it)"; exit 1; }
cd "$src"
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "format: not a git checkout, nothing to check"
  exit 77
fi
mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h')
report=$(clang-format --dry-run "${files[@]}" 2>&1 || true)
if [[ -n $report ]]; then
  echo "$report" | grep -E '^[^ ].*(warning|error):' | cut -d: -f1 | sort -u | sed 's/^/format: not formatted: /'
  exit 1
fi
echo "format: ${#files[@]} files formatted as .clang-format says"
