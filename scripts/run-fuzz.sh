#!/usr/bin/env bash
# Runs each fuzz target for a bounded time (VORN_FUZZ_SECONDS each, default 60) and fails on any
# crash, leak, sanitizer report or hang. Usage: scripts/run-fuzz.sh <build-dir>
set -euo pipefail
build=${1:?usage: run-fuzz.sh <build-dir>}
seconds=${VORN_FUZZ_SECONDS:-60}
root=$(cd "$(dirname "$0")/.." && pwd)

# target, its checked-in seeds, its dictionary
targets=(
  "fuzz_json_reader tests/fuzz/corpus tests/fuzz/json.dict"
  "fuzz_extension_manifest tests/fuzz/manifest_corpus tests/fuzz/json.dict"
  "fuzz_body_decoder tests/fuzz/body_corpus tests/fuzz/body.dict"
  "fuzz_passkey_request tests/fuzz/passkey_corpus tests/fuzz/passkey.dict"
)

artifacts="$build/fuzz-artifacts"
mkdir -p "$artifacts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for entry in "${targets[@]}"; do
  read -r name seeds dict <<<"$entry"
  binary="$build/tests/fuzz/$name"
  [ -x "$binary" ] || { echo "no fuzz target at $binary (configure with -DVORN_FUZZ=ON)" >&2; exit 2; }
  # New inputs go to a scratch folder; the checked-in seeds are only read.
  mkdir "$work/$name"
  status=0
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "$work/$name" "$root/$seeds" \
      -dict="$root/$dict" \
      -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -detect_leaks=1 \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 >"$work/$name.log" 2>&1 || status=$?
  tail -n 25 "$work/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit $status); inputs kept in $artifacts" >&2
    failed=1
  else
    echo "$name: no crash, leak or hang in ${seconds}s"
  fi
done
exit "$failed"
