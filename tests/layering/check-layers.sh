#!/usr/bin/env bash
# Fails, naming the file and the line, when a folder of src/ includes a
# folder above it in the order that docs/architecture.md gives on its
# "Layers, bottom up:" line (folders side by side are joined with ",").
# Usage: check-layers.sh [project folder]
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}
order=$(grep -m1 '^Layers, bottom up:' "$root/docs/architecture.md") || {
  echo "check-layers: no 'Layers, bottom up:' line in docs/architecture.md" >&2
  exit 2
}
declare -A rank
level=0
IFS='→' read -ra steps <<<"${order#Layers, bottom up:}"
for step in "${steps[@]}"; do
  IFS=',' read -ra names <<<"$step"
  for name in "${names[@]}"; do
    name=$(echo "$name" | tr -d '[:space:]')
    [ -n "$name" ] && rank[$name]=$level
  done
  level=$((level + 1))
done

failed=0
while IFS= read -r -d '' file; do
  relative=${file#"$root/src/"}
  folder=${relative%%/*}
  [ -n "${rank[$folder]:-}" ] || continue
  while IFS=: read -r line text; do
    included=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^/"]+)\/.*/\1/' <<<"$text")
    [ -n "${rank[$included]:-}" ] || continue
    if [ "${rank[$included]}" -gt "${rank[$folder]}" ]; then
      echo "src/$relative:$line: $folder includes $included, a layer above it"
      failed=1
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$file")
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
exit $failed
