#!/usr/bin/env bash
# Save AVI speed against ffmpeg on the same stream.
#
#   bench/avi_bench.sh path/to/tessaly-cli [STREAM]
#
# STREAM defaults to bench_480i_60s.m2v from tools/make-fixtures --bench (60 s
# of 720x480 interlaced MPEG-2 at 8 Mbit/s), kept in $BENCH_DIR as
# bench/decode_bench.sh keeps it. Output goes to a scratch folder under $TMPDIR
# (the uncompressed file is about 1.2 GB). Best of 3 (BENCH_RUNS) wall times:
#
#   tessaly-cli avi --codec uncompressed -o OUT STREAM   (YUY2)
#   ffmpeg -threads 1 -i STREAM -c:v rawvideo -pix_fmt yuyv422 OUT.avi
#   tessaly-cli avi --codec ffv1 -o OUT STREAM
#   ffmpeg -threads 1 -i STREAM -c:v ffv1 -threads 1 -pix_fmt yuv422p OUT.avi
#   ffmpeg -threads 1 -i STREAM -c:v ffv1 -level 3 -slices 4 -threads 4 ...
#
# and the ratios ffmpeg time / tessaly time (above 1 means faster). Our FFV1 is
# version 3 in 4 slices coded on up to 4 threads; the last line gives ffmpeg the
# same, so that only the rest of the path differs. Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
[ -f "$cli" ] && [ -x "$cli" ] || { echo "avi_bench: $1 is not an executable" >&2; exit 2; }
runs=${BENCH_RUNS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

command -v ffmpeg >/dev/null 2>&1 || {
    if [ "$(id -u)" = 0 ]; then apt-get install -y -qq ffmpeg >/dev/null; else sudo apt-get install -y -qq ffmpeg >/dev/null; fi
}
if [ $# -ge 2 ]; then
    stream=$2
else
    dir=${BENCH_DIR:-${TMPDIR:-/tmp}/tessaly-bench-streams}
    stream=$dir/bench_480i_60s.m2v
    [ -s "$stream" ] || "$repo/tools/make-fixtures" --bench "$dir" >/dev/null
fi
cat "$stream" >/dev/null
work=$(mktemp -d "${TMPDIR:-/tmp}/avi-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
best_of() { # LABEL CMD...
    local label=$1 best="" t0 t1 t
    shift
    for _ in $(seq "$runs"); do
        rm -f "$work"/*.avi
        t0=$(now)
        "$@" >"$work/$label.out" 2>"$work/$label.err" ||
            { echo "avi_bench: $label failed:" >&2; tail -5 "$work/$label.err" >&2; exit 1; }
        t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}
ff() { ffmpeg -hide_banner -nostdin -loglevel error -y -threads 1 -i "$stream" -an "$@"; }

t_raw=$(best_of raw "$cli" avi --quiet --codec uncompressed -o "$work/ours" "$stream")
frames=$(awk '$1 == "avi:" { n += $(NF - 1) } END { print n }' "$work/raw.out")
t_ff_raw=$(best_of ffraw ff -c:v rawvideo -pix_fmt yuyv422 "$work/ff.avi")
t_ffv1=$(best_of ffv1 "$cli" avi --quiet --codec ffv1 -o "$work/ours" "$stream")
t_ff_ffv1=$(best_of ffffv1 ff -c:v ffv1 -threads 1 -pix_fmt yuv422p "$work/ff.avi")
t_ff_ffv1_4=$(best_of ffffv14 ff -c:v ffv1 -level 3 -slices 4 -threads 4 -pix_fmt yuv422p "$work/ff.avi")
awk -v n="$frames" -v a="$t_raw" -v b="$t_ff_raw" -v c="$t_ffv1" -v d="$t_ff_ffv1" -v e="$t_ff_ffv1_4" -v runs="$runs" 'BEGIN {
    printf "best of %d, %d frames, wall time:\n", runs, n
    printf "  uncompressed YUY2: tessaly %7.3f s (%6.1f fps)  ffmpeg %7.3f s (%6.1f fps)  ratio %.2f\n", a, n / a, b, n / b, b / a
    printf "  FFV1:              tessaly %7.3f s (%6.1f fps)  ffmpeg %7.3f s (%6.1f fps)  ratio %.2f\n", c, n / c, d, n / d, d / c
    printf "  FFV1, ffmpeg alike (v3, 4 slices, 4 threads):      ffmpeg %7.3f s (%6.1f fps)  ratio %.2f\n", e, n / e, e / c
}'
