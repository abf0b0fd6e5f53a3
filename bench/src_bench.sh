#!/usr/bin/env bash
# Sample-rate conversion speed (48 -> 44.1 kHz) against sox and ffmpeg's soxr.
#
#   bench/src_bench.sh path/to/tessaly-cli [path/to/src_tool]
#
# Makes 10 minutes of 48 kHz 16-bit stereo noise with sox once, into src-bench/
# beside tessaly-cli in the build tree, then times, best of 3 (BENCH_RUNS):
#
#   tessaly-cli wav --set SRC_Precision=N -o OUT IN.wav      (N = 1..4)
#   sox IN.wav -r 44100 OUT.wav rate -v
#   ffmpeg -i IN.wav -af aresample=44100:resampler=soxr:precision=28 OUT.wav
#
# and prints the seconds and the ratios peer/tessaly (above 1: tessaly is faster).
# With src_tool (tests/audio/src/src_tool in the build tree) it also counts the output
# samples that this processor's kernels round differently from the plain one, on
# the noise and on the AC-3 fixtures decoded to WAV. Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
[ -f "$cli" ] && [ -x "$cli" ] || { echo "src_bench: $cli is not an executable" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
tool=${2:-}
runs=${BENCH_RUNS:-3}
for t in sox ffmpeg; do
    command -v $t >/dev/null 2>&1 || { echo "src_bench: needs $t (scripts/setup-packages installs it)" >&2; exit 2; }
done

dir=$(dirname "$cli")/src-bench
noise=$dir/noise_48k_600s.wav
mkdir -p "$dir"
if [ ! -s "$noise" ]; then
    echo "making $noise ..."
    sox -q -n -r 48000 -c 2 -b 16 "$noise.tmp.wav" synth 600 whitenoise whitenoise gain -3
    mv "$noise.tmp.wav" "$noise"
fi
cat "$noise" >/dev/null

out=$(mktemp -d "${TMPDIR:-/tmp}/src-bench.XXXXXX")
err=$out/err
trap 'rm -rf "$out"' EXIT
best() { # command... -> best wall time in seconds over $runs runs
    local b=""
    for _ in $(seq "$runs"); do
        local t0 t1
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>"$err" || { echo "src_bench: failed: $*" >&2; tail -5 "$err" >&2; exit 1; }
        t1=$(date +%s.%N)
        b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) b = t; printf "%.3f", b }')
    done
    echo "$b"
}

sox_t=$(best sox -q "$noise" -r 44100 "$out/sox.wav" rate -v)
soxr_t=$(best ffmpeg -v error -nostdin -y -i "$noise" -af aresample=44100:resampler=soxr:precision=28 "$out/soxr.wav")
printf "input    %s (%s bytes)\n" "$noise" "$(stat -c %s "$noise")"
printf "%-22s %8.3f s\n" "sox rate -v" "$sox_t" "ffmpeg soxr 28" "$soxr_t"
names=(x Low Mid High UltraHigh)
for q in 1 2 3 4; do
    t=$(best "$cli" wav --quiet --set SRC_Precision=$q -o "$out/ours" "$noise")
    awk -v n="tessaly ${names[$q]}" -v t="$t" -v s="$sox_t" -v r="$soxr_t" \
        'BEGIN { printf "%-22s %8.3f s   sox/tessaly %.2f   soxr/tessaly %.2f\n", n, t, s / t, r / t }'
done

if [ -n "$tool" ]; then
    root=$(cd "$(dirname "$0")/.." && pwd)
    wavs=()
    for f in "$root"/tests/fixtures/ac3/*.ac3; do
        w=$out/$(basename "$f" .ac3).wav
        "$cli" ac3 -o "$w" "$f" >/dev/null 2>&1 && wavs+=("$w")
    done
    for q in 1 2 3 4; do
        echo "kernel rounding, ${names[$q]}: noise: $("$tool" order $q "$noise")"
        [ ${#wavs[@]} -eq 0 ] || echo "kernel rounding, ${names[$q]}: fixtures: $("$tool" order $q "${wavs[@]}")"
    done
fi
