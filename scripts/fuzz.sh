#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz in the sanitizer build (clang,
# AddressSanitizer and UBSan; the folder the test command's sanitizer stage
# uses) and runs each one on a copy of its seed corpus, then mutates for a
# while. Fails when a target crashes.
#
#   scripts/fuzz.sh [target ...]     (default: every target)
#   scripts/fuzz.sh --plan           prints each target with its seconds
#   scripts/fuzz.sh --run NAME SECONDS
#                                    runs one built target (no build); the
#                                    test command runs its targets this way
#                                    among its sanitizer test programs
#
# Run time: FUZZ_SECONDS sets the time of each target (for deep runs by hand,
# e.g. FUZZ_SECONDS=600 scripts/fuzz.sh); without it the targets share
# FUZZ_BUDGET seconds of one core (default 240, two minutes of a two-core
# machine), each at least 3 s, so that every machine fuzzes each target as
# long. FUZZ_BUILD_DIR (default build-asan) is the build folder, JOBS
# (default: the cores this process may use) the parallel build jobs and
# targets run side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build-config.sh

build=${FUZZ_BUILD_DIR:-build-asan}
jobs=${JOBS:-$(nproc)}
mode=all
case ${1:-} in
  --plan) mode=plan; shift ;;
  --run) mode=run; shift ;;
esac

if [ $mode = run ]; then
  targets=("$1")
  seconds=$2
elif [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for source in tests/fuzz/*.cpp; do
    targets+=("$(basename "$source" .cpp)")
  done
fi

if [ $mode = all ]; then
  configure_sanitize "$build" >/dev/null
  JOBS=$jobs build_targets "$build" "${targets[@]}"
fi

if [ $mode = run ]; then
  :
elif [ -n "${FUZZ_SECONDS:-}" ]; then
  seconds=$FUZZ_SECONDS
else
  budget=${FUZZ_BUDGET:-240}
  seconds=$(( budget / ${#targets[@]} ))
  [ "$seconds" -ge 3 ] || seconds=3
fi

if [ $mode = plan ]; then
  for name in "${targets[@]}"; do echo "$name $seconds"; done
  exit 0
fi

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Targets run side by side, one per job; each keeps its log until it passes.
results=$(mktemp -d)
run_one() {
  local name=$1 work program
  work=$(mktemp -d)
  mkdir -p "$work/corpus" "$work/artifacts"
  if [ -d "tests/fuzz/corpus/$name" ]; then
    cp -r "tests/fuzz/corpus/$name/." "$work/corpus/"
  fi
  program="$build/tests/fuzz/$name"
  if "$program" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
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
echo "All ${#targets[@]} fuzz targets ran clean, ${seconds} s each."
