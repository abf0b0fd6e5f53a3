# Sourced by the benchmark scripts.
# best_of CMD...: the fastest wall time of $runs runs of CMD, in seconds.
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

# bench_stream NAME [STREAM]: sets $stream to STREAM or, without it, to the 60 s
# 720x480 benchmark stream, made once by tools/make-fixtures --bench into
# $BENCH_DIR (default $TMPDIR/tessaly-bench-streams). NAME prefixes the message.
bench_stream() {
    local name=$1 root
    root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
    if [ $# -ge 2 ]; then
        stream=$2
    else
        local dir=${BENCH_DIR:-${TMPDIR:-/tmp}/tessaly-bench-streams}
        stream=$dir/bench_480i_60s.m2v
        if [ ! -s "$stream" ]; then
            echo "making $stream (tools/make-fixtures --bench) ..."
            "$root/tools/make-fixtures" --bench "$dir" >/dev/null
        fi
    fi
    [ -s "$stream" ] || { echo "$name: no stream $stream" >&2; exit 2; }
}
