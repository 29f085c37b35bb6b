#!/usr/bin/env bash
# Runs the fuzz targets side by side for a bounded time (VORN_FUZZ_SECONDS, default 60) and fails
# on any crash, leak, sanitizer report or hang. Usage: scripts/run-fuzz.sh <build-dir>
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

for entry in "${targets[@]}"; do
  read -r name _ <<<"$entry"
  [ -x "$build/tests/fuzz/$name" ] || { echo "no fuzz target at $build/tests/fuzz/$name (configure with -DVORN_FUZZ=ON)" >&2; exit 2; }
done

# All targets run side by side, each on a core of its own; their reports follow in a fixed order.
names=()
pids=()
for entry in "${targets[@]}"; do
  read -r name seeds dict <<<"$entry"
  binary="$build/tests/fuzz/$name"
  # New inputs go to a scratch folder; the checked-in seeds are only read.
  mkdir "$work/$name"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$binary" "$work/$name" "$root/$seeds" \
      -dict="$root/$dict" \
      -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -detect_leaks=1 \
      -artifact_prefix="$artifacts/$name-" -print_final_stats=1 >"$work/$name.log" 2>&1 &
  names+=("$name")
  pids+=("$!")
done

failed=0
for i in "${!names[@]}"; do
  name=${names[$i]}
  status=0
  wait "${pids[$i]}" || status=$?
  tail -n 25 "$work/$name.log"
  if [ "$status" -ne 0 ]; then
    echo "$name failed (exit $status); inputs kept in $artifacts" >&2
    failed=1
  else
    echo "$name: no crash, leak or hang in ${seconds}s"
  fi
done
exit "$failed"
