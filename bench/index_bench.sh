#!/usr/bin/env bash
# Indexing speed against reading the same bytes with cat.
#
#   bench/index_bench.sh path/to/tessaly-cli [SIZE_MB]
#
# Builds a stream of at least SIZE_MB (default 1024) MiB by repeating a DVD
# program stream (tools/make-fixtures --bench: 60 s of 480i at 8 Mbit/s, or
# the file named by $BENCH_SOURCE), reads it once to warm the page cache, then
# times `cat FILE > /dev/null` and `tessaly-cli project -o TMP --quiet FILE`,
# best of 3 each, and prints both and their ratio.  The target is a ratio of
# at most 2.  Everything it writes goes to a directory under $TMPDIR (or
# $BENCH_DIR) that is removed at the end.  Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac

cli=$1
size_mb=${2:-1024}
runs=3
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

stream=$work/stream.vob
want=$((size_mb * 1024 * 1024))
src_size=$(stat -c %s "$src")
copies=$(( (want + src_size - 1) / src_size ))
echo "building $stream: $copies x $(basename "$src") ($src_size bytes)"
for _ in $(seq "$copies"); do cat "$src"; done > "$stream"
bytes=$(stat -c %s "$stream")
rm -rf "$work/src"

cat "$stream" > /dev/null                     # warm the page cache

# best_of CMD...: fastest wall time of $runs runs, in seconds.
best_of() {
    local best="" t0 t1 t
    for _ in $(seq "$runs"); do
        t0=$EPOCHREALTIME
        "$@"
        t1=$EPOCHREALTIME
        t=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
        if [ -z "$best" ] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then
            best=$t
        fi
    done
    echo "$best"
}
run_cat() { cat "$stream" > /dev/null; }
run_cli() { "$cli" project -o "$work/bench" --quiet "$stream" > /dev/null; }

run_cli                                       # fails early, and warms the program
t_cat=$(best_of run_cat)
t_cli=$(best_of run_cli)

awk -v bytes="$bytes" -v tc="$t_cat" -v tp="$t_cli" -v runs="$runs" -v cores="$(nproc)" 'BEGIN {
    mib = bytes / 1048576
    printf "stream        %.0f MiB, page cache warm, best of %d, %d cores\n", mib, runs, cores
    printf "cat           %8.3f s  %8.0f MiB/s\n", tc, mib / tc
    printf "tessaly-cli   %8.3f s  %8.0f MiB/s\n", tp, mib / tp
    ratio = tp / tc
    printf "ratio         %8.2f x cat (target <= 2.00: %s)\n", ratio, ratio <= 2 ? "met" : "missed"
}'
