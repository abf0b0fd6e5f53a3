#!/usr/bin/env bash
# What the driver reads whole and writes whole under faults: project files that
# are not regular files, ini and session files written in place of an older one
# under a full disk, a session over a source, Process WAV jobs whose outputs meet
# their inputs, Process WAV after a write failure and a stop, and the figures a
# failed Save AVI reports.
#   tests/cli/cli_outputs_test.sh path/to/tessaly-cli
set -uo pipefail
cli=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/tests/cli/cli_support.sh" cli-outputs

es=$repo/tests/fixtures/es_progressive_420.m2v
vob=$repo/samples/VTS_01_1.VOB
wav48=$repo/tests/fixtures/wav/sox_48k.wav
no_tmp() { # WHAT
    ! ls "$work" | grep -q '\.tmp$' || fail "$1: a temporary file was left ($(ls "$work" | grep '\.tmp$'))"
}

# --- A project, ini or session file that is a FIFO is refused at once, read or
# written, with the message sources get.
mkfifo "$work/x.tpj" "$work/x.ini" "$work/x.tsn"
for case in "serve $work/x.tpj -o $work/o.y4m" "settings -o $work/x.ini" "save-session -o $work/x $es"; do
    # shellcheck disable=SC2086
    expect_status 1 "$case" timeout 10 "$cli" $case
    grep -qx "tessaly-cli: not a regular file: $work/x.[a-z]*" "$work/err" || fail "$case: $(cat "$work/err")"
done

# --- The ini and a session replace the older file only once the whole text is
# written: a write failure (the file-size limit) leaves it as it was.
"$cli" settings -o "$work/my.ini" --set Track_Number=2 >/dev/null
"$cli" save-session --quiet -o "$work/my" --set Track_Number=2 "$es"
cp "$work/my.ini" "$work/ini.before"
cp "$work/my.tsn" "$work/tsn.before"
expect_status 1 "ini under the limit" with_fsize_limit 100 "$cli" settings -o "$work/my.ini" --set Track_Number=5
grep -q "Cannot write $work/my.ini" "$work/err" || fail "ini under the limit: $(cat "$work/err")"
expect_status 1 "session under the limit" with_fsize_limit 100 "$cli" save-session -o "$work/my" "$es"
grep -q "Cannot write $work/my.tsn" "$work/err" || fail "session under the limit: $(cat "$work/err")"
cmp -s "$work/my.ini" "$work/ini.before" || fail "a failed write changed the ini"
cmp -s "$work/my.tsn" "$work/tsn.before" || fail "a failed write changed the session"
no_tmp "failed ini and session writes"
# Through a link the file it names is replaced, and the link stays.
ln -s my.ini "$work/link.ini"
expect_status 0 "ini through a link" "$cli" settings -o "$work/link.ini" --set Track_Number=6
[ -L "$work/link.ini" ] && grep -qx "Track_Number=6" "$work/my.ini" || fail "ini through a link: $(ls -l "$work")"

# --- save-session never writes over a source (a link to one, or the source itself).
cp "$es" "$work/movie.m2v"
cp "$es" "$work/clip.tsn"
ln -s movie.m2v "$work/L.tsn"
for case in "L:$work/movie.m2v" "clip:$work/clip.tsn"; do
    expect_status 1 "save-session -o ${case%%:*}" "$cli" save-session -o "$work/${case%%:*}" "${case#*:}"
    grep -q "is one of the sources" "$work/err" || fail "save-session -o ${case%%:*}: $(cat "$work/err")"
done
cmp -s "$es" "$work/movie.m2v" && cmp -s "$es" "$work/clip.tsn" || fail "save-session replaced a source"

