#!/usr/bin/env bash
# The layering check names the deliberate back-includes of a small fixture
# tree (between layers, and between the browser's parts),
# and passes on the project itself.
set -u
here=$(cd "$(dirname "$0")" && pwd)
out=$("$here/check-layers.sh" "$here/fixture")
status=$?
expected="src/browser/model/c.h:3: browser/model includes browser/controls, a layer above it
src/common/a.h:3: common includes shell, a layer above it"
if [ $status -ne 1 ] || [ "$out" != "$expected" ]; then
  echo "the fixture's back-include was not reported as expected:"
  echo "status $status, output: $out"
  exit 1
fi
"$here/check-layers.sh" "$here/../.." || exit 1
echo "layering: 2 passed, 0 failed"
