#!/usr/bin/env bash
# Fails, naming the file and the line, when a folder of src/ includes a
# folder above it in the order that docs/architecture.md gives on its
# "Layers, bottom up:" line, or when a part of src/browser (a folder, or a
# file of its own at the top) includes a part above it in the order of the
# "Browser layers, bottom up:" line. Parts side by side are joined with ",".
# Usage: check-layers.sh [project folder]
set -u
root=${1:-$(cd "$(dirname "$0")/../.." && pwd)}

# read_order <heading> <array name>: the rank of each name on the heading's line.
read_order() {
  local heading=$1
  local -n ranks=$2
  local order step name level=0
  order=$(grep -m1 "^$heading" "$root/docs/architecture.md") || {
    echo "check-layers: no '$heading' line in docs/architecture.md" >&2
    exit 2
  }
  IFS='→' read -ra steps <<<"${order#"$heading"}"
  for step in "${steps[@]}"; do
    IFS=',' read -ra names <<<"$step"
    for name in "${names[@]}"; do
      name=$(echo "$name" | tr -d '[:space:]')
      [ -n "$name" ] && ranks[$name]=$level
    done
    level=$((level + 1))
  done
}

declare -A rank browser_rank
read_order 'Layers, bottom up:' rank
read_order 'Browser layers, bottom up:' browser_rank

# The part of src/browser that a path below it (a/b.h or a.h) belongs to.
browser_part() {
  local part=${1%%/*}
  echo "${part%.*}"
}

failed=0
while IFS= read -r -d '' file; do
  relative=${file#"$root/src/"}
  folder=${relative%%/*}
  [ -n "${rank[$folder]:-}" ] || continue
  part=""
  [ "$folder" = browser ] && part=$(browser_part "${relative#browser/}")
  while IFS=: read -r line text; do
    path=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]+"([^"]+)".*/\1/' <<<"$text")
    included=${path%%/*}
    [ -n "${rank[$included]:-}" ] || continue
    if [ "${rank[$included]}" -gt "${rank[$folder]}" ]; then
      echo "src/$relative:$line: $folder includes $included, a layer above it"
      failed=1
    elif [ -n "$part" ] && [ "$included" = browser ] && [ -n "${browser_rank[$part]:-}" ]; then
      target=$(browser_part "${path#browser/}")
      [ -n "${browser_rank[$target]:-}" ] || continue
      if [ "${browser_rank[$target]}" -gt "${browser_rank[$part]}" ]; then
        echo "src/$relative:$line: browser/$part includes browser/$target, a layer above it"
        failed=1
      fi
    fi
  done < <(grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^/"]+/' "$file")
done < <(find "$root/src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0 | sort -z)
exit $failed
