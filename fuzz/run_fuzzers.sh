#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz with clang and runs each for a
# bounded time on a copy of its seeds, so the tree is never written to.
# Usage: fuzz/run_fuzzers.sh SECONDS. The targets run side by side, as many
# at once as there are processors; when there are more targets than that,
# each gets its share of SECONDS per processor, so the run takes about
# SECONDS of wall time either way. A target that finds a fault fails the run;
# its input is kept under build-fuzz/findings/ and shown as a hex dump.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: run_fuzzers.sh SECONDS}
build="$root/build-fuzz"
jobs=$(nproc 2>/dev/null || echo 2)

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DROWCASTER_FUZZ=ON -DROWCASTER_TESTS=OFF -DROWCASTER_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target rowcaster_fuzzers

targets=()
for seeds in "$root"/fuzz/corpus/*/; do
  targets+=("$(basename "$seeds")")
done
share=$seconds
if [ ${#targets[@]} -gt "$jobs" ]; then
  share=$(( seconds * jobs / ${#targets[@]} ))
  [ "$share" -ge 10 ] || share=10
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

run() {
  local target=$1 dir="$work/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r "$root/fuzz/corpus/$target/." "$dir/corpus/"
  # Standard output and error are closed for the target itself: the trace
  # and the status texts would only slow it down. Its reports still show.
  if "$build/fuzz/$target" -max_total_time="$share" -timeout=10 -close_fd_mask=3 \
      -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1; then
    echo "$target: $(grep -Eo 'Done [0-9]+ runs in [0-9]+ second' "$dir/log" | tail -1)s, no fault"
  else
    touch "$dir/failed"
  fi
}

echo "fuzzing ${#targets[@]} targets for ${share}s each, $jobs at a time"
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
    wait -n || true
  done
  run "$target" &
done
wait

failed=0
for target in "${targets[@]}"; do
  dir="$work/$target"
  [ -e "$dir/failed" ] || continue
  failed=$((failed + 1))
  echo "=== $target found a fault"
  grep -E 'fuzz finding|ERROR:|SUMMARY:' "$dir/log" || true
  grep -v -E '^#[0-9]+|^INFO:|Uses:|NEW_FUNC|^\s*$' "$dir/log" | tail -30
  mkdir -p "$build/findings/$target"
  for input in "$dir"/artifacts/*; do
    [ -e "$input" ] || continue
    kept="$build/findings/$target/$(basename "$input")"
    cp "$input" "$kept"
    echo "--- input: $kept (reproduce: $build/fuzz/$target $kept)"
    od -A x -t x1z -v "$kept" | head -64
  done
done
echo "fuzzing: $(( ${#targets[@]} - failed )) passed, $failed failed"
[ "$failed" -eq 0 ]
