# Sourced by the driver's shell tests: a work folder removed at the end, failures
# counted, exit statuses checked, runs signalled or under a file-size limit.
#   . tests/cli/cli_support.sh NAME    (sets work and failures; defines fail, expect_status,
#                                       signal_run, with_fsize_limit, wav_consistent)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-$1.XXXXXX")
pids=()
trap 'for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; done; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() { # WANT DESCRIPTION CMD...
    local want=$1 what=$2; shift 2
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 "$work/err"))"
}

# Starts CMD... in the background, sends SIGNAL once WAIT_FOR (a shell test) holds
# (at most 5 s), and expects exit WANT within 10 s of the signal.
signal_run() { # SIGNAL WANT WHAT WAIT_FOR CMD...
    local sig=$1 want=$2 what=$3 cond=$4; shift 4
    "$@" >"$work/out" 2>"$work/err" &
    local pid=$!
    pids+=("$pid")
    for _ in $(seq 500); do eval "$cond" && break; sleep 0.01; done
    kill -"$sig" "$pid"
    for _ in $(seq 1000); do kill -0 "$pid" 2>/dev/null || break; sleep 0.01; done
    if kill -0 "$pid" 2>/dev/null; then
        kill -9 "$pid"
        wait "$pid"
        fail "$what: still running 10 s after SIG$sig"
        return
    fi
    wait "$pid"
    local got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got after SIG$sig, expected $want ($(head -c 300 "$work/err"))"
}

# A WAV whose two sizes match its length.
wav_consistent() { # WAV
    python3 - "$1" <<'PY'
import struct, sys
w = open(sys.argv[1], "rb").read()
riff, data = struct.unpack("<I", w[4:8])[0], struct.unpack("<I", w[40:44])[0]
sys.exit(0 if len(w) >= 44 and riff == len(w) - 8 and data == len(w) - 44 else 1)
PY
}

# Runs CMD... with RLIMIT_FSIZE at BYTES: writes past it fail like a full disk.
with_fsize_limit() { # BYTES CMD...
    python3 -c 'import os, resource, sys
n = int(sys.argv[1]); resource.setrlimit(resource.RLIMIT_FSIZE, (n, n)); os.execvp(sys.argv[2], sys.argv[2:])' "$@"
}
