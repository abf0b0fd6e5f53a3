#!/usr/bin/env bash
# The headless driver under faults: stop requests and signals, failed runs, sources
# that are not files, outputs that are sources or are written by another run, full
# disks, range bounds.
#   tests/cli/cli_robust_test.sh path/to/tessaly-cli
set -uo pipefail
cli=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/tests/cli/cli_support.sh" cli-robust

tmp_project() { find "$work" -maxdepth 1 -name "$1.tpj.*.tmp" -size +0 | grep -q .; }

s1=$repo/samples/VTS_01_1.VOB s2=$repo/samples/VTS_01_2.VOB
es=$repo/tests/fixtures/es_progressive_420.m2v
ac3=$repo/tests/fixtures/ac3
ac3_file=$(find "$ac3" -name '*.ac3' | sort | head -1)

# --- Stop in a long stretch without start codes (a sparse file, longer than can be
# read in 10 s): before the first sequence header, before the first I picture,
# after the last picture. The run ends soon after the signal, exit 130; a project
# begun says INTERRUPTED.
truncate -s 60G "$work/zeros"
python3 - "$es" "$work/head.m2v" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(b[:b.index(b"\x00\x00\x01\x00")])  # up to the first picture
PY
for layout in "before-sequence:$work/zeros $es" "before-picture:$work/head.m2v $work/zeros $es" "after-last:$es $work/zeros"; do
    name=${layout%%:*}
    # shellcheck disable=SC2086
    signal_run INT 130 "stop $name" "sleep 0.3; true" "$cli" project --quiet -o "$work/$name" ${layout#*:}
    if [ "$name" = before-sequence ]; then
        [ -e "$work/$name.tpj" ] && fail "stop $name: a project without a header was left"
    else
        [ "$(tail -c 15 "$work/$name.tpj" 2>/dev/null)" = $' 9\n\nINTERRUPTED' ] || fail "stop $name: project not INTERRUPTED"
    fi
done
ls "$work" | grep -q '\.tmp$' && fail "temporary project files left: $(ls "$work")"

# --- SIGTERM and SIGHUP stop a run as Ctrl-C does: exit 128 + n, outputs finished.
for i in $(seq 10); do cat "$s1" "$s2"; done >"$work/long.vob"
args=()
for i in $(seq 100); do args+=("$work/long.vob"); done
# An AC-3 track decoded to WAV: its header must match what the file holds.
for i in $(seq 20); do cat "$repo/tests/fixtures/audio/audio_ac3x2_late.vob"; done >"$work/audio.vob"
aargs=()
for i in $(seq 250); do aargs+=("$work/audio.vob"); done
for sig in TERM:143 HUP:129; do
    signal_run "${sig%:*}" "${sig#*:}" "project SIG${sig%:*}" "find \"$work\" -name 'sig AC3 T01*.wav' -size +100k | grep -q ." \
        "$cli" project --quiet --set Track_Number=0 --set AC3=2 -o "$work/sig" "${aargs[@]}"
    [ "$(tail -c 15 "$work/sig.tpj")" = $' 9\n\nINTERRUPTED' ] || fail "SIG${sig%:*}: project not INTERRUPTED"
    wav=$(find "$work" -name 'sig AC3 T01*.wav' | head -1)
    [ -n "$wav" ] && wav_consistent "$wav" || fail "SIG${sig%:*}: WAV header does not match its data"
    rm -f "$work"/sig*
done
# The AVI file open when the signal lands is closed with its index.
signal_run TERM 143 "avi SIGTERM" "[ \"\$(stat -c %s \"$work/sigavi.01.avi\" 2>/dev/null || echo 0)\" -gt 1000000 ]" \
    "$cli" avi --quiet -o "$work/sigavi" "${args[@]}"
grep -qa idx1 "$work/sigavi.01.avi" || fail "avi SIGTERM: the AVI file has no index"
rm -f "$work"/sigavi*
# ac3 too: a real stream followed by a long stretch of zeros.
cp "$ac3_file" "$work/long.ac3" && truncate -s +6G "$work/long.ac3"
signal_run TERM 143 "ac3 SIGTERM" "sleep 0.3; true" "$cli" ac3 -o "$work/long.wav" "$work/long.ac3"
wav_consistent "$work/long.wav" || fail "ac3 SIGTERM: WAV header does not match its data"
grep -q '^frames: [1-9]' "$work/out" || fail "ac3 SIGTERM: no frames reported ($(cat "$work/out"))"
rm -f "$work/long.ac3"

# --- A failed run: a read error after the header ends the project INTERRUPTED; a
# run that fails before its header, or cannot write the project, leaves an
# earlier project as it was.
expect_status 1 "read error mid-run" "$cli" project --quiet -o "$work/rd" "$s1" /proc/self/mem
grep -q "Cannot read /proc/self/mem" "$work/err" || fail "read error message: $(cat "$work/err")"
[ "$(tail -c 15 "$work/rd.tpj")" = $' 9\n\nINTERRUPTED' ] || fail "failed run: project not INTERRUPTED"
printf 'an earlier project\n' >"$work/keep.tpj"
expect_status 1 "no sequence header" "$cli" project -o "$work/keep" "$repo/tests/fixtures/es_no_sequence.bin"
expect_status 1 "MPEG-1" "$cli" project -o "$work/keep" "$repo/tests/fixtures/ps_mpeg1.mpg"
expect_status 1 "project past the file-size limit" bash -c 'ulimit -f 4; exec "$@"' - "$cli" project -o "$work/keep" "$work/long.vob"
grep -q "Cannot write $work/keep.tpj" "$work/err" || fail "file-size limit message: $(cat "$work/err")"
[ "$(cat "$work/keep.tpj")" = "an earlier project" ] || fail "a failed run replaced an earlier project"
ls "$work" | grep -q '\.tmp$' && fail "temporary project files left: $(ls "$work")"

# --- Sources that are not regular files are refused before anything blocks.
mkfifo "$work/fifo"
for src in "$work/fifo" /dev/null "$work"; do
    for cmd in "project -o $work/nr" "ac3 -o $work/nr.wav"; do
        # shellcheck disable=SC2086
        expect_status 1 "$cmd $src" timeout 10 "$cli" $cmd "$src"
        grep -qx "tessaly-cli: not a regular file: $src" "$work/err" || fail "$cmd $src: $(cat "$work/err")"
    done
done
[ -e "$work/nr.tpj" ] || [ -e "$work/nr.wav" ] && fail "a refused source left an output"

# --- An output that is one of the sources (also through a symbolic or hard link)
# is refused before anything is opened for writing; the source stays whole.
cp "$es" "$work/src.m2v"
cp "$ac3_file" "$work/src.ac3"
ln -s "$work/src.m2v" "$work/sym.m2v"
ln "$work/src.m2v" "$work/hard.m2v"
cp "$s1" "$work/v.tpj"
cp "$es" "$work/src.m2v.02.avi"
for case in "frames --raw -o $work/src.m2v $work/src.m2v" "frames -o $work/sym.m2v $work/src.m2v" \
    "frames --raw -o $work/hard.m2v $work/src.m2v" "ac3 -o $work/src.ac3 $work/src.ac3" \
    "project -o $work/v $work/v.tpj" "avi -o $work/src.m2v --split-bytes 1 $es $work/src.m2v.02.avi"; do
    # shellcheck disable=SC2086
    expect_status 1 "$case" "$cli" $case
    grep -q "is one of the sources" "$work/err" || fail "$case: $(cat "$work/err")"
done
cmp -s "$es" "$work/src.m2v" || fail "an output destroyed its source"
cmp -s "$ac3_file" "$work/src.ac3" || fail "ac3 output destroyed its source"
cmp -s "$s1" "$work/v.tpj" || fail "the project destroyed its source"
cmp -s "$es" "$work/src.m2v.02.avi" || fail "an AVI destroyed its source"

# --- Two runs on one output: the second refuses at once and touches nothing.
second_run() { # CMD... (its exit status and messages in status2 and err2)
    "$@" >/dev/null 2>"$work/err2"
    echo $? >"$work/status2"
}
signal_run INT 130 "first of two runs" "tmp_project two && second_run \"$cli\" project -o \"$work/two\" \"$s1\"" \
    "$cli" project --quiet -o "$work/two" "${args[@]}"
[ "$(cat "$work/status2" 2>/dev/null)" = 1 ] || fail "second run on a locked project: exit $(cat "$work/status2" 2>/dev/null)"
grep -qx "tessaly-cli: $work/two.tpj is being written by another run" "$work/err2" || fail "lock message: $(cat "$work/err2")"
[ "$(tail -c 15 "$work/two.tpj")" = $' 9\n\nINTERRUPTED' ] || fail "the first run's project was harmed"
grep -q '^7 ' "$work/two.tpj" || fail "the first run's project has no groups"
signal_run INT 130 "first of two frame runs" \
    "[ -s \"$work/two.y4m\" ] && second_run \"$cli\" frames --raw -o \"$work/two.y4m\" \"$es\"" \
    "$cli" frames --raw --quiet -o "$work/two.y4m" "${args[@]}"
[ "$(cat "$work/status2")" = 1 ] || fail "second run on a locked frame output: exit $(cat "$work/status2")"
grep -q "is being written by another run" "$work/err2" || fail "frames lock message: $(cat "$work/err2")"
[ "$(head -c 9 "$work/two.y4m")" = YUV4MPEG2 ] || fail "the first run's frames were harmed"
rm -f "$work/two.y4m"

# --- Audio outputs: every write and close is checked, a failure is the run's audio
# warning (the run goes on), and a WAV header declares only what reached the file.
# RLIMIT_FSIZE one byte below the whole output fails its last write; half of it a
# write mid-run; a link to /dev/full every write.
audio_size() { sed -n "s/^audio: .* $1 \([0-9]*\)\$/\1/p" "$work/out"; }
for kind in "ac3:--set AC3=1" "wav:--set AC3=2"; do
    fmt=${kind%%:*}
    rm -f "$work"/snd*
    # shellcheck disable=SC2086
    expect_status 0 "$fmt reference" "$cli" project --quiet --set Track_Number=0 ${kind#*:} -o "$work/snd" "$work/audio.vob"
    whole=$(audio_size "$fmt")
    name=$(sed -n "s/^audio: \(.*\) $fmt [0-9]*\$/\1/p" "$work/out")
    [ -n "$whole" ] || { fail "$fmt reference: no audio output ($(cat "$work/out"))"; continue; }
    for limit in $((whole - 1)) $((whole / 2)); do
        rm -f "$name"
        # shellcheck disable=SC2086
        expect_status 0 "$fmt limited to $limit" with_fsize_limit "$limit" "$cli" project --quiet \
            --set Track_Number=0 ${kind#*:} -o "$work/snd" "$work/audio.vob"
        grep -qF "Cannot write $name" "$work/err" || fail "$fmt limited to $limit: no warning ($(cat "$work/err"))"
        [ "$(audio_size "$fmt")" = "$(stat -c %s "$name")" ] || fail "$fmt limited to $limit: reported size $(audio_size "$fmt")"
        [ "$fmt" = wav ] && { wav_consistent "$name" || fail "wav limited to $limit: header does not match the file"; }
        [ "$(tail -c 12 "$work/snd.tpj")" = $' 9\n\nFINISHED' ] || fail "$fmt limited to $limit: project not finished"
    done
    rm -f "$name"
    ln -s /dev/full "$name"
    # shellcheck disable=SC2086
    expect_status 0 "$fmt to /dev/full" "$cli" project --quiet --set Track_Number=0 ${kind#*:} -o "$work/snd" "$work/audio.vob"
    grep -qF "Cannot write $name" "$work/err" || fail "$fmt to /dev/full: no warning ($(cat "$work/err"))"
    [ "$(tail -c 12 "$work/snd.tpj")" = $' 9\n\nFINISHED' ] || fail "$fmt to /dev/full: project not finished"
    # An audio output named as the source is refused (a warning); the source stays.
    rm -f "$name"
    cp "$work/audio.vob" "$name"
    # shellcheck disable=SC2086
    expect_status 0 "$fmt output = source" "$cli" project --quiet --set Track_Number=0 ${kind#*:} -o "$work/snd" "$name"
    grep -qF "$name is one of the sources" "$work/err" || fail "$fmt output = source: $(cat "$work/err")"
    cmp -s "$work/audio.vob" "$name" || fail "$fmt output destroyed its source"
done

# --- Hostile transport streams. MPEG2_Transport_PID=auto passes over a program
# whose map types an AC-3 PID as MPEG-2 video (no sequence header on it) for the
# next one; packets flagged as scrambled on the run's PIDs are skipped and said.
python3 - "$repo/tests/fixtures/ts_mpeg2.ts" "$work/two.ts" <<'PY'
import sys, struct
def crc32(data):
    c = 0xFFFFFFFF
    for b in data:
        c ^= b << 24
        for _ in range(8):
            c = ((c << 1) ^ 0x04C11DB7) & 0xFFFFFFFF if c & 0x80000000 else (c << 1) & 0xFFFFFFFF
    return c
def section(table_id, ext, body):
    n = 5 + len(body) + 4
    s = bytes([table_id, 0xB0 | (n >> 8), n & 0xFF]) + struct.pack(">H", ext) + bytes([0xC1, 0, 0]) + body
    return s + struct.pack(">I", crc32(s))
cc = {}
def packet(pid, sec):
    c = cc.get(pid, 0); cc[pid] = (c + 1) & 15
    p = bytes([0x47, 0x40 | (pid >> 8), pid & 0xFF, 0x10 | c, 0]) + sec
    return p + b"\xff" * (188 - len(p))
def pmt(program, pcr, streams):
    body = struct.pack(">HH", 0xE000 | pcr, 0xF000)
    for t, pid in streams: body += bytes([t]) + struct.pack(">HH", 0xE000 | pid, 0xF000)
    return section(2, program, body)
src, dst = sys.argv[1], sys.argv[2]
data = open(src, "rb").read()
pat = section(0, 1, struct.pack(">HHHH", 1, 0xE000 | 0x1001, 2, 0xE000 | 0x1000))
out = bytearray()
for i in range(0, len(data) - 187, 188):
    p = data[i:i + 188]
    pid = ((p[1] & 0x1F) << 8) | p[2]
    if pid == 0: out += packet(0, pat)
    elif pid == 0x1000:
        out += packet(0x1001, pmt(1, 0x101, [(0x02, 0x101)]))  # AC-3 typed as MPEG-2 video
        out += packet(0x1000, pmt(2, 0x100, [(0x02, 0x100), (0x81, 0x101)]))
    else: out += p
open(dst, "wb").write(out)
PY
expect_status 0 "auto over a mistyped program" "$cli" decode --set MPEG2_Transport_PID=auto "$work/two.ts"
grep -q "auto took 100,101 (program 2)" "$work/err" || fail "auto over a mistyped program: $(cat "$work/err")"
python3 - "$repo/tests/fixtures/ts_mpeg2.ts" "$work/scrambled.ts" <<'PY'
import sys
d = bytearray(open(sys.argv[1], "rb").read())
video = [i for i in range(0, len(d) - 187, 188) if ((d[i + 1] & 0x1F) << 8 | d[i + 2]) == 0x100]
for i in video[-300:]:
    d[i + 3] |= 0x80  # transport_scrambling_control 2
open(sys.argv[2], "wb").write(d)
PY
expect_status 0 "scrambled video" "$cli" decode --set MPEG2_Transport_PID=100,101 "$work/scrambled.ts"
grep -q "300 packets on the video PID 100 are scrambled" "$work/err" || fail "scrambled video: $(cat "$work/err")"

# --- Range bounds: Location sectors are 32-bit.
for r in 0,7FFFFFFFFFFFFFFF,0,0 0,0,0,7FFFFFFFFFFFFFFF 0,0,0,100000000 0,FFFFFFFFFFFFFFFFFF,0,0; do
    expect_status 1 "--range $r" "$cli" info --range "$r" "$es"
    grep -q "at most FFFFFFFF" "$work/err" || fail "--range $r message: $(cat "$work/err")"
done
expect_status 0 "--range up to FFFFFFFF" "$cli" info --range 0,0,0,FFFFFFFF "$es"

[ "$failures" = 0 ] && echo "robustness tests passed"
exit $((failures > 0))
