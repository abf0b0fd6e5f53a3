#!/usr/bin/env bash
# Served frames piped into ffmpeg: `tessaly-cli serve X.tpj -o - | ffmpeg -f
# yuv4mpegpipe -i - -c:v libx264 out.mkv`, lossless, and ffmpeg's decoding of
# out.mkv equals what was served.
#
#   pipe_test.sh TESSALY_CLI SOURCE_DIR
set -euo pipefail
cli=$1 src=$2
command -v ffmpeg >/dev/null || { echo "no ffmpeg: skipped"; exit 77; }
encoders=$(ffmpeg -hide_banner -encoders 2>/dev/null || true)
grep -q libx264 <<<"$encoders" || { echo "ffmpeg without libx264: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cli" project --quiet -o "$work/p" --set Field_Operation=2 "$src/tests/fixtures/es_interlaced_420.m2v" >/dev/null
"$cli" serve "$work/p.tpj" -o "$work/served.y4m" >/dev/null
"$cli" serve "$work/p.tpj" -o - 2>"$work/serve.err" |
  ffmpeg -nostdin -hide_banner -loglevel error -f yuv4mpegpipe -i - -c:v libx264 -qp 0 -threads 1 "$work/out.mkv"
grep -q '^output_frames: ' "$work/serve.err" || { echo "FAIL: serve -o - did not report on stderr"; exit 1; }
ffmpeg -nostdin -hide_banner -loglevel error -i "$work/out.mkv" -f rawvideo -pix_fmt yuv422p "$work/back.yuv"
# The served planes without the YUV4MPEG2 framing.
python3 - "$work/served.y4m" "$work/served.yuv" <<'PY'
import sys
data = open(sys.argv[1], 'rb').read()
end = data.index(b'\n')
head = data[:end].split()
w = int(head[1][1:]); h = int(head[2][1:])
size = w * h * 2
out, pos = bytearray(), end + 1
while pos < len(data):
    assert data[pos:pos + 6] == b'FRAME\n'
    out += data[pos + 6:pos + 6 + size]
    pos += 6 + size
open(sys.argv[2], 'wb').write(out)
PY
if ! cmp -s "$work/served.yuv" "$work/back.yuv"; then
  echo "FAIL: ffmpeg's frames of out.mkv differ from the served frames"
  exit 1
fi
echo "ok: $(grep output_frames "$work/serve.err") through libx264 and back"
