#!/usr/bin/env bash
# The headless driver's contract: outputs, exit status and messages.
#   tests/cli/cli_test.sh path/to/tessaly-cli
set -uo pipefail
cli=$1
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
. "$repo/tests/cli/cli_support.sh" cli-test

s1=$repo/samples/VTS_01_1.VOB s2=$repo/samples/VTS_01_2.VOB

# Save Project over the DVD sample: a finished project, path of the result on stderr.
expect_status 0 "project" "$cli" project -o "$work/dvd" "$s1" "$s2"
[ "$(tail -c 12 "$work/dvd.tpj")" = $' 9\n\nFINISHED' ] || fail "project does not end FINISHED"
grep -q "^Stream_Type=1,0,0$" "$work/dvd.tpj" || fail "project stream type"
grep -q "$work/dvd.tpj" "$work/err" || fail "project does not say where it wrote"

# --quiet is silent on success; --set and --range reach the file.
expect_status 0 "project --set --range" "$cli" project --quiet -o "$work/set" \
    --set Field_Operation=1 --set iDCT_Algorithm=3 --range 0,10,1,2A "$s1" "$s2"
[ -s "$work/err" ] && fail "--quiet wrote to stderr: $(cat "$work/err")"
grep -q "^Frame_Rate=23976$" "$work/set.tpj" || fail "Forced FILM frame rate"
grep -q "^iDCT_Algorithm=3$" "$work/set.tpj" || fail "iDCT setting"
grep -q "^Location=0,10,1,2A$" "$work/set.tpj" || fail "Location from --range"
[ "$(grep -c '^7 ' "$work/set.tpj")" -lt "$(grep -c '^7 ' "$work/dvd.tpj")" ] || fail "range not applied"

# info: every key, in order.
expect_status 0 "info" "$cli" info "$s1" "$s2"
keys=$(cut -d: -f1 "$work/out" | tr '\n' ' ')
[ "$keys" = "stream_type horizontal_size vertical_size aspect_ratio_information frame_rate progressive_sequence chroma_format pictures_I pictures_P pictures_B groups vob_id cell_id end_code " ] ||
    fail "info keys: $keys"
grep -q "^frame_rate: 29.970030$" "$work/out" || fail "info frame rate"
grep -q "^cell_id: 1$" "$work/out" || fail "info cell id"
grep -q "^end_code: 98$" "$work/out" || fail "info end code"
groups=$(sed -n 's/^groups: //p' "$work/out")
[ "$groups" = "$(grep -c '^7 ' "$work/dvd.tpj")" ] || fail "info groups $groups differ from the project"

# Transport streams take their PIDs from the setting.
expect_status 0 "info ts" "$cli" info --set MPEG2_Transport_PID=100,101 "$repo/tests/fixtures/ts_mpeg2.ts"
grep -q "^stream_type: 2$" "$work/out" || fail "ts stream type"

# Errors: one line on stderr, exit 1.
expect_status 1 "missing source" "$cli" project -o "$work/x" "$work/none.vob"

grep -q "File not found or bad file format !" "$work/err" || fail "missing source message: $(cat "$work/err")"
[ "$(wc -l <"$work/err")" = 1 ] || fail "missing source: more than one line"
expect_status 1 "no sequence" "$cli" project -o "$work/y" "$repo/tests/fixtures/es_no_sequence.bin"
grep -q "no MPEG-2 sequence header" "$work/err" || fail "no-sequence message: $(cat "$work/err")"
expect_status 1 "read error" "$cli" info /proc/self/mem
grep -q "Cannot read /proc/self/mem" "$work/err" || fail "read error message: $(cat "$work/err")"
expect_status 1 "mpeg-1" "$cli" info "$repo/tests/fixtures/ps_mpeg1.mpg"
expect_status 1 "bad option" "$cli" project --bogus -o "$work/z" "$s1"
expect_status 1 "bad --set" "$cli" info --set Field_Operation=7 "$s1"
expect_status 1 "bad --range" "$cli" info --range 5,0,0,0 "$s1"
expect_status 1 "unwritable output" "$cli" project -o "$work/no/such/dir/p" "$s1"
args=()
for i in $(seq 257); do args+=("$s1"); done
expect_status 1 "257 sources" "$cli" info "${args[@]}"
grep -q "256" "$work/err" || fail "257 sources message: $(cat "$work/err")"

