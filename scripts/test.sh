#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite as built
# for release, loads both plug-in formats in real hosts, builds the sanitizer
# tree once (clang, AddressSanitizer and UBSan) and runs in it the tests of
# the parts that read outside data, own memory across calls or are loaded by
# hosts, then the fuzz targets, and runs the threaded parts' tests under
# ThreadSanitizer. Ends with a table of its stages: wall time, and for builds
# the number of compilations.
#
# JOBS (default: the cores this process may use) sets the parallel build and
# test jobs; FUZZ_BUDGET (default 120) the seconds of the whole fuzz run
# (scripts/fuzz.sh); HOST_TEST_TIME_CAP (default 900) the seconds the
# real-host stage may take with its retries.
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
  echo
  echo "== Stages ($jobs jobs) =="
  printf '%-52s %7s %9s  %s\n' "stage" "wall" "compiles" "result"
  local row
  for row in "${stage_rows[@]}"; do echo "$row"; done
  printf '%-52s %7s\n' "total" "$(minutes $(($(date +%s) - run_start)))"
  exit $rc
}
trap print_table EXIT

# run_programs BUILD_DIR PROGRAM[:SHARDS]...: runs whole test programs (paths
# below BUILD_DIR/tests), JOBS side by side, each in its own build folder as
# ctest would; a program with :SHARDS runs in that many parts side by side
# (GoogleTest's sharding). Prints each run's time, and the log of every run
# that fails, and fails then. With RETRY_ONCE=retry a failing run is repeated
# once before it counts. Long programs first, so that they start first.
run_programs() {
  local dir=$1; shift
  local logs entry program shards shard
  logs=$(mktemp -d)
  for entry in "$@"; do
    program=${entry%%:*} shards=1
    [ "$entry" = "$program" ] || shards=${entry#*:}
    for ((shard = 0; shard < shards; shard++)); do echo "$program $shards $shard"; done
  done | RUN_LOGS=$logs RUN_DIR="$PWD/$dir" RUN_RETRY=${RETRY_ONCE:-} xargs -P "$jobs" -L 1 bash -c '
    t=$1 shards=$2 shard=$3
    name="$(basename "$t")" log="$RUN_LOGS/$(basename "$t").$shard.log" part=""
    [ "$shards" = 1 ] || part=" (part $((shard + 1)) of $shards)"
    run() {
      (cd "$RUN_DIR/tests/$(dirname "$t")" && GTEST_TOTAL_SHARDS=$shards GTEST_SHARD_INDEX=$shard \
        "./$name" --gtest_brief=1) >"$log" 2>&1
    }
    start=$(date +%s)
    if run; then
      echo "ok: $t$part, $(($(date +%s) - start)) s"
    elif [ "$RUN_RETRY" = retry ] && cp "$log" "$log.first" && run; then
      echo "ok on the second run: $t$part (first run below)"; cat "$log.first"
    else
      echo "FAILED: $t$part"; cat "$log"; exit 1
    fi' _
  local rc=$?
  rm -rf "$logs"
  return $rc
}

# program_targets PROGRAM[:SHARDS]...: the programs' build targets.
program_targets() {
  local entry program
  for entry in "$@"; do
    program=${entry%%:*}
    echo "${program##*/}"
  done
}

stage "Packages"
scripts/setup.sh
stage_done

stage "Release: configure and build (g++ -O2)"
configure_release build
build_targets build
stage_done

stage "Release: tests (ctest)"
(cd build && ctest --output-on-failure -j "$jobs")
stage_done

stage "The editor embedded in a real X server (Xvfb)"
QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/shell/gui/x11/test_shell_gui_x11 --gtest_brief=1
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" build/tests/instrument/gui/x11/test_instrument_gui_x11 --gtest_brief=1
stage_done

stage "Real hosts: Ardour (VST 3, VST 2), Qtractor's scanner"
# One time cap for the stage with every retry of its steps.
export HOST_TEST_DEADLINE=$(($(date +%s) + ${HOST_TEST_TIME_CAP:-900}))
scripts/host-test.sh vst3 build
scripts/host-test.sh vst2 build
scripts/host-test-qtractor-vst2.sh build
stage_done

# The sanitizer tree's test programs: the state, file and host-data readers,
# the framework and engine, the shell and its editor controller, the
# instrument's editor, the GUI toolkit, the plug-in object and both plug-in
# formats driven by test hosts. The measurement programs of the pure sound
# processing (engine/dsp, engine/analysis, modules/effects, modules/synths,
# instrument/dsp) and the content generators' tests (tools/skingen,
# tools/presetgen) run in the release stage only; the readers among them are
# fuzzed under the same sanitizers. One test program a line (its path below
# build-asan/tests, and :N to run it in N parts side by side), longest first.
asan_tests=(
  host/vst2/test_host_vst2:4
  instrument/plugin/test_instrument_plugin:2
  host/vst3/test_host_vst3:2
  instrument/gui/test_instrument_gui:2
  engine/test_engine:2
  shell/gui/test_shell_gui
  resources/test_resources
  modules/midi/test_modules_midi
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
configure_sanitize build-asan
build_targets build-asan $(program_targets "${asan_tests[@]}") fuzz_targets
stage_done

stage "ASan+UBSan: tests"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_programs build-asan "${asan_tests[@]}"
stage_done

stage "Fuzz targets: seeds, then mutation (${FUZZ_BUDGET:-120} s in all)"
FUZZ_BUILD_DIR=build-asan scripts/fuzz.sh
stage_done

# The tests of the parts that share data between threads. One test program a
# line (its path below build-tsan/tests, :N for N parts), longest first.
tsan_tests=(
  host/vst2/test_host_vst2:4
  instrument/plugin/test_instrument_plugin:2
  host/vst3/test_host_vst3:2
  engine/test_engine:2
  shell/gui/test_shell_gui
  shell/test_shell
  modules/midi/test_modules_midi
  instrument/gui/test_instrument_gui_threads
  instrument/dsp/test_instrument_dsp_threads
  modules/effects/test_modules_effects_threads
  modules/synths/test_modules_synths_threads
  zpRTAS/zpQtGUI/test_zpqtgui_threads
  framework/test_framework
)
stage "ThreadSanitizer build (g++ -O1)"
configure_tsan build-tsan
build_targets build-tsan $(program_targets "${tsan_tests[@]}")
stage_done

stage "ThreadSanitizer: tests"
# Programs that load the plug-in build its editor, whose skin images Qt
# converts on its own thread pool; Qt's locks are invisible to the tool, so a
# report inside that pool now and then has no name to be excused by. A
# program that fails is run once more and fails the stage only when it fails
# again (its first report is printed either way).
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 RETRY_ONCE=retry run_programs build-tsan "${tsan_tests[@]}"
stage_done
