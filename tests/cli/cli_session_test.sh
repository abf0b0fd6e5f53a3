#!/usr/bin/env bash
# The headless driver's ini and session commands: --ini, settings, save-session and
# session, and their round trips against the commands they stand for.
#   tests/cli/cli_session_test.sh path/to/tessaly-cli
set -uo pipefail
cli=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/tests/cli/cli_support.sh" session-test

same() { # FILE FILE DESCRIPTION
    cmp -s "$1" "$2" || fail "$3: $(basename "$1") differs from $(basename "$2")"
}

s1=$repo/samples/VTS_01_1.VOB s2=$repo/samples/VTS_01_2.VOB
# Sources under a name with spaces and non-ASCII characters.
mkdir -p "$work/dé mo"
ln -s "$s1" "$work/dé mo/première partie.VOB"
ln -s "$s2" "$work/dé mo/seconde partie.VOB"
src1="$work/dé mo/première partie.VOB" src2="$work/dé mo/seconde partie.VOB"
opts=(--range 0,10,1,2A --set Track_Number=0 --set Field_Operation=1 --set Picture_Size=8,8,16,16,0,0)

# save-session writes BASE.tsn; session --avi writes what avi writes, byte for byte,
# the AVI files under the session's name less ".tsn".
expect_status 0 "save-session" "$cli" save-session -o "$work/job" "${opts[@]}" "$src1" "$src2"
grep -q "^AddFile=$src1$" "$work/job.tsn" || fail "session sources: $(head -3 "$work/job.tsn")"
grep -q "^Location=0,10,1,2A$" "$work/job.tsn" || fail "session Location"
expect_status 0 "session --avi" "$cli" session "$work/job.tsn" --avi --codec ffv1 --split-bytes 4000000 --quiet
session_avi=$(cat "$work/out")
expect_status 0 "avi" "$cli" avi -o "$work/ref" --codec ffv1 --split-bytes 4000000 --quiet "${opts[@]}" "$src1" "$src2"
[ "$(grep -c '^avi: ' "$work/out")" -ge 2 ] || fail "avi: expected a split: $(cat "$work/out")"
[ "${session_avi//$work\/job/X}" = "$(sed "s|$work/ref|X|g" "$work/out")" ] ||
    fail "session --avi printed $session_avi"
for f in "$work"/ref.*.avi; do same "$f" "$work/job${f#"$work"/ref}" "session --avi"; done
same "$work/ref AC3 T01 3_2ch 448Kbps 48KHz.wav" "$work/job AC3 T01 3_2ch 448Kbps 48KHz.wav" "session --avi audio"

