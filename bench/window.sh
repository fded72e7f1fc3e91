#!/bin/sh
# The window's benchmarks, each a ratio against a baseline in the same run:
# process start to the splash page on screen against a bare WebKitGTK window
# (goal: at most 1.10), and the main process's resident memory once the page
# is up and idle against the bare window's (goal: at most 1.07); a command's
# round trip against a bare message handler's (goal: at most 1.2); popOut
# until window browser shows /browser against a bare window of its size and
# user agent on the same address (goal: median ratio at most 1.25); and
# `layout` until its pushed record against desktop_titlebar_metrics (goal: at
# most 2); and a page's frames loading in window main against a bare web
# view on its web context (goal: no higher than before navigation decisions
# handled the events waiting, about 2.5: the rest is the window's own). All
# run on a private display and session bus.
# Usage: bench/window.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-7}

cmake --build "$build" --target corvane-desktop bench_bare_window bench_window_start \
    bench_invoke_roundtrip bench_browser_window bench_frame_loads >/dev/null
export NO_AT_BRIDGE=1  # no accessibility bus on the private display, for either side
run() { dbus-run-session -- xvfb-run -a -s "-screen 0 1920x1080x24" "$@" 2>/dev/null; }
run "$build/bench/bench_window_start" "$build/corvane-desktop" "$build/bench/bench_bare_window" \
    "$here/../splash/index.html" "$rounds"
home=$(mktemp -d)
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    run "$build/bench/bench_invoke_roundtrip" 2000 "$rounds"
rm -rf "$home"
home=$(mktemp -d)
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    run "$build/bench/bench_browser_window" "$here/../tests/fake-viewer/corvane.js" "$rounds" 500
rm -rf "$home"
home=$(mktemp -d)
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache \
    run "$build/bench/bench_frame_loads" 20 "$((rounds * 2 + 1))"
rm -rf "$home"
