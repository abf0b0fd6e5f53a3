#!/usr/bin/env bash
# The desktop program's command line, offscreen: "/saveavi SESSION" converts and
# exits 0 (the files as tessaly-cli writes them), 1 when the session opens nothing;
# "/SAVEAVI" is not a switch; a session name without ".tsn" keeps its whole name;
# an ini full of nonsense does not stop it.
set -euo pipefail
tessaly=$(realpath "$1") cli=$(realpath "$2") src=$(realpath "$3")
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$tmp/config"
cd "$tmp"
fail() { echo "FAIL: $*" >&2; exit 1; }
samples=("$src/samples/VTS_01_1.VOB" "$src/samples/VTS_01_2.VOB")

"$cli" save-session -o job "${samples[@]}" >/dev/null 2>&1
timeout 60 "$tessaly" /saveavi "$tmp/job.tsn" || fail "/saveavi exited $?"
"$cli" avi --quiet -o cli "${samples[@]}" >/dev/null
cmp -s job.01.avi cli.01.avi || fail "/saveavi wrote another AVI than tessaly-cli avi"
[ -f "$XDG_CONFIG_HOME/tessaly/Tessaly.ini" ] || fail "no ini written at exit"

# A session file not ending in ".tsn": the whole name is the output base.
cp job.tsn job.session
timeout 60 "$tessaly" /saveavi "$tmp/job.session" || fail "/saveavi job.session exited $?"
[ -f job.session.01.avi ] || fail "job.session.01.avi missing"

# Nothing opened: the reason on stderr, exit 1, no window left open.
set +e
timeout 20 "$tessaly" /saveavi "$tmp/missing.tsn" 2>err.txt
status=$?
set -e
[ $status -eq 1 ] || fail "/saveavi missing.tsn exited $status"
grep -q "missing.tsn" err.txt || fail "no reason on stderr"

# In capitals it is no switch: the program starts normally and converts nothing.
rm -f job.01.avi
set +e
timeout 3 "$tessaly" /SAVEAVI "$tmp/job.tsn"
status=$?
set -e
[ $status -eq 124 ] || fail "/SAVEAVI: the program did not stay open ($status)"
[ ! -e job.01.avi ] || fail "/SAVEAVI converted"

# An ini of nonsense values: defaults where it cannot be read, and the run works.
printf 'INI_Version=1\nWindow_Position=-5,99999\niDCT_Algorithm=77\nYUVRGB_Scale=x\n' >"$XDG_CONFIG_HOME/tessaly/Tessaly.ini"
timeout 60 "$tessaly" /saveavi "$tmp/job.tsn" || fail "/saveavi with a nonsense ini exited $?"
cmp -s job.01.avi cli.01.avi || fail "nonsense ini: another AVI"
# SIGTERM during /saveavi is Exit: the run stops, the AVI file is finished, exit 1.
mkdir -p "$XDG_CONFIG_HOME/Tessaly"
printf '[Compressor]\nname=mpeg4\n' >"$XDG_CONFIG_HOME/Tessaly/Tessaly.conf"
long=()
for i in $(seq 1 40); do long+=("${samples[@]}"); done
"$cli" save-session -o long "${long[@]}" >/dev/null 2>&1
"$tessaly" /saveavi "$tmp/long.tsn" 2>/dev/null &
pid=$!
for i in $(seq 1 100); do [ -s long.01.avi ] && break; sleep 0.05; done
sleep 0.3
kill -TERM $pid
set +e
wait $pid
status=$?
set -e
[ $status -eq 1 ] || fail "SIGTERM during /saveavi: exit $status"
python3 - long.01.avi <<'EOS' || fail "SIGTERM: long.01.avi not finished"
import struct, sys
d = open(sys.argv[1], "rb").read()
sys.exit(0 if d[:4] == b"RIFF" and struct.unpack("<I", d[4:8])[0] + 8 == len(d) else 1)
EOS
echo "command line: ok"
