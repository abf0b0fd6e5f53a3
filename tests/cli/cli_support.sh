# Sourced by the driver's shell tests: a work folder removed at the end, failures
# counted, exit statuses checked.
#   . tests/cli/cli_support.sh NAME    (sets work and failures; defines fail, expect_status)
work=$(mktemp -d "${TMPDIR:-/tmp}/tessaly-$1.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

expect_status() { # WANT DESCRIPTION CMD...
    local want=$1 what=$2; shift 2
    "$@" >"$work/out" 2>"$work/err"
    local got=$?
    [ "$got" = "$want" ] || fail "$what: exit $got, expected $want ($(head -c 300 "$work/err"))"
}
