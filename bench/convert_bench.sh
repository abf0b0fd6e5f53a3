#!/usr/bin/env bash
# Per-frame cost of the frame-output conversions (720x480 4:2:0) beside ffmpeg's
# swscale doing the same conversion single-threaded.
#   bench/convert_bench.sh BUILD_DIR   (needs BUILD_DIR/bench/convert_bench)
# swscale's time is ffmpeg's user time for N frames with the conversion minus the
# same run without it (rawvideo in, null out), divided by N.
set -euo pipefail
build=$1
N=600
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-convert-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i "gradients=s=720x480:speed=0.05,format=yuv420p" \
    -frames:v 50 -f rawvideo "$work/in.yuv"
for i in $(seq 12); do cat "$work/in.yuv"; done >"$work/in600.yuv"

utime() { # VF -> user seconds (best of 3)
    local best=999
    for r in 1 2 3; do
        local t
        t=$(ffmpeg -nostdin -hide_banner -benchmark -threads 1 -filter_threads 1 -f rawvideo -pix_fmt yuv420p \
            -s 720x480 -i "$work/in600.yuv" -vf "$1" -c:v rawvideo -f null - 2>&1 | sed -n 's/.*utime=\([0-9.]*\)s.*/\1/p')
        best=$(python3 -c "print(min($best, $t))")
    done
    echo "$best"
}
base=$(utime "null")
per_frame() { python3 -c "print(f'{($1 - $base) / $N * 1e6:.0f}')"; }
sws_yuy2=$(per_frame "$(utime 'scale=flags=bilinear+accurate_rnd,format=yuyv422')")
sws_rgb=$(per_frame "$(utime 'scale=in_range=tv:out_range=full:flags=bilinear+accurate_rnd+full_chroma_int,format=bgr24')")
sws_rgb_fast=$(per_frame "$(utime 'scale=in_range=tv:out_range=full:flags=bilinear,format=bgr24')")
sws_bicubic=$(per_frame "$(utime 'scale=in_range=tv:out_range=full:flags=bilinear+accurate_rnd+full_chroma_int,format=bgr24,format=gbrp,scale=w=640:h=480:flags=bicubic+accurate_rnd:param0=0.3333333:param1=0.3333333,format=bgr24')")
sws_bicubic_one=$(per_frame "$(utime 'scale=w=640:h=480:in_range=tv:out_range=full:flags=bicubic+accurate_rnd+full_chroma_int:param0=0.3333333:param1=0.3333333,format=bgr24')")

"$build/bench/convert_bench" --benchmark_format=csv 2>/dev/null >"$work/ours.csv"
ours() { python3 - "$work/ours.csv" "$1" <<'PY'
import csv, sys
for row in csv.reader(open(sys.argv[1])):
    if row and row[0] == sys.argv[2]:
        print(f"{float(row[3]):.0f}")
PY
}
printf "%-34s %10s %10s %8s\n" "per 720x480 frame (us)" "ours" "swscale" "ratio"
line() { python3 -c "print(f'%-34s %10s %10s %8.2f' % ('$1', '$2', '$3', $3 / max($2, 1)))"; }
line "WriteFrame, YUY2" "$(ours 'WriteFramePath/yuy2')" "$sws_yuy2"
line "WriteFrame, RGB" "$(ours 'WriteFramePath/rgb')" "$sws_rgb"
line "WriteFrame, RGB + soft bicubic 640" "$(ours 'WriteFramePath/rgb_bicubic640')" "$sws_bicubic_one"
line "YUY2 path" "$(ours 'Yuy2Path/detected')" "$sws_yuy2"
line "RGB path (full_chroma_int)" "$(ours 'RgbPath/detected')" "$sws_rgb"
line "RGB path (swscale default chroma)" "$(ours 'RgbPath/detected')" "$sws_rgb_fast"
line "RGB + soft bicubic 640 (2 steps)" "$(ours 'RgbPath/bicubic640_detected')" "$sws_bicubic"
line "RGB + soft bicubic 640 (1 step)" "$(ours 'RgbPath/bicubic640_detected')" "$sws_bicubic_one"
echo "plain C++ kernels: YUY2 $(ours 'Yuy2Path/plain') us, RGB $(ours 'RgbPath/plain') us, RGB + bicubic $(ours 'RgbPath/bicubic640_plain') us"
