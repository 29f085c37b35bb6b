#!/usr/bin/env bash
# Runs the JSON reader fuzz target for a bounded time (VORN_FUZZ_SECONDS, default 60) and fails on
# any crash, leak, sanitizer report or hang. Usage: scripts/run-fuzz.sh <build-dir>
set -euo pipefail
build=${1:?usage: run-fuzz.sh <build-dir>}
seconds=${VORN_FUZZ_SECONDS:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
binary="$build/tests/fuzz/fuzz_json_reader"
[ -x "$binary" ] || { echo "no fuzz target at $binary (configure with -DVORN_FUZZ=ON)" >&2; exit 2; }

# New inputs go to a scratch folder; the checked-in seeds are only read.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus"
artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"

status=0
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$binary" "$work/corpus" "$root/tests/fuzz/corpus" \
    -dict="$root/tests/fuzz/json.dict" \
    -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -detect_leaks=1 \
    -artifact_prefix="$artifacts/" -print_final_stats=1 >"$work/log" 2>&1 || status=$?

tail -n 25 "$work/log"
if [ "$status" -ne 0 ]; then
  echo "fuzz_json_reader failed (exit $status); inputs kept in $artifacts" >&2
  exit 1
fi
echo "fuzz_json_reader: no crash, leak or hang in ${seconds}s"