# --- Process WAV checks the whole job first: an output that is an entry's input
# (its own, a later or an earlier one, through a link too) or that two entries
# would both write refuses the job, naming both files; nothing is written.
mkdir "$work/wav" && cd "$work/wav" || exit 1
cp "$wav48" a.wav && cp "$wav48" b.wav && cp "$wav48" "X 48KHz DELAY 0ms compensated.wav"
ln -s a.wav "P 48KHz DELAY 0ms compensated.wav"
cp -r . ../wav.before
refused_job() { # WHAT NAME1 NAME2 ARGS...
    local what=$1 n1=$2 n2=$3; shift 3
    expect_status 1 "wav job: $what" "$cli" wav "$@"
    grep -qF "$n1" "$work/err" && grep -qF "$n2" "$work/err" || fail "wav job: $what: $(cat "$work/err")"
    diff -r . ../wav.before >/dev/null || fail "wav job: $what: files were written ($(ls))"
}
x="X 48KHz DELAY 0ms compensated.wav"
refused_job "a later entry's input" "$x" a.wav -o X a.wav -o Y "$x"
refused_job "an earlier entry's input" "$x" a.wav -o Y "$x" -o X a.wav
refused_job "its own input through a link" "P 48KHz DELAY 0ms compensated.wav" a.wav -o P a.wav
refused_job "two entries on one output" "X2 48KHz DELAY 0ms compensated.wav" "a.wav and b.wav" -o X2 a.wav b.wav
cd "$work" || exit 1

# --- Process WAV after a write failure: the header declares the whole sample
# frames that reached the file, and the file ends with them.
python3 - "$work/long.wav" <<'PY'
import os, struct, sys
pcm = os.urandom(48000 * 4 * 2)
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", len(pcm) + 36) + b"WAVEfmt " +
    struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16) + b"data" + struct.pack("<I", len(pcm)) + pcm)
PY
for limit in 10286 100000; do
    expect_status 1 "wav under a $limit-byte limit" with_fsize_limit "$limit" "$cli" wav -o "$work/lim" "$work/long.wav"
    out="$work/lim 48KHz DELAY 0ms compensated.wav"
    size=$(stat -c %s "$out")
    wav_consistent "$out" && [ $(((size - 44) % 4)) = 0 ] && [ "$size" -gt $((limit - 4)) ] ||
        fail "wav under a $limit-byte limit: $size bytes, header $(od -An -tu4 -j40 -N4 "$out")"
    grep -q "Cannot write" "$work/err" || fail "wav under a $limit-byte limit: $(cat "$work/err")"
done

# --- Stop during the silence of a long delay is honoured within a piece; the file
# declares what it holds.
signal_run INT 130 "wav stopped in its silence" "[ \"\$(stat -c %s \"$work/sil 48KHz DELAY 10000000ms compensated.wav\" 2>/dev/null || echo 0)\" -gt 1000000 ]" \
    "$cli" wav --quiet -o "$work/sil" --delay 10000000 "$wav48"
out="$work/sil 48KHz DELAY 10000000ms compensated.wav"
size=$(stat -c %s "$out")
[ "$size" -lt 1000000000 ] || fail "wav stopped in its silence: $size bytes written"
wav_consistent "$out" || fail "wav stopped in its silence: the header does not match the file"
rm -f "$out"

# --- A Save AVI that fails (the file-size limit) reports what each file holds: the
# frames a reader gets (ffprobe counts them) and frame data within the file.
for case in "avi:ffv1:O.01.avi" "mkv:ffv1:O.mkv" "mp4:mpeg4:O.mp4"; do
    IFS=: read -r container codec file <<<"$case"
    rm -f "$work"/O.*
    expect_status 1 "$container past the limit" with_fsize_limit 2000000 "$cli" avi --quiet --container "$container" \
        --codec "$codec" -o "$work/O" "$vob"
    read -r frames bytes < <(sed -n "s|^$container: $work/$file \([0-9]*\) \([0-9]*\)\$|\1 \2|p" "$work/out")
    if [ -z "${frames:-}" ]; then
        fail "$container past the limit: no line for $file ($(cat "$work/out"))"
        continue
    fi
    [ "$bytes" -le "$(stat -c %s "$work/$file")" ] || fail "$container past the limit: $bytes bytes reported"
    if command -v ffprobe >/dev/null; then
        readable=$(ffprobe -v quiet -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
            "$work/$file")
        [ "$frames" = "${readable:-0}" ] || fail "$container past the limit: $frames frames reported, ${readable:-0} readable"
    fi
