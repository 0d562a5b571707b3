#!/usr/bin/env bash
# Writes docs/play-page.png: the play page as a host shows it, with the
# patch menu open, taken on a virtual X server from the built VST 3 bundle's
# own editor (createView, attached to an X window, read back from the
# server). Deterministic: the skins and fonts are built in and no rise runs.
# Usage: scripts/screenshot.sh [build dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cmake --build "$build" -j 2 --target test_host_vst3 factory_presets
out=$PWD/docs/play-page.png
mkdir -p docs
# The patch menu is open in the picture: the factory presets of the build,
# found as the user's, in a folder of this run.
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
mkdir -p "$data/RuxWorks/theVorla"
cp -r "$build/share/RuxWorks/theVorla/Presets" "$data/RuxWorks/theVorla/Presets"
RUX_SCREENSHOT=$out RUX_SCREENSHOT_MENU=1 XDG_DATA_HOME=$data QT_QPA_PLATFORM=xcb \
  xvfb-run -a -s "-screen 0 1024x768x24" \
  "$build"/tests/host/vst3/test_host_vst3 --gtest_also_run_disabled_tests \
  --gtest_filter=VstEditorViewX11.DISABLED_ProductEditorFromTheBundle --gtest_brief=1
echo "wrote $out"
