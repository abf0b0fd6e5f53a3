#!/usr/bin/env bash
# The conversion and resize kernels against ffmpeg on smooth moving waves and
# blurred colour bars:
#   - PC-scale RGB of our 4:4:4 planes against ffmpeg's BT.601 full-range RGB
#     (scale=out_range=full:flags=accurate_rnd): within 1 level per channel; the
#     whole 4:2:0 path within the limits its chroma filters explain;
#   - bilinear and both bicubic resizes of that RGB against ffmpeg's scaler of the
#     same kernel (run per plane on gbrp): within 2 levels, 3 on large shrinks.
# Prints the largest difference per channel of every comparison.
#   tests/output/convert/peer_test.sh path/to/convert_frames
set -uo pipefail
tool=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-convert-peer.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
W=720 H=480
ff() { ffmpeg -nostdin -hide_banner -loglevel error -threads 1 "$@"; }

# Three frames of slowly moving waves, and one of a colour-bar test pattern
# softened by a blur (smooth, but with strong saturated colours).
# (lavfi's gradients source differs from run to run: smooth waves from geq instead.)
ff -f lavfi -i "nullsrc=s=${W}x${H}:r=25,format=yuv444p,geq=lum='128+90*sin(X/37+N/7)*cos(Y/29)':cb='128+70*sin(Y/31+N/9)':cr='128+70*cos(X/43-N/5)',format=yuv420p" \
    -frames:v 3 -f rawvideo "$work/grad.yuv" || exit 1
ff -f lavfi -i "smptebars=s=${W}x${H},gblur=sigma=6,format=yuv420p" -frames:v 1 -f rawvideo "$work/bars.yuv" || exit 1

# compare A B MAXDIFF LABEL: bgr24 files of equal size; max |a - b| per channel.
compare() {
    python3 - "$1" "$2" "$3" "$4" <<'PY' || failures=$((failures + 1))
import sys
a = open(sys.argv[1], 'rb').read(); b = open(sys.argv[2], 'rb').read()
limit = int(sys.argv[3]); label = sys.argv[4]
if len(a) != len(b) or not a:
    print(f"FAIL {label}: sizes {len(a)} and {len(b)}"); sys.exit(1)
m = [0, 0, 0]; hist = {}
for i in range(len(a)):
    d = abs(a[i] - b[i])
    if d > m[i % 3]: m[i % 3] = d
    hist[d] = hist.get(d, 0) + 1
share = ", ".join(f"{d}: {100.0 * n / len(a):.2f}%" for d, n in sorted(hist.items()))
ok = max(m) <= limit
print(f"{'ok  ' if ok else 'FAIL'} {label}: max diff B {m[0]} G {m[1]} R {m[2]} (limit {limit}; {share})")
sys.exit(0 if ok else 1)
PY
}

for src in grad bars; do
    "$tool" $W $H rgb 1 1 <"$work/$src.yuv" >"$work/$src.ours.bgr" || { echo "FAIL convert_frames"; exit 1; }
    # The colour arithmetic alone: our own 4:4:4 planes through swscale.
    "$tool" $W $H yuv444 1 <"$work/$src.yuv" >"$work/$src.444" || exit 1
    ff -f rawvideo -pix_fmt yuv444p -s ${W}x${H} -i "$work/$src.444" \
        -vf "scale=in_range=tv:out_range=full:in_color_matrix=bt601:flags=accurate_rnd,format=bgr24" \
        -f rawvideo "$work/$src.peer444.bgr" || exit 1
    compare "$work/$src.ours.bgr" "$work/$src.peer444.bgr" 1 "$src: PC-scale RGB of our 4:4:4 planes vs swscale BT.601 full range"
    # The whole 4:2:0 path, with swscale's own chroma upsampling: bilinear with full
    # chroma interpolation, and its default. swscale sites 4:2:0 chroma between the
    # luma columns; ours sits on the even columns (MPEG-2), so on saturated edges the
    # two differ by design (see the limits).
    ff -f rawvideo -pix_fmt yuv420p -s ${W}x${H} -i "$work/$src.yuv" \
        -vf "scale=in_range=tv:out_range=full:in_color_matrix=bt601:flags=bilinear+accurate_rnd+full_chroma_int,format=bgr24" \
        -f rawvideo "$work/$src.peer.bgr" || exit 1
    ff -f rawvideo -pix_fmt yuv420p -s ${W}x${H} -i "$work/$src.yuv" \
        -vf "scale=in_range=tv:out_range=full:in_color_matrix=bt601:flags=accurate_rnd,format=bgr24" \
        -f rawvideo "$work/$src.peerdef.bgr" || exit 1
    # Our chroma steps round separately and the blue and red gains (2.02, 1.60)
    # double a one-step chroma difference: up to 6 on the waves.
    if [ $src = grad ]; then lim=6 limdef=6; else lim=16 limdef=16; fi
    compare "$work/$src.ours.bgr" "$work/$src.peer.bgr" $lim "$src: PC-scale RGB of 4:2:0 vs swscale bilinear+full_chroma_int"
    compare "$work/$src.ours.bgr" "$work/$src.peerdef.bgr" $limdef "$src: PC-scale RGB of 4:2:0 vs swscale accurate_rnd"
done

# Resizes of our own RGB, so that only the resampler differs.
resize() { # NAME FN OW OH FFFLAGS [LIMIT]
    local name=$1 fn=$2 ow=$3 oh=$4 flags=$5 limit=${6:-2}
    "$tool" $W $H rgb 1 1 "$fn" "$ow" "$oh" <"$work/grad.yuv" >"$work/grad.$name.ours.bgr" || exit 1
    ff -f rawvideo -pix_fmt bgr24 -s ${W}x${H} -i "$work/grad.ours.bgr" \
        -vf "format=gbrp,scale=w=$ow:h=$oh:flags=$flags,format=bgr24" \
        -f rawvideo "$work/grad.$name.peer.bgr" || exit 1
    compare "$work/grad.$name.ours.bgr" "$work/grad.$name.peer.bgr" "$limit" "grad: $name vs swscale"
}
# Both RGB passes floor their sums where swscale rounds: on shrinks by a third or
# more a few bytes land 3 below.
resize bilinear-360x240 0 360 240 "bilinear+accurate_rnd+full_chroma_int" 3
resize bilinear-640x480 0 640 480 "bilinear+accurate_rnd+full_chroma_int"
resize soft-bicubic-640x480 1 640 480 "bicubic+accurate_rnd+full_chroma_int:param0=0.3333333:param1=0.3333333"
resize precise-bicubic-640x480 2 640 480 "bicubic+accurate_rnd+full_chroma_int:param0=0:param1=0.75"
resize precise-bicubic-704x360 2 704 360 "bicubic+accurate_rnd+full_chroma_int:param0=0:param1=0.75" 3

[ "$failures" = 0 ] || { echo "$failures comparison(s) failed"; exit 1; }
echo "all comparisons within limits"
