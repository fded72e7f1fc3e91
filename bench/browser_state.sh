#!/bin/sh
# The browser's state record and push: building and serialising against
# serialising a built record, and a push (on a backend that writes each
# window's event script, as the GTK backend does) against building and
# serialising the record in a task on the main thread, side by side in one
# run. It runs in a session of its own (tests/support/with-test-session): a
# temporary HOME, a private session bus, and nothing left behind.
# Usage: bench/browser_state.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-200}
cmake --build "$build" --target bench_browser_state >/dev/null
"$here/../tests/support/with-test-session" "$build/bench/bench_browser_state" "$rounds"
