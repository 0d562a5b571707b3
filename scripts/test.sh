#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite as built
# for release, loads both plug-in formats in real hosts, builds the sanitizer
# trees (clang with AddressSanitizer and UBSan, which also builds the fuzz
# targets; g++ with ThreadSanitizer) and runs in them the tests of the parts
# that read outside data, own memory across calls, share data between threads
# or are loaded by hosts, with the fuzz targets. Ends with a table of its
# stages: wall time, and for builds the number of compilations.
#
# JOBS (default: the cores this process may use) sets the parallel build and
# test jobs; FUZZ_BUDGET (default 240) the seconds of one core that the fuzz
# targets share (scripts/fuzz.sh); HOST_TEST_TIME_CAP
# (default 900) the seconds the real-host stage may take with its retries.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/build-config.sh

jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

# ---- the stage table
stage_rows=()
stage_name=""
stage_start=0
run_start=$(date +%s)
compile_steps=""
minutes() { printf '%d:%02d' $(($1 / 60)) $(($1 % 60)); }
stage() {
  stage_name=$1
  stage_start=$(date +%s)
  compile_steps=""
  echo "== $1 =="
}
stage_done() {
  local status=${1:-ok}
  stage_rows+=("$(printf '%-52s %7s %9s  %s' "$stage_name" "$(minutes $(($(date +%s) - stage_start)))" \
    "${compile_steps:--}" "$status")")
  stage_name=""
}
print_table() {
  local rc=$?
  [ -z "$stage_name" ] || stage_done FAILED
  if [ -n "$beside_pid" ]; then
    pkill -TERM -P "$beside_pid" 2>/dev/null || true
    kill "$beside_pid" 2>/dev/null || true
    stage_rows+=("$(printf '%-52s %7s %9s  %s' "(the stages beside the build)" - - stopped)")
  fi
  echo
  echo "== Stages ($jobs jobs) =="
  printf '%-52s %7s %9s  %s\n' "stage" "wall" "compiles" "result"
  local row
  for row in "${stage_rows[@]}"; do echo "$row"; done
  printf '%-52s %7s\n' "total" "$(minutes $(($(date +%s) - run_start)))"
  exit $rc
}
trap print_table EXIT

# The job pool. Each line a job: "test DIR PROGRAM SHARDS SHARD RETRY" runs a
# test program (its path below DIR/tests) whole, or part SHARD of SHARDS
# (GoogleTest's sharding), in its own build folder as ctest would; when it
# fails and RETRY is "retry", once more if its first failure is a
# ThreadSanitizer report on Qt's thread pool (scripts/tsan-pool-report.sh
# tells), saying so and why; "fuzz NAME SECONDS" runs a fuzz target
# (scripts/fuzz.sh --run). run_jobs runs the lines of its input in that order,
# JOBS side by side, prints each job's time and the log of every job that
# fails, and fails then.
run_jobs() {
  local logs rc=0
  logs=$(mktemp -d)
  RUN_LOGS=$logs xargs -P "$jobs" -L 1 bash -c '
    kind=$1; shift
    log="$RUN_LOGS/$(echo "$*" | tr " /" "__").log"
    start=$(date +%s)
    if [ "$kind" = fuzz ]; then
      what="fuzz target $1"
      run() { JOBS=1 scripts/fuzz.sh --run "$1" "$2" >"$log" 2>&1; }
      retry=""
    else
      dir=$1 t=$2 shards=$3 shard=$4 retry=$5
      what="$dir/tests/$t"
      [ "$shards" = 1 ] || what="$what (part $((shard + 1)) of $shards)"
      run() {
        (cd "$dir/tests/$(dirname "$t")" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
          "./$(basename "$t")" --gtest_brief=1) >"$log" 2>&1
      }
    fi
    if run "$@"; then
      echo "ok: $what, $(($(date +%s) - start)) s"
      exit 0
    fi
    if [ "$retry" != retry ]; then
      echo "FAILED: $what"; cat "$log"; exit 1
    fi
    if ! why=$(scripts/tsan-pool-report.sh "$log"); then
      echo "FAILED: $what (not run again: $why)"; cat "$log"; exit 1
    fi
    echo "run again: $what, as its first failure is a $why (first run below)"
    cat "$log"
    if run "$@"; then
      echo "ok on the second run: $what"
    else
      echo "FAILED on the second run too: $what"; cat "$log"; exit 1
    fi' _ || rc=$?
  rm -rf "$logs"
  return $rc
}

