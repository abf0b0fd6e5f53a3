#!/usr/bin/env bash
# Decoding speed against ffmpeg (and mpeg2dec) on the same processors.
#
#   bench/decode_bench.sh path/to/tessaly-cli [STREAM...]
#
# STREAMs default to bench_480i_60s.m2v and bench_1080i_20s.m2v from
# tools/make-fixtures --bench (60 s of 720x480 interlaced MPEG-2 at 8 Mbit/s,
# 20 s of 1920x1080 interlaced at 25 Mbit/s), made once and kept in $BENCH_DIR
# (default $TMPDIR/tessaly-bench-streams). For N = 1, 2, 4 and the processors
# this script may use, both decoders are pinned with taskset to the same first N
# of those processors and run alternately, pair by pair, BENCH_RUNS times
# (default 3):
#
#   tessaly-cli decode --decode-threads N STREAM
#   ffmpeg -threads N -i STREAM -an -f null -
#
# and the best wall time, the processor time (user + system) of that run and the
# peak memory of each are printed, with the ratios ours / ffmpeg (below 1 means
# faster; the goal is at most 0.5 at 4 processors and below 0.9 at every N).
# mpeg2dec (one thread) runs once beside N = 1. The load average at the start and
# end is printed: on a shared machine the figures are only as good as it is idle.
# Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
[ -f "$cli" ] && [ -x "$cli" ] || { echo "decode_bench: $cli is not an executable" >&2; exit 2; }
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")
runs=${BENCH_RUNS:-3}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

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
command -v taskset  >/dev/null 2>&1 || need+=(util-linux)
[ -x /usr/bin/time ] || need+=(time)
[ ${#need[@]} -eq 0 ] || install_pkgs "${need[@]}"

streams=("${@:2}")
if [ ${#streams[@]} -eq 0 ]; then
    dir=${BENCH_DIR:-${TMPDIR:-/tmp}/tessaly-bench-streams}
    streams=("$dir/bench_480i_60s.m2v" "$dir/bench_1080i_20s.m2v")
    for s in "${streams[@]}"; do
        if [ ! -s "$s" ]; then
            echo "making the benchmark streams in $dir (tools/make-fixtures --bench) ..."
            "$here/../tools/make-fixtures" --bench "$dir" >/dev/null
            break
        fi
    done
fi

# The processors this script may run on, in order.
mapfile -t cpus < <(taskset -pc $$ | sed 's/.*: //' | tr ',' '\n' |
                    awk -F- '{ if (NF == 2) for (i = $1; i <= $2; i++) print i; else print $1 }')
all=${#cpus[@]}
counts=(1 2 4 "$all")
[ "$all" -gt 4 ] || counts=(1 2 4)

work=$(mktemp -d "${TMPDIR:-/tmp}/decode-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# measure CPUS CMD...: "wall cpu kB" of one run.
measure() {
    local cpus=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" taskset -c "$cpus" "$@" >"$work/out" 2>"$work/err" ||
        { echo "decode_bench: $* failed:" >&2; tail -5 "$work/err" >&2; exit 1; }
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time"
}
# best A B: the line with the smaller wall time.
best() { if [ -z "$1" ] || awk -v a="$2" -v b="$1" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then echo "$2"; else echo "$1"; fi; }

echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg) ($(nproc --all) processors)"
for stream in "${streams[@]}"; do
    [ -s "$stream" ] || { echo "decode_bench: no stream $stream" >&2; exit 2; }
    cat "$stream" > /dev/null
    echo "stream: $stream ($(stat -c %s "$stream") bytes)"
    printf '  %3s  %-28s %-28s %s\n' N "ours: wall cpu MB" "ffmpeg: wall cpu MB" "ours/ffmpeg: wall cpu"
    for n in "${counts[@]}"; do
        set=$(IFS=,; echo "${cpus[*]:0:$n}")
        ours="" theirs=""
        for _ in $(seq "$runs"); do
            ours=$(best "$ours" "$(measure "$set" "$cli" decode --quiet --decode-threads "$n" "$stream")")
            theirs=$(best "$theirs" "$(measure "$set" ffmpeg -hide_banner -nostdin -loglevel error -threads "$n" \
                                             -i "$stream" -an -f null -)")
        done
        awk -v n="$n" -v a="$ours" -v b="$theirs" 'BEGIN {
            split(a, x, " "); split(b, y, " ")
            printf "  %3d  %7.3f s %6.2f s %6.1f   %7.3f s %6.2f s %6.1f    %5.2f %5.2f\n",
                   n, x[1], x[2], x[3] / 1024, y[1], y[2], y[3] / 1024, x[1] / y[1], x[2] / y[2] }'
        if [ "$n" = 1 ]; then
            m=$(measure "${cpus[0]}" mpeg2dec -o null "$stream")
            awk -v m="$m" -v a="$ours" 'BEGIN { split(m, y, " "); split(a, x, " ")
                printf "       mpeg2dec %.3f s wall, ours/mpeg2dec %.2f\n", y[1], x[1] / y[1] }'
        fi
    done
done
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
