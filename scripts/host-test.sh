#!/usr/bin/env bash
# Loads the plug-in in a real host, headless: Ardour from Debian scans the
# installed module, builds a session with the instrument on a MIDI track and a
# note player before it, renders it, saves it, reloads and saves it again,
# renders it once more, and checks the renders (finite, not silent, the rise's
# length, equal sample for sample) and every parameter value after the reload.
# A session whose player sends the mod wheel (controller 1 = 64) before the
# note must render as one with Invert set, its default assignment. In every
# saved session the host's own controls of the plug-in's parameters must
# agree with its copy of the values, its reads and the plug-in's state.
# For VST 3 it then does the same with two instances in one session, each on
# its own track with its own settings, checks that each instance reads back
# its own values, and removes the two instances in either order. A session
# rolls its transport while the mod wheel moves: every view of the host's
# holds the value the plug-in moved. For VST 2 a MIDI program change in the
# session must be heard in its export and be read and saved by the host.
#
# To run it on another build folder (the integrator's, say):
#   scripts/host-test.sh vst2 /path/to/build; scripts/host-test.sh vst3 /path/to/build
#
#   scripts/host-test.sh vst3|vst2 [BUILD_DIR]     (default: build)
#
# vst3: the bundle BUILD_DIR/vst3/theVorla.vst3, installed with cmake --install.
# vst2: the library BUILD_DIR/vst/theVorla.so (entry VSTPluginMain), loaded as
#       a Linux VST ("LXVST").
# A format whose module is not built is reported as SKIPPED and passes.
# Set HOST_TEST_KEEP=1 to keep the work folder.
#
# Ardour 7.3's ardour7-export has two faults of its own that show in some of
# its runs, with Ardour's own synth as with ours: it deadlocks when it starts
# the export while its butler thread still has the start-up buffer work to do
# (the export holds the engine's process lock and waits for the butler, which
# waits for that lock), and its export graph now and then corrupts the heap
# when it is torn down (abort in AudioGrapher::Normalizer's destructor), at
# times without aborting but with garbage written over a few samples of the
# render. So each Ardour step runs under a timeout and its result is
# checked; a step that failed by one of these faults, known by its
# signature, is tried again, a bounded number of times, every attempt logged
# (a refused render is kept and the work folder with it). Any other failure,
# a wrong render of the plug-in above all, fails the test at once. A crash is
# told by its backtrace: each host run may leave a core file, which gdb reads
# (tests/host/ardour/host-crash.py). A crash with a frame in the plug-in fails
# the test at once, with its backtrace; one with no frame in the plug-in and
# a known signature of Ardour's (its export teardown, its exit handlers, a
# heap check's abort in its export graph) is tried again; any other fails.
# The last line says how many of the host's faults were tried again (with
# HOST_TEST_FAULTS, a file, each is also added to it as a line).
# HOST_TEST_DEADLINE (seconds since the epoch; the test command sets it for
# its whole real-host stage) caps all of it: no step runs past it, and when it
# is reached the test fails saying so.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
format="${1:-}"
case "$format" in
  vst3 | vst2) ;;
  *)
    echo "usage: $0 vst3|vst2 [BUILD_DIR]" >&2
    exit 2
    ;;
esac
build="$(cd "${2:-$root/build}" 2>/dev/null && pwd || echo "${2:-$root/build}")"
lua_dir="$root/tests/host/ardour"
ardour_lib=/usr/lib/ardour7
attempts=${HOST_TEST_ATTEMPTS:-6}
# A good export of this session takes 3-15 s on a busy machine, a session
# script 5-15 s.
export_timeout=${HOST_TEST_EXPORT_TIMEOUT:-60}
lua_timeout=${HOST_TEST_LUA_TIMEOUT:-90}

# The rise: note 84 (octave 7) rises over two beats, 1 s at the session's
# 120 BPM; it starts at 0.5 s, its key is released at 2.5 s.
rate=44100
note=84
note_on=22050
note_off=110250
rise_samples=44100
range_end=176400

if [ "$format" = vst3 ]; then
  module="$build/vst3/theVorla.vst3/Contents/x86_64-linux/theVorla.so"
  label="VST 3 bundle theVorla.vst3"
  plugin_type=VST3
else
  module="$build/vst/theVorla.so"
  label="VST 2 library theVorla.so"
  plugin_type=LXVST
fi
if [ ! -f "$module" ]; then
  echo "SKIPPED ($format): the $label is not built ($module missing); nothing to load in the host"
  exit 0
fi

