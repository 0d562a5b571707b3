#!/usr/bin/env bash
# A second VST 2 client: Debian's Qtractor plug-in scanner loads the built
# library through VSTPluginMain and reports the plug-in's name, audio and MIDI
# ports, parameter count and unique id; this checks them.
#
#   scripts/host-test-qtractor-vst2.sh [BUILD_DIR]     (default: build)
#
# scripts/setup.sh installs qtractor. Without the built library the stage
# reports that it is missing and passes. The scan ends at HOST_TEST_DEADLINE
# (seconds since the epoch) when that is sooner than its own two minutes.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" 2>/dev/null && pwd || echo "${1:-$root/build}")"
scanner=/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan

[ -x "$scanner" ] || "$root/scripts/setup.sh"

so="$build/vst/theVorla.so"
if [ ! -e "$so" ]; then
  echo "SKIPPED: $so is not built; nothing to scan"
  exit 0
fi

work="$(mktemp -d "${TMPDIR:-/tmp}/qtractor-vst2.XXXXXX")"
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# One line per plug-in: TYPE|name|audio in:out|midi in:out|params in:out|flags|path|index|id
seconds=120
if [ -n "${HOST_TEST_DEADLINE:-}" ]; then
  left=$((HOST_TEST_DEADLINE - $(date +%s)))
  if [ "$left" -le 0 ]; then
    echo "FAIL: the real-host stage's time cap is reached (HOST_TEST_DEADLINE; the test command's HOST_TEST_TIME_CAP)"
    exit 1
  fi
  [ "$left" -ge "$seconds" ] || seconds=$left
fi
report="$(printf 'VST:%s\n' "$so" | timeout "$seconds" "$scanner" 2>/dev/null | grep '^VST|' || true)"
echo "qtractor: $report"
IFS='|' read -r type name audio midi params _flags _path _index id <<<"$report"
fail=0
check() { if [ "$2" != "$3" ]; then echo "FAIL: $1 is '$2', expected '$3'"; fail=1; fi; }
check type "$type" VST
check name "$name" theVorla
check "audio in:out" "$audio" 0:2
check "MIDI in:out" "$midi" 1:0
check "parameters in:out" "$params" 130:0
check id "$id" 0x6c725674
[ "$fail" = 0 ] && echo "PASSED: Qtractor's scanner accepts the VST 2 plug-in"
exit "$fail"
