#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite as built
# for release, loads both plug-in formats in real hosts, runs the fuzz targets,
# runs the threaded parts' tests under ThreadSanitizer, and the tests of the
# parts that read outside data, own memory across calls or are loaded by hosts
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
#
# JOBS (default: the cores this process may use) sets the parallel build and
# test jobs; FUZZ_SECONDS (default 5) the run time of each fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=${JOBS:-$(nproc)}
export JOBS=$jobs

# Line tables only (-g1): enough for the sanitizers' and debuggers' stack
# traces with file and line, at about two thirds of the compile time of full
# debug information.
release_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== Release build and tests =="
# Test programs as unity builds (batches of their sources) in this stage.
run_suite build "${release_flags[@]}" -DRUX_TEST_PCH=ON -DRUX_TEST_UNITY=ON

echo "== The editor embedded in a real X server (Xvfb) =="
QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/shell/gui/x11/test_shell_gui_x11 --gtest_brief=1
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" build/tests/instrument/gui/x11/test_instrument_gui_x11 --gtest_brief=1

echo "== Real host: Ardour loads, renders and reloads the plug-in =="
scripts/host-test.sh vst3 build
scripts/host-test.sh vst2 build
scripts/host-test-qtractor-vst2.sh build

echo "== Fuzz targets (libFuzzer, clang) =="
FUZZ_SECONDS=${FUZZ_SECONDS:-5} scripts/fuzz.sh

# run_programs BUILD_DIR PROGRAM...: runs whole test programs (paths below
# BUILD_DIR/tests), JOBS side by side, each in its own build folder as ctest
# would; prints the log of every program that fails and fails then. With
# RETRY_ONCE=retry a failing program is run a second time before it counts.
run_programs() {
  local dir=$1; shift
  local logs
  logs=$(mktemp -d)
  printf '%s\n' "$@" | xargs -P "$jobs" -I{} bash -c '
    t=$1; log="$2/$(basename "$t").log"
    run() { (cd "$3/tests/$(dirname "$t")" && "./$(basename "$t")" --gtest_brief=1) >"$log" 2>&1; }
    if run "$@"; then
      echo "ok: $t"
    elif [ "$4" = retry ] && cp "$log" "$log.first" && run "$@"; then
      echo "ok on the second run: $t (first run below)"; cat "$log.first"
    else
      echo "FAILED: $t"; cat "$log"; exit 1
    fi' _ {} "$logs" "$PWD/$dir" "${RETRY_ONCE:-}"
  local rc=$?
  rm -rf "$logs"
  return $rc
}

echo "== ThreadSanitizer: tests of the parts that share data between threads =="
# One test program a line (its path below build-tsan/tests).
tsan_tests=(
  framework/test_framework
  engine/test_engine
  shell/test_shell
  host/vst3/test_host_vst3
  host/vst2/test_host_vst2
  modules/midi/test_modules_midi
  instrument/plugin/test_instrument_plugin
  modules/effects/test_modules_effects_threads
  modules/synths/test_modules_synths_threads
  zpRTAS/zpQtGUI/test_zpqtgui_threads
  shell/gui/test_shell_gui
  instrument/gui/test_instrument_gui_threads
  instrument/dsp/test_instrument_dsp_threads
)
cmake -S . -B build-tsan -G Ninja "${release_flags[@]}" -DRUX_TSAN=ON -DRUX_BUILD_BENCH=OFF -DRUX_TEST_PCH=ON
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]##*/}"
# Programs that load the plug-in build its editor, whose skin images Qt
# converts on its own thread pool; Qt's locks are invisible to the tool, so a
# report inside that pool now and then has no name to be excused by. A
# program that fails is run once more and fails the stage only when it fails
# again (its first report is printed either way).
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 RETRY_ONCE=retry run_programs build-tsan "${tsan_tests[@]}"

echo "== AddressSanitizer and UndefinedBehaviorSanitizer: tests of outside data, memory ownership, threads and the hosts' entry points =="
# The state, file and host-data readers, the framework and engine, the shell
# and its editor controller, the instrument's editor, the GUI toolkit, the
# plug-in object and both plug-in formats driven by test hosts. The measurement programs of the pure
# sound processing (engine/dsp, engine/analysis, modules/effects,
# modules/synths, instrument/dsp) and the content generators' tests
# (tools/skingen, tools/presetgen) run in the release stage only; the
# readers among them are fuzzed above under the same sanitizers.
asan_tests=(
  platform/test_platform
  framework/test_framework
  engine/test_engine
  shell/test_shell
  shell/gui/test_shell_gui
  instrument/gui/test_instrument_gui
  instrument/gui/test_instrument_gui_threads
  zpRTAS/zpQtGUI/test_zpqtgui
  zpRTAS/zpQtGUI/test_zpqtgui_threads
  zpRTAS/zpQtGUI/menus/test_zpqtgui_menus
  zpRTAS/zpQtGUI/widgets/test_zpqtgui_widgets
  Libs/ruxPresetBrowser/src/test_presetbrowser
  resources/test_resources
  modules/midi/test_modules_midi
  modules/effects/test_modules_effects_threads
  modules/synths/test_modules_synths_threads
  instrument/plugin/test_instrument_plugin
  sdk/vst3/test_sdk_vst3
  host/vst3/test_host_vst3
  host/vst2/test_host_vst2
)
# -O1: the checks are the same, the programs run about twice as fast as at -O0.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g1" "-DCMAKE_C_FLAGS_DEBUG=-O1 -g1" \
  -DRUX_SANITIZE=ON -DRUX_BUILD_BENCH=OFF -DRUX_TEST_PCH=ON
cmake --build build-asan -j "$jobs" --target "${asan_tests[@]##*/}"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_programs build-asan "${asan_tests[@]}"