"$root/scripts/setup.sh"
[ -x "$ardour_lib/ardour-vst3-scanner" ] || { echo "FAIL: Ardour is not installed (scripts/setup.sh installs it)"; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/host-test-$format.XXXXXX")"
# Set when a step was tried again: the refused attempt stays for a look.
retried=""
# Each fault of the host's that was tried again: "STEP: what it was".
retried_faults=()
finish() {
  local rc=$? fault
  echo "SUMMARY ($format): $([ $rc -eq 0 ] && echo passed || echo FAILED); ${#retried_faults[@]} of the host's own faults tried again"
  for fault in "${retried_faults[@]}"; do
    echo "  $fault"
    [ -z "${HOST_TEST_FAULTS:-}" ] || echo "$format $fault" >>"$HOST_TEST_FAULTS"
  done
  if [ $rc -ne 0 ] || [ -n "${HOST_TEST_KEEP:-}" ] || [ -n "$retried" ]; then
    echo "work folder kept: $work"
  else
    rm -rf "$work"
  fi
  exit $rc
}
trap finish EXIT
fail() {
  echo "FAIL ($format): $*"
  exit 1
}
# capped SECONDS: prints SECONDS, or what is left before HOST_TEST_DEADLINE
# if that is less; fails the test when nothing is left.
time_cap_reached() {
  fail "the real-host stage's time cap is reached (HOST_TEST_DEADLINE; the test command's HOST_TEST_TIME_CAP)"
}
capped() {
  local seconds=$1 left
  if [ -n "${HOST_TEST_DEADLINE:-}" ]; then
    left=$((HOST_TEST_DEADLINE - $(date +%s)))
    [ "$left" -gt 0 ] || return 1
    [ "$left" -ge "$seconds" ] || seconds=$left
  fi
  echo "$seconds"
}

# The host's settings, caches and home stay in the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"

echo "-- install the $label"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
if [ "$format" = vst3 ]; then
  bundle="$(find "$work/prefix" -type d -name theVorla.vst3 | head -n 1)"
  [ -n "$bundle" ] || fail "cmake --install put no theVorla.vst3 below $work/prefix"
  installed="$bundle/Contents/x86_64-linux/theVorla.so"
  [ -f "$installed" ] || fail "the installed bundle has no Contents/x86_64-linux/theVorla.so"
  scan_target="$bundle"
  search="$(dirname "$bundle")"
else
  installed="$(find "$work/prefix" -name theVorla.so -not -path '*.vst3/*' | head -n 1)"
  if [ -z "$installed" ]; then
    # Until the build installs it, the library is taken as built.
    mkdir -p "$work/prefix/vst"
    cp "$module" "$work/prefix/vst/theVorla.so"
    installed="$work/prefix/vst/theVorla.so"
  fi
  scan_target="$installed"
  search="$(dirname "$installed")"
fi
vst3_path="" lxvst_path=""
if [ "$format" = vst3 ]; then vst3_path="$search"; else lxvst_path="$search"; fi
cat >"$XDG_CONFIG_HOME/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-vst3" value="$vst3_path"/>
    <Option name="plugin-path-lxvst" value="$lxvst_path"/>
  </Config>
</Ardour>
XML

# The note player with its events, where the host finds Lua scripts; a
# second player sends the mod wheel (controller 1) at 64 a quarter second
# before the note.
events="{ $note_on, 0x90, $note, 100 }, { $note_off, 0x80, $note, 0 },"
sed "s/--EVENTS--/$events/" "$lua_dir/note-player.lua" >"$XDG_CONFIG_HOME/ardour7/scripts/host-test-note-player.lua"
wheel_events="{ $((note_on / 2)), 0xB0, 1, 64 }, $events"
sed -e "s/--EVENTS--/$wheel_events/" -e 's/"Host Test Note Player"/"Host Test Wheel Player"/' "$lua_dir/note-player.lua" \
  >"$XDG_CONFIG_HOME/ardour7/scripts/host-test-wheel-player.lua"

# For the MIDI program change (VST 2): a player that sends the mod wheel at
# 0.2 s, program change 3 ("Long Drop") at 0.5 s and a note at 1 s, and one
# that sends the same without the program change.
program_events="{ 8820, 0xB0, 1, 64 }, { 22050, 0xC0, 3 }, { 44100, 0x90, $note, 100 }, { 132300, 0x80, $note, 0 },"
sed -e "s/--EVENTS--/$program_events/" -e 's/"Host Test Note Player"/"Host Test Program Player"/' "$lua_dir/note-player.lua" \
  >"$XDG_CONFIG_HOME/ardour7/scripts/host-test-program-player.lua"
sed -e "s/--EVENTS--/${program_events/\{ 22050, 0xC0, 3 \}, /}/" -e 's/"Host Test Note Player"/"Host Test No Program Player"/' \
  "$lua_dir/note-player.lua" >"$XDG_CONFIG_HOME/ardour7/scripts/host-test-no-program-player.lua"

# The host ignores a cache that is not newer than the module (whole seconds).
module_time=$(stat -c %Y "$installed")
while [ "$(date +%s)" -le $((module_time + 1)) ]; do sleep 0.2; done

echo "-- scan"
if [ "$format" = vst3 ]; then
  scanner="$ardour_lib/ardour-vst3-scanner" saved="Saved VST3 plugin cache to" cache_glob='*.v3i' tag=VST3Info
else
  scanner="$ardour_lib/ardour-vst-scanner" saved="Saved VST2 plugin cache to" cache_glob='*.v2i' tag=VST2Info
fi
scan_seconds=$(capped 60) || time_cap_reached
LD_LIBRARY_PATH="$ardour_lib" timeout "$scan_seconds" "$scanner" -f -v "$scan_target" >"$work/scan.log" 2>&1 || true
grep -q "$saved" "$work/scan.log" || { cat "$work/scan.log"; fail "the scanner wrote no cache for the module"; }
cache="$(find "$XDG_CACHE_HOME" -name "$cache_glob" | head -n 1)"
[ -n "$cache" ] || fail "no $cache_glob cache file below $XDG_CACHE_HOME"
info="$(grep -o "<$tag [^>]*>" "$cache" | head -n 1)"
attr() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info"; }
if [ "$format" = vst3 ]; then
  id="$(attr uid)"
  echo "scanned: $(attr name) by $(attr vendor), $(attr category), uid $id, outputs $(attr n_outputs), MIDI inputs $(attr n_midi_inputs)"
  case "$(attr category)" in *Instrument*) ;; *) fail "the scanned class is not an instrument: '$(attr category)'" ;; esac
