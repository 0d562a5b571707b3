#!/usr/bin/env bash
# Loads the VST 3 bundle in a real host, headless: Ardour from Debian scans the
# installed bundle, builds a session with the instrument on a MIDI track and a
# note player before it, renders it, saves it, reloads and saves it again,
# renders it once more, and checks the renders and the parameter values.
#
#   scripts/host-test-vst3.sh [BUILD_DIR]     (default: build)
#
# The bundle must already be built in BUILD_DIR. Without it the stage reports
# that it is missing and passes. Set HOST_TEST_KEEP=1 to keep the work folder.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
lua_dir="$root/tests/host/ardour"
ardour_lib=/usr/lib/ardour7

# The rise: note 84 (octave 7) rises over two beats, 1 s at the session's
# 120 BPM; it starts at 0.5 s, its key is released at 2.5 s.
rate=44100
note=84
note_on=22050
note_off=110250
rise_samples=44100
range_end=176400

"$root/scripts/setup.sh"
# The host itself is large and needed only here.
if [ ! -x "$ardour_lib/ardour-vst3-scanner" ]; then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq && apt-get install -y -qq --no-install-recommends ardour
fi

so="$build/vst3/theVorla.vst3/Contents/x86_64-linux/theVorla.so"
if [ ! -f "$so" ]; then
  echo "SKIPPED: the plug-in bundle theVorla.vst3 is missing ($so not built); nothing to load in the host"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/host-test-vst3.XXXXXX")"
finish() {
  local rc=$?
  if [ $rc -ne 0 ] || [ -n "${HOST_TEST_KEEP:-}" ]; then echo "work folder kept: $work"; else rm -rf "$work"; fi
  exit $rc
}
trap finish EXIT
fail() { echo "FAIL: $*"; exit 1; }

# The host's settings, caches and home stay in the work folder.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_CACHE_HOME"

echo "-- install the bundle"
cmake --install "$build" --prefix "$work/prefix" >"$work/install.log"
bundle="$(find "$work/prefix" -type d -name theVorla.vst3 | head -n 1)"
[ -n "$bundle" ] || fail "cmake --install put no theVorla.vst3 below $work/prefix"
[ -f "$bundle/Contents/x86_64-linux/theVorla.so" ] || fail "the installed bundle has no Contents/x86_64-linux/theVorla.so"
search="$(dirname "$bundle")"
cat >"$XDG_CONFIG_HOME/ardour7/config" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ardour>
  <Config>
    <Option name="plugin-path-vst3" value="$search"/>
    <Option name="plugin-path-lxvst" value=""/>
  </Config>
</Ardour>
XML

# The note player with its events, where the host finds Lua scripts.
events="{ $note_on, 0x90, $note, 100 }, { $note_off, 0x80, $note, 0 },"
sed "s/--EVENTS--/$events/" "$lua_dir/note-player.lua" >"$XDG_CONFIG_HOME/ardour7/scripts/host-test-note-player.lua"

# The host ignores a cache that is not newer than the module (whole seconds).
module_time=$(stat -c %Y "$bundle/Contents/x86_64-linux/theVorla.so")
while [ "$(date +%s)" -le $((module_time + 1)) ]; do sleep 0.2; done

echo "-- scan"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
LD_LIBRARY_PATH="$ardour_lib" "$ardour_lib/ardour-vst3-scanner" -f -v "$bundle" >"$work/scan.log" 2>&1 || true
grep -q "Saved VST3 plugin cache to" "$work/scan.log" || { cat "$work/scan.log"; fail "the scanner wrote no cache for the bundle"; }
cache="$(find "$XDG_CACHE_HOME" -name '*.v3i' | head -n 1)"
[ -n "$cache" ] || fail "no VST3 cache file below $XDG_CACHE_HOME"
info="$(grep -o '<VST3Info [^>]*>' "$cache" | head -n 1)"
attr() { sed -n "s/.* $1=\"\\([^\"]*\\)\".*/\\1/p" <<<"$info"; }
uid="$(attr uid)"
echo "scanned: $(attr name) by $(attr vendor), $(attr category), uid $uid, outputs $(attr n_outputs), MIDI inputs $(attr n_midi_inputs)"
[ -n "$uid" ] || fail "the cache names no class id"
[ "$(attr name)" = "theVorla" ] || fail "the scanned class is called '$(attr name)', not theVorla"
case "$(attr category)" in *Instrument*) ;; *) fail "the scanned class is not an instrument: '$(attr category)'" ;; esac

lua() { timeout 120 stdbuf -oL "ardour7-lua" "$@" >>"$work/lua.log" 2>&1; }
# ardour7-export itself now and then hangs or crashes at teardown, also with
# Ardour's own plug-ins: each failure is shown, and a render gets three tries.
export_wav() {
  local try
  for try in 1 2 3; do
    rm -f "$2"
    if timeout 60 ardour7-export -b float -o "$2" "$work/session" "$1" >>"$work/export.log" 2>&1 && [ -s "$2" ]; then
      return 0
    fi
    echo "ardour7-export failed (try $try of 3)"
  done
  tail -n 20 "$work/export.log"
  fail "ardour7-export failed three times"
}

echo "-- create the session"
lua "$lua_dir/create-session.lua" "$work/session" rise "$rate" "$uid" VST3 "Host Test Note Player" \
  "$range_end" "$work/parameters-1.txt" ||
  { tail -n 20 "$work/lua.log"; fail "the session could not be made"; }
grep -q '^FAIL' "$work/lua.log" && { grep '^FAIL' "$work/lua.log"; fail "the session script failed"; }
# The range marker the script added becomes the session range that is rendered.
sed -i -E '/<Location [^>]*flags="IsRangeMarker"/{s/ name="[^"]*"/ name="session"/;s/flags="IsRangeMarker"/flags="IsSessionRange"/}' \
  "$work/session/rise.ardour"
grep -q 'flags="IsSessionRange"' "$work/session/rise.ardour" || fail "the session has no range to render"

echo "-- render"
export_wav rise "$work/first.wav"

echo "-- reload and save again"
lua "$lua_dir/reload-session.lua" "$work/session" rise "$work/parameters-2.txt" ||
  { tail -n 20 "$work/lua.log"; fail "the saved session could not be reloaded"; }
grep -q '^FAIL' "$work/lua.log" && { grep '^FAIL' "$work/lua.log"; fail "the reload script failed"; }

echo "-- render the reloaded session"
export_wav rise "$work/second.wav"

echo "-- check"
python3 "$lua_dir/check-renders.py" --rate "$rate" --note-on "$note_on" --rise "$rise_samples" \
  --parameters "$work/parameters-1.txt" "$work/parameters-2.txt" "$work/first.wav" "$work/second.wav"
echo "PASS: the host scanned, loaded, rendered and reloaded theVorla"
