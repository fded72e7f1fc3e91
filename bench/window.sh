#!/bin/sh
# The window's benchmarks, each a ratio against a baseline in the same run:
# process start to the splash page painted (its wordmark on its own
# background; a window mapped but not painted yet does not count) against a
# bare WebKitGTK window (goal: at most 1.05), and the program's resident
# memory (with its launcher's private memory) once the page is up and idle
# against the bare window's (goal: at most 1.05); a command's round trip
# against a bare message handler's (goal: at most 1.2); popOut until window
# browser shows /browser against a bare window of its size and user agent on
# the same address (goal: median ratio at most 1.25); and
# `layout` until its pushed record against desktop_titlebar_metrics (goal: at
# most 2); and a page's frames loading in window main against bare web views
# of its size on its web context: one with the engine's Navigation API on, as
# window main has it (what the window's own handling costs; goal: at most
# 1.2), and one with the engine's defaults (that, and the feature's own cost);
# the same again with frames of another origin that each load a frame of
# their own (what the guard of such loads costs; goal: at most 1.2).
# In each round the side that goes first changes. Each bench runs
# on a private display (tests/support/with-display) in a session of its own
# (tests/support/with-test-session): a temporary HOME and XDG folders, a
# private session bus that starts nothing on demand (no accessibility bus or
# registry, which WebKit asks for even with NO_AT_BRIDGE=1), and a wait for
# every process it started before the folders go.
# Usage: bench/window.sh [build-dir] [rounds]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
rounds=${2:-7}

cmake --build "$build" --target corvane-desktop bench_bare_window bench_window_start \
    bench_invoke_roundtrip bench_browser_window bench_frame_loads >/dev/null
support=$here/../tests/support
screen=1920x1080x24
run() { WITH_DISPLAY_SCREEN=$screen "$support/with-test-session" "$support/with-display" "$@"; }
run "$build/bench/bench_window_start" "$build/corvane-desktop" "$build/bench/bench_bare_window" \
    "$here/../splash/index.html" "$rounds"
run "$build/bench/bench_invoke_roundtrip" 2000 "$rounds"
run "$build/bench/bench_browser_window" "$here/../tests/fake-viewer/corvane.js" "$rounds" 500
# Window main and two bare views of its size, side by side.
screen=3960x1080x24
run "$build/bench/bench_frame_loads" 20 "$((rounds * 2 + 1))"
run "$build/bench/bench_frame_loads" 20 "$((rounds * 2 + 1))" nested
