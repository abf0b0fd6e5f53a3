#!/usr/bin/env bash
# Save AVI speed against ffmpeg on the same stream, codec by codec.
#
#   bench/avi_bench.sh path/to/tessaly-cli [STREAM]
#
# STREAM defaults to bench_480i_60s.m2v from tools/make-fixtures --bench (60 s
# of 720x480 interlaced MPEG-2 at 8 Mbit/s), kept in $BENCH_DIR as
# bench/decode_bench.sh keeps it. Output goes to a scratch folder under $TMPDIR
# (the uncompressed file is about 1.2 GB). Best of 3 (BENCH_RUNS) wall times,
# ffmpeg with its default threads and the encoder settings of our stream:
#
#   h264   --bitrate 500 --keyint 15   ffmpeg -c:v libx264 -preset medium -b:v 4096k -g 15 -pix_fmt yuv420p
#          (and the 4:2:2 line of the issue: -pix_fmt yuv422p)
#   mpeg4  --bitrate 500 --keyint 15   ffmpeg -c:v mpeg4 -b:v 4096k -g 15
#   ffv1                               ffmpeg -c:v ffv1 -pix_fmt yuv422p (its defaults)
#                                      and alike: -level 3 -slices 4 -threads 4
#   uncompressed (YUY2)                ffmpeg -c:v rawvideo -pix_fmt yuyv422
#
# For each: the ratio ffmpeg time / tessaly time (above 1 means faster), the peak
# memory of both, and (from tessaly-cli --timing) the compressor's share of the
# wall time and the worker's (decode + convert: the time it did not wait for the
# compressor). Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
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

# CMD... -> "WALL_SECONDS PEAK_KB" of the command and its children.
measure() {
    python3 - "$@" <<'PY'
import os, sys, time
t0 = time.monotonic()
pid = os.fork()
if pid == 0:
    os.dup2(os.open(os.devnull, os.O_WRONLY), 1)
    os.execvp(sys.argv[1], sys.argv[1:])
_, status, usage = os.wait4(pid, 0)
t = time.monotonic() - t0
print(f"{t:.4f} {usage.ru_maxrss}")
sys.exit(os.waitstatus_to_exitcode(status))
PY
}
# LABEL CMD... -> best "WALL PEAK_KB" of the runs; the best run's stderr kept in $work/LABEL.err
best_of() {
    local label=$1 best="" line t
    shift
    for _ in $(seq "$runs"); do
        rm -f "$work"/*.avi
        line=$(measure "$@" 2>"$work/$label.try") ||
            { echo "avi_bench: $label failed:" >&2; tail -5 "$work/$label.try" >&2; exit 1; }
        t=${line%% *}
        if [ -z "$best" ] || awk -v t="$t" -v b="${best%% *}" 'BEGIN { exit !(t < b) }'; then
            best=$line
            mv "$work/$label.try" "$work/$label.err"
        fi
    done
    echo "$best"
}
ff=(ffmpeg -hide_banner -nostdin -loglevel error -y -i "$stream" -an -f avi)
ours=("$cli" avi --quiet --timing -o "$work/ours")

report() { # NAME OURS_LINE FF_LINE TIMING_FILE
    local timing
    timing=$(grep '^timing:' "$4" | tail -1)
    awk -v name="$1" -v o="$2" -v f="$3" -v timing="$timing" 'BEGIN {
        split(o, a, " "); split(f, b, " "); split(timing, t, " ")
        # timing: seconds S compressor C worker_waits W
        s = t[3]; c = t[5]; w = t[7]
        cs = (s > 0) ? 100 * c / s : 0
        ws = (s > 0) ? 100 * (s - w) / s : 0
        printf "  %-22s tessaly %7.3f s %5.0f MB  ffmpeg %7.3f s %5.0f MB  ratio %.2f   compressor %3.0f%%  worker %3.0f%%\n", name, a[1], a[2] / 1024, b[1], b[2] / 1024, b[1] / a[1], cs, ws
    }'
}

frames=$("$cli" frames --quiet -o /dev/null "$stream" | awk '$1 == "output_frames:" { print $2 }')
echo "best of $runs, $frames frames, wall time and peak memory (ratio: ffmpeg time / tessaly time):"
o=$(best_of h264 "${ours[@]}" --codec h264 --bitrate 500 --keyint 15 "$stream")
f=$(best_of ffh264 "${ff[@]}" -c:v libx264 -preset medium -b:v 4096k -g 15 -pix_fmt yuv420p "$work/ff.avi")
report "H.264" "$o" "$f" "$work/h264.err"
f=$(best_of ffh264_422 "${ff[@]}" -c:v libx264 -preset medium -b:v 4096k -g 15 -pix_fmt yuv422p "$work/ff.avi")
report "H.264 (ffmpeg 4:2:2)" "$o" "$f" "$work/h264.err"
o=$(best_of mpeg4 "${ours[@]}" --codec mpeg4 --bitrate 500 --keyint 15 "$stream")
f=$(best_of ffmpeg4 "${ff[@]}" -c:v mpeg4 -b:v 4096k -g 15 "$work/ff.avi")
report "MPEG-4" "$o" "$f" "$work/mpeg4.err"
o=$(best_of ffv1 "${ours[@]}" --codec ffv1 "$stream")
f=$(best_of ffffv1 "${ff[@]}" -c:v ffv1 -pix_fmt yuv422p "$work/ff.avi")
report "FFV1" "$o" "$f" "$work/ffv1.err"
f=$(best_of ffffv1_4 "${ff[@]}" -c:v ffv1 -level 3 -slices 4 -threads 4 -pix_fmt yuv422p "$work/ff.avi")
report "FFV1 (ffmpeg alike)" "$o" "$f" "$work/ffv1.err"
o=$(best_of raw "${ours[@]}" --codec uncompressed "$stream")
f=$(best_of ffraw "${ff[@]}" -c:v rawvideo -pix_fmt yuyv422 "$work/ff.avi")
report "uncompressed YUY2" "$o" "$f" "$work/raw.err"
