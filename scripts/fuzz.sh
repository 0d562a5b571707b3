#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each one for a
# short while on a copy of its seed corpus. Fails when a target crashes.
#
#   scripts/fuzz.sh [target ...]     (default: every target)
#
# FUZZ_SECONDS (default 20) sets the run time per target, FUZZ_BUILD_DIR
# (default build-fuzz) the build folder, JOBS (default: the cores this process
# may use) the parallel build jobs and targets run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${FUZZ_SECONDS:-20}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}

CC=clang CXX=clang++ cmake -S tests/fuzz -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$jobs"

if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in tests/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Targets run side by side, one per job; each keeps its log until it passes.
results=$(mktemp -d)
run_one() {
  local name=$1 work
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "tests/fuzz/corpus/$name" ]; then
    cp -r "tests/fuzz/corpus/$name/." "$work/corpus/"
  fi
  if "$build/$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/artifacts/" "$work/corpus" >"$work/log" 2>&1; then
    { echo "== $name: ${seconds} s =="; grep -E "^stat::number_of_executed_units|^Done" "$work/log" || true; } \
      >"$results/$name.ok"
    rm -rf "$work"
  else
    { echo "== $name: ${seconds} s =="; tail -n 60 "$work/log"
      echo "!! $name failed; log and crashing input kept in $work"; } >"$results/$name.failed"
  fi
}
export -f run_one
export build seconds results
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_one "$1"' _ {}

failed=()
for name in "${targets[@]}"; do
  if [ -f "$results/$name.ok" ]; then
    cat "$results/$name.ok"
  else
    cat "$results/$name.failed" 2>/dev/null || echo "!! $name did not report"
    failed+=("$name")
  fi
done
rm -rf "$results"

if [ ${#failed[@]} -gt 0 ]; then
  echo "Fuzz targets failed: ${failed[*]}"
  exit 1
fi
echo "All fuzz targets ran clean."
