#!/usr/bin/env bash
# `tessaly-cli serve` and libtessaly-serve against `tessaly-cli frames` of the same
# settings and range: every frame in order (serve's whole output, byte for byte,
# and the library frame by frame), then 50 single frames in random order.
#
#   serve_test.sh TESSALY_CLI SERVE_CHECK SOURCE_DIR [broadcast | damaged]
#
# With "broadcast", the broadcast captures beside the repository instead (exit 77,
# skipped, when they are not there). With "damaged", copies damaged so that the
# decoder loses pictures (damage_streams.py): every frame served with success must
# be the linear run's frame of that number, each random one on a handle of its own.
set -euo pipefail
cli=$1 check=$2 src=$3 which=${4:-fixtures}
fx=$src/tests/fixtures
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

# NAME|SETTINGS (comma-free, space-separated KEY=VALUE)|SOURCES (space-separated)
cases=(
  "elementary||$fx/es_interlaced_420.m2v"
  "open_gop_start||$fx/es_open_gop_start.m2v"
  "program_stream||$fx/ps_mpeg2.mpg"
  "dvd_two_files||$src/samples/VTS_01_1.VOB $src/samples/VTS_01_2.VOB"
  "dvd_three_cut_files|Field_Operation=2|$fx/vts_multi_1.vob $fx/vts_multi_2.vob $fx/vts_multi_3.vob"
  "transport_stream|MPEG2_Transport_PID=100,101|$fx/ts_mpeg2.ts"
  "pulldown_none|Field_Operation=0|$fx/es_pulldown.m2v"
  "pulldown_forced_film|Field_Operation=1|$fx/es_pulldown.m2v"
  "pulldown_swap|Field_Operation=2|$fx/es_pulldown.m2v"
  "field_pictures_swap|Field_Operation=2|$fx/es_field_pictures.m2v"
  "field_pictures_film|Field_Operation=1|$fx/es_field_pictures.m2v"
  "clip_resize_luminance|Picture_Size=8,8,16,16,64,48 Luminance=150,-10 Field_Operation=2|$fx/es_interlaced_420.m2v"
  "rgb_clip_resize|Store_Flag=1 Picture_Size=4,4,8,8,32,16 YUVRGB_Scale=0|$fx/es_pal_422.m2v"
)
# The DVD sample with damaged pictures: a picture that cannot be decoded whole
# keeps what its frame store held, so a frame near it comes out as in the linear
# run only when the run that serves it started early enough.
python3 - "$src/samples/VTS_01_1.VOB" "$work/damaged_1.vob" <<'PY'
import random, sys
data = bytearray(open(sys.argv[1], 'rb').read())
rng = random.Random(5)
for _ in range(40):
    at = rng.randrange(100000, len(data) - 100)
    for k in range(8):
        data[at + k] = rng.randrange(256)
open(sys.argv[2], 'wb').write(data)
PY
cases+=("dvd_damaged||$work/damaged_1.vob $src/samples/VTS_01_2.VOB")
# A marked range inside the DVD sample: starts and ends between groups.
cases+=("dvd_range|Field_Operation=2 --range 0,96,1,50|$src/samples/VTS_01_1.VOB $src/samples/VTS_01_2.VOB")
if [ "$which" = broadcast ]; then
  bc=$src/../shared/fixtures/broadcast
  [ -f "$bc/sd576i-mpeg2-mp2.ts" ] && [ -f "$bc/hd1080i-mpeg2-422.ts" ] ||
    { echo "no broadcast captures in $bc: skipped"; exit 77; }
  cases=(
    # starts on B frames before its first I frame
    "broadcast_sd576i|MPEG2_Transport_PID=1000,1001 Field_Operation=2|$bc/sd576i-mpeg2-mp2.ts"
    # 4:2:2, one I frame, the last picture cut by the end of the file
    "broadcast_hd1080i|MPEG2_Transport_PID=1011,1012 Picture_Size=0,8,0,0,960,540|$bc/hd1080i-mpeg2-422.ts"
  )
fi

