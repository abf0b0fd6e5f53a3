#!/usr/bin/env python3
"""Hold every decoder output equal at every slice-thread count.

    thread_decode.py --cli build/tessaly-cli --workdir DIR [--set KEY=VALUE]... -- FILE...

For the stream and the damaged copies corrupt_decode.py makes of it (bit flips,
cuts), runs `frames --raw -o -` and `decode` (and for the stream itself
`frames -o -`, which converts those frames) with --decode-threads 1, 2, 3, 4, 8
and 16 and compares each output (and exit status, and the decoding-error
markers of `decode`) with one thread's.

Exit status: 0 all equal, 1 a difference, 2 usage error.
"""

import argparse
import hashlib
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import corrupt_decode  # noqa: E402

THREADS = (1, 2, 3, 4, 8, 16)


def outputs(cli, sets, paths, threads, timeout, converted):
    base = [cli]
    found = {}
    kinds = [('raw', ['frames', '--raw', '-o', '-']), ('decode', ['decode'])]
    if converted:
        kinds.append(('frames', ['frames', '-o', '-']))
    for label, args in kinds:
        cmd = base + args + ['--quiet', '--decode-threads', str(threads)]
        for s in sets:
            cmd += ['--set', s]
        cmd += paths
        try:
            p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        except subprocess.TimeoutExpired:
            found[label] = 'timeout'
            continue
        out = p.stdout
        if label == 'decode':
            # Everything but the times.
            out = b'\n'.join(l for l in out.splitlines() if not l.startswith((b'seconds', b'fps', b'time')))
        found[label] = '%d %s %d' % (p.returncode, hashlib.sha1(out).hexdigest(), len(out))
    return found


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--cli', required=True)
    ap.add_argument('--workdir', required=True)
    ap.add_argument('--set', action='append', default=[], metavar='KEY=VALUE')
    ap.add_argument('--seeds', type=int, default=2)
    ap.add_argument('--timeout', type=int, default=120)
    ap.add_argument('files', nargs='+')
    args = ap.parse_args(argv)
    os.makedirs(args.workdir, exist_ok=True)
    originals = [open(p, 'rb').read() for p in args.files]
    sizes = [len(d) for d in originals]
    data = b''.join(originals)
    names = [os.path.basename(p) for p in args.files]
    cases = [('original', [os.path.abspath(p) for p in args.files])]
    for seed in range(1, args.seeds + 1):
        damaged, _ = corrupt_decode.flipped(data, seed)
        label = 'flip%d' % seed
        cases.append((label, corrupt_decode.write_case(args.workdir, label, corrupt_decode.split_like(damaged, sizes),
                                                       names)))
    for cut in corrupt_decode.cut_points(data):
        label = 'cut%d' % cut
        cases.append((label, corrupt_decode.write_case(args.workdir, label,
                                                       corrupt_decode.split_like(data[:cut], sizes), names)))
    failures = 0
    for label, paths in cases:
        converted = label == 'original'
        one = outputs(args.cli, args.set, paths, 1, args.timeout, converted)
        for n in THREADS[1:]:
            got = outputs(args.cli, args.set, paths, n, args.timeout, converted)
            for kind in one:
                if got[kind] != one[kind]:
                    failures += 1
                    print('FAIL %-10s %-7s %2d threads: %s, one thread: %s' % (label, kind, n, got[kind], one[kind]))
        print('ok   %-10s %s' % (label, ' '.join('%s=%s' % (k, v.split()[1][:8]) for k, v in one.items())))
    print('thread_decode: %s: %d cases x %d thread counts, %d differences' % (
        ' '.join(names), len(cases), len(THREADS) - 1, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
