#!/bin/sh
# Download throughput and memory of the download task against curl, on 127.0.0.1.
# Usage: bench/download.sh [build folder] [--size-mib N] [--runs N]
set -eu
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$here/build}
[ $# -gt 0 ] && shift
cmake --build "$build" --target bench_download -j4 >/dev/null
exec "$build/bench/download" "$@"
