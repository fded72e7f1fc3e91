#!/bin/sh
# Viewer lifecycle latencies (ready line -> navigation, crash -> restart),
# each beside its baseline in the same run. Usage: bench/viewer_lifecycle.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-30}
cmake --build "$build" --target bench_viewer_lifecycle >/dev/null
"$build/bench/bench_viewer_lifecycle" "$rounds" 2>/dev/null
