# The build folders of the test command, sourced by scripts/test.sh and
# scripts/fuzz.sh: each configure_* function configures its folder (given as
# the first argument) with the flags below; further arguments go to cmake.
#
#   build        release (g++, -O2, line tables), the code under test as
#                released; the own sources of the test programs that measure
#                sound in their own code (rux_add_test's MEASURES_SOUND) at
#                -O1, so that their long loops stay quick, those of the rest
#                at -O0, which compiles them a quarter faster
#   build-asan   clang with AddressSanitizer and UndefinedBehaviorSanitizer
#                at -O1, coverage for libFuzzer in every library object: its
#                libraries serve the sanitizer test programs and the fuzz
#                targets alike (the test programs' own code, which no fuzz
#                target links, goes without)
#   build-tsan   g++ with ThreadSanitizer at -O1 (assertions off, as released)
# In both sanitizer folders the test programs' own sources are compiled at
# -O0, which halves their compile time; the code under test keeps -O1.
# The sanitizer folders of the test command run the release folder's content
# generators (RUX_TOOLS_DIR) rather than building instrumented copies.
# Line tables only (-g1, -gline-tables-only): enough for the sanitizers' and
# debuggers' stack traces with file and line, at a fraction of the compile
# time of full debug information. Every folder builds its sources in batches
# (unity builds) and shares one precompiled header among its test programs.

configure_release() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" \
    -DRUX_TEST_OPTIMIZE=-O0 -DRUX_MEASURING_TEST_OPTIMIZE=-O1 "$@"
}

configure_sanitize() {
  local dir=$1; shift
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -gline-tables-only" "-DCMAKE_C_FLAGS_DEBUG=-O1 -gline-tables-only" \
    -DRUX_SANITIZE=ON -DRUX_FUZZ=ON -DRUX_BUILD_BENCH=OFF -DRUX_TEST_OPTIMIZE=-O0 "$@"
}

configure_tsan() {
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" \
    -DRUX_TSAN=ON -DRUX_BUILD_BENCH=OFF -DRUX_TEST_OPTIMIZE=-O0 "$@"
}

# build_targets DIR [TARGET...]: builds (everything without targets) and sets
# compile_steps to the number of compilations it ran. BUILD_NICENESS, when
# set, lowers the build's priority by that much.
build_targets() {
  local dir=$1; shift
  local log targets=() nice=()
  [ $# -gt 0 ] && targets=(--target "$@")
  [ -z "${BUILD_NICENESS:-}" ] || nice=(nice -n "$BUILD_NICENESS")
  log=$(mktemp)
  if ! "${nice[@]}" cmake --build "$dir" -j "${JOBS:-$(nproc)}" "${targets[@]}" | tee "$log"; then
    rm -f "$log"
    return 1
  fi
  compile_steps=$(grep -cE '^\[[0-9]+/[0-9]+\] Building (CXX|C) object' "$log" || true)
  rm -f "$log"
}
