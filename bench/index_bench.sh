#!/usr/bin/env bash
# Indexing speed against reading the same bytes with cat.
#
#   bench/index_bench.sh path/to/tessaly-cli [SIZE_MB] [ps|ts|both]
#
# Builds a stream of at least SIZE_MB (default 1024) MiB by repeating a DVD
# program stream (tools/make-fixtures --bench: 60 s of 480i at 8 Mbit/s, or
# the file named by $BENCH_SOURCE), reads it once to warm the page cache, then
# times `cat FILE > /dev/null` and `tessaly-cli project -o TMP --quiet FILE`,
# best of 3 each, and prints both and their ratio.  The transport stream case
# (ts; both, the default, runs the two) does the same with that program stream
# remuxed by ffmpeg into a transport stream (video on PID 0x100, AC-3 on 0x101,
# read with MPEG2_Transport_PID=100,101).  The target is a ratio of at most 2.
# Everything it writes goes to a directory under $TMPDIR (or $BENCH_DIR) that
# is removed at the end.  Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
size_mb=${2:-1024}
kinds=${3:-both}
runs=3
case "$kinds" in ps|ts) ;; both) kinds="ps ts" ;; *) echo "index_bench: the case is ps, ts or both" >&2; exit 2 ;; esac
[ -f "$cli" ] && [ -x "$cli" ] || { echo "index_bench: $cli is not an executable" >&2; exit 2; }
case "$size_mb" in ''|*[!0-9]*) echo "index_bench: SIZE_MB must be a whole number" >&2; exit 2 ;; esac
cli=$(cd "$(dirname "$cli")" && pwd)/$(basename "$cli")

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
repo=$(cd "$here/.." && pwd)

sudo_if_not_root() {
    if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi
}
install_pkgs() {
    local apt=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$@")
    sudo_if_not_root "${apt[@]}" >/dev/null ||
        { sudo_if_not_root apt-get update -qq && sudo_if_not_root "${apt[@]}" >/dev/null; }
}
need=()
command -v awk >/dev/null 2>&1 || need+=(mawk)
command -v nproc >/dev/null 2>&1 || need+=(coreutils)
[ ${#need[@]} -eq 0 ] || install_pkgs "${need[@]}"

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/index-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ -n "${BENCH_SOURCE:-}" ]; then
    src=$BENCH_SOURCE
else
    echo "making the benchmark source (tools/make-fixtures --bench) ..."
    "$repo/tools/make-fixtures" --bench "$work/src" >/dev/null
    src=$work/src/bench_480i_60s.vob
fi
[ -s "$src" ] || { echo "index_bench: no source stream $src" >&2; exit 2; }

# ts: the program stream remuxed as broadcasts carry it.
if [[ " $kinds " == *" ts "* ]]; then
    command -v ffmpeg >/dev/null 2>&1 || install_pkgs ffmpeg
    ffmpeg -hide_banner -nostdin -loglevel error -y -fflags +genpts -i "$src" -map 0:v:0 -map 0:a:0 -c copy \
        -streamid 0:0x100 -streamid 1:0x101 -f mpegts "$work/src.ts"
fi

. "$here/best_of.sh"

for kind in $kinds; do
    one=$src
    pids=()
    if [ "$kind" = ts ]; then
        one=$work/src.ts
        pids=(--set MPEG2_Transport_PID=100,101)
    fi
    stream=$work/stream.$kind
    want=$((size_mb * 1024 * 1024))
    src_size=$(stat -c %s "$one")
    copies=$(( (want + src_size - 1) / src_size ))
    echo "building $stream: $copies x $(basename "$one") ($src_size bytes)"
    for _ in $(seq "$copies"); do cat "$one"; done > "$stream"
    bytes=$(stat -c %s "$stream")

    cat "$stream" > /dev/null                     # warm the page cache
    run_cat() { cat "$stream" > /dev/null; }
    run_cli() { "$cli" project -o "$work/bench" --quiet "${pids[@]}" "$stream" > /dev/null; }

    run_cli                                       # fails early, and warms the program
    t_cat=$(best_of run_cat)
    t_cli=$(best_of run_cli)

    awk -v bytes="$bytes" -v tc="$t_cat" -v tp="$t_cli" -v runs="$runs" -v cores="$(nproc)" -v kind="$kind" 'BEGIN {
        mib = bytes / 1048576
        printf "%s stream     %.0f MiB, page cache warm, best of %d, %d cores\n", kind, mib, runs, cores
        printf "cat           %8.3f s  %8.0f MiB/s\n", tc, mib / tc
        printf "tessaly-cli   %8.3f s  %8.0f MiB/s\n", tp, mib / tp
        ratio = tp / tc
        printf "ratio         %8.2f x cat (target <= 2.00: %s)\n", ratio, ratio <= 2 ? "met" : "missed"
    }'
    rm -f "$stream"
done
