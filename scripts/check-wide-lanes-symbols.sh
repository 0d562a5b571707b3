#!/bin/sh
# The sound chain's AVX2 and AVX-512 objects may not define a weak or unique symbol: the
# linker keeps one copy of such a symbol for the whole program, so an inline
# function built for AVX2 there could replace the plain copy everywhere and
# crash processors without AVX2 (or AVX-512).
# Usage: check-wide-lanes-symbols.sh <library.a>
set -eu
library=$(realpath "$1")
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
status=0
for member in VorlaWideLanes.cpp.o VorlaWideLanes512.cpp.o; do
    if ! ar t "$library" | grep -qx "$member"; then
        continue  # built without these kernels
    fi
    (cd "$dir" && ar x "$library" "$member")
    # DW.ref.* words hold the exception personality's address (no code); the
    # sanitizer builds emit one. Type information of function types (_ZTIF,
    # _ZTSF) is data too: clang's function-call check emits it.
    shared=$(nm --defined-only "$dir/$member" | awk 'NF >= 3 && $2 ~ /^[WVuvwi]$/ && $3 !~ /^(DW\.ref\.|_ZT[IS]F)/ { print $3 }')
    if [ -n "$shared" ]; then
        echo "error: $member defines weak or unique symbols (its code could replace the plain copies):" >&2
        echo "$shared" | c++filt >&2
        status=1
    fi
done
exit $status
