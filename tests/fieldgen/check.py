#!/usr/bin/env python3
"""Decode the generated field-picture and concealment-vector streams and compare
every output frame with the frame the stream must decode to.

    check.py --cli PATH_TO_TESSALY_CLI --work DIR [--only KIND[,KIND...]] [--list]

For each stream kind of tools/fieldgen (see `--list`) this writes DIR/KIND.m2v
and the expected frames DIR/KIND.expected.y4m, runs

    tessaly-cli frames --raw -o DIR/KIND.out.y4m --set iDCT_Algorithm=4 DIR/KIND.m2v

and compares the output exactly.  What the run writes, as modelled here:
every frame in display order from the first I picture on (each stream starts
with a closed group whose first I frame is followed by a P frame, so no B
picture is skipped), at the coded size, with the stream's chroma format; the
last reference frame, held for display when the stream ends, is written too,
so the run outputs every expected frame.

Exit status: 0 all kinds agree, 1 a difference (frame, plane and first
differing position are printed), 2 usage error or the program failed.
"""

import argparse
import os
import subprocess
import sys

sys.dont_write_bytecode = True          # keep the source tree clean
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, '..', '..', 'tools', 'fieldgen'))

import fieldgen  # noqa: E402

PLANES = ('Y', 'Cb', 'Cr')


def read_y4m(path):
    """(header fields, [frame bytes]) of a YUV4MPEG2 file."""
    data = open(path, 'rb').read()
    end = data.find(b'\n')
    if not data.startswith(b'YUV4MPEG2 ') or end < 0:
        raise ValueError('not a YUV4MPEG2 file')
    fields = {}
    for tok in data[10:end].decode('ascii', 'replace').split():
        fields.setdefault(tok[0], tok[1:])
    w, h = int(fields.get('W', 0)), int(fields.get('H', 0))
    chroma = fields.get('C', '420jpeg')
    if chroma.startswith('420'):
        csize = (w // 2) * (h // 2)
    elif chroma.startswith('422'):
        csize = (w // 2) * h
    elif chroma.startswith('444'):
        csize = w * h
    else:
        raise ValueError('unsupported colour space C%s' % chroma)
    size = w * h + 2 * csize
    frames, pos = [], end + 1
    while pos < len(data):
        nl = data.find(b'\n', pos)
        if nl < 0 or not data.startswith(b'FRAME', pos):
            raise ValueError('bad frame header at byte %d' % pos)
        pos = nl + 1
        if pos + size > len(data):
            raise ValueError('truncated frame %d' % len(frames))
        frames.append(data[pos:pos + size])
        pos += size
    return fields, frames


def first_difference(expected, got):
    """None, or (plane, x, y, expected value, got value, differing samples) of one frame."""
    off = 0
    for c, name in enumerate(PLANES):
        exp = bytes(expected.planes[c])
        part = got[off:off + len(exp)]
        off += len(exp)
        if part != exp:
            n = next(i for i in range(len(exp)) if exp[i] != part[i])
            count = sum(1 for a, b in zip(exp, part) if a != b)
            w = expected.width[c]
            return name, n % w, n // w, exp[n], part[n], count
    return None


def check_kind(name, cli, work):
    data, frames, kind, _ = fieldgen.generate(name)
    stream = os.path.join(work, name + '.m2v')
    out = os.path.join(work, name + '.out.y4m')
    with open(stream, 'wb') as f:
        f.write(data)
    fieldgen.write_y4m(os.path.join(work, name + '.expected.y4m'), kind, frames)
    if os.path.exists(out):
        os.remove(out)
    cmd = [cli, 'frames', '--raw', '-o', out, '--set', 'iDCT_Algorithm=4', stream]
    run = subprocess.run(cmd, capture_output=True)
    if run.returncode != 0 or not os.path.exists(out):
        print('%s: FAIL: %s exited with %d\n%s' % (name, ' '.join(cmd), run.returncode,
                                                   run.stderr.decode(errors='replace')[-2000:]))
        return 2
    try:
        fields, got = read_y4m(out)
    except ValueError as e:
        print('%s: FAIL: output %s: %s' % (name, out, e))
        return 1
    want_chroma = '420' if kind.cf == 1 else '422'
    if (int(fields.get('W', 0)), int(fields.get('H', 0))) != (kind.width, kind.height) or \
            not fields.get('C', '420jpeg').startswith(want_chroma):
        print('%s: FAIL: output is W%s H%s C%s, expected W%d H%d C%s' % (
            name, fields.get('W'), fields.get('H'), fields.get('C'), kind.width, kind.height,
            'C420mpeg2' if kind.cf == 1 else 'C422'))
        return 1
    expected = frames
    status = 0
    for i, (exp, frame) in enumerate(zip(expected, got)):
        diff = first_difference(exp, frame)
        if diff:
            print('%s: FAIL: frame %d (display order) plane %s differs first at x=%d y=%d: '
                  'expected %d, got %d (%d samples differ)' % ((name, i) + diff))
            status = 1
            break
    if len(got) != len(expected):
        print('%s: FAIL: %d frames written, expected %d (display order 0..%d)' % (
            name, len(got), len(expected), len(expected) - 1))
        status = 1
    if status == 0:
        print('%s: ok, %d frames identical' % (name, len(expected)))
    return status


def main():
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--cli', help='path to tessaly-cli')
    ap.add_argument('--work', help='directory for streams and outputs')
    ap.add_argument('--only', help='comma-separated stream kinds (default: all)')
    ap.add_argument('--list', action='store_true', help='list the stream kinds')
    a = ap.parse_args()
    if a.list:
        for k in fieldgen.KINDS:
            print('%-20s %s' % (k.name, k.about))
        return 0
    if not a.cli or not a.work:
        ap.print_usage()
        return 2
    names = a.only.split(',') if a.only else [k.name for k in fieldgen.KINDS]
    unknown = [n for n in names if n not in fieldgen.KIND_BY_NAME]
    if unknown:
        print('unknown stream kind(s): %s' % ', '.join(unknown))
        return 2
    os.makedirs(a.work, exist_ok=True)
    return max(check_kind(n, a.cli, a.work) for n in names)


if __name__ == '__main__':
    sys.exit(main())