else
  id="$(attr id)"
  echo "scanned: $(attr name) by $(attr creator), id $id, outputs $(attr n_outputs), MIDI inputs $(attr n_midi_inputs), instrument $(attr is_instrument)"
  [ "$(attr is_instrument)" = 1 ] || fail "the scanned plug-in is not an instrument"
fi
[ -n "$id" ] || fail "the cache names no plug-in id"
[ "$(attr name)" = "theVorla" ] || fail "the scanned plug-in is called '$(attr name)', not theVorla"

# host_fault RC LOG CHECKED: whether a step that exited RC with its output in
# LOG, and whose result check exited CHECKED, failed by one of the host's own
# faults; prints which. Those are a hang (killed at the timeout, or a render
# that never began to export: 137), a render the host wrote garbage into
# (exit 3 of check-renders.py --sane) and one whose note the host delivered
# early or late (exit 4 or 5: the note sounds from up to a block before or
# after its time; under load, Ardour now and then hands the note over 16
# frames early or late). Such a note is confirmed as the note once a try
# passes (attempt). A crash is told by its backtrace (crash_fault); only when
# it left no core file to read one from is it told by its output: an abort
# with one of the C library's heap-corruption messages (134), as Ardour's
# export teardown gives them, or a crash after the export said it was done
# (139, the same teardown). A log that ends at "Exporting Audio 0.0%" tells
# nothing of when the crash came: that is the only progress line of most
# good exports, the crash in the teardown comes before "* Done.".
host_fault() {
  local rc=$1 log=$2 checked=$3 message
  case $rc in
    137)
      echo "hung (killed)"
      return 0
      ;;
    139)
      tr '\r' '\n' <"$log" | grep '^\* Done\.' >/dev/null || return 1
      echo "crashed in its teardown after the export was done (SIGSEGV; no core file to tell it by)"
      return 0
      ;;
    134)
      message=$(tr '\r' '\n' <"$log" | grep -m1 -oE 'double free or corruption[^*]*|munmap_chunk\(\): invalid pointer|free\(\): invalid (pointer|size|next size[^*]*)|corrupted (size vs\. prev_size|double-linked list)[^*]*|malloc\(\): (corrupted|invalid|unaligned)[^*]*' || true)
      [ -n "$message" ] || return 1
      echo "aborted in the host's heap check ($message; no core file to tell it by)"
      return 0
      ;;
    0)
      case $checked in
        3) echo "the host wrote garbage into the render" ;;
        4) echo "the host delivered the note early" ;;
        5) echo "the host delivered the note late" ;;
        *) return 1 ;;
      esac
      return 0
      ;;
  esac
  return 1
}

