#!/bin/sh
# Viewer lifecycle latencies (ready line -> navigation, crash -> restart),
# each beside its baseline in the same run. It runs in a session of its own
# (tests/support/with-test-session): a temporary HOME, a private session bus,
# and nothing left behind.
# Usage: bench/viewer_lifecycle.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-30}
cmake --build "$build" --target bench_viewer_lifecycle >/dev/null
"$here/../tests/support/with-test-session" "$build/bench/bench_viewer_lifecycle" "$rounds" 2>/dev/null
