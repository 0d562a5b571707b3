#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks the layout: the VST 3
# bundle in <prefix>/lib/vst3, the VST 2 library in <prefix>/lib/vst (when it
# is built), the factory presets in <prefix>/share/RuxWorks/theVorla/Presets;
# then the installed bundle, loaded with a home of its own, must list exactly
# those presets.
#
#   scripts/install-test.sh [BUILD_DIR]     (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "cmake --install"; }

bundle="$prefix/lib/vst3/theVorla.vst3"
[ -f "$bundle/Contents/x86_64-linux/theVorla.so" ] || fail "no bundle library in $bundle"
presets="$prefix/share/RuxWorks/theVorla/Presets"
[ -n "$(find "$presets" -name '*.bqx' 2>/dev/null | head -n 1)" ] || fail "no factory presets in $presets"
if [ -f "$build/vst/theVorla.so" ]; then
  [ -f "$prefix/lib/vst/theVorla.so" ] || fail "the VST 2 library was not installed into $prefix/lib/vst"
fi
echo "installed: $(cd "$prefix" && find . -name theVorla.so | sort | tr '\n' ' ')"

# A home without presets of its own, so that only the installed ones count.
mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_DATA_DIRS="$work/none" QT_QPA_PLATFORM=offscreen \
  RUX_INSTALLED_VST3="$bundle" RUX_INSTALLED_PRESETS="$presets" \
  "$build/tests/host/vst3/test_host_vst3" --gtest_filter='InstalledBundle.*' --gtest_brief=1
