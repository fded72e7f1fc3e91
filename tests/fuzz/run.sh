#!/usr/bin/env bash
# Builds the fuzz targets with clang 19 under libFuzzer, AddressSanitizer and
# UBSan, and runs each (or those named) from its seeds, for a number of
# executions or of seconds each. New inputs go to a temporary folder; a
# crash, leak or failed invariant leaves its input in build-fuzz/findings/.
# Prints each target's executions and time.
#
# Usage: tests/fuzz/run.sh [--runs N | --seconds S] [target ...]
# Needs Debian's clang-19 and libclang-rt-19-dev.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=${CORVANE_FUZZ_BUILD:-$root/build-fuzz}
limit=(-runs=1000000)
targets=()
while [ $# -gt 0 ]; do
  case $1 in
    --runs) limit=(-runs="$2"); shift 2 ;;
    --seconds) limit=(-max_total_time="$2"); shift 2 ;;
    -*) echo "usage: $0 [--runs N | --seconds S] [target ...]" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
command -v clang++-19 >/dev/null || {
  echo "clang++-19 is missing: apt-get install clang-19 libclang-rt-19-dev" >&2
  exit 2
}
if [ ${#targets[@]} -eq 0 ]; then
  for source in "$root"/tests/fuzz/*.cpp; do
    name=$(basename "$source" .cpp)
    [ "$name" = replay_main ] || targets+=("$name")
  done
fi

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++-19 -DCORVANE_FUZZ=ON -DBUILD_TESTING=OFF -DCORVANE_BENCH=OFF \
  >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}" >/dev/null

findings="$build/findings"
mkdir -p "$findings"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
for name in "${targets[@]}"; do
  mkdir -p "$work/$name"
  log="$work/$name.log"
  if "$build/fuzz_$name" "${limit[@]}" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$findings/$name-" "$work/$name" "$root/tests/fuzz/corpus/$name" \
      >"$log" 2>&1; then
    runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$')
    seconds=$(grep -o 'Done [0-9]* runs in [0-9]* second' "$log" | grep -o 'in [0-9]*' | grep -o '[0-9]*')
    printf '%-16s %10s runs in %4s s, no crash, leak or failed invariant\n' "$name" "$runs" "${seconds:-?}"
  else
    failed=1
    printf '%-16s FAILED; its input is in %s\n' "$name" "$findings"
    grep -E 'ERROR|invariant failed|SUMMARY' "$log" | head -5 | sed 's/^/    /'
  fi
done
exit $failed
