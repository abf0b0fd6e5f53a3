#!/usr/bin/env bash
# How soon a run on a transport stream without video on its video PID says so.
#
#   bench/ts_no_video_bench.sh path/to/tessaly-cli [SIZE_MB]
#
# Builds a stream of at least SIZE_MB (default 1024) MiB by repeating
# tools/ts-fixtures' ts_programs.ts (four programmes, MPEG-2 video on 0x200 and
# 0x300), warms the page cache, then times `tessaly-cli info` with the default
# PIDs (11,14: no video there), which must end with "No video on PID 11; ..."
# after reading at most 4 MiB, beside `cat` of the whole file, best of 3 each.
# Prints both times, their ratio and the bytes the run read (from its `pid:`
# lines).  Everything it writes goes to a directory under $TMPDIR (or
# $BENCH_DIR) that is removed at the end.  Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac
cli=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
size_mb=${2:-1024}
runs=3
case "$size_mb" in ''|*[!0-9]*) echo "ts_no_video_bench: SIZE_MB must be a whole number" >&2; exit 2 ;; esac
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

work=$(mktemp -d "${BENCH_DIR:-${TMPDIR:-/tmp}}/ts-no-video-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
"$here/../tools/ts-fixtures" "$work/src" >/dev/null
one=$work/src/ts_programs.ts
stream=$work/stream.ts
copies=$(( (size_mb * 1024 * 1024 + $(stat -c %s "$one") - 1) / $(stat -c %s "$one") ))
for _ in $(seq "$copies"); do cat "$one"; done > "$stream"
bytes=$(stat -c %s "$stream")
cat "$stream" > /dev/null

. "$here/best_of.sh"
run_cat() { cat "$stream" > /dev/null; }
run_cli() { "$cli" info --quiet "$stream" > "$work/info.txt" 2> "$work/err.txt" || true; }

run_cli
grep -q "No video on PID 11; this stream carries MPEG-2 video on PID 200 (program 20), PID 300 (program 30)" \
    "$work/err.txt" || { echo "ts_no_video_bench: unexpected result: $(cat "$work/err.txt")" >&2; exit 1; }
read_bytes=$(awk '/^pid:/ { n += $3 } END { print n * 188 }' "$work/info.txt")
t_cat=$(best_of run_cat)
t_cli=$(best_of run_cli)
awk -v bytes="$bytes" -v tc="$t_cat" -v tp="$t_cli" -v rb="$read_bytes" -v runs="$runs" 'BEGIN {
    printf "stream        %.0f MiB, page cache warm, best of %d\n", bytes / 1048576, runs
    printf "cat           %8.3f s (the whole file)\n", tc
    printf "tessaly-cli   %8.3f s to the no-video message, after %.2f MiB\n", tp, rb / 1048576
    printf "ratio         %8.4f x cat\n", tp / tc
}'
