#!/usr/bin/env python3
"""Compare the frames `tessaly-cli frames --raw` decodes with ffmpeg's.

    check_decode.py --cli build/tessaly-cli [--set KEY=VALUE]... -- FILE...
    check_decode.py --plan [--set KEY=VALUE]... -- FILE...

The files are one continuous stream, in order.  The program is run as

    tessaly-cli frames --raw -o OURS.y4m --set iDCT_Algorithm=4 [--set ...] FILE...

and ffmpeg decodes the same stream (joined into one file) with its bit-exact
flags, the simple IDCT and one thread, to raw frames in display order.  The
frames are aligned, our coded-size frames are cropped to the display size, and
every plane of every frame must reach --min-psnr (50 dB by default).

Standard library only.  Exit status: 0 agreement, 1 a frame is below the limit
or frames are missing or extra, 2 usage error or the program failed, 3 this
script's reading of the stream and ffmpeg's frames disagree (a fault in the
fixture or here, not in the program).

How many frames the program must write
--------------------------------------
* The run starts at the first I picture in coded order; the B pictures that
  follow it in coded order are skipped.  With field pictures the I frame's
  second field ends that skip, so B field pairs right after the first I pair
  are decoded and written ahead of it (they are left out of the comparison:
  ffmpeg drops them).
* A reference frame is written when the next reference frame is complete, a B
  frame as soon as it is complete; at the end of the sources the reference
  frame still held is written too.
* The run reads the sources to their last byte (the default range).  Every
  picture whose data is there whole is decoded: every frame ffmpeg has is
  written.  In a broadcast capture (which may end anywhere) a last picture
  without a sequence end code after it may be cut short; it may or may not be
  decoded, and is not written when it is not.
"""

import argparse
import collections
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
from fractions import Fraction

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_project as cp   # noqa: E402  (demultiplexers and the picture scan)

FRAME_RATES = {1: Fraction(24000, 1001), 2: Fraction(24), 3: Fraction(25), 4: Fraction(30000, 1001),
               5: Fraction(30), 6: Fraction(50), 7: Fraction(60000, 1001), 8: Fraction(60)}
CHROMA_TAGS = {1: ('C420mpeg2', 'yuv420p'), 2: ('C422', 'yuv422p')}
TYPE_LETTER = {1: 'I', 2: 'P', 3: 'B'}


class OracleError(Exception):
    """This script's reading of the stream and ffmpeg's output disagree."""


class Failure(Exception):
    """The program's output is wrong."""


# --- the stream: geometry and the frames the program must write --------------

