#!/usr/bin/env bash
# The layers as the built files have them: libtessaly-serve.so needs no codec
# library (serving never encodes), and the engine's archive calls nothing the codec
# layer's archive defines (it reaches that layer only through the output sink).
#   layers_test.sh LIBTESSALY_SERVE_SO LIBTESSALY_ENGINE_A LIBTESSALY_LAV_A
set -euo pipefail
serve=$1 engine=$2 lav=$3
fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in readelf nm; do command -v $tool >/dev/null || { echo "SKIP: $tool not installed"; exit 77; }; done

needed=$(readelf -d "$serve" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
[ -n "$needed" ] || fail "no NEEDED entries read from $serve"
grep -E '^libav(codec|format|util|filter|device)|^libsw(scale|resample)' <<<"$needed" &&
    fail "$(basename "$serve") links a codec library"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
nm --defined-only -g "$lav" 2>/dev/null | awk 'NF == 3 && $2 ~ /[TWDBRV]/ {print $3}' | sort -u >"$work/lav"
[ -s "$work/lav" ] || fail "no symbols read from $lav"
nm -u "$engine" 2>/dev/null | awk 'NF >= 2 {print $NF}' | sort -u >"$work/engine"
# Weak inline functions and template instances both archives hold are no arrow.
nm --defined-only "$engine" 2>/dev/null | awk 'NF == 3 {print $3}' | sort -u >"$work/engine_defined"
comm -12 "$work/lav" "$work/engine" | comm -23 - "$work/engine_defined" >"$work/calls"
if [ -s "$work/calls" ]; then
    c++filt <"$work/calls" | head -20 >&2
    fail "the engine calls the codec layer directly"
fi
echo "ok: $(wc -l <<<"$needed") libraries needed by $(basename "$serve"), none a codec library;" \
     "the engine calls none of $(wc -l <"$work/lav") codec-layer symbols"
