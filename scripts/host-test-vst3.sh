#!/usr/bin/env bash
# The real-host test of the VST 3 bundle: scripts/host-test.sh vst3 [BUILD_DIR].
exec "$(dirname "$0")/host-test.sh" vst3 "$@"
