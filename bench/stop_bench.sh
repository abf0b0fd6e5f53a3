#!/usr/bin/env bash
# Stop latency over a long stretch without start codes.
#
#   bench/stop_bench.sh path/to/tessaly-cli [TRIALS]
#
# A sparse file of 64 GiB of zeros stands before the first sequence header,
# before the first I picture and after the last picture of a short stream.
# For each layout and for SIGINT and SIGTERM it starts `tessaly-cli project`,
# sends the signal after 0.5 s and times from the signal to the end of the
# process, TRIALS times (default 5); `cat FILE > /dev/null` stopped the same way
# is the peer for SIGTERM (what signal delivery and process exit cost alone). It prints the
# median and the largest latency of each in milliseconds. The target is under
# 100 ms. Everything it writes goes to a directory under $TMPDIR that is removed
# at the end. Not part of the test suite.
set -euo pipefail

usage() { sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit "${1:-0}"; }
[ $# -ge 1 ] || usage 2
case "$1" in -h|--help) usage 0 ;; esac
cli=$1
trials=${2:-5}
[ -f "$cli" ] && [ -x "$cli" ] || { echo "stop_bench: $cli is not an executable" >&2; exit 2; }
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
es=$repo/tests/fixtures/es_progressive_420.m2v
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-stop-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

truncate -s 64G "$work/zeros"
python3 - "$es" "$work/head.m2v" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b[:b.index(b"\x00\x00\x01\x00")])
PY

# Milliseconds from the signal to the end of CMD..., one trial.
latency() { # SIGNAL CMD...
    local sig=$1; shift
    "$@" >/dev/null 2>&1 &
    local pid=$!
    sleep 0.5
    local t0 t1
    t0=$(date +%s%N)
    kill -"$sig" "$pid"
    wait "$pid" || true
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000000))
}

summary() { # LABEL VALUES...
    local label=$1; shift
    printf '%s\n' "$@" | sort -n | awk -v l="$label" '{v[NR] = $1} END {printf "%-34s median %4d ms  max %4d ms\n", l, v[int((NR + 1) / 2)], v[NR]}'
}

printf 'stop latency, %d trials each (64 GiB sparse stretch)\n' "$trials"
for sig in INT TERM; do
    for layout in "before-sequence:$work/zeros $es" "before-picture:$work/head.m2v $work/zeros $es" "after-last:$es $work/zeros"; do
        values=()
        for _ in $(seq "$trials"); do
            # shellcheck disable=SC2086
            values+=("$(latency "$sig" "$cli" project --quiet -o "$work/p" ${layout#*:})")
        done
        summary "tessaly-cli SIG$sig ${layout%%:*}" "${values[@]}"
    done
done
# A background job of a script ignores SIGINT, so the peer gets SIGTERM only
# (tessaly-cli installs its own handlers).
values=()
for _ in $(seq "$trials"); do values+=("$(latency TERM sh -c "exec cat '$work/zeros' >/dev/null")"); done
summary "cat SIGTERM (peer)" "${values[@]}"
