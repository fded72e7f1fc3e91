#!/bin/sh
# The browser settings file against plain nlohmann::json and a plain atomic
# replace of the same bytes, side by side in one run.
# Usage: bench/settings.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-200}
cmake --build "$build" --target bench_settings >/dev/null
"$build/bench/bench_settings" "$rounds"
