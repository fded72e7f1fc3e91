#!/bin/sh
# Close request -> shell exited with an idle viewer, beside the stand-in
# viewer's answer to one status request, in the same run. The baseline is
# asked while the program runs, so it goes first in every round. It runs in a
# session of its own (tests/support/with-test-session): a temporary HOME, a
# private session bus, and nothing left behind.
# Usage: bench/quit.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-15}
cmake --build "$build" --target bench_quit >/dev/null
"$here/../tests/support/with-test-session" "$build/bench/bench_quit" "$rounds" 2>/dev/null