# crash_fault NAME TRY RC: when the try's command crashed (killed by a signal
# that dumps core) and left a core file in its folder, reads the crashed
# thread's backtrace from it into $work/NAME.TRY.backtrace and prints it;
# then fails the test at once unless the crash is a known fault of the
# host's (no frame in the plug-in), which it puts in crash_why. Returns 1 when
# there is no core to read (host_fault tells the crash then by its output).
crash_why=""
crash_fault() {
  local name=$1 try=$2 rc=$3 core trace verdict=0
  case $rc in 132 | 133 | 134 | 135 | 136 | 139) ;; *) return 1 ;; esac
  core=$(find "$work/cores/$name.$try" -maxdepth 1 -type f -name 'core*' | head -n 1)
  [ -n "$core" ] || return 1
  trace="$work/$name.$try.backtrace"
  python3 "$lua_dir/host-crash.py" "$core" "$installed" "$work/$name.$try.log" >"$trace" 2>&1 || verdict=$?
  rm -f "$work/cores/$name.$try"/core*
  echo "  the backtrace of its crash ($trace):"
  sed 's/^/    /' "$trace"
  case $verdict in
    0) crash_why="crashed in $(sed -n 's/^verdict: //p' "$trace") (its backtrace has no frame in the plug-in)" ;;
    1) fail "$name: the plug-in crashed the host: a frame of its backtrace is in the plug-in ($trace, above)" ;;
    3) fail "$name: the host crashed (exit $rc) and gdb read no backtrace from its core ($trace, above)" ;;
    *) fail "$name: the host crashed (exit $rc) with no frame in the plug-in, but not in a way known as the host's own ($trace, above)" ;;
  esac
}

# attempt NAME SECONDS CHECK [KEEP] -- COMMAND...: runs COMMAND under a
# timeout of SECONDS; it passes when it exits 0 and CHECK (a shell command)
# holds. A try that fails by a fault of the host's own (host_fault) is tried
# again, at most $attempts times in all; any other failure fails the test at
# once. Each try runs in its own folder $work/cores/NAME.N, where a crash
# leaves its core file (crash_fault). Each try's output is kept in
# $work/NAME.N.log; a refused try prints
# what its check said and the end of its log, and KEEP (the render) is kept
# as $work/NAME.N.refused.wav. A render refused for an early or late note
# must turn out to be that note: once a try passes, it must begin as the
# passing render begins (check-renders.py --early-note).
attempt() {
  local name=$1 seconds=$2 check=$3 keep="" try rc checked said why limit log early
  local early_notes=()
  if [ "$4" != "--" ]; then keep=$4; shift; fi
  shift 4
  for ((try = 1; try <= attempts; try++)); do
    rc=0 checked=0 said=""
    limit=$(capped "$seconds") || time_cap_reached
    log="$work/$name.$try.log"
    mkdir -p "$work/cores/$name.$try"
    (cd "$work/cores/$name.$try" && ulimit -c unlimited && exec timeout -s KILL "$limit" "$@") >"$log" 2>&1 || rc=$?
    if [ $rc -eq 0 ]; then
      said=$(eval "$check" 2>&1) || checked=$?
      if [ $checked -eq 0 ]; then
        [ $try -eq 1 ] || echo "$name: attempt $try of $attempts passed"
        for early in "${early_notes[@]}"; do
          python3 "$lua_dir/check-renders.py" --early-note "$early" "$keep" "$note_on" ||
            fail "$name: the sound before the note-on in $early is not the note"
        done
        return 0
      fi
    fi
    echo "$name: attempt $try of $attempts exited $rc${said:+; its check says:}"
    [ -z "$said" ] || sed 's/^/    /' <<<"$said"
    echo "  the end of its log ($log):"
    tr '\r' '\n' <"$log" | grep -v '^ *$' | tail -n 8 | sed 's/^/    /' || true
    if [ -n "$keep" ] && [ -f "$keep" ]; then
      mv "$keep" "$work/$name.$try.refused.wav"
      echo "  its render is kept: $work/$name.$try.refused.wav"
    fi
    if crash_fault "$name" "$try" "$rc"; then
      why=$crash_why
    else
      why=$(host_fault "$rc" "$log" "$checked") || fail "$name: a failure that is not the host's own (exit $rc, check $checked)"
    fi
    [ "$checked" -ne 4 ] && [ "$checked" -ne 5 ] || early_notes+=("$work/$name.$try.refused.wav")
    retried=1
    retried_faults+=("$name, attempt $try: $why")
    echo "  $why: the host's own fault, tried again"
  done
  fail "$name failed $attempts times by the host's own faults"
}