# Decoding: `decode` prints its four keys; `frames --raw` writes YUV4MPEG2 at the
# coded size (480 lines for the sample; 352x240 stays), to a file or stdout.
expect_status 0 "decode" "$cli" decode --quiet "$s1" "$s2"
for key in frames ve_markers seconds fps; do
    grep -q "^$key: " "$work/out" || fail "decode: no $key line"
done
grep -q "^frames: 300$" "$work/out" || fail "decode: $(grep frames "$work/out"), expected 300"
grep -q "^ve_markers: 0$" "$work/out" || fail "decode: markers on a clean stream"
# The instruction-set cap reaches every kernel table; a decode under it gives the
# same frames and says nothing about the choice.
expect_status 0 "cpu" env TESSALY_CPU=plain "$cli" cpu
[ "$(grep -v '^processor:' "$work/out" | grep -c ': plain$')" = 11 ] ||
    fail "TESSALY_CPU=plain: $(tr '\n' ' ' <"$work/out")"
# --cpu overrides the environment (every x86-64 processor has SSE2).
expect_status 0 "cpu --cpu" env TESSALY_CPU=plain "$cli" --cpu sse2 cpu
[ "$(grep -v '^processor:' "$work/out" | grep -c ': sse2$')" = 11 ] ||
    fail "--cpu sse2: $(tr '\n' ' ' <"$work/out")"
expect_status 0 "decode plain" env TESSALY_CPU=plain "$cli" decode --quiet "$s1" "$s2"
grep -q "^frames: 300$" "$work/out" || fail "decode plain: $(grep frames "$work/out")"
[ -s "$work/err" ] && fail "decode plain wrote to stderr: $(cat "$work/err")"
expect_status 1 "bad --cpu" "$cli" decode --cpu avx512 "$s1"
expect_status 0 "frames to stdout" "$cli" frames --raw -o - --quiet "$repo/tests/fixtures/es_progressive_420.m2v"
[ "$(head -c 49 "$work/out")" = "YUV4MPEG2 W352 H240 F30000:1001 Ip A0:0 C420mpeg2" ] ||
    fail "frames header: $(head -c 60 "$work/out" | head -1)"
expect_status 0 "frames 4:2:2" "$cli" frames --raw -o "$work/pal.y4m" --quiet "$repo/tests/fixtures/es_pal_422.m2v"
[ "$(head -1 "$work/pal.y4m")" = "YUV4MPEG2 W720 H576 F25:1 Ib A0:0 C422" ] || fail "4:2:2 header: $(head -1 "$work/pal.y4m")"
# A full disk ends the run with its message, with one thread or with the frames
# converted on the frame-output stage beside the decoding threads.
ln -sf /dev/full "$work/full.01.avi"
for threads in 1 4; do
    for what in "frames --raw -o /dev/full:/dev/full" "frames -o /dev/full:/dev/full" \
                "avi --codec uncompressed -o $work/full:full.01.avi" "avi --codec ffv1 -o $work/full:full.01.avi"; do
        # shellcheck disable=SC2086
        expect_status 1 "${what%%:*} ($threads threads)" "$cli" ${what%%:*} --decode-threads "$threads" --quiet "$s1"
        grep -q "Cannot write .*${what##*:}" "$work/err" ||
            fail "full disk message of ${what%%:*} ($threads threads): $(cat "$work/err")"
    done
done
# Converted output frames: YUV4MPEG2 4:2:2 at the output size (clip and resize), or
# raw BGR with its size and count beside it; settings that do not fit are refused.
expect_status 0 "frames converted" "$cli" frames -o "$work/f.y4m" --quiet \
    --set Picture_Size=0,0,8,8,64,0 --set Resize_Function=1 "$repo/tests/fixtures/es_progressive_420.m2v"
