#!/bin/sh
# URL parse throughput of corvane_core against Node's URL over the same inputs
# (the conformance suite's cases that are expected to parse). The two run in
# turns, three rounds each, the one that goes first changing every round,
# and the best time of each side is compared, so that load from elsewhere on
# the machine affects both alike. Each run is in a session of its own
# (tests/support/with-test-session): a temporary HOME, a private session bus,
# and nothing left behind.
# Usage: bench/url_parse.sh [build-dir] [passes]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-$here/../build}
passes=${2:-2000}
data=$here/../tests/data/url/urltestdata.json
node=${NODE:-/usr/bin/node}

cmake --build "$build" --target bench_url_parse >/dev/null
session=$here/../tests/support/with-test-session
ours=
theirs=
run_ours() { ours="$ours $("$session" "$build/bench/bench_url_parse" "$data" "$passes" 2>/dev/null)"; }
run_theirs() { theirs="$theirs $("$session" "$node" "$here/url_parse.js" "$data" "$passes" 2>/dev/null)"; }
for round in 1 2 3; do
    if [ $((round % 2)) -eq 1 ]; then
        run_ours
        run_theirs
    else
        run_theirs
        run_ours
    fi
done
best() { printf '%s\n' $1 | sort -g | head -n 1; }
ours=$(best "$ours")
theirs=$(best "$theirs")
echo "corvane url::parse + href: $ours ns per URL"
echo "node new URL + href:       $theirs ns per URL"
awk -v a="$ours" -v b="$theirs" \
    'BEGIN { printf "ratio corvane/node: %.2f (below 1.00 is faster than Node)\n", a / b }'
