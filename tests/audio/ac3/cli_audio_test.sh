#!/usr/bin/env bash
# `tessaly-cli ac3` and `tessaly-cli prescale`: outputs, exit status and messages.
#   tests/audio/ac3/cli_audio_test.sh path/to/tessaly-cli path/to/ac3_decode_tool
set -uo pipefail
cli=$1 tool=$2
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)
. "$repo/tests/cli/cli_support.sh" cli-audio

# A WAV whose header is the canonical one at RATE with sizes matching the file,
# and whose data equals RAW.
check_wav() { # WAV RATE RAW WHAT
    python3 - "$@" <<'PY' || fail "$4"
import struct, sys
wav, rate, raw = open(sys.argv[1], "rb").read(), int(sys.argv[2]), open(sys.argv[3], "rb").read()
head = b"RIFF" + struct.pack("<I", len(raw) + 36) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16)
head += b"data" + struct.pack("<I", len(raw))
sys.exit(0 if wav[:44] == head and wav[44:] == raw and len(raw) > 0 else 1)
PY
}

f=$repo/tests/fixtures/ac3
# The command decodes as the decoder does in pieces of 1024 bytes, DR_Control
# Normal by default; the settings reach it.
expect_status 0 "ac3" "$cli" ac3 -o "$work/a.wav" "$f/m32lfe_c1_640.ac3"
"$tool" "$f/m32lfe_c1_640.ac3" "$work/a.raw" --drc 2 --ds 0 --chunk 1024 2>/dev/null
check_wav "$work/a.wav" 48000 "$work/a.raw" "ac3: WAV differs from the decoder's output"
grep -q "^frames: 19$" "$work/out" || fail "ac3 frame count: $(cat "$work/out")"
grep -q "^errors: 0$" "$work/out" || fail "ac3 errors"
expect_status 0 "ac3 --set" "$cli" ac3 --set DR_Control=0 --set DS_Downmix=1 -o "$work/b.wav" "$f/m32lfe_c1_640.ac3"
"$tool" "$f/m32lfe_c1_640.ac3" "$work/b.raw" --drc 0 --ds 1 2>/dev/null
check_wav "$work/b.wav" 48000 "$work/b.raw" "ac3 --set DS_Downmix=1: WAV differs"
cmp -s "$work/a.raw" "$work/b.raw" && fail "DS_Downmix=1 changed nothing on a 3/2 stream"
# A 44.1 kHz stream gets the 44.1 kHz header.
expect_status 0 "ac3 44.1k" "$cli" ac3 -o "$work/c.wav" "$f/m20_c1_192_44k.ac3"
"$tool" "$f/m20_c1_192_44k.ac3" "$work/c.raw" --drc 2 2>/dev/null
check_wav "$work/c.wav" 44100 "$work/c.raw" "ac3 44.1 kHz header or data"
# Damage: a CRC failure is counted, the rest decodes.
python3 -c "
import sys; b = bytearray(open(sys.argv[1], 'rb').read()); b[3 * 2560 + 900] ^= 1; open(sys.argv[2], 'wb').write(b)
" "$f/m32lfe_c1_640.ac3" "$work/bad.ac3"
expect_status 0 "ac3 damaged" "$cli" ac3 -o "$work/d.wav" "$work/bad.ac3"
grep -q "^frames: 18$" "$work/out" && grep -q "^errors: 1$" "$work/out" || fail "ac3 damaged: $(tr '\n' ' ' <"$work/out")"
# Not an AC-3 stream: an empty but complete WAV.
head -c 5000 /dev/zero >"$work/zero.ac3"
expect_status 0 "ac3 no frames" "$cli" ac3 -o "$work/e.wav" "$work/zero.ac3"
: >"$work/empty.raw"
python3 -c "import sys; w = open(sys.argv[1], 'rb').read(); sys.exit(0 if len(w) == 44 and w[4:8] == (36).to_bytes(4, 'little') else 1)" \
    "$work/e.wav" || fail "ac3 without frames: not a complete empty WAV"

# Unreadable input, unwritable output, bad settings, missing arguments: exit 1 and a message.
expect_status 1 "ac3 missing input" "$cli" ac3 -o "$work/x.wav" "$work/nope.ac3"
grep -q "cannot read $work/nope.ac3" "$work/err" || fail "ac3 missing input message: $(cat "$work/err")"
expect_status 1 "ac3 unwritable" "$cli" ac3 -o "$work/no/such/dir/x.wav" "$f/m10_96.ac3"
grep -qi "cannot create $work/no/such/dir/x.wav" "$work/err" || fail "ac3 unwritable message: $(cat "$work/err")"
expect_status 1 "ac3 directory input" "$cli" ac3 -o "$work/x.wav" "$work"
expect_status 1 "ac3 bad setting" "$cli" ac3 --set DR_Control=banana -o "$work/x.wav" "$f/m10_96.ac3"
expect_status 1 "ac3 without -o" "$cli" ac3 "$f/m10_96.ac3"
expect_status 1 "ac3 two inputs" "$cli" ac3 -o "$work/x.wav" "$f/m10_96.ac3" "$f/m10_96.ac3"

# prescale: the peak is that of the decoded track (as Save Project decodes it),
# the gain volume x 327.68 / peak; no file is written.
vob=$repo/tests/fixtures/audio/audio_ac3x2_late.vob
expect_status 0 "project AC3=2" "$cli" project --quiet -o "$work/p" --set AC3=2 --set Track_Number=0 "$vob"
wav=$(ls "$work"/p\ AC3\ T01*.wav)
peak=$(python3 -c "
import array, sys; a = array.array('h', open(sys.argv[1], 'rb').read()[44:]); print(max(abs(v) for v in a))" "$wav")
ls "$work" >"$work/before"
expect_status 0 "prescale" "$cli" prescale --quiet --set Track_Number=0 --set Norm_Ratio=90 "$vob"
grep -q "^peak: $peak$" "$work/out" || fail "prescale peak: $(cat "$work/out"), decoded peak $peak"
want=$(python3 -c "print('%.2f' % (90 * 327.68 / $peak))")
grep -q "^gain: $want$" "$work/out" || fail "prescale gain: $(cat "$work/out"), expected $want"
ls "$work" | diff -q - "$work/before" >/dev/null || fail "prescale wrote files"
# Without the selected track nothing is measured.
expect_status 0 "prescale no track" "$cli" prescale --quiet --set Track_Number=5 "$vob"
grep -q "^gain: N.A.$" "$work/out" && grep -q "^peak: 1$" "$work/out" || fail "prescale no track: $(tr '\n' ' ' <"$work/out")"
expect_status 1 "prescale missing source" "$cli" prescale "$work/nope.vob"

[ "$failures" = 0 ] && echo "cli audio: all passed"
exit $((failures > 0))
