#!/bin/sh
# The browser settings file: its text against plain nlohmann::json, and its
# save against the model's conversion to text plus the same atomic replace,
# side by side in one run. It runs in a session of its own
# (tests/support/with-test-session): a temporary HOME, a private session bus,
# and nothing left behind.
# Usage: bench/settings.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-200}
cmake --build "$build" --target bench_settings >/dev/null
"$here/../tests/support/with-test-session" "$build/bench/bench_settings" "$rounds"