echo "-- create the session"
attempt create-session "$lua_timeout" "grep -q '^created ' \"\$work/create-session.\$try.log\" && [ -f \"\$work/session/rise.ardour\" ]" -- \
  bash -c 'rm -rf "$1"; shift; exec stdbuf -oL ardour7-lua "$@"' _ "$work/session" \
  "$lua_dir/create-session.lua" "$work/session" rise "$rate" "$id" "$plugin_type" "Host Test Note Player" \
  "$range_end" "$work/parameters-1.txt" "steps=$work/steps.txt"
# The range marker the script added becomes the session range that is rendered.
sed -i -E '/<Location [^>]*flags="IsRangeMarker"/{s/ name="[^"]*"/ name="session"/;s/flags="IsRangeMarker"/flags="IsSessionRange"/}' \
  "$work/session/rise.ardour"
grep -q 'flags="IsSessionRange"' "$work/session/rise.ardour" || fail "the session has no range to render"

echo "-- render"
# A render that has not begun to export after 25 s is the deadlock above: it
# is ended then rather than at the timeout.
render='out=$1 session=$2 log=$(readlink "/proc/$$/fd/1")
rm -f "$out"
stdbuf -o0 ardour7-export -b float -o "$out" "$session" rise &
pid=$!
for ((t = 0; t < 25; t++)); do
  sleep 1
  kill -0 $pid 2>/dev/null && ! grep -q "Exporting Audio" "$log" || break
done
if kill -0 $pid 2>/dev/null && ! grep -q "Exporting Audio" "$log"; then kill -9 $pid; fi
wait $pid'
attempt render-1 "$export_timeout" 'python3 "$lua_dir/check-renders.py" --sane "$work/first.wav" $rate $range_end $note_on' "$work/first.wav" -- bash -c "$render" _ "$work/first.wav" "$work/session"

echo "-- reload and save again"
cp -a "$work/session" "$work/session-saved"
attempt reload "$lua_timeout" "grep -q '^reloaded ' \"\$work/reload.\$try.log\"" -- \
  bash -c 'rm -rf "$1"; cp -a "$2" "$1"; shift 2; exec stdbuf -oL ardour7-lua "$@"' _ "$work/session" \
  "$work/session-saved" "$lua_dir/reload-session.lua" "$work/session" rise "$work/parameters-2.txt"

echo "-- render the reloaded session"
attempt render-2 "$export_timeout" 'python3 "$lua_dir/check-renders.py" --sane "$work/second.wav" $rate $range_end $note_on' "$work/second.wav" -- bash -c "$render" _ "$work/second.wav" "$work/session"

# controls_check WHAT SESSION_FILE[=READS]...: in each saved session the
# host's own controls of every instance (what its editor shows and its
# automation starts from) agree with its copy of the values (VST 3), the
# plug-in's saved state and, given, the values the host read before saving.
controls_check() {
  local what=$1
  shift
  python3 "$lua_dir/check-renders.py" --controls "$work/steps.txt" "$@" ||
    fail "$what: the host's controls disagree with the plug-in's values"
}

echo "-- check"
python3 "$lua_dir/check-renders.py" --rate "$rate" --note-on "$note_on" --rise "$rise_samples" \
  --parameters "$work/parameters-1.txt" "$work/parameters-2.txt" "$work/first.wav" "$work/second.wav" ||
  fail "the renders or parameters are wrong"
controls_check "the saved and the reloaded session" "$work/session-saved/rise.ardour=$work/parameters-1.txt" \
  "$work/session/rise.ardour=$work/parameters-2.txt"
echo "PASS ($format): the host scanned, loaded, rendered and reloaded theVorla"

# The mod wheel: its default assignment moves Invert (parameter 112). A
# session whose player sends controller 1 = 64 before the note renders as one
# with Invert set by its parameter, sample for sample, and otherwise than the
# first session. The two sessions are made by two runs of the host, which
# may make another number of instances, in another order: the Invert
# session's instance is given the seed of the wheel session's through its
# state, as what the plug-in promises is the same samples for the same state.
for kind in wheel inverted; do
  if [ $kind = wheel ]; then player="Host Test Wheel Player" settings=(); else player="Host Test Note Player" settings=(112=1); fi
  echo "-- mod wheel: the $kind session"
  attempt "create-$kind" "$lua_timeout" "grep -q '^created ' \"\$work/create-$kind.\$try.log\" && [ -f \"\$work/$kind/rise.ardour\" ]" -- \
    bash -c 'rm -rf "$1"; shift; exec stdbuf -oL ardour7-lua "$@"' _ "$work/$kind" \
    "$lua_dir/create-session.lua" "$work/$kind" rise "$rate" "$id" "$plugin_type" "$player" \
    "$range_end" "$work/$kind-parameters.txt" "${settings[@]}"
  sed -i -E '/<Location [^>]*flags="IsRangeMarker"/{s/ name="[^"]*"/ name="session"/;s/flags="IsRangeMarker"/flags="IsSessionRange"/}' \
    "$work/$kind/rise.ardour"
  if [ $kind = inverted ]; then
    python3 "$lua_dir/session-seed.py" "$work/inverted/rise.ardour" "$work/wheel/rise.ardour" ||
      fail "the Invert session's state takes no seed"
  fi
  attempt "render-$kind" "$export_timeout" "python3 \"\$lua_dir/check-renders.py\" --sane \"\$work/$kind.wav\" $rate $range_end $note_on" \
    "$work/$kind.wav" -- \
    bash -c "$render" _ "$work/$kind.wav" "$work/$kind"
