#!/usr/bin/env bash
# AC-3 decoding speed against ffmpeg on the same stream.
#
#   bench/ac3_bench.sh path/to/tessaly-cli [STREAM.ac3]
#
# STREAM defaults to 10 minutes of 5.1 at 448 kbit/s, made once by ffmpeg's AC-3
# encoder from lavfi sources (pink, brown and white noise and two tones, one per
# channel) into ac3-bench/ beside tessaly-cli in the build tree, and kept for the
# next run. The stream is read once to warm the page cache, then each decoder
# runs over it, best of 5 (BENCH_RUNS), both writing 16-bit stereo:
#
#   tessaly-cli ac3 -o /dev/null STREAM       (DR_Control Off, downmix table)
#   ffmpeg -threads 1 -i STREAM -ac 2 -f s16le /dev/null
#
# and the seconds of each and the ratio ffmpeg/tessaly are printed (above 1
# means faster). Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
[ -f "$cli" ] && [ -x "$cli" ] || { echo "ac3_bench: $cli is not an executable" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
runs=${BENCH_RUNS:-5}
command -v ffmpeg >/dev/null 2>&1 || { echo "ac3_bench: needs ffmpeg (scripts/setup-packages installs it)" >&2; exit 2; }

if [ $# -ge 2 ]; then
    stream=$2
else
    dir=$(dirname "$cli")/ac3-bench
    stream=$dir/bench_51_448k_600s.ac3
    if [ ! -s "$stream" ]; then
        mkdir -p "$dir"
        echo "making $stream ..."
        src=()
        for s in "anoisesrc=color=pink:amplitude=0.3:seed=1" "anoisesrc=color=pink:amplitude=0.3:seed=2" \
                 "sine=frequency=440" "sine=frequency=60" "anoisesrc=color=brown:amplitude=0.2:seed=3" \
                 "anoisesrc=color=white:amplitude=0.1:seed=4"; do
            src+=(-f lavfi -i "$s:sample_rate=48000:duration=600")
        done
        ffmpeg -v error -nostdin -y "${src[@]}" \
            -filter_complex "[0][1][2][3][4][5]join=inputs=6:channel_layout=5.1" \
            -c:a ac3 -b:a 448k "$stream.tmp.ac3"
        mv "$stream.tmp.ac3" "$stream"
    fi
fi
[ -s "$stream" ] || { echo "ac3_bench: no stream $stream" >&2; exit 2; }
cat "$stream" >/dev/null

err=$(mktemp "${TMPDIR:-/tmp}/ac3-bench-err.XXXXXX")
trap 'rm -f "$err"' EXIT
best() { # command... -> best wall time in seconds over $runs runs
    local b=""
    for _ in $(seq "$runs"); do
        local t0 t1
        t0=$(date +%s.%N)
        "$@" >/dev/null 2>"$err" || { echo "ac3_bench: failed: $*" >&2; tail -5 "$err" >&2; exit 1; }
        t1=$(date +%s.%N)
        b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) b = t; printf "%.3f", b }')
    done
    echo "$b"
}

ours=$(best "$cli" ac3 --set DR_Control=0 -o /dev/null "$stream")
theirs=$(best ffmpeg -v error -nostdin -threads 1 -i "$stream" -ac 2 -f s16le -y /dev/null)
printf "stream   %s (%s bytes)\n" "$stream" "$(stat -c %s "$stream")"
printf "tessaly  %8.3f s\n" "$ours"
printf "ffmpeg   %8.3f s\n" "$theirs"
awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "ratio ffmpeg/tessaly %.2f (above 1: tessaly is faster)\n", b / a }'