class StreamInfo:
    def __init__(self, expectation):
        self.exp = expectation
        es = expectation.es.bytes()
        self.width = self.height = None
        self.progressive_sequence = 1
        self.chroma_format = 1
        i = es.find(b'\x00\x00\x01\xb3')
        if i >= 0 and i + 8 <= len(es):
            self.width = (es[i + 4] << 4) | (es[i + 5] >> 4)
            self.height = ((es[i + 5] & 0x0F) << 8) | es[i + 6]
            self.frame_rate_code = es[i + 7] & 0x0F
            j = es.find(b'\x00\x00\x01\xb5', i)
            if 0 <= j and j + 6 <= len(es) and es[j + 4] >> 4 == 1:
                self.progressive_sequence = (es[j + 5] >> 3) & 1
                self.chroma_format = (es[j + 5] >> 1) & 3
        if self.width:
            self.coded_width = 16 * ((self.width + 15) // 16)
            if self.progressive_sequence:
                self.coded_height = 16 * ((self.height + 15) // 16)
            else:
                self.coded_height = 32 * ((self.height + 31) // 32)

    def planes(self, width, height):
        """(width, height) of the Y, Cb and Cr planes of a frame."""
        cw = (width + 1) // 2
        ch = (height + 1) // 2 if self.chroma_format == 1 else height
        return [(width, height), (cw, ch), (cw, ch)]


def unit_extent(exp, unit):
    """Container offsets: (first byte of the header, last byte of the data,
    last container byte read along with that data)."""
    pictures = exp.video.pictures
    last = unit.second or unit.first
    end_es = pictures[last.index + 1].es_offset if last.index + 1 < len(pictures) else exp.es.size
    head, _ = exp.es.container_offsets(unit.first.es_offset)
    tail, tail_read = exp.es.container_offsets(max(end_es - 1, unit.first.es_offset))
    return head, tail, tail_read


def decoded_units(exp, strict):
    """The units the run decodes, in coded order.  strict: only those it must
    decode; otherwise all those it may decode."""
    units = exp.units
    first = next((k for k, u in enumerate(units) if u.type == 1), None)
    if first is None:
        return []
    run = [units[first]]
    k = first + 1
    if not units[first].field_pair:
        while k < len(units) and units[k].type == 3:
            k += 1
    run += units[k:]
    # The streams made for the tests end on a whole picture; a broadcast capture
    # may end anywhere, and without a sequence end code after it its last picture
    # may be cut short.
    es = exp.es.bytes()
    if (strict and is_capture(exp) and not es.rstrip(b'\x00').endswith(b'\x00\x00\x01\xb7') and
            run[-1] is units[-1]):
        run.pop()
    return run


def is_capture(exp):
    return any('/broadcast/' in os.path.abspath(p) for p in exp.sources.paths)


def written_frames(run):
    """The units the program writes, in order, for the decoded units `run`."""
    out = []
    held = None
    for k, u in enumerate(run):
        if k == 0:
            held = u
        elif u.type == 3:
            out.append(u)
        else:
            out.append(held)
            held = u
    if held is not None:
        out.append(held)
    return out


class Plan:
    def __init__(self, expectation):
        self.info = StreamInfo(expectation)
        self.must = written_frames(decoded_units(expectation, True))
        self.may = written_frames(decoded_units(expectation, False))
        if len(self.must) > len(self.may):
            self.must = self.may[:len(self.may)]
        # Frames written ahead of the first I frame (B field pairs after the
        # first I pair).
        self.lead = next((k for k, u in enumerate(self.may) if u.type == 1), len(self.may))

    def types(self):
        return ''.join(TYPE_LETTER.get(u.type, '?') for u in self.may)


# --- ffmpeg -----------------------------------------------------------------

def ensure_ffmpeg():
    """A missing ffmpeg makes the test report itself skipped (exit 77)."""
    if shutil.which('ffmpeg'):
        return
    print('skipped: needs ffmpeg (scripts/setup-packages installs it)')
    sys.exit(77)


def ffmpeg_decode(path, exp, info, raw_path):
    """Decode with ffmpeg into raw_path; returns [(pict_type, width, height)]
    in display order."""
    ensure_ffmpeg()
    if exp.stream_type == cp.STREAM_TS:
        fmt, select = ['-f', 'mpegts'], '0:i:0x%x' % exp.pids[0]
    elif exp.stream_type == cp.STREAM_PS:
        fmt, select = [], '0:v:0'
    else:
        fmt, select = ['-f', 'mpegvideo'], '0:v:0'
    pix_fmt = CHROMA_TAGS.get(info.chroma_format, (None, 'yuv420p'))[1]
    cmd = (['ffmpeg', '-hide_banner', '-nostdin', '-loglevel', 'info',
            '-flags', '+bitexact', '-idct', 'simple', '-threads', '1'] + fmt +
           ['-i', path, '-map', select, '-an', '-sn', '-dn', '-vf', 'showinfo',
            '-fps_mode', 'passthrough', '-threads', '1', '-pix_fmt', pix_fmt,
            '-f', 'rawvideo', '-y', raw_path])
    res = subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                         errors='replace')
    if res.returncode != 0:
        raise OracleError('ffmpeg failed (%d): %s\n%s' % (res.returncode, ' '.join(cmd),
                                                          res.stderr[-2000:]))
    frames = []
    for line in res.stderr.splitlines():
        if 'Parsed_showinfo' not in line:
            continue
        m = re.search(r'\bn:\s*(\d+).*\bs:(\d+)x(\d+).*\btype:(\w)', line)
        if m:
            frames.append((m.group(4), int(m.group(2)), int(m.group(3))))
    return frames


# --- YUV4MPEG2 --------------------------------------------------------------

class Y4mReader:
    def __init__(self, path):
        self.f = open(path, 'rb')
        line = self.f.readline()
        if not line.startswith(b'YUV4MPEG2 ') or not line.endswith(b'\n'):
            raise Failure('%s: not a YUV4MPEG2 file (header %r)' % (path, line[:60]))
        self.tags = {}
        for tok in line[10:-1].decode('ascii', 'replace').split(' '):
            if tok:
                self.tags.setdefault(tok[0], tok[1:])
        try:
            self.width = int(self.tags['W'])
            self.height = int(self.tags['H'])
        except (KeyError, ValueError):
            raise Failure('%s: header without W/H: %r' % (path, line))
        self.chroma = self.tags.get('C', '420jpeg')

    def frame_size(self, planes):
        return sum(w * h for w, h in planes)

    def frames(self, size):
        while True:
            line = self.f.readline()
            if not line:
                return
            if not line.startswith(b'FRAME'):
                raise Failure('frame marker expected, got %r' % line[:40])
            data = self.f.read(size)
            if len(data) != size:
                raise Failure('last frame is truncated (%d of %d bytes)' % (len(data), size))
            yield data


# --- comparison -------------------------------------------------------------

def crop_planes(data, coded_planes, shown_planes):
    """The shown area of each plane of a frame in coded planes."""
    out = []
    pos = 0
    for (cw, chh), (w, h) in zip(coded_planes, shown_planes):
        plane = data[pos:pos + cw * chh]
        pos += cw * chh
        if cw == w:
            out.append(plane[:w * h])
        else:
            out.append(b''.join(plane[y * cw:y * cw + w] for y in range(h)))
    return out


def split_planes(data, planes):
    out = []
    pos = 0
    for w, h in planes:
        out.append(data[pos:pos + w * h])
        pos += w * h
    return out


def plane_sse(a, b, width):
    if a == b:
        return 0
    sse = 0
    for y in range(0, len(a), width):
        ra, rb = a[y:y + width], b[y:y + width]
        if ra != rb:
            for (x, z), n in collections.Counter(zip(ra, rb)).items():
                sse += n * (x - z) * (x - z)
    return sse


def psnr(sse, count):
    if sse == 0:
        return math.inf
    return 10 * math.log10(255.0 * 255.0 * count / sse)


def fmt_db(v):
    return 'inf' if v == math.inf else '%.2f' % v


# --- driver -----------------------------------------------------------------

def run_program(cli, settings, idct, paths, out_path):
    cmd = [cli, 'frames', '--raw', '-o', out_path, '--set', 'iDCT_Algorithm=%d' % idct]
    for pair in settings:
        cmd += ['--set', pair]
    cmd += paths
    try:
        return cmd, subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=600)
    except subprocess.TimeoutExpired:
        raise Failure('%s did not finish within 600 s' % ' '.join(cmd))


def check(args, paths, tmp):
    name = ' '.join(os.path.basename(p) for p in paths)
    settings = cp.parse_settings(args.set)
    sources = cp.Sources(paths)
    exp = cp.Expectation(sources, settings)
    plan = Plan(exp)
    info = plan.info

    if args.plan:
        print('%s: %sx%s coded %sx%s chroma_format %d progressive_sequence %d' % (
            name, info.width, info.height, getattr(info, 'coded_width', None),
            getattr(info, 'coded_height', None), info.chroma_format, info.progressive_sequence))
        print('frames written: %d to %d (%d ahead of the first I): %s' % (
            len(plan.must), len(plan.may), plan.lead, plan.types()))
        return 0

    ours_path = os.path.join(tmp, 'ours.y4m')
    cmd, res = run_program(args.cli, args.set, args.idct, paths, ours_path)
    stderr = res.stderr.decode('utf-8', 'replace')
    if not plan.may:
        # Nothing to decode: no frames, or a refusal with one line of reason.
        lines = [l.rsplit('\r', 1)[-1] for l in stderr.split('\n')]
        lines = [l for l in lines if l.strip()]
        if res.returncode == 1 and len(lines) == 1:
            print('check_decode: %s: no MPEG-2 frames expected; refused: %s' % (name, lines[0]))
            return 0
        if res.returncode != 0:
            raise Failure('%s exited %d\n%s' % (' '.join(cmd), res.returncode, stderr))
        count = 0
        if os.path.exists(ours_path) and os.path.getsize(ours_path) > 0:
            reader = Y4mReader(ours_path)
            planes = info.planes(reader.width, reader.height) if info.width else \
                [(reader.width, reader.height)] * 3
            count = sum(1 for _ in reader.frames(reader.frame_size(planes)))
        if count:
            raise Failure('%d frames written where no MPEG-2 frame exists' % count)
        print('check_decode: %s: no MPEG-2 frames expected, none written' % name)
        return 0
    if res.returncode != 0:
        print('check_decode: %s exited %d\n%s' % (' '.join(cmd), res.returncode, stderr),
              file=sys.stderr)
        return 2

    # ffmpeg's frames.
    probe = paths[0]
    if len(paths) > 1:
        probe = os.path.join(tmp, 'joined' + os.path.splitext(paths[0])[1])
        with open(probe, 'wb') as out:
            out.write(sources.data)
    raw_path = os.path.join(tmp, 'ffmpeg.yuv')
    theirs = ffmpeg_decode(probe, exp, info, raw_path)
    if not theirs:
        raise OracleError('ffmpeg decodes no frames')
    shown = (theirs[0][1], theirs[0][2])
    if shown != (info.width, info.height):
        raise OracleError('ffmpeg frames are %dx%d, the sequence header says %dx%d' % (
            shown + (info.width, info.height)))
    shown_planes = info.planes(*shown)
    shown_size = sum(w * h for w, h in shown_planes)
    if os.path.getsize(raw_path) != shown_size * len(theirs):
        raise OracleError('ffmpeg wrote %d bytes for %d frames of %d' % (
            os.path.getsize(raw_path), len(theirs), shown_size))
    first_i = next((k for k, t in enumerate(theirs) if t[0] == 'I'), None)
    if first_i is None:
        raise OracleError('ffmpeg shows no I frame')

    # Our frames: the header, then the frames.
    reader = Y4mReader(ours_path)
    problems = []
    want_chroma = CHROMA_TAGS.get(info.chroma_format, ('?',))[0]
    if (reader.width, reader.height) != (info.coded_width, info.coded_height):
        raise Failure('frames are %dx%d, expected the coded size %dx%d' % (
            reader.width, reader.height, info.coded_width, info.coded_height))
    if reader.chroma != want_chroma[1:]:
        raise Failure('chroma tag C%s, expected %s' % (reader.chroma, want_chroma))
    rate = FRAME_RATES.get(getattr(info, 'frame_rate_code', 0))
    try:
        num, den = (int(x) for x in reader.tags.get('F', '').split(':'))
        got_rate = Fraction(num, den)
    except ValueError:
        got_rate = None
    if rate is not None and got_rate != rate:
        problems.append('frame rate F%s, expected %s' % (reader.tags.get('F'), rate))
    if 'I' not in reader.tags:
        problems.append('no interlace tag in the header')
    coded_planes = info.planes(reader.width, reader.height)
    ours = list(reader.frames(reader.frame_size(coded_planes)))

    # Alignment: our frame offset + j is ffmpeg's frame first_i + j.  Frames
    # written ahead of the first I frame are skipped; if the program leaves
    # them out, the first frame is the I frame already.
    with open(raw_path, 'rb') as f:
        def ffmpeg_frame(k):
            f.seek(k * shown_size)
            return split_planes(f.read(shown_size), shown_planes)

        def frame_psnr(k, j):
            mine = crop_planes(ours[k], coded_planes, shown_planes)
            ref = ffmpeg_frame(first_i + j)
            return [psnr(plane_sse(a, b, w), w * h) for a, b, (w, h) in zip(mine, ref, shown_planes)]

        def alignment_score(off):
            n = min(12, len(ours) - off, len(theirs) - first_i)
            return sum(min(min(frame_psnr(off + j, j)), 99.0) for j in range(n))

        offset = 0
        if plan.lead and len(ours) > plan.lead:
            # Pictures may repeat, so one frame does not decide: take the
            # offset that matches more of the first frames.
            offset = plan.lead if alignment_score(plan.lead) >= alignment_score(0) else 0
        expected_types = plan.types()[plan.lead:]
        must = max(len(plan.must) - plan.lead, 0)
        may = len(plan.may) - plan.lead
        count = len(ours) - offset
        available = len(theirs) - first_i
        compare = min(count, available, len(expected_types))
        theirs_types = ''.join(t[0] for t in theirs[first_i:first_i + compare])
        if expected_types[:compare] != theirs_types:
            raise OracleError('frame types differ from ffmpeg\'s in display order:\n'
                              '  expected %s\n  ffmpeg   %s' % (expected_types[:compare], theirs_types))
        if count < must:
            problems.append('%d frames written, at least %d expected' % (count, must))
        if count > may or count > available:
            problems.append('%d frames written, at most %d expected (ffmpeg has %d)' % (
                count, may, available))
        elif count < available and not is_capture(exp):
            problems.append('%d frames written, ffmpeg has %d' % (count, available))

        worst = (math.inf, None, None)
        exact = 0
        below = []
        for j in range(compare):
            values = frame_psnr(offset + j, j)
            if min(values) == math.inf:
                exact += 1
            for p, v in enumerate(values):
                if v < worst[0]:
                    worst = (v, j, p)
                if v < args.min_psnr:
                    below.append((j, p, v))
    for j, p, v in below[:20]:
        problems.append('frame %d (%s, ffmpeg frame %d) plane %s: %s dB' % (
            j, expected_types[j], first_i + j, 'YUV'[p], fmt_db(v)))
    if len(below) > 20:
        problems.append('... %d more planes below %.0f dB' % (len(below) - 20, args.min_psnr))

    if worst[1] is None:
        summary = 'all %d frames bit-exact' % compare if compare else 'no frames compared'
    else:
        summary = '%d of %d bit-exact, worst frame %d (%s) plane %s %s dB' % (
            exact, compare, worst[1], expected_types[worst[1]], 'YUV'[worst[2]], fmt_db(worst[0]))
    head = 'check_decode: %s: %d frames written (%d to %d expected%s), %s' % (
        name, count, must, may, ', %d leading skipped' % offset if offset else '', summary)
    if problems:
        print(head, file=sys.stderr)
        for p in problems:
            print('  ' + p, file=sys.stderr)
        return 1
    print(head)
    return 0


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--cli', help='path to tessaly-cli')
    ap.add_argument('--set', action='append', default=[], metavar='KEY=VALUE',
                    help='setting passed to the program (MPEG2_Transport_PID is read here too)')
    ap.add_argument('--idct', type=int, default=4, help='iDCT_Algorithm for the program (default 4)')
    ap.add_argument('--min-psnr', type=float, default=50.0, help='lowest PSNR per plane (dB)')
    ap.add_argument('--plan', action='store_true', help='print the frames the program must write and stop')
    ap.add_argument('--keep', action='store_true', help='keep the temporary directory')
    ap.add_argument('files', nargs='+')
    args = ap.parse_args(argv)
    paths = [os.path.abspath(p) for p in args.files]
    for p in paths:
        if not os.path.isfile(p):
            print('check_decode: no such file: %s' % p, file=sys.stderr)
            return 2
    if not args.plan and not args.cli:
        print('check_decode: --cli is required (or use --plan)', file=sys.stderr)
        return 2
    tmp = tempfile.mkdtemp(prefix='check_decode.')
    try:
        return check(args, paths, tmp)
    except OracleError as e:
        print('check_decode: %s: %s' % (' '.join(args.files), e), file=sys.stderr)
        return 3
    except Failure as e:
        print('check_decode: %s: %s' % (' '.join(args.files), e), file=sys.stderr)
        return 1
    finally:
        if args.keep:
            print('check_decode: kept %s' % tmp, file=sys.stderr)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