done
python3 "$lua_dir/check-renders.py" --same-and-different "$work/wheel.wav" "$work/inverted.wav" "$work/first.wav" ||
  fail "the mod wheel does not move Invert"
echo "PASS ($format): the mod wheel moves Invert as its default assignment says"

# Two instances in one session (VST 3): Ardour initialises every VST 3
# processor and controller of the process with one host context, so this is
# where instances that share it must keep apart. Each track has its own
# instance with its own settings (master volume and reverb mix); the session
# renders, saves and reloads, and each instance reads back its own values.
if [ "$format" = vst3 ]; then
  echo "-- two instances: create the session"
  two_settings=(A:0=0.9 A:4=0.15 B:0=0.6 B:4=0.5)
  attempt create-two "$lua_timeout" "grep -q '^created ' \"\$work/create-two.\$try.log\" && [ -f \"\$work/two/rise.ardour\" ]" -- \
    bash -c 'rm -rf "$1"; shift; exec stdbuf -oL ardour7-lua "$@"' _ "$work/two" \
    "$lua_dir/create-two-instances.lua" "$work/two" rise "$rate" "$id" "$plugin_type" "Host Test Note Player" \
    "$range_end" "$work/two-parameters-1" "${two_settings[@]}"
  sed -i -E '/<Location [^>]*flags="IsRangeMarker"/{s/ name="[^"]*"/ name="session"/;s/flags="IsRangeMarker"/flags="IsSessionRange"/}' \
    "$work/two/rise.ardour"
  grep -q 'flags="IsSessionRange"' "$work/two/rise.ardour" || fail "the two-instance session has no range to render"

  echo "-- two instances: render"
  attempt render-two-1 "$export_timeout" 'python3 "$lua_dir/check-renders.py" --sane "$work/two-first.wav" $rate $range_end $note_on' "$work/two-first.wav" -- bash -c "$render" _ "$work/two-first.wav" "$work/two"

  echo "-- two instances: reload and save again"
  cp -a "$work/two" "$work/two-saved"
  attempt reload-two "$lua_timeout" "grep -q '^reloaded ' \"\$work/reload-two.\$try.log\"" -- \
    bash -c 'rm -rf "$1"; cp -a "$2" "$1"; shift 2; exec stdbuf -oL ardour7-lua "$@"' _ "$work/two" \
    "$work/two-saved" "$lua_dir/reload-two-instances.lua" "$work/two" rise "$work/two-parameters-2"

  echo "-- two instances: render the reloaded session"
  attempt render-two-2 "$export_timeout" 'python3 "$lua_dir/check-renders.py" --sane "$work/two-second.wav" $rate $range_end $note_on' "$work/two-second.wav" -- bash -c "$render" _ "$work/two-second.wav" "$work/two"

  echo "-- two instances: remove them, the later one first and the earlier one first"
  for order in "Rise B|Rise A" "Rise A|Rise B"; do
    first=${order%%|*} second=${order#*|}
    step="remove-${first#Rise }-then-${second#Rise }"
    attempt "$step" "$lua_timeout" "grep -q '^removed\$' \"\$work/$step.\$try.log\"" -- \
      bash -c 'rm -rf "$1"; cp -a "$2" "$1"; shift 2; exec stdbuf -oL ardour7-lua "$@"' _ "$work/two-removed" \
      "$work/two-saved" "$lua_dir/remove-instances.lua" "$work/two-removed" rise "$first" "$second"
  done

  echo "-- two instances: check"
  python3 "$lua_dir/check-renders.py" --rate "$rate" --note-on "$note_on" --rise "$rise_samples" \
    --parameters "$work/two-parameters-1-A.txt" "$work/two-parameters-2-A.txt" \
    --parameters "$work/two-parameters-1-B.txt" "$work/two-parameters-2-B.txt" \
    "$work/two-first.wav" "$work/two-second.wav" ||
    fail "two instances in one session: the renders or parameters are wrong"
  controls_check "two instances, saved and reloaded" "$work/two-saved/rise.ardour" "$work/two/rise.ardour"
  echo "PASS ($format): two instances in one session rendered, saved and reloaded, each with its own parameters"
fi

# A factory preset chosen in the host (VST 3): the session script chooses it
# as Ardour's preset menu does (load_preset, headless: no run loop, so no
# housekeeping of the plug-in runs), reads the values the host shows, saves;
# the session renders and reloads. The values must have changed to the
# preset's (Invert on for "Inverted Fall"), be those the saved state gives
# back, and the render must differ from the default one's. The host's own
# controls must have followed the preset, in the saved session and in the
# reloaded one: the plug-in changed the values itself, and only what it
# tells the host reaches them. Ardour lists a
# VST 2 plug-in's programs as its presets; to a host of its kind the plug-in
# offers the one program "default", so the step is VST 3 only.
preset_step() {
  local preset="Inverted Fall" changed
  echo "-- preset: choose \"$preset\" in the host"
  attempt create-preset "$lua_timeout" "grep -q '^created ' \"\$work/create-preset.\$try.log\" && [ -f \"\$work/preset/rise.ardour\" ]" -- \
    bash -c 'rm -rf "$1"; shift; exec stdbuf -oL ardour7-lua "$@"' _ "$work/preset" \
    "$lua_dir/create-session.lua" "$work/preset" rise "$rate" "$id" "$plugin_type" "Host Test Note Player" \
    "$range_end" "$work/preset-parameters-1.txt" "preset=$preset"
  changed=$(sed -n "s/^preset $preset: \([0-9]*\) values changed$/\1/p" "$work"/create-preset.*.log | tail -n 1)
  echo "preset $preset: ${changed:-no} values changed in the host"
  [ "${changed:-0}" -gt 0 ] || fail "choosing the preset \"$preset\" changed no value the host reads"
  sed -i -E '/<Location [^>]*flags="IsRangeMarker"/{s/ name="[^"]*"/ name="session"/;s/flags="IsRangeMarker"/flags="IsSessionRange"/}' \
    "$work/preset/rise.ardour"
  echo "-- preset: render"
  attempt render-preset "$export_timeout" 'python3 "$lua_dir/check-renders.py" --sane "$work/preset.wav" $rate $range_end $note_on' \
    "$work/preset.wav" -- \
    bash -c "$render" _ "$work/preset.wav" "$work/preset"
  echo "-- preset: reload"
  attempt reload-preset "$lua_timeout" "grep -q '^reloaded ' \"\$work/reload-preset.\$try.log\"" -- \
    bash -c 'rm -rf "$1"; cp -a "$2" "$1"; shift 2; exec stdbuf -oL ardour7-lua "$@"' _ "$work/preset-reloaded" \
    "$work/preset" "$lua_dir/reload-session.lua" "$work/preset-reloaded" rise "$work/preset-parameters-2.txt"
  python3 "$lua_dir/check-renders.py" --preset "$preset" "$work/parameters-1.txt" "$work/preset-parameters-1.txt" \
    "$work/preset-parameters-2.txt" "$work/first.wav" "$work/preset.wav" 112=1 ||
    fail "the preset \"$preset\" chosen in the host does not load"
  controls_check "the preset \"$preset\", saved and reloaded" "$work/preset/rise.ardour=$work/preset-parameters-1.txt" \
    "$work/preset-reloaded/rise.ardour=$work/preset-parameters-2.txt"
  echo "PASS ($format): the preset \"$preset\" chosen in the host loaded: its values and its sound"
}
if [ "$format" = vst3 ]; then
  preset_step
else
  echo "-- preset: none for VST 2 (Ardour lists the plug-in's one program \"default\" as its only preset)"
fi

# new_session NAME PLAYER PARAMETERS_OUT [ARG...]: the step create-NAME makes
# the session $work/NAME (create-session.lua, which takes the ARGs) with the
# note player PLAYER, and its range marker becomes the session range.
new_session() {
  local kind=$1 player=$2 params=$3
  shift 3
  attempt "create-$kind" "$lua_timeout" "grep -q '^created ' \"\$work/create-$kind.\$try.log\" && [ -f \"\$work/$kind/rise.ardour\" ]" -- \
    bash -c 'rm -rf "$1"; shift; exec stdbuf -oL ardour7-lua "$@"' _ "$work/$kind" \
    "$lua_dir/create-session.lua" "$work/$kind" rise "$rate" "$id" "$plugin_type" "$player" \
    "$range_end" "$params" "$@"
  sed -i -E '/<Location [^>]*flags="IsRangeMarker"/{s/ name="[^"]*"/ name="session"/;s/flags="IsRangeMarker"/flags="IsSessionRange"/}' \
    "$work/$kind/rise.ardour"
  grep -q 'flags="IsSessionRange"' "$work/$kind/rise.ardour" || fail "the session $kind has no range to render"
}

# render_session NAME: the step render-NAME exports the session $work/NAME to
# $work/NAME.wav, a render the host wrote whole, silent before the note.
render_session() {
  local kind=$1
  attempt "render-$kind" "$export_timeout" "python3 \"\$lua_dir/check-renders.py\" --sane \"\$work/$kind.wav\" $rate $range_end $note_on" \
    "$work/$kind.wav" -- bash -c "$render" _ "$work/$kind.wav" "$work/$kind"
}

# The mod wheel while the transport rolls: the session script rolls it for
# 1.5 s, the wheel player's controller 1 = 64 reaching the plug-in at 0.25 s
# as in playback, reads the values and saves 1.25 s after the wheel moved.
# The plug-in moved Invert itself, from MIDI: the host's controls, its copy
# of the values (VST 3), the plug-in's saved state and the host's reads must
# all hold it (on: 1 as VST 3 steps show it, 64/127 as a VST 2 host reads
# the controller's value).
rolling_wheel_step() {
  echo "-- the mod wheel while the transport rolls"
  new_session rolling "Host Test Wheel Player" "$work/rolling-parameters.txt" roll=1.5
  controls_check "the mod wheel moved while the transport rolled" "$work/rolling/rise.ardour=$work/rolling-parameters.txt"
  python3 "$lua_dir/check-renders.py" --holds "$work/rolling-parameters.txt" '112>=0.5' ||
    fail "the mod wheel moved while the transport rolled, and the host reads no Invert"
  echo "PASS ($format): the mod wheel moved Invert while the transport rolled, and every view of the host's holds it"
}

# A MIDI program change (VST 2) in the session, heard with no call of the
# host's between its process calls: the player sends the mod wheel at 0.2 s,
# program change 3 at 0.5 s and the note at 1 s. Its export must differ from
# that of the same session without the program change, whose instance is
# given the same seed through its state (the sessions then differ in the
# program change alone). Then the session rolls for 2 s and is saved: the
# values the host read before saving must be the program's (some besides
# Invert differ from the default ones) and those the session saved.
program_change_step() {
  local note_on=44100
  echo "-- MIDI program change: the session with it and the one without"
  new_session program "Host Test Program Player" "$work/program-parameters.txt"
  new_session no-program "Host Test No Program Player" "$work/no-program-parameters.txt"
  python3 "$lua_dir/session-seed.py" "$work/no-program/rise.ardour" "$work/program/rise.ardour" ||
    fail "the session without the program change takes no seed"
  render_session program
  render_session no-program
  python3 "$lua_dir/check-renders.py" --different "$work/program.wav" "$work/no-program.wav" ||
    fail "the export does not hear the MIDI program change"
  echo "-- MIDI program change while the transport rolls"
  new_session program-rolled "Host Test Program Player" "$work/program-rolled-parameters.txt" roll=2
  controls_check "a MIDI program change while the transport rolled" \
    "$work/program-rolled/rise.ardour=$work/program-rolled-parameters.txt"
  python3 "$lua_dir/check-renders.py" --changed "$work/program-rolled-parameters.txt" "$work/parameters-1.txt" 112 ||
    fail "the host reads no program loaded by the MIDI program change"
  echo "PASS ($format): a MIDI program change in the session is heard in the export, and the host reads and saves its values"
}

rolling_wheel_step
if [ "$format" = vst2 ]; then
  program_change_step
else
  echo "-- MIDI program change: in the VST 2 run"
fi

# GUI work belongs to the host's main thread: Ardour calls the plug-in from
# its process thread too (activation when an export starts and ends), and Qt
# warns when a timer is started or stopped there. Any such warning in the
# output of any host run (refused attempts included) fails the test.
thread_warnings_step() {
  local hits
  hits=$(grep -l -E 'Timers cannot be (started|stopped) from another thread' "$work"/*.log 2>/dev/null || true)
  if [ -n "$hits" ]; then
    for log in $hits; do
      echo "$(basename "$log"): $(grep -c -E 'Timers cannot be (started|stopped) from another thread' "$log") Qt timer warnings, the first:"
      grep -m 1 -E 'Timers cannot be (started|stopped) from another thread' "$log"
    done
    fail "the plug-in did GUI work off the host's main thread (Qt timer warnings above)"
  fi
  echo "PASS ($format): no Qt timer warning from another thread in the host's output"
}
thread_warnings_step
