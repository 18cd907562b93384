#!/usr/bin/env bash
# Fuzzes each target for a bounded time (VEERIX_FUZZ_SECONDS, 60 by default),
# all three at once, starting from seeds made afresh in code (plus the
# project's copy of the BMP Suite) and the kept regressions. Any
# crash, sanitizer report, leak, timeout, memory blow-up or broken property
# fails the step; the executions per target are printed either way.
set -euo pipefail
cd "$(dirname "$0")/../.."

seconds=${VEERIX_FUZZ_SECONDS:-60}
targets=(bmp_reader options whole_run)
build=build/fuzz

cmake --preset fuzz
cmake --build --preset fuzz

work=$(mktemp -d /tmp/veerix-fuzz-ci.XXXXXX)
trap 'rm -rf "$work"' EXIT
"$build/fuzz/veerix_make_seeds" "$work/seeds" tests/data/bmpsuite

# Inputs longer than this add nothing a shorter one cannot reach: the reader
# decides everything from 54 header bytes and the file's length, and longer
# pixel data only costs time. The option words are short by nature.
max_len_for() {
  case "$1" in
    options) echo 512 ;;
    *) echo 16384 ;;
  esac
}

for name in "${targets[@]}"; do
  mkdir -p "$work/corpus/$name" "$work/artifacts/$name"
  dirs=("$work/corpus/$name" "$work/seeds/$name")
  [ -d "fuzz/regressions/$name" ] && dirs+=("fuzz/regressions/$name")
  (
    status=0
    "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 \
      -rss_limit_mb=2048 -max_len="$(max_len_for "$name")" \
      -artifact_prefix="$work/artifacts/$name/" "${dirs[@]}" >"$work/$name.log" 2>&1 || status=$?
    echo "$status" >"$work/$name.status"
  ) &
done
wait

failed=0
total=0
for name in "${targets[@]}"; do
  status=$(cat "$work/$name.status")
  runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$work/$name.log" | tail -1 | awk '{print $2}' || true)
  runs=${runs:-0}
  total=$((total + runs))
  echo "fuzz_$name: $runs executions in ${seconds} s, exit status $status"
  if [ "$status" != 0 ] || ls "$work/artifacts/$name" | grep -q .; then
    failed=1
    echo "---- fuzz_$name found a problem; the end of its log:"
    tail -n 60 "$work/$name.log"
    for artifact in "$work/artifacts/$name"/*; do
      [ -e "$artifact" ] || continue
      echo "---- $(basename "$artifact") (keep it under fuzz/regressions/$name/ once fixed):"
      od -A d -t x1 "$artifact" | head -n 20
    done
  fi
done
echo "fuzzing: $total executions in all"
exit "$failed"
