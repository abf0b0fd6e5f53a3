#!/usr/bin/env bash
# Serving a project's frames against a linear run over the same stream.
#
#   bench/serve_bench.sh path/to/tessaly-cli [STREAM]
#
# STREAM defaults to bench_480i_60s.m2v from tools/make-fixtures --bench (60 s
# of 720x480 interlaced MPEG-2 at 8 Mbit/s), made once and kept in $BENCH_DIR
# (default $TMPDIR/tessaly-bench-streams). A project of it is saved, then, best
# of 3 (BENCH_RUNS):
#
#   tessaly-cli frames -o /dev/null STREAM     the linear run (decode + YUY2 output)
#   tessaly-cli serve P.tpj -o /dev/null       the same frames through libtessaly-serve
#   serve_bench P.tpj 200                      200 frames at random, then all in order
#                                              and all backwards
#   ffms2_bench STREAM 200                     the same on ffms2 (its index, 200 frames
#                                              at random, all in order, YUY2), when
#                                              pkg-config finds ffms2 (libffms2-dev)
#
# It prints the time per frame of the linear run, the mean (and median, max) time
# of a random frame, and serve/frames for the sequential pass (1.0 = as fast);
# with ffms2, its figures beside ours and the ratios. serve_bench is looked for in
# bench/ beside tessaly-cli. Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,18p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
[ -f "$cli" ] && [ -x "$cli" ] || { echo "serve_bench: $cli is not an executable" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
tool=$(dirname "$cli")/bench/serve_bench
[ -x "$tool" ] || { echo "serve_bench: no $tool (a build with TESSALY_BENCH=ON)" >&2; exit 2; }
runs=${BENCH_RUNS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

# shellcheck source=best_of.sh
source "$here/best_of.sh"
bench_stream serve_bench "${@:2}"
cat "$stream" > /dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/serve-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$cli" project --quiet -o "$work/p" "$stream" >/dev/null ||
    { echo "serve_bench: project failed" >&2; exit 1; }

now() { date +%s.%N; }
best_of() {  # LABEL CMD...: the shortest wall time; the last run's stdout in $work/LABEL.out
    local label=$1 best="" t0 t1 t
    shift
    for _ in $(seq "$runs"); do
        t0=$(now)
        "$@" >"$work/$label.out" 2>"$work/$label.err" ||
            { echo "serve_bench: $label failed:" >&2; tail -5 "$work/$label.err" >&2; exit 1; }
        t1=$(now)
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

t_frames=$(best_of frames "$cli" frames --quiet -o /dev/null "$stream")
t_serve=$(best_of serve "$cli" serve "$work/p.tpj" -o /dev/null)
n=$(awk '$1 == "output_frames:" { print $2 }' "$work/frames.out")
[ "$(awk '$1 == "output_frames:" { print $2 }' "$work/serve.out")" = "$n" ] ||
    { echo "serve_bench: serve and frames output different frame counts" >&2; exit 1; }
"$tool" "$work/p.tpj" 200 >"$work/tool.out"
get() { awk -v k="$1:" '$1 == k { print $2 }' "${2:-$work/tool.out}"; }
ffms=
if command -v cc >/dev/null && pkg-config --exists ffms2 2>/dev/null; then
    # shellcheck disable=SC2046
    cc -O2 -std=c99 -o "$work/ffms2_bench" "$here/ffms2_bench.c" $(pkg-config --cflags --libs ffms2) &&
        "$work/ffms2_bench" "$stream" 200 >"$work/ffms.out" && ffms=$work/ffms.out
fi

echo "stream: $stream, $n output frames, $(stat -c %s "$stream") bytes, $(grep -c '^7 ' "$work/p.tpj") groups"
awk -v n="$n" -v tf="$t_frames" -v ts="$t_serve" -v open="$(get open_ms)" -v mean="$(get random_mean_ms)" \
    -v med="$(get random_median_ms)" -v max="$(get random_max_ms)" -v order="$(get in_order_ms_per_frame)" \
    -v back="$(get backwards_ms_per_frame)" \
    -v runs="$runs" 'BEGIN {
    printf "best of %d, wall time including start-up:\n", runs
    printf "  frames (linear)   %8.3f s   %6.3f ms per frame\n", tf, 1000 * tf / n
    printf "  serve (in order)  %8.3f s   %6.3f ms per frame   serve/frames: %.2f\n", ts, 1000 * ts / n, ts / tf
    printf "library: open %.1f ms; in order %.3f ms per frame, backwards %.3f; 200 random frames: mean %.2f ms, median %.2f, max %.2f\n",
           open, order, back, mean, med, max
    printf "random frame / linear frame: %.1f\n", mean / (1000 * tf / n)
}'
[ -n "$ffms" ] || { echo "ffms2: not measured (no cc or no ffms2 for pkg-config: libffms2-dev)"; exit 0; }
awk -v open="$(get open_ms)" -v med="$(get random_median_ms)" -v mean="$(get random_mean_ms)" \
    -v order="$(get in_order_ms_per_frame)" -v fi="$(get index_ms "$ffms")" -v fmed="$(get random_median_ms "$ffms")" \
    -v fmean="$(get random_mean_ms "$ffms")" -v forder="$(get in_order_ms_per_frame "$ffms")" \
    -v fn="$(get frames "$ffms")" 'BEGIN {
    printf "ffms2 (same run, %d frames): index+open %.1f ms; random frame median %.2f ms, mean %.2f; in order %.3f ms per frame (%.0f fps)\n",
           fn, fi, fmed, fmean, forder, 1000 / forder
    printf "tessaly:                     open %.1f ms; random frame median %.2f ms, mean %.2f; in order %.3f ms per frame (%.0f fps)\n",
           open, med, mean, order, 1000 / order
    printf "tessaly / ffms2: random median %.2f, in order %.2f, open %.2f\n", med / fmed, order / forder, open / fi
}'
