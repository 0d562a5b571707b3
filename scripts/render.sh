#!/usr/bin/env bash
# Renders a 4-bar rise (note 48, whose octave asks for four bars, at 120 BPM, 4/4) into rise.wav, or into the
# file given as the first argument. Installs missing packages and builds first.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${1:-rise.wav}"
"$root/scripts/setup.sh"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" -j"$(nproc)" --target render
QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$root/build/tools/render/render" \
  --note 48 --bars 4 --tempo 120 --time-signature 4/4 --rate 44100 -o "$out"
echo "wrote $out"
