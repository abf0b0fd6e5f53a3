#!/usr/bin/env python3
"""Run `tessaly-cli decode` over damaged copies of a stream.

    corrupt_decode.py --cli build/tessaly-cli --workdir DIR [--set KEY=VALUE]... -- FILE...

The files are one continuous stream.  This script writes into DIR

* bit-flipped copies: for each seed, one bit flipped every 2 to 10 KB
  (xorshift, fixed seeds), sparing the stream's first sequence header, so
  that the decoder gets past the header search and meets the damage in
  slices, macroblocks and coefficients;
* truncated copies, cut at several points (inside the first picture, in
  the middle, near the end, one byte short);

each split back into files of the original sizes, and runs

    tessaly-cli decode [--set KEY=VALUE]... FILE...

on the original and on every copy with a time limit.  A run passes when the
program exits by itself with status 0, or 1 with a single line on stderr, and
stderr holds no sanitizer report.  The decoding-error markers of the
bit-flipped runs are reported (most should have some).

Exit status: 0 every run passed, 1 a run crashed, hung, failed or reported a
sanitizer error, 2 usage error.
"""

import argparse
import os
import re
import subprocess
import sys
import time

SANITIZER_PATTERNS = ('AddressSanitizer', 'LeakSanitizer', 'UndefinedBehaviorSanitizer',
                      'ThreadSanitizer', 'MemorySanitizer', 'runtime error:')
SEQUENCE_HEADER = b'\x00\x00\x01\xb3'
SPARED_AFTER_HEADER = 160          # a sequence header with both matrices is 140 bytes


class XorShift:
    def __init__(self, seed):
        self.state = (seed * 0x9E3779B97F4A7C15 + 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        s = self.state
        s ^= (s >> 12)
        s ^= (s << 25) & 0xFFFFFFFFFFFFFFFF
        s ^= (s >> 27)
        self.state = s
        return (s * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF

    def below(self, n):
        return self.next() % n


def spared_range(data):
    start = data.find(SEQUENCE_HEADER)
    if start < 0:
        return (0, 0)
    return (0, start + SPARED_AFTER_HEADER)


def flipped(data, seed):
    rng = XorShift(seed)
    out = bytearray(data)
    _, spare_end = spared_range(data)
    pos = spare_end + rng.below(8192)
    flips = 0
    while pos < len(out):
        out[pos] ^= 1 << rng.below(8)
        flips += 1
        pos += 2048 + rng.below(8192)
    return bytes(out), flips


def cut_points(data):
    n = len(data)
    first = data.find(b'\x00\x00\x01\x00')            # the first picture header
    points = []
    if first >= 0:
        points.append(first + 200)
    points += [n // 2 + 1234, n - 3000, n - 1]
    return sorted({p for p in points if 0 < p < n})


def split_like(data, sizes):
    """Cut `data` into pieces of the original file sizes (the last pieces
    shorter or left out when the data is shorter)."""
    pieces = []
    pos = 0
    for k, size in enumerate(sizes):
        take = data[pos:pos + size] if k < len(sizes) - 1 else data[pos:]
        if not take and pieces:
            break
        pieces.append(take)
        pos += size
    return pieces


def write_case(workdir, label, pieces, names):
    paths = []
    for piece, name in zip(pieces, names):
        path = os.path.join(workdir, '%s.%s' % (label, name))
        with open(path, 'wb') as f:
            f.write(piece)
        paths.append(path)
    return paths


def run_decode(cli, sets, paths, timeout):
    cmd = [cli, 'decode']
    for pair in sets:
        cmd += ['--set', pair]
    cmd += paths
    start = time.time()
    try:
        res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None, '', 'no exit within %d s' % timeout, time.time() - start
    out = res.stdout.decode('utf-8', 'replace')
    err = res.stderr.decode('utf-8', 'replace')
    return res.returncode, out, err, time.time() - start


def verdict(code, out, err):
    """None when the run is acceptable, else the reason."""
    if code is None:
        return err
    for pattern in SANITIZER_PATTERNS:
        if pattern in err:
            lines = [l for l in err.splitlines() if pattern in l]
            return 'sanitizer report: %s' % (lines[0] if lines else pattern)
    if code < 0:
        return 'killed by signal %d' % -code
    # Lines as a terminal would leave them (a progress line redrawn with \r counts once).
    lines = [l.rsplit('\r', 1)[-1] for l in err.split('\n')]
    lines = [l for l in lines if l.strip()]
    if code == 0:
        return None
    if code == 1 and len(lines) == 1:
        return None
    return 'exit status %d with %d stderr lines: %s' % (code, len(lines), ' | '.join(lines[:3]))


def field(out, key):
    m = re.search(r'^%s:\s*(\S+)' % re.escape(key), out, re.M)
    return m.group(1) if m else '?'


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--cli', required=True, help='path to tessaly-cli')
    ap.add_argument('--workdir', required=True, help='where the damaged copies go')
    ap.add_argument('--set', action='append', default=[], metavar='KEY=VALUE')
    ap.add_argument('--seeds', type=int, default=3, help='bit-flipped copies (default 3)')
    ap.add_argument('--timeout', type=int, default=60, help='seconds per run (default 60)')
    ap.add_argument('files', nargs='+')
    args = ap.parse_args(argv)
    for p in args.files:
        if not os.path.isfile(p):
            print('corrupt_decode: no such file: %s' % p, file=sys.stderr)
            return 2
    os.makedirs(args.workdir, exist_ok=True)
    originals = [open(p, 'rb').read() for p in args.files]
    sizes = [len(d) for d in originals]
    data = b''.join(originals)
    names = [os.path.basename(p) for p in args.files]

    cases = [('original', [os.path.abspath(p) for p in args.files], None)]
    for seed in range(1, args.seeds + 1):
        damaged, flips = flipped(data, seed)
        cases.append(('flip%d' % seed, write_case(args.workdir, 'flip%d' % seed, split_like(damaged, sizes), names),
                      '%d bits flipped' % flips))
    for cut in cut_points(data):
        label = 'cut%d' % cut
        cases.append((label, write_case(args.workdir, label, split_like(data[:cut], sizes), names),
                      'cut at byte %d of %d' % (cut, len(data))))

    failures = 0
    flip_runs = flip_marked = 0
    for label, paths, what in cases:
        code, out, err, seconds = run_decode(args.cli, args.set, paths, args.timeout)
        problem = verdict(code, out, err)
        markers = field(out, 've_markers')
        line = '%-10s %-28s exit %s, frames %s, ve_markers %s, %.1f s' % (
            label, what or 'as committed', code, field(out, 'frames'), markers, seconds)
        if label.startswith('flip'):
            flip_runs += 1
            if markers not in ('?', '0'):
                flip_marked += 1
        if problem:
            failures += 1
            print('FAIL ' + line + '\n     ' + problem)
            tail = err.strip().splitlines()[-30:]
            if tail and code is not None:
                print('     stderr:\n       ' + '\n       '.join(tail))
        else:
            print('ok   ' + line)
    print('corrupt_decode: %s: %d runs, %d failed; bit-flipped runs with markers: %d of %d' % (
        ' '.join(names), len(cases), failures, flip_marked, flip_runs))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