check_args=()
if [ "$which" = damaged ]; then
  check_args=(--damaged)
  damage=$src/tests/serve/damage_streams.py
  cases=()
  for kind in picture slice truncate flips; do
    for f in es_interlaced_420 es_field_pictures es_pulldown es_open_gop_start; do
      python3 "$damage" "$kind" "$fx/$f.m2v" "$work/${kind}_$f.m2v"
      cases+=("${kind}_$f||$work/${kind}_$f.m2v")
    done
  done
  python3 "$damage" flips "$fx/ps_mpeg2.mpg" "$work/flips.mpg" 4
  python3 "$damage" sector "$fx/ps_mpeg2.mpg" "$work/sector.mpg"
  # The DVD sample (AC-3 5.1): a sector lost, a group cut short, "Swap Field Order".
  python3 "$damage" sector "$src/samples/VTS_01_1.VOB" "$work/sector_1.vob"
  python3 "$damage" truncate "$src/samples/VTS_01_2.VOB" "$work/truncate_2.vob"
  cases+=(
    "flips_program_stream||$work/flips.mpg"
    "sector_program_stream||$work/sector.mpg"
    "pulldown_film_slice|Field_Operation=1|$work/slice_es_pulldown.m2v"
    "field_pictures_swap_picture|Field_Operation=2|$work/picture_es_field_pictures.m2v"
    "dvd_lost_sector_and_cut_group|Field_Operation=2|$work/sector_1.vob $work/truncate_2.vob"
  )
fi

seed=0
for entry in "${cases[@]}"; do
  IFS='|' read -r name settings sources <<<"$entry"
  seed=$((seed + 1))
  args=()
  rgb=()
  for s in $settings; do
    case $s in
      --range) args+=(--range) ;;
      *=*) args+=(--set "$s"); [ "$s" = Store_Flag=1 ] && rgb=(--rgb) ;;
      *) args+=("$s") ;;
    esac
  done
  # shellcheck disable=SC2086
  "$cli" project --quiet -o "$work/$name" "${args[@]}" $sources >/dev/null
  # shellcheck disable=SC2086
  "$cli" frames --quiet -o "$work/$name.ref" "${args[@]}" $sources >/dev/null
  if ! "$cli" serve "$work/$name.tpj" "${rgb[@]}" -o "$work/$name.out" >/dev/null; then
    echo "FAIL $name: serve failed"; fail=1; continue
  fi
  if ! cmp -s "$work/$name.ref" "$work/$name.out"; then
    echo "FAIL $name: serve's output differs from frames'"; fail=1; continue
  fi
  if ! "$check" "$work/$name.tpj" "$work/$name.ref" "${rgb[@]}" --random 50 --seed $seed "${check_args[@]}"; then
    echo "FAIL $name: the library's frames differ"; fail=1; continue
  fi
  echo "ok $name"
  rm -f "$work/$name.ref" "$work/$name.out"
done

[ "$which" = fixtures ] || exit $fail

# --frames A-B: exactly those frames (raw BGR, so that the bytes can be cut).
"$cli" frames --quiet --set Store_Flag=1 -o "$work/all.rgb" "$fx/es_progressive_420.m2v" >/dev/null
"$cli" project --quiet -o "$work/p" "$fx/es_progressive_420.m2v" >/dev/null
"$cli" serve "$work/p.tpj" --rgb --frames 7-11 -o "$work/part.rgb" >/dev/null
read -r w h _ <"$work/all.rgb.txt"
frame=$((w * h * 3))
if ! cmp -s <(tail -c +$((7 * frame + 1)) "$work/all.rgb" | head -c $((5 * frame))) "$work/part.rgb" ||
   [ "$(cat "$work/part.rgb.txt")" != "$w $h 5" ]; then
  echo "FAIL --frames 7-11"; fail=1
fi
# Past the last frame: refused with the count.
if msg=$("$cli" serve "$work/p.tpj" --frames 40-9999 -o "$work/x" 2>&1); then
  echo "FAIL --frames past the end was accepted"; fail=1
elif [[ $msg != *"frames 0-"* ]]; then
  echo "FAIL --frames past the end: $msg"; fail=1
fi

exit $fail
