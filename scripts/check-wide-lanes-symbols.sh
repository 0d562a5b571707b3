#!/bin/sh
# The sound chain's AVX2 object may not define a weak or unique symbol: the
# linker keeps one copy of such a symbol for the whole program, so an inline
# function built for AVX2 there could replace the plain copy everywhere and
# crash processors without AVX2. Usage: check-wide-lanes-symbols.sh <library.a>
set -eu
library=$(realpath "$1")
member=VorlaWideLanes.cpp.o
if ! ar t "$library" | grep -qx "$member"; then
    exit 0  # built without the AVX2 kernels
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
(cd "$dir" && ar x "$library" "$member")
shared=$(nm --defined-only "$dir/$member" | awk 'NF >= 3 && $2 ~ /^[WVuvwi]$/ { print $3 }')
if [ -n "$shared" ]; then
    echo "error: $member defines weak or unique symbols (AVX2 code could replace the plain copies):" >&2
    echo "$shared" | c++filt >&2
    exit 1
fi
