#!/usr/bin/env bash
# Installs what is missing, builds everything and runs the test suite as built
# for release, loads both plug-in formats in real hosts, runs the fuzz targets,
# runs the threaded parts' tests under ThreadSanitizer, and the whole suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

jobs=$(nproc)

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja "$@"
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure -j "$jobs")
}

echo "== Release build and tests =="
run_suite build -DCMAKE_BUILD_TYPE=RelWithDebInfo

echo "== The editor embedded in a real X server (Xvfb) =="
QT_QPA_PLATFORM=xcb xvfb-run -a build/tests/shell/gui/x11/test_shell_gui_x11 --gtest_brief=1
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1024x768x24" build/tests/instrument/gui/x11/test_instrument_gui_x11 --gtest_brief=1

echo "== Real host: Ardour loads, renders and reloads the plug-in =="
scripts/host-test.sh vst3 build
scripts/host-test.sh vst2 build
scripts/host-test-qtractor-vst2.sh build

echo "== Fuzz targets (libFuzzer, clang) =="
FUZZ_SECONDS=${FUZZ_SECONDS:-15} scripts/fuzz.sh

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
)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRUX_TSAN=ON -DRUX_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target "${tsan_tests[@]##*/}"
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
for t in "${tsan_tests[@]}"; do
  build-tsan/tests/$t --gtest_brief=1
done

echo "== Sanitizer build and tests =="
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_suite build-asan -DCMAKE_BUILD_TYPE=Debug -DRUX_SANITIZE=ON -DRUX_BUILD_BENCH=OFF
