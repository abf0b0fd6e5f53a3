#!/usr/bin/env python3
"""A stand-in for `tessaly-cli frames --raw` and `tessaly-cli decode` built on
ffmpeg, to exercise check_decode.py and corrupt_decode.py without the decoder.

    stub_cli.py frames --raw -o OUT.y4m [--set KEY=VALUE]... SOURCE...
    stub_cli.py decode [--set KEY=VALUE]... SOURCE...

`frames` writes ffmpeg's frames from the first I frame in display order on,
padded to the coded size.
Knobs for proving that the checks fail when they should (environment):

    STUB_IDCT=NAME         ffmpeg IDCT to decode with (default simple)
    STUB_DROP=N            drop N more frames at the end
    STUB_DAMAGE=K          overwrite a 16x16 luma block of frame K
    STUB_SIZE=WxH          write frames of this size instead of the coded size
    STUB_LEAD=N            write N grey frames ahead of the first I frame
"""

import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_decode as cd    # noqa: E402
import check_project as cp   # noqa: E402


def fail(msg):
    print('tessaly-cli: %s' % msg, file=sys.stderr)
    sys.exit(1)


def parse(argv):
    cmd, out, raw, sets, files = argv[0] if argv else None, None, False, {}, []
    k = 1
    while k < len(argv):
        a = argv[k]
        if a == '--raw':
            raw = True
        elif a == '-o':
            k += 1
            out = argv[k]
        elif a == '--set':
            k += 1
            key, _, value = argv[k].partition('=')
            sets[key] = value
        else:
            files.append(a)
        k += 1
    return cmd, out, raw, sets, files


def ffmpeg_input(exp, path):
    if exp.stream_type == cp.STREAM_TS:
        return ['-f', 'mpegts', '-i', path, '-map', '0:i:0x%x' % exp.pids[0]]
    if exp.stream_type == cp.STREAM_PS:
        return ['-i', path, '-map', '0:v:0']
    return ['-f', 'mpegvideo', '-i', path, '-map', '0:v:0']


def main(argv):
    cmd, out, raw, sets, files = parse(argv)
    if cmd not in ('frames', 'decode') or not files or (cmd == 'frames' and not (raw and out)):
        fail('usage: frames --raw -o OUT SOURCE... | decode SOURCE...')
    for f in files:
        if not os.path.isfile(f):
            fail('cannot open %s' % f)
    sources = cp.Sources(files)
    exp = cp.Expectation(sources, {k: v for k, v in sets.items() if k == 'MPEG2_Transport_PID'})
    info = cd.StreamInfo(exp)
    with tempfile.TemporaryDirectory(prefix='stub_cli.') as tmp:
        joined = os.path.join(tmp, 'joined')
        with open(joined, 'wb') as f:
            f.write(sources.data)
        if cmd == 'decode':
            start = time.time()
            res = subprocess.run(['ffmpeg', '-hide_banner', '-nostdin', '-threads', '1'] +
                                 ffmpeg_input(exp, joined) + ['-f', 'null', '-'],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                 text=True, errors='replace')
            seconds = time.time() - start
            m = re.findall(r'frame=\s*(\d+)', res.stderr)
            frames = int(m[-1]) if m else 0
            markers = sum(1 for line in res.stderr.splitlines()
                          if '@' in line and ('error' in line.lower() or 'invalid' in line.lower()))
            print('frames: %d\nve_markers: %d\nseconds: %.3f\nfps: %.1f' % (
                frames, markers, seconds, frames / seconds if seconds else 0))
            return 0
        if info.width is None:
            fail('no sequence header')
        if not exp.units:
            fail('no MPEG-2 pictures')
        raw_path = os.path.join(tmp, 'raw.yuv')
        idct = os.environ.get('STUB_IDCT', 'simple')
        args = ['ffmpeg', '-hide_banner', '-nostdin', '-loglevel', 'info', '-flags', '+bitexact',
                '-idct', idct, '-threads', '1'] + ffmpeg_input(exp, joined) + \
               ['-vf', 'showinfo', '-fps_mode', 'passthrough',
                '-pix_fmt', cd.CHROMA_TAGS[info.chroma_format][1], '-f', 'rawvideo', '-y', raw_path]
        res = subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                             errors='replace')
        types = [m.group(1) for m in (re.search(r'\btype:(\w)', l) for l in res.stderr.splitlines()
                                      if 'Parsed_showinfo' in l) if m]
        first = types.index('I') if 'I' in types else len(types)
        last = len(types) - int(os.environ.get('STUB_DROP', '0'))
        shown = info.planes(info.width, info.height)
        W, H = info.coded_width, info.coded_height
        if 'STUB_SIZE' in os.environ:
            W, H = (int(x) for x in os.environ['STUB_SIZE'].split('x'))
        coded = info.planes(W, H)
        size = sum(w * h for w, h in shown)
        damage = int(os.environ.get('STUB_DAMAGE', '-1'))
        rate = cd.FRAME_RATES[info.frame_rate_code]
        with open(raw_path, 'rb') as src, open(out, 'wb') as dst:
            dst.write(b'YUV4MPEG2 W%d H%d F%d:%d %s A1:1 %s\n' % (
                W, H, rate.numerator, rate.denominator,
                b'Ip' if info.progressive_sequence else b'It',
                cd.CHROMA_TAGS[info.chroma_format][0].encode()))
            for _ in range(int(os.environ.get('STUB_LEAD', '0'))):
                dst.write(b'FRAME\n' + b'\x80' * sum(w * h for w, h in coded))
            for k in range(first, last):
                src.seek(k * size)
                planes = cd.split_planes(src.read(size), shown)
                if k - first == damage:
                    y = bytearray(planes[0])
                    for row in range(16):
                        y[row * shown[0][0]:row * shown[0][0] + 16] = bytes(16)
                    planes[0] = bytes(y)
                dst.write(b'FRAME\n')
                for data, (w, h), (cw, ch) in zip(planes, shown, coded):
                    rows = [data[r * w:(r + 1) * w] for r in range(h)]
                    pad = b'\x10' * max(cw - w, 0)
                    rows = [(r + pad)[:cw] for r in rows] + [b'\x80' * cw] * max(ch - h, 0)
                    dst.write(b''.join(rows[:ch]))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
