#!/usr/bin/env bash
# End to end under Xvfb: "tessaly /preview SESSION" in RGB, the window captured,
# and its picture area compared with the last frame tessaly-cli frames gives for
# the same range: the same pixels. Skipped (77) without xvfb-run, xwininfo or import.
set -euo pipefail
# The window goes to the Xvfb display, whatever platform the caller's environment names.
unset QT_QPA_PLATFORM
tessaly=$(realpath "$1") cli=$(realpath "$2") src=$(realpath "$3")
for tool in xvfb-run xwininfo import convert python3; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool missing"; exit 77; }
done
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cd "$tmp"
export XDG_CONFIG_HOME="$tmp/config"
samples=("$src/samples/VTS_01_1.VOB")
"$cli" save-session --set Store_Flag=1 -o job "${samples[@]}" >/dev/null 2>&1
"$cli" frames --quiet --set Store_Flag=1 -o frames.bgr "${samples[@]}" >/dev/null

cat >capture.sh <<EOS
#!/usr/bin/env bash
"$tessaly" /preview "$tmp/job.tsn" 2>/dev/null &
pid=\$!
for i in \$(seq 1 150); do
  sleep 0.2
  id=\$(xwininfo -root -tree | awk '/"Tessaly - \[/ {print \$1; exit}')
  [ -n "\$id" ] || continue
  import -window "\$id" shot.png 2>/dev/null || continue
  convert shot.png -depth 8 rgb:shot.rgb
  identify -format '%w %h' shot.png >shot.txt
  if python3 "$tmp/compare.py"; then kill \$pid; exit 0; fi
done
kill \$pid
exit 1
EOS
cat >compare.py <<'EOS'
import sys
w, h, n = map(int, open("frames.bgr.txt").read().split()[:3])
data = open("frames.bgr", "rb").read()
last = data[(n - 1) * w * h * 3 : n * w * h * 3]
# Bottom-up BGR rows to top-down RGB rows.
rows = []
for y in range(h):
    r = last[(h - 1 - y) * w * 3 : (h - y) * w * 3]
    rgb = bytearray(len(r))
    rgb[0::3], rgb[1::3], rgb[2::3] = r[2::3], r[1::3], r[0::3]
    rows.append(bytes(rgb))
sw, sh = map(int, open("shot.txt").read().split())
shot = open("shot.rgb", "rb").read()
if sw < w or sh < h:
    sys.exit(1)
# The picture area starts below the menu bar, at the left edge.
for top in range(0, sh - h + 1):
    if all(shot[(top + y) * sw * 3 : (top + y) * sw * 3 + w * 3] == rows[y] for y in range(0, h)):
        print(f"picture area at y={top}: {w} x {h} identical to the last frame")
        sys.exit(0)
sys.exit(1)
EOS
chmod +x capture.sh
xvfb-run -a -s "-screen 0 1280x1024x24" ./capture.sh || { echo "FAIL: the preview never showed the last frame" >&2; exit 1; }