# test_jobs DIR RETRY PROGRAM[:SHARDS]...: the job lines of test programs.
test_jobs() {
  local dir=$1 retry=$2; shift 2
  local entry program shards shard
  for entry in "$@"; do
    program=${entry%%:*} shards=1
    [ "$entry" = "$program" ] || shards=${entry#*:}
    for ((shard = 0; shard < shards; shard++)); do echo "test $dir $program $shards $shard $retry"; done
  done
}

# interleave FILE FILE: the lines of both, taken in turn.
interleave() { paste -d '\n' "$1" "$2" | sed '/^$/d'; }

# program_targets PROGRAM[:SHARDS]...: the programs' build targets.
program_targets() {
  local entry program
  for entry in "$@"; do
    program=${entry%%:*}
    echo "${program##*/}"
  done
}

# The stages that run beside a build: their output goes to a log, printed
# when they are waited for, and their rows join the table marked "beside".
beside_pid=""
beside_log=$(mktemp)
beside_rows=$(mktemp)
run_beside() {
  (
    stage_rows=()
    trap 'rc=$?; [ -z "$stage_name" ] || stage_done FAILED
          for row in "${stage_rows[@]}"; do echo "$row, beside"; done >"$beside_rows"; exit $rc' EXIT
    "$@"
  ) >"$beside_log" 2>&1 &
  beside_pid=$!
}
wait_beside() {
  [ -n "$beside_pid" ] || return 0
  local rc=0 row
  wait "$beside_pid" || rc=$?
  beside_pid=""
  echo "== (beside the build) =="
  cat "$beside_log"
  while IFS= read -r row; do stage_rows+=("$row"); done <"$beside_rows"
  return $rc
}

stage "Packages"
scripts/setup.sh
stage_done

stage "Release: configure and build (g++ -O2)"
configure_release build
build_targets build
stage_done

# The release tests, the editor under a real X server and the real hosts need
# the release build only: they run beside the sanitizer builds, which then
# build at a lower priority and take up the cores the tests leave idle (the
# hosts keep about one core busy, ctest's last programs a few).
release_tests() {
  stage "Release: tests (ctest)"
  (cd build && ctest --output-on-failure -j "$jobs")
  stage_done

  stage "The editor embedded in a real X server (Xvfb)"
  QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/shell/gui/x11/test_shell_gui_x11 --gtest_brief=1
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" build/tests/instrument/gui/x11/test_instrument_gui_x11 --gtest_brief=1
  stage_done

  stage "Real hosts: Ardour (VST 3, VST 2), Qtractor's scanner"
  # One time cap for the stage with every retry of its steps; the faults of
  # the host's own that were tried again are counted in its row.
  export HOST_TEST_DEADLINE=$(($(date +%s) + ${HOST_TEST_TIME_CAP:-900}))
  export HOST_TEST_FAULTS=$(mktemp)
  scripts/host-test.sh vst3 build
  scripts/host-test.sh vst2 build
  scripts/host-test-qtractor-vst2.sh build
  stage_done "ok, $(grep -c . "$HOST_TEST_FAULTS" || true) host faults tried again"
  rm -f "$HOST_TEST_FAULTS"
}
run_beside release_tests
export BUILD_NICENESS=10

# The sanitizer tree's test programs: the state, file and host-data readers,
# the framework and engine, the shell and its editor controller, the
# instrument's editor, the GUI toolkit, the plug-in object and both plug-in
# formats driven by test hosts, and the synth roster's sweeps (every synth
# through the realtime checks, its notes ending and its state restored). The
# measurement programs of the pure sound processing (engine/dsp,
# engine/analysis, modules/effects, modules/synths, instrument/dsp) and the
# content generators' tests (tools/skingen, tools/presetgen) run in the
# release stage only, as do the sound measurements of the programs below
# (they skip themselves in sanitizer builds); the readers among them are
# fuzzed under the same sanitizers. One test program a line (its path below
# build-asan/tests, and :N to run it in N parts side by side), longest first.
asan_tests=(
  tools/render/test_render:4
  host/vst2/test_host_vst2:4
  instrument/plugin/test_instrument_plugin:4
  host/vst3/test_host_vst3:2
  modules/midi/test_modules_midi:2
  instrument/gui/test_instrument_gui:2
  engine/test_engine:2
  modules/synths/roster/test_modules_synths_roster
  shell/gui/test_shell_gui
  resources/test_resources
  shell/test_shell
  instrument/gui/test_instrument_gui_threads
  platform/test_platform
  zpRTAS/zpQtGUI/test_zpqtgui
  zpRTAS/zpQtGUI/test_zpqtgui_threads
  zpRTAS/zpQtGUI/menus/test_zpqtgui_menus
  zpRTAS/zpQtGUI/widgets/test_zpqtgui_widgets
  Libs/ruxPresetBrowser/src/test_presetbrowser
  modules/effects/test_modules_effects_threads
  modules/synths/test_modules_synths_threads
  framework/test_framework
  sdk/vst3/test_sdk_vst3
)
stage "Sanitizer build (clang, ASan+UBSan, fuzz targets)"
configure_sanitize build-asan -DRUX_TOOLS_DIR="$PWD/build"
build_targets build-asan $(program_targets "${asan_tests[@]}") fuzz_targets
stage_done

# The tests of the parts that share data between threads. One test program a
# line (its path below build-tsan/tests, :N for N parts), longest first.
tsan_tests=(
  tools/render/test_render:4
  instrument/plugin/test_instrument_plugin:4
  host/vst2/test_host_vst2:4
  host/vst3/test_host_vst3:2
  modules/midi/test_modules_midi:2
  engine/test_engine:2
  shell/gui/test_shell_gui
  shell/test_shell
  instrument/gui/test_instrument_gui_threads
  instrument/dsp/test_instrument_dsp_threads
  modules/effects/test_modules_effects_threads
  modules/synths/test_modules_synths_threads
  zpRTAS/zpQtGUI/test_zpqtgui_threads
  framework/test_framework
)
stage "ThreadSanitizer build (g++ -O1)"
configure_tsan build-tsan -DRUX_TOOLS_DIR="$PWD/build"
build_targets build-tsan $(program_targets "${tsan_tests[@]}")
stage_done

wait_beside
unset BUILD_NICENESS

# Both sanitizers' programs and the fuzz targets in one pool, so that the
# long programs of one keep company with the short ones of the other: the
# programs of both lists in turn, longest first, then the fuzz targets
# (scripts/fuzz.sh: each on a copy of its seeds, then mutating; FUZZ_BUDGET
# seconds of one core in all).
#
# Programs that load the plug-in build its editor, whose skin images Qt
# converts on its own thread pool; Qt's locks are invisible to the thread
# sanitizer, so a report inside that pool now and then has no name to be
# excused by. A ThreadSanitizer program whose first failure is such a report
# (scripts/tsan-pool-report.sh knows it by its signature) is run once more
# and fails the stage only when it fails again; the stage prints the first
# report and why it ran the program again. So is one whose first failure is
# the runtime's own shadow mapping asking for more than the address space
# (scripts/tsan-pool-report.sh tells that too). Any other failure (an
# assertion, a crash, another report) fails the stage at once.
stage "Sanitizer tests: ASan+UBSan, TSAN; fuzz targets"
# intercept_tls_get_addr=0: this clang's (14) runtime records each thread's
# dynamic TLS blocks (those of libraries loaded with dlopen, such as the
# plug-in's thread_local variables) for the leak check, and takes a block
# that starts 16 bytes past a page boundary for the layout of glibc 2.19,
# reading the 16 bytes before it (here the allocator's own chunk header) as
# the block's start and size. The leak check at exit then scans from that
# made-up start (0x500: the chunk's allocation stack number) and its tracer
# dies ("Tracer caught signal 11", "LeakSanitizer has encountered a fatal
# error") whenever the block of a thread still alive, as the main thread
# always is, lands there, which depends on the order of allocations across
# threads. Without the interception those blocks are no roots of the leak
# check; every leak is still found (fewer roots can only report more).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:intercept_tls_get_addr=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
jobs_dir=$(mktemp -d)
test_jobs build-asan - "${asan_tests[@]}" >"$jobs_dir/asan"
test_jobs build-tsan retry "${tsan_tests[@]}" >"$jobs_dir/tsan"
{
  interleave "$jobs_dir/asan" "$jobs_dir/tsan"
  FUZZ_BUILD_DIR=build-asan scripts/fuzz.sh --plan | sed 's/^/fuzz /'
} | run_jobs
rm -rf "$jobs_dir"
stage_done
