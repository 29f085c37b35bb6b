#!/usr/bin/env bash
# Checks the layout of C++ files against .clang-format: the files given, or every C++ file under
# src, tests, bench and tools. Names each file that differs, with the formatter's complaints, and
# exits 1 when one does. `--fix` rewrites the files instead.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
formatter="${CLANG_FORMAT:-clang-format}"
command -v "$formatter" >/dev/null || { echo "check-format: $formatter not found (scripts/install-deps.sh installs it)" >&2; exit 2; }

fix=false
if [ "${1:-}" = "--fix" ]; then
  fix=true
  shift
fi

files=()
if [ $# -gt 0 ]; then
  files=("$@")
else
  while IFS= read -r -d '' file; do files+=("$file"); done < <(
    cd "$root" && find src tests bench tools -name node_modules -prune -o -type f \
      \( -name '*.cpp' -o -name '*.h' -o -name '*.hpp' -o -name '*.cc' \) -printf "$root/%p\0" | sort -z)
fi

if $fix; then
  printf '%s\0' "${files[@]}" | xargs -0 -r -n 50 "$formatter" -i --style=file
  exit 0
fi

differ=0
for file in "${files[@]}"; do
  if [ ! -f "$file" ]; then
    echo "check-format: no such file: $file" >&2
    differ=$((differ + 1))
    continue
  fi
  if ! "$formatter" --dry-run --Werror --style=file "$file" 2>/dev/null; then
    "$formatter" --dry-run --style=file "$file" 2>&1 | head -n 20 || true
    echo "check-format: $file differs from .clang-format"
    differ=$((differ + 1))
  fi
done
if [ "$differ" -gt 0 ]; then
  echo "check-format: $differ of ${#files[@]} files differ or are missing; 'make format' rewrites them" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files match .clang-format"
