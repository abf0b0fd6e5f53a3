#!/usr/bin/env bash
# Save AVI speed against ffmpeg on the same stream, codec by codec; the runs of
# the two alternate.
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
#   uncompressed (YUY2)                ffmpeg -c:v rawvideo -pix_fmt yuyv422, and with
#                                      -threads 1 (one decoding thread, as earlier runs)
#
# For each: the ratio ffmpeg time / tessaly time (above 1 means faster), the peak
# memory of both, and (from tessaly-cli --timing) the compressor's share of the
# wall time and the worker's (decode + convert: the time it did not wait for the
# compressor). Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,26p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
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
# LABEL CMD... -> "WALL PEAK_KB" of one run; its stderr kept in $work/LABEL.try
once() {
    local label=$1
    shift
    rm -f "$work"/*.avi
    measure "$@" 2>"$work/$label.try" ||
        { echo "avi_bench: $label failed:" >&2; tail -5 "$work/$label.try" >&2; exit 1; }
}
# OURS_LABEL FF_LABEL -- OUR_ARGS... -- FF_ARGS...: the runs alternate (the machine's
# load changes over time); sets $o and $f to the best "WALL PEAK_KB" of each, and
# keeps the stderr of our best run in $work/OURS_LABEL.err.
o= f=
best_pair() {
    local ol=$1 fl=$2 line
    shift 3
    local -a oa=() fa=()
    while [ "$1" != -- ]; do oa+=("$1"); shift; done
    shift
    fa=("$@")
    o= f=
    for _ in $(seq "$runs"); do
        line=$(once "$ol" "${ours[@]}" "${oa[@]}" "$stream")
        if [ -z "$o" ] || awk -v t="${line%% *}" -v b="${o%% *}" 'BEGIN { exit !(t < b) }'; then
            o=$line
            mv "$work/$ol.try" "$work/$ol.err"
        fi
        line=$(once "$fl" "${ff[@]}" "${fa[@]}" "$work/ff.avi")
        if [ -z "$f" ] || awk -v t="${line%% *}" -v b="${f%% *}" 'BEGIN { exit !(t < b) }'; then f=$line; fi
    done
}
ff=(ffmpeg -hide_banner -nostdin -loglevel error -y)
in=(-i "$stream" -an -f avi)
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
best_pair h264 ffh264 -- --codec h264 --bitrate 500 --keyint 15 -- \
    "${in[@]}" -c:v libx264 -preset medium -b:v 4096k -g 15 -pix_fmt yuv420p
report "H.264" "$o" "$f" "$work/h264.err"
best_pair h264b ffh264_422 -- --codec h264 --bitrate 500 --keyint 15 -- \
    "${in[@]}" -c:v libx264 -preset medium -b:v 4096k -g 15 -pix_fmt yuv422p
report "H.264 (ffmpeg 4:2:2)" "$o" "$f" "$work/h264b.err"
best_pair mpeg4 ffmpeg4 -- --codec mpeg4 --bitrate 500 --keyint 15 -- "${in[@]}" -c:v mpeg4 -b:v 4096k -g 15
report "MPEG-4" "$o" "$f" "$work/mpeg4.err"
best_pair ffv1 ffffv1 -- --codec ffv1 -- "${in[@]}" -c:v ffv1 -pix_fmt yuv422p
report "FFV1" "$o" "$f" "$work/ffv1.err"
best_pair ffv1b ffffv1_4 -- --codec ffv1 -- "${in[@]}" -c:v ffv1 -level 3 -slices 4 -threads 4 -pix_fmt yuv422p
report "FFV1 (ffmpeg alike)" "$o" "$f" "$work/ffv1b.err"
best_pair raw ffraw -- --codec uncompressed -- "${in[@]}" -c:v rawvideo -pix_fmt yuyv422
report "uncompressed YUY2" "$o" "$f" "$work/raw.err"
best_pair rawb ffraw1 -- --codec uncompressed -- -threads 1 "${in[@]}" -c:v rawvideo -pix_fmt yuyv422
report "uncompressed (ffmpeg 1 thread)" "$o" "$f" "$work/rawb.err"
