#!/usr/bin/env bash
# Decoding speed against mpeg2dec and ffmpeg on the same stream.
#
#   bench/decode_bench.sh path/to/tessaly-cli [STREAM]
#
# STREAM defaults to bench_480i_60s.m2v from tools/make-fixtures --bench (60 s
# of 720x480 interlaced MPEG-2 at 8 Mbit/s), made once and kept in $BENCH_DIR
# (default $TMPDIR/tessaly-bench-streams) for the next run.  The stream is
# read once to warm the page cache, then each decoder runs over it, best of 3
# (BENCH_RUNS):
#
#   tessaly-cli decode STREAM            (default inverse DCT)
#   mpeg2dec -o null STREAM
#   ffmpeg -threads 1 -i STREAM -f null -
#
# and the frames per second of each and the ratios tessaly/mpeg2dec and
# tessaly/ffmpeg are printed (above 1 means faster).  Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
[ -f "$cli" ] && [ -x "$cli" ] || { echo "decode_bench: $cli is not an executable" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
runs=${BENCH_RUNS:-3}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

sudo_if_not_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}
install_pkgs() {
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$@")
    sudo_if_not_root "${apt[@]}" >/dev/null ||
        { sudo_if_not_root apt-get update -qq && sudo_if_not_root "${apt[@]}" >/dev/null; }
}
need=()
command -v mpeg2dec >/dev/null 2>&1 || need+=(mpeg2dec)
command -v ffmpeg   >/dev/null 2>&1 || need+=(ffmpeg)
command -v ffprobe  >/dev/null 2>&1 || need+=(ffmpeg)
command -v awk      >/dev/null 2>&1 || need+=(mawk)
[ ${#need[@]} -eq 0 ] || install_pkgs "${need[@]}"

# shellcheck source=best_of.sh
source "$here/best_of.sh"
bench_stream decode_bench "${@:2}"

frames=$(ffprobe -v error -threads 1 -count_frames -select_streams v:0 \
         -show_entries stream=nb_read_frames,width,height -of default=nw=1 "$stream")
total=$(awk -F= '$1 == "nb_read_frames" { print $2 }' <<<"$frames")
size=$(awk -F= '$1 == "width" { w = $2 } $1 == "height" { h = $2 } END { print w "x" h }' <<<"$frames")
echo "stream: $stream, $size, $total frames, $(stat -c %s "$stream") bytes"
cat "$stream" > /dev/null

now() { date +%s.%N; }
# best_of LABEL CMD...: the shortest wall time of $runs runs; the last run's
# stdout is kept in $work/LABEL.out.
work=$(mktemp -d "${TMPDIR:-/tmp}/decode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
best_of() {
    local label=$1 best="" t0 t1 t
    shift
    for _ in $(seq "$runs"); do
        t0=$(now)
        "$@" >"$work/$label.out" 2>"$work/$label.err" ||
            { echo "decode_bench: $label failed:" >&2; tail -5 "$work/$label.err" >&2; exit 1; }
        t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

t_ours=$(best_of tessaly "$cli" decode "$stream")
ours_frames=$(awk '$1 == "frames:" { print $2 }' "$work/tessaly.out")
markers=$(awk '$1 == "ve_markers:" { print $2 }' "$work/tessaly.out")
[ -n "$ours_frames" ] || { echo "decode_bench: tessaly-cli decode printed no frame count" >&2; exit 1; }
t_m2d=$(best_of mpeg2dec mpeg2dec -o null "$stream")
t_ff=$(best_of ffmpeg ffmpeg -hide_banner -nostdin -loglevel error -threads 1 -i "$stream" -an -f null -)

awk -v n_ours="$ours_frames" -v n="$total" -v a="$t_ours" -v b="$t_m2d" -v c="$t_ff" \
    -v markers="${markers:-?}" -v runs="$runs" 'BEGIN {
    fa = n_ours / a; fb = n / b; fc = n / c
    printf "best of %d, wall time including start-up:\n", runs
    printf "  %-10s %8d frames %8.3f s %9.1f fps   (ve_markers %s)\n", "tessaly", n_ours, a, fa, markers
    printf "  %-10s %8d frames %8.3f s %9.1f fps\n", "mpeg2dec", n, b, fb
    printf "  %-10s %8d frames %8.3f s %9.1f fps\n", "ffmpeg", n, c, fc
    printf "tessaly/mpeg2dec: %.2f   tessaly/ffmpeg: %.2f\n", fa / fb, fa / fc
}'