# session --project gives the project of the same settings and range, audio beside it.
rm -f "$work"/*.wav
expect_status 0 "session --project" "$cli" session "$work/job.tsn" --project --quiet
expect_status 0 "project" "$cli" project -o "$work/ref" --quiet "${opts[@]}" "$src1" "$src2"
same "$work/ref.tpj" "$work/job.tpj" "session --project"
same "$work/ref AC3 T01 3_2ch 448Kbps 48KHz.wav" "$work/job AC3 T01 3_2ch 448Kbps 48KHz.wav" "session --project audio"

# --preview decodes the range as decode does; no option shows the first picture.
expect_status 0 "session --preview" "$cli" session "$work/job.tsn" --preview --quiet
preview=$(grep '^frames: ' "$work/out")
expect_status 0 "decode" "$cli" decode --quiet "${opts[@]}" "$src1" "$src2"
[ -n "$preview" ] && [ "$preview" = "$(grep '^frames: ' "$work/out")" ] || fail "session --preview: $preview"
expect_status 0 "session" "$cli" session "$work/job.tsn" --quiet
grep -q "^picture: 0,[0-9A-F]*$" "$work/out" && grep -q "^trackbar: [0-9]*$" "$work/out" ||
    fail "session first picture: $(cat "$work/out")"

# --set overrides what the session holds; a name without ".tsn" is the AVI base as it is.
cp "$work/job.tsn" "$work/job.avi"
expect_status 0 "session --set" "$cli" session "$work/job.avi" --avi --codec ffv1 --set Track_Number=255 --quiet
[ -s "$work/job.avi.01.avi" ] || fail "a session named job.avi writes job.avi.01.avi: $(cat "$work/out")"
grep -q "^audio: " "$work/out" && fail "--set Track_Number=255 did not override the session"

# A session that opens nothing, or is no session: exit 1 and the message.
printf 'TessalySessionFile\nAddFile=%s\nAddFile=%s\n' "$s1" "$work/gone.vob" >"$work/gone.tsn"
printf 'TessalyProjectFile\nAddFile=%s\n' "$s1" >"$work/other.tsn"
for f in "$work/gone.tsn" "$work/other.tsn" "$work/none.tsn" "$work"; do
    expect_status 1 "session $(basename "$f")" "$cli" session "$f" --avi
    [ "$(cat "$work/err")" = "tessaly-cli: File not found or bad file format !" ] ||
        fail "session $(basename "$f"): $(cat "$work/err")"
done
expect_status 1 "session with --range" "$cli" session "$work/job.tsn" --range 0,0,0,1
expect_status 1 "session with two files" "$cli" session "$work/job.tsn" "$work/job.tsn"

# settings prints the eighteen ini lines and three more; -o writes them as the ini,
# and --ini reads them back. --set applies after the ini.
expect_status 0 "settings" "$cli" settings
[ "$(wc -l <"$work/out")" = 21 ] || fail "settings: $(wc -l <"$work/out") lines"
[ "$(sed -n 1p "$work/out")" = "INI_Version=1" ] && [ "$(sed -n 19p "$work/out")" = "Resize_Function=0" ] ||
    fail "settings lines: $(head -2 "$work/out")"
expect_status 0 "settings -o" "$cli" settings -o "$work/my.ini" --set Norm_Ratio=150 --set Window_Position=-5,10 \
    --set MPEG2_Transport_PID=100,101 --set iDCT_Algorithm=3 --set Field_Operation=1
head -18 "$work/out" >"$work/printed.ini"
same "$work/printed.ini" "$work/my.ini" "settings -o"
expect_status 0 "settings --ini" "$cli" settings --ini "$work/my.ini"
head -18 "$work/out" >"$work/read.ini"
same "$work/my.ini" "$work/read.ini" "settings --ini after settings -o"
grep -q "^Window_Position=-5,10$" "$work/read.ini" || fail "without a screen the position stays as read"
expect_status 0 "settings --ini --set" "$cli" settings --ini "$work/my.ini" --set Norm_Ratio=20
grep -q "^Norm_Ratio=20$" "$work/out" && grep -q "^iDCT_Algorithm=3$" "$work/out" || fail "--set after --ini"
# --ini on a run: the ini's Field_Operation (Forced FILM) and PIDs reach the project.
expect_status 0 "project --ini" "$cli" project --quiet --ini "$work/my.ini" -o "$work/ini" "$s1"
grep -q "^Frame_Rate=23976$" "$work/ini.tpj" || fail "project --ini: $(grep Frame_Rate "$work/ini.tpj")"
# An ini that cannot be read: a warning, the defaults, the run goes on.
expect_status 0 "settings --ini missing" "$cli" settings --ini "$work/none.ini"
grep -q "Warning: cannot read $work/none.ini" "$work/err" || fail "missing ini warning: $(cat "$work/err")"
grep -q "^Norm_Ratio=100$" "$work/out" || fail "missing ini: not the defaults"
# An ini that cannot be written is reported.
: >"$work/plain"
expect_status 1 "settings -o unwritable" "$cli" settings -o "$work/plain/Tessaly.ini"
grep -q "Cannot create $work/plain/Tessaly.ini" "$work/err" || fail "unwritable ini message: $(cat "$work/err")"

[ "$failures" = 0 ] && echo "session cli tests passed"
exit $((failures > 0))