[ "$(head -1 "$work/f.y4m")" = "YUV4MPEG2 W272 H240 F30000:1001 Ip A0:0 C422" ] || fail "converted header: $(head -1 "$work/f.y4m")"
grep -q "^output_frames: 45$" "$work/out" || fail "converted frames: $(cat "$work/out")"
expect_status 0 "frames BGR" "$cli" frames -o "$work/f.bgr" --quiet --set Store_Flag=1 --set Field_Operation=1 \
    "$repo/tests/fixtures/es_progressive_420.m2v"
[ "$(cat "$work/f.bgr.txt")" = "352 240 36" ] || fail "BGR size file: $(cat "$work/f.bgr.txt")"
[ "$(stat -c %s "$work/f.bgr")" = $((352 * 240 * 3 * 36)) ] || fail "BGR frames: $(stat -c %s "$work/f.bgr") bytes"
expect_status 1 "clip larger than the picture" "$cli" frames -o "$work/g.y4m" --set Picture_Size=200,200,0,0,0,0 \
    "$repo/tests/fixtures/es_progressive_420.m2v"
grep -q "does not fit a 352 x 240 picture" "$work/err" || fail "clip message: $(cat "$work/err")"
expect_status 1 "odd clipped width" "$cli" frames -o "$work/g.y4m" --set Picture_Size=0,0,3,0,0,0 \
    "$repo/tests/fixtures/es_progressive_420.m2v"
expect_status 1 "Resize_Function 7" "$cli" frames -o "$work/g.y4m" --set Resize_Function=7 "$s1"
expect_status 1 "Luminance out of range" "$cli" frames -o "$work/g.y4m" --set Luminance=300,0 "$s1"
expect_status 0 "frames --aspect 3" "$cli" frames -o "$work/a.y4m" --quiet --aspect 3 "$s1"
[ "$(head -1 "$work/a.y4m")" = "YUV4MPEG2 W720 H272 F30000:1001 It A0:0 C422" ] || fail "Cinema 2.35:1 header: $(head -1 "$work/a.y4m")"
expect_status 1 "bad --aspect" "$cli" frames -o "$work/g.y4m" --aspect 4 "$s1"

# Ctrl-C is Stop: exit 130 and an interrupted project. 200 copies of a 34 MB
# stream keep the run going long enough for the signal to land mid-run.
for i in $(seq 10); do cat "$s1" "$s2"; done >"$work/long.vob"
args=()
for i in $(seq 200); do args+=("$work/long.vob"); done
"$cli" project --quiet -o "$work/stop" "${args[@]}" 2>"$work/err" &
pid=$!
# The project is written under a temporary name beside it until the run ends.
for _ in $(seq 500); do [ -n "$(find "$work" -name 'stop.tpj.*.tmp' -size +0)" ] && break; sleep 0.01; done
kill -INT "$pid"
wait "$pid"
status=$?
if [ "$status" = 130 ]; then
    [ "$(tail -c 15 "$work/stop.tpj")" = $' 9\n\nINTERRUPTED' ] || fail "stopped project does not end INTERRUPTED"
else
    fail "Ctrl-C: exit $status, expected 130"
fi

# Each command refuses an option it does not take, naming its own, and writes nothing.
for c in "info --codec x264:--codec is not an option of info" "decode -o $work/d:-o is not an option of decode" \
         "project -o $work/r --rgb:--rgb is not an option of project" "serve p.tpj -o - --raw:--raw is not an option of serve" \
         "wav -o $work/w --range 0,0,0,1:--range is not an option of wav" "cpu --quiet:--quiet is not an option of cpu"; do
    # shellcheck disable=SC2086
    expect_status 1 "refused ${c#*:}" "$cli" ${c%%:*} "$s1"
    grep -q -- "${c#*:} (its options: " "$work/err" || fail "refused ${c#*:}: $(head -c 300 "$work/err")"
done
[ -e "$work/r.tpj" ] && fail "a refused project was written"

[ "$failures" = 0 ] && echo "cli tests passed"
exit $((failures > 0))