done

# --- A Matroska run whose AC-3 track ends inside a frame (a source cut short, as a
# stop leaves it) ends the track on its last whole frame.
if command -v ffprobe >/dev/null; then
    for sectors in 60 80 100; do
        head -c $((sectors * 2048 + 1000)) "$repo/tests/fixtures/audio/audio_ac3x2_late.vob" >"$work/cut.vob"
        expect_status 0 "mkv, AC-3 cut after $sectors sectors" "$cli" avi --quiet --container mkv --codec ffv1 \
            --set Track_Number=0 --set AC3=1 -o "$work/cut" "$work/cut.vob"
        sizes=$(ffprobe -v quiet -select_streams a:0 -show_entries packet=size -of csv=p=0 "$work/cut.mkv" | sort -u)
        [ "$sizes" = 1792 ] || fail "mkv, AC-3 cut after $sectors sectors: packet sizes $(echo $sizes)"
    done
fi

# --- A Save AVI over a range that holds no picture fails and says so (the AVI
# command and a session alike).
for range in 0,67,0,67 0,0,0,1; do
    expect_status 1 "avi --range $range" "$cli" avi --quiet -o "$work/empty" --range "$range" "$es"
    grep -qx "tessaly-cli: the range holds no picture" "$work/err" || fail "avi --range $range: $(cat "$work/err")"
done
"$cli" save-session --quiet -o "$work/empty" --range 0,67,0,67 "$es"
expect_status 1 "session --avi over an empty range" "$cli" session "$work/empty.tsn" --avi --quiet
grep -qx "tessaly-cli: the range holds no picture" "$work/err" || fail "session --avi, empty range: $(cat "$work/err")"
ls "$work" | grep -q '^empty.*avi$' && fail "an empty range left an AVI file"

# --- Outputs that are /dev/null through a link are written (and counted) as files
# are; a refused count file beside RGB frames is the file named.
ln -s /dev/null "$work/null 48KHz DELAY 0ms compensated.wav"
expect_status 0 "wav to /dev/null" "$cli" wav -o "$work/null" "$wav48"
grep -qx "wav: $work/null 48KHz DELAY 0ms compensated.wav $(stat -c %s "$wav48")" "$work/out" ||
    fail "wav to /dev/null: $(cat "$work/out" "$work/err")"
cp "$es" "$work/rgb.y4m.txt"
expect_status 1 "frames with its count file a source" "$cli" frames --set Store_Flag=1 -o "$work/rgb.y4m" "$work/rgb.y4m.txt"
grep -qx "tessaly-cli: $work/rgb.y4m.txt is one of the sources (it is not overwritten)" "$work/err" ||
    fail "frames with its count file a source: $(cat "$work/err")"

# --- A WAV whose RIFF size is 0 (a writer that could not seek back) is read to the
# end of the file, its "data" size of 0 too.
python3 - "$wav48" "$work/streamed.wav" <<'PY'
import sys
b = bytearray(open(sys.argv[1], "rb").read())
data = b.index(b"data")
b[4:8] = bytes(4)
b[data + 4:data + 8] = bytes(4)
open(sys.argv[2], "wb").write(b)
PY
expect_status 0 "a streamed WAV" "$cli" wav -o "$work/st" "$work/streamed.wav"
cmp -s <(tail -c +45 "$wav48") <(tail -c +45 "$work/st 48KHz DELAY 0ms compensated.wav") ||
    fail "a streamed WAV: the output does not hold its samples ($(cat "$work/err"))"

[ "$failures" = 0 ] && echo "output robustness tests passed"
exit $((failures > 0))
