#!/usr/bin/env bash
# Lints the page scripts (assets/scripts/*.js, or the .js files given) with the ESLint that
# scripts/js-lint pins in its package-lock.json; exits 1 on a finding.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
lint="$root/scripts/js-lint"
eslint="$lint/node_modules/.bin/eslint"
[ -x "$eslint" ] || { echo "check-scripts: ESLint is not installed (scripts/install-deps.sh installs it)" >&2; exit 2; }

files=()
for file in "$@"; do
  case "$file" in *.js) files+=("$file") ;; esac
done
if [ $# -eq 0 ]; then files=("$root"/assets/scripts/*.js); fi
[ ${#files[@]} -gt 0 ] || exit 0
"$eslint" --no-warn-ignored -c "$lint/eslint.config.mjs" "${files[@]}"
echo "check-scripts: ${#files[@]} page scripts pass ESLint"
