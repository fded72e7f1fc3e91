#!/bin/sh
# The browser's state record and push: building and serialising against
# serialising a built record, and a push (on a backend that writes each
# window's event script, as the GTK backend does) against building and
# serialising the record once, side by side in one run.
# Usage: bench/browser_state.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-200}
cmake --build "$build" --target bench_browser_state >/dev/null
"$build/bench/bench_browser_state" "$rounds"
