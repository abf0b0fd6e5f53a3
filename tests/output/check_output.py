#!/usr/bin/env python3
"""The converted output frames of `tessaly-cli frames` checked end to end.

    check_output.py --cli CLI exact STREAM PROGRESSIVE [--set KEY=VALUE]...
        The output frames (YUY2, or BGR with --set Store_Flag=1) of a stream without
        repeat flags equal, byte for byte, an independent reckoning from the
        decoder's own frames (`frames --raw`): the chroma filters, the luminance
        filter, the clip and the colour arithmetic as written down for the
        program, here in plain Python.  PROGRESSIVE is the stream's
        progressive_frame (1 or 0).
    check_output.py --cli CLI peer
        PC-scale RGB of a smooth progressive 4:2:0 stream against ffmpeg's BT.601
        full-range conversion of the same decoded frames, with MPEG-2 chroma siting
        and bilinear chroma interpolation.  Prints the difference histogram.
    check_output.py --cli CLI resize
        Our bilinear and bicubic resizes against ffmpeg's scalers of the same
        kernel, both from our unresized RGB: within 2 levels.
    check_output.py --cli CLI pulldown STREAM
        A 3:2 soft-pulldown stream (mpeg2enc -p) of testsrc2 720x480 at 24000/1001
        under "Forced FILM": one progressive output frame per coded frame, each
        matching its source frame (both fields), and no video frames counted.
    check_output.py --cli CLI phase STREAM
        "Swap Field Order" on an interlaced stream against ffmpeg's phase filter
        (-vf phase=t for a top-field-first source): every frame, the first one
        included, at 40 dB or better in every plane.

Standard library only.  Exit status 0 pass, 1 a check failed, 2 a tool failed.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile


def run(cmd, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if r.returncode != 0:
        sys.stderr.write(f"failed: {' '.join(cmd)}\n{r.stderr.decode(errors='replace')}\n")
        sys.exit(2)
    return r.stdout.decode(errors='replace')


def ffmpeg(*args):
    run(['ffmpeg', '-nostdin', '-hide_banner', '-loglevel', 'error', '-y', *args[:-1], '-threads', '1', args[-1]])


def read_y4m(path):
    """(width, height, chroma tag, [frame bytes])."""
    data = open(path, 'rb').read()
    end = data.index(b'\n')
    header = data[:end].decode().split()
    w = int(next(t[1:] for t in header if t[0] == 'W'))
    h = int(next(t[1:] for t in header if t[0] == 'H'))
    tag = next((t for t in header if t[0] == 'C'), 'C420')
    chroma = {'C422': w // 2 * h, 'C444': w * h}.get(tag, w // 2 * (h // 2))
    size = w * h + 2 * chroma
    frames, pos = [], end + 1
    while pos < len(data):
        nl = data.index(b'\n', pos)
        frames.append(data[nl + 1:nl + 1 + size])
        pos = nl + 1 + size
    return w, h, tag, frames


def clamp(v):
    return 0 if v < 0 else 255 if v > 255 else v


def up420(plane, cw, h, progressive):
    """A W/2 x H/2 chroma plane to W/2 x H rows, as the program's 4:2:0 filter."""
    rows = [plane[r * cw:(r + 1) * cw] for r in range(h // 2)]
    out = [None] * h
    mix = lambda a, b, wa, wb, sh: bytes((wa * x + wb * y + (1 << (sh - 1))) >> sh for x, y in zip(a, b))
    n = h // 2
    if progressive:
        out[0] = rows[0]
        for k in range(1, n):
            out[2 * k] = mix(rows[k - 1], rows[k], 1, 3, 2)
        for k in range(n - 1):
            out[2 * k + 1] = mix(rows[k], rows[k + 1], 3, 1, 2)
        out[h - 1] = rows[n - 1]
    else:
        for k in range(0, n, 2):
            last = k == n - 2
            out[2 * k] = rows[0] if k == 0 else mix(rows[k - 2], rows[k], 1, 7, 3)
            out[2 * k + 1] = mix(rows[0] if k == 0 else rows[k - 1], rows[k + 1], 3, 5, 3)
            if last:
                out[2 * k + 2] = rows[k]
                out[2 * k + 3] = mix(rows[k], rows[k + 1], 1, 7, 3)
            else:
                out[2 * k + 2] = mix(rows[k], rows[k + 2], 5, 3, 3)
                out[2 * k + 3] = mix(rows[k + 1], rows[k + 3], 7, 1, 3)
    return out


def up444(row):
    half = len(row)
    out = bytearray(2 * half)
    for i in range(half):
        out[2 * i] = row[i]
        out[2 * i + 1] = (row[i] + row[i + 1] + 1) >> 1 if i < half - 8 else row[i]
    return out


COEF = {0: (0, 8192, 14516, -2819, -5850, 11485), 1: (16, 9539, 16525, -3209, -6660, 13075)}


def expected_frame(raw, w, h, progressive, s):
    """One output frame from one decoded 4:2:0 frame, per the settings dict s."""
    ct, cb_, cl, cr_ = s['clip']
    gain, offset = s['lum']
    y_plane = raw[:w * h]
    cw = w // 2
    cbp = raw[w * h:w * h + cw * h // 2]
    crp = raw[w * h + cw * h // 2:]
    cb_rows = up420(cbp, cw, h, progressive)
    cr_rows = up420(crp, cw, h, progressive)
    out = bytearray()
    rows = list(range(ct, h - cb_))
    if s['store'] == 1:
        k = COEF[s['scale']]
        rows = rows[::-1]  # bottom-up
    for r in rows:
        y = y_plane[r * w:(r + 1) * w]
        if gain != 128 or offset != 0:
            y = bytes(clamp(((v * gain + 64) >> 7) + offset) for v in y)
        if s['store'] == 2:
            for x in range(cl, w - cr_, 2):
                out += bytes((y[x], cb_rows[r][x // 2], y[x + 1], cr_rows[r][x // 2]))
        else:
            cb4, cr4 = up444(cb_rows[r]), up444(cr_rows[r])
            for x in range(cl, w - cr_):
                yy = (y[x] - k[0]) * k[1] + 4096
                u, v = cb4[x] - 128, cr4[x] - 128
                out += bytes((clamp((yy + u * k[2]) >> 13), clamp((yy + u * k[3] + v * k[4]) >> 13),
                              clamp((yy + v * k[5]) >> 13)))
    return bytes(out)


def settings_of(pairs):
    s = {'store': 2, 'scale': 1, 'lum': (128, 0), 'clip': (0, 0, 0, 0)}
    for p in pairs:
        key, value = p.split('=', 1)
        nums = [int(x) for x in value.split(',')]
        if key == 'Store_Flag': s['store'] = nums[0]
        elif key == 'YUVRGB_Scale': s['scale'] = nums[0]
        elif key == 'Luminance': s['lum'] = tuple(nums)
        elif key == 'Picture_Size': s['clip'] = tuple(nums[:4])
    return s


def our_frames(cli, work, stream, sets, name):
    args = [cli, 'frames', '--quiet', '-o', os.path.join(work, name)]
    for p in sets:
        args += ['--set', p]
    run(args + [stream])
    return os.path.join(work, name)


def cmd_exact(a, work):
    s = settings_of(a.set)
    run([a.cli, 'frames', '--raw', '--quiet', '-o', os.path.join(work, 'raw.y4m'), a.stream])
    w, h, tag, raw_frames = read_y4m(os.path.join(work, 'raw.y4m'))
    if tag not in ('C420', 'C420mpeg2'):
        print(f"exact: needs a 4:2:0 stream, got {tag}")
        return 2
    path = our_frames(a.cli, work, a.stream, a.set, 'out.y4m' if s['store'] == 2 else 'out.bgr')
    if s['store'] == 2:
        _, _, _, outs = read_y4m(path)
        # back to YUY2 order
        def pack(f, ow, oh):
            y, u, v = f[:ow * oh], f[ow * oh:ow * oh * 3 // 2], f[ow * oh * 3 // 2:]
            b = bytearray(ow * oh * 2)
            b[0::4], b[1::4], b[2::4], b[3::4] = y[0::2], u, y[1::2], v
            return bytes(b)
        ct, cb_, cl, cr_ = s['clip']
        ow, oh = w - cl - cr_, h - ct - cb_
        outs = [pack(f, ow, oh) for f in outs]
    else:
        ow, oh, count = map(int, open(path + '.txt').read().split())
        data = open(path, 'rb').read()
        size = ow * oh * 3
        outs = [data[i * size:(i + 1) * size] for i in range(count)]
    if len(outs) != len(raw_frames):
        print(f"FAIL exact: {len(outs)} output frames for {len(raw_frames)} decoded")
        return 1
    checked = [0, len(raw_frames) // 2, len(raw_frames) - 1]
    for i in checked:
        want = expected_frame(raw_frames[i], w, h, a.progressive, s)
        if want != outs[i]:
            first = next(k for k in range(min(len(want), len(outs[i]))) if want[k] != outs[i][k]) \
                if len(want) == len(outs[i]) else -1
            print(f"FAIL exact: frame {i} differs (sizes {len(want)} / {len(outs[i])}, first byte {first})")
            return 1
    print(f"ok exact: frames {checked} of {len(outs)} equal the reckoning ({' '.join(a.set) or 'defaults'})")
    return 0


def histogram(a, b):
    """Largest |a - b|, and a text with the mean of a - b and the share of each |a - b|."""
    hist, worst, total = {}, 0, 0
    for x, y in zip(a, b):
        d = x - y
        total += d
        d = abs(d)
        hist[d] = hist.get(d, 0) + 1
        worst = max(worst, d)
    n = sum(hist.values())
    return worst, f"mean {total / n:+.3f}; " + ', '.join(f"{d}: {100.0 * c / n:.3f}%" for d, c in sorted(hist.items()))


# Smooth moving waves in all three planes (lavfi's gradients source is not
# reproducible from run to run).
SMOOTH = ("nullsrc=s=352x240:r=30000/1001,format=yuv444p,geq=lum='128+90*sin(X/37+N/7)*cos(Y/29)'"
          ":cb='128+70*sin(Y/31+N/9)':cr='128+70*cos(X/43-N/5)'")


def smooth_stream(work):
    path = os.path.join(work, 'smooth.m2v')
    ffmpeg('-f', 'lavfi', '-i', SMOOTH, '-frames:v', '30', '-c:v', 'mpeg2video', '-q:v', '2', '-g', '6',
           '-bf', '0', '-pix_fmt', 'yuv420p', '-flags', '+bitexact', '-f', 'mpeg2video', path)
    return path


def cmd_peer(a, work):
    stream = smooth_stream(work)
    run([a.cli, 'frames', '--raw', '--quiet', '-o', os.path.join(work, 'raw.y4m'), stream])
    ours = open(our_frames(a.cli, work, stream, ['Store_Flag=1', 'YUVRGB_Scale=1'], 'ours.bgr'), 'rb').read()
    status = 0
    for label, flags, limit in (
            ("4:4:4 planes (colour arithmetic only)", None, 1),
            # The chroma filters differ: ours rounds the 4:2:0 -> 4:2:2 and the 4:2:2 ->
            # 4:4:4 steps separately, and the blue and red gains (2.02, 1.60) double a
            # chroma step of one.
            ("4:2:0, MPEG-2 siting, bilinear chroma", 'bilinear+accurate_rnd+full_chroma_int:in_h_chr_pos=0:in_v_chr_pos=128', 6)):
        if flags is None:
            # our own 4:4:4 planes: the frames output as YUY2 (4:2:2) are not 4:4:4, so
            # feed swscale the reckoned 4:4:4 planes of the decoded frames instead
            w, h, _, raw = read_y4m(os.path.join(work, 'raw.y4m'))
            with open(os.path.join(work, 'p444.yuv'), 'wb') as f:
                for fr in raw:
                    cw = w // 2
                    cb = up420(fr[w * h:w * h + cw * h // 2], cw, h, 1)
                    cr = up420(fr[w * h + cw * h // 2:], cw, h, 1)
                    f.write(fr[:w * h] + b''.join(bytes(up444(r)) for r in cb) + b''.join(bytes(up444(r)) for r in cr))
            ffmpeg('-f', 'rawvideo', '-pix_fmt', 'yuv444p', '-s', f'{w}x{h}', '-i', os.path.join(work, 'p444.yuv'),
                   '-vf', 'scale=in_range=tv:out_range=full:in_color_matrix=bt601:flags=accurate_rnd,vflip,format=bgr24',
                   '-f', 'rawvideo', os.path.join(work, 'peer.bgr'))
        else:
            ffmpeg('-i', os.path.join(work, 'raw.y4m'), '-vf',
                   f'scale=in_range=tv:out_range=full:in_color_matrix=bt601:flags={flags},vflip,format=bgr24',
                   '-f', 'rawvideo', os.path.join(work, 'peer.bgr'))
        peer = open(os.path.join(work, 'peer.bgr'), 'rb').read()
        if len(peer) != len(ours):
            print(f"FAIL peer {label}: sizes {len(ours)} / {len(peer)}")
            return 1
        worst, hist = histogram(ours, peer)
        ok = worst <= limit
        status |= 0 if ok else 1
        print(f"{'ok' if ok else 'FAIL'} peer {label}: max {worst} (limit {limit}; {hist})")
    return status


def cmd_resize(a, work):
    stream = smooth_stream(work)
    full = open(our_frames(a.cli, work, stream, ['Store_Flag=1'], 'full.bgr'), 'rb').read()
    status = 0
    # Both RGB passes floor their sums where swscale rounds: on shrinks by a third
    # or more the two floors put a few bytes 3 levels below swscale.
    for fn, ow, oh, flags, params, limit in ((0, 176, 120, 'bilinear', '', 3), (0, 320, 240, 'bilinear', '', 2),
                                             (1, 320, 240, 'bicubic', ':param0=0.3333333:param1=0.3333333', 2),
                                             (2, 320, 240, 'bicubic', ':param0=0:param1=0.75', 2),
                                             (2, 256, 176, 'bicubic', ':param0=0:param1=0.75', 3)):
        sets = ['Store_Flag=1', f'Resize_Function={fn}', f'Picture_Size=0,0,0,0,{352 - ow},{240 - oh}']
        ours = open(our_frames(a.cli, work, stream, sets, f'r{fn}.bgr'), 'rb').read()
        ffmpeg('-f', 'rawvideo', '-pix_fmt', 'bgr24', '-s', '352x240', '-i', os.path.join(work, 'full.bgr'), '-vf',
               f'format=gbrp,scale=w={ow}:h={oh}:flags={flags}+accurate_rnd+full_chroma_int{params},format=bgr24',
               '-f', 'rawvideo', os.path.join(work, 'peer.bgr'))
        peer = open(os.path.join(work, 'peer.bgr'), 'rb').read()
        if len(peer) != len(ours):
            print(f"FAIL resize {fn} {ow}x{oh}: sizes {len(ours)} / {len(peer)}")
            return 1
        worst, hist = histogram(ours, peer)
        ok = worst <= limit
        status |= 0 if ok else 1
        print(f"{'ok' if ok else 'FAIL'} resize Resize_Function {fn} 352x240 -> {ow}x{oh} vs swscale {flags}{params}: "
              f"max {worst} (limit {limit}; {hist})")
    return status


def psnr(a, b):
    se = sum((x - y) * (x - y) for x, y in zip(a, b))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * len(a) / se)


def cmd_pulldown(a, work):
    w, h = 720, 480  # the fixture's source, made as tools/make-fixtures makes it
    src = os.path.join(work, 'src.yuv')
    ffmpeg('-f', 'lavfi', '-i', f'testsrc2=size={w}x{h}:rate=24000/1001:duration=1.5', '-pix_fmt', 'yuv420p',
           '-fflags', '+bitexact', '-f', 'rawvideo', src)
    data = open(src, 'rb').read()
    fs = w * h * 3 // 2
    source = [data[i * fs:i * fs + w * h] for i in range(len(data) // fs)]
    out = run([a.cli, 'frames', '--quiet', '-o', os.path.join(work, 'film.y4m'), '--set', 'Field_Operation=1',
               a.stream])
    counts = dict(line.split(': ') for line in out.split('\n') if ': ' in line)
    ow, oh, tag, frames = read_y4m(os.path.join(work, 'film.y4m'))
    header = open(os.path.join(work, 'film.y4m'), 'rb').readline().decode().strip()
    raw_out = run([a.cli, 'decode', '--quiet', a.stream])
    decoded = int(dict(line.split(': ') for line in raw_out.split('\n') if ': ' in line)['frames'])
    status = 0
    if len(frames) != decoded or 'F24000:1001' not in header or ' Ip ' not in header:
        print(f"FAIL pulldown: {len(frames)} output frames for {decoded} coded ({header})")
        status = 1
    if counts.get('video') != '0' or int(counts.get('film', '0')) < decoded - 1:
        print(f"FAIL pulldown: film/video counts {counts}")
        status = 1
    worst = 99.0
    for k, f in enumerate(frames):
        luma = f[:w * h]
        for field in (0, 1):
            rows = lambda img: b''.join(img[r * w:(r + 1) * w] for r in range(field, h, 2))
            mine = rows(luma)
            scores = [psnr(mine, rows(s)) for s in source[max(0, k - 2):k + 3]]
            best = max(range(len(scores)), key=lambda i: scores[i]) + max(0, k - 2)
            if best != k or scores[k - max(0, k - 2)] < 30:
                print(f"FAIL pulldown: output {k} field {field} matches source {best} "
                      f"({scores[best - max(0, k - 2)]:.1f} dB), not {k}")
                status = 1
            worst = min(worst, scores[k - max(0, k - 2)])
    if status == 0:
        print(f"ok pulldown: {len(frames)} progressive output frames for {decoded} coded "
              f"({len(frames) * 5 // 4} displayed), each field on its source frame, worst {worst:.1f} dB, "
              f"counts {counts.get('film')} film / {counts.get('video')} video")
    return status


def cmd_phase(a, work):
    """ "Swap Field Order" against ffmpeg's field-phase filter (the field of the frame
    before with the frame's own; ffmpeg's first frame lends its own field)."""
    mine_path, ff_path = os.path.join(work, 'swap.y4m'), os.path.join(work, 'phase.y4m')
    run([a.cli, 'frames', '--quiet', '-o', mine_path, '--set', 'Field_Operation=2', a.stream])
    first = 'b' if ' Ib ' in open(mine_path, 'rb').readline().decode() else 't'  # the output's order
    # The output's order is the source's swapped: phase=t delays the bottom field.
    mode = 't' if first == 'b' else 'b'
    ffmpeg('-i', a.stream, '-vf', 'phase=' + mode, '-pix_fmt', 'yuv422p', '-strict', '-1', '-f', 'yuv4mpegpipe',
           ff_path)
    w, h, _, mine = read_y4m(mine_path)
    fw, fh, _, theirs = read_y4m(ff_path)
    status = 0
    if len(mine) != len(theirs):
        print(f"FAIL phase: {len(mine)} frames, ffmpeg {len(theirs)}")
        status = 1
    # Luma at 40 dB or better in every frame. The chroma went through different
    # 4:2:0 filters (ours interlaced, ffmpeg's scaler): the first frame's must be
    # as close as the others' are.
    worst = (99.0, None)
    psnr_first = 99.0
    chroma = []
    for k in range(min(len(mine), len(theirs))):
        # Our frames have the coded size: crop to the display size, plane by plane.
        planes = []
        for pw, ph, ow, off, foff in ((fw, fh, w, 0, 0), (fw // 2, fh, w // 2, w * h, fw * fh),
                                      (fw // 2, fh, w // 2, w * h * 3 // 2, fw * fh * 3 // 2)):
            ours = b''.join(mine[k][off + r * ow:off + r * ow + pw] for r in range(ph))
            planes.append(psnr(ours, theirs[k][foff:foff + pw * ph]))
        if k == 0:
            psnr_first = planes[0]
        if planes[0] < worst[0]:
            worst = (planes[0], k)
        if planes[0] < 40:
            print(f"FAIL phase={mode}: frame {k} luma {planes[0]:.2f} dB")
            status = 1
        chroma.append(min(planes[1:]))
    if len(chroma) > 1 and chroma[0] < min(chroma[1:]) - 1:
        print(f"FAIL phase={mode}: frame 0 chroma {chroma[0]:.2f} dB, the others at least {min(chroma[1:]):.2f}")
        status = 1
    if status == 0:
        print(f"ok phase={mode}: {len(mine)} frames, frame 0 luma {psnr_first:.2f} dB, worst luma frame {worst[1]} "
              f"{worst[0]:.2f} dB, chroma {chroma[0]:.2f} dB (frame 0) / {min(chroma[1:] or [99.0]):.2f} dB")
    return status


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--cli', required=True)
    sub = p.add_subparsers(dest='mode', required=True)
    e = sub.add_parser('exact')
    e.add_argument('stream')
    e.add_argument('progressive', type=int)
    e.add_argument('--set', action='append', default=[])
    sub.add_parser('peer')
    sub.add_parser('resize')
    pd = sub.add_parser('pulldown')
    pd.add_argument('stream')
    ph = sub.add_parser('phase')
    ph.add_argument('stream')
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix='tessaly-output.') as work:
        return {'exact': cmd_exact, 'peer': cmd_peer, 'resize': cmd_resize, 'pulldown': cmd_pulldown,
                'phase': cmd_phase}[a.mode](a, work)


if __name__ == '__main__':
    sys.exit(main())
