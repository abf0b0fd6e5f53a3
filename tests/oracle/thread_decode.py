#!/usr/bin/env python3
"""Hold every decoder output equal at every slice-thread count.

    thread_decode.py --cli build/tessaly-cli --workdir DIR [--set KEY=VALUE]... -- FILE...

For the stream and the damaged copies corrupt_decode.py makes of it (bit flips,
cuts), runs `frames --raw -o -` and `decode` (and for the stream itself
`frames -o -`, which converts those frames) with --decode-threads 1, 2, 3, 4, 8
and 16 and compares each output (and exit status, and the decoding-error
markers of `decode`) with one thread's. For the stream and its first damaged
copy also Save AVI (`avi`, frames converted on the frame-output stage: FFV1 for
the stream, uncompressed for the copy), the project file and the frames served
from it (`serve`); for the stream the decoded audio of `project` (AC-3 track 1
to a 44.1 kHz WAV, the converter's threads following the processors the run may
use).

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


def run(cmd, timeout, cpus=None):
    """(exit status, stdout) of the command; None when it timed out."""
    def limit():
        os.sched_setaffinity(0, cpus)
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout,
                           preexec_fn=limit if cpus else None)
    except subprocess.TimeoutExpired:
        return None
    return p.returncode, p.stdout


def digest(result, files=()):
    if result is None:
        return 'timeout'
    code, out = result
    h = hashlib.sha1(out)
    size = len(out)
    for f in files:
        data = open(f, 'rb').read()
        h.update(os.path.basename(f).encode() + b'\0' + data)
        size += len(data)
    return '%d %s %d' % (code, h.hexdigest(), size)


def written(directory):
    return sorted(os.path.join(directory, f) for f in os.listdir(directory))


def fresh(directory):
    if os.path.isdir(directory):
        for f in os.listdir(directory):
            os.remove(os.path.join(directory, f))
    else:
        os.makedirs(directory)
    return directory


def outputs(cli, sets, paths, threads, timeout, converted, files, workdir):
    base = [cli]
    found = {}
    kinds = [('raw', ['frames', '--raw', '-o', '-']), ('decode', ['decode'])]
    if converted:
        kinds.append(('frames', ['frames', '-o', '-']))
    options = ['--quiet', '--decode-threads', str(threads)]
    for s in sets:
        options += ['--set', s]
    for label, args in kinds:
        result = run(base + args + options + paths, timeout)
        if result is not None and label == 'decode':
            # Everything but the times.
            code, out = result
            result = code, b'\n'.join(l for l in out.splitlines() if not l.startswith((b'seconds', b'fps', b'time')))
        found[label] = digest(result)
    if not files:
        return found
    # The written files, named without the folder they are in.
    # Lossless Save AVI: FFV1 for the stream (whose converted frames `frames` has
    # compared), the frames themselves in an uncompressed file for the damaged copy.
    for codec in ('ffv1',) if converted else ('uncompressed',):
        d = fresh(os.path.join(workdir, 'avi'))
        result = run(base + ['avi', '--codec', codec, '-o', os.path.join(d, 'out')] + options + paths, timeout)
        if result is not None:
            result = result[0], result[1].replace(d.encode() + b'/', b'')
        found[codec] = digest(result, written(d))
    d = fresh(os.path.join(workdir, 'serve'))
    project = os.path.join(d, 'p')
    result = run(base + ['project', '-o', project] + options + paths, timeout)
    found['project'] = digest(result, [project + '.tpj'] if os.path.exists(project + '.tpj') else [])
    if os.path.exists(project + '.tpj'):
        found['serve'] = digest(run(base + ['serve', project + '.tpj', '-o', '-'] + options, timeout))
    if converted:
        cpus = sorted(os.sched_getaffinity(0))
        d = fresh(os.path.join(workdir, 'audio'))
        audio = ['--set', 'Track_Number=0', '--set', 'AC3=2', '--set', 'SRC_Precision=2']
        result = run(base + ['project', '-o', os.path.join(d, 'a')] + options + audio + paths, timeout,
                     set(cpus[:threads]))
        if result is not None:
            result = result[0], result[1].replace(d.encode() + b'/', b'')
        found['audio'] = digest(result, [f for f in written(d) if f.endswith('.wav')])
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
    for number, (label, paths) in enumerate(cases):
        converted = label == 'original'
        files = number < 2  # the stream and its first damaged copy
        one = outputs(args.cli, args.set, paths, 1, args.timeout, converted, files, args.workdir)
        for n in THREADS[1:]:
            got = outputs(args.cli, args.set, paths, n, args.timeout, converted, files, args.workdir)
            for kind in sorted(set(one) | set(got)):
                if got.get(kind) != one.get(kind):
                    failures += 1
                    print('FAIL %-10s %-12s %2d threads: %s, one thread: %s' % (label, kind, n, got.get(kind),
                                                                               one.get(kind)))
        print('ok   %-10s %s' % (label, ' '.join('%s=%s' % (k, v.split()[1][:8]) for k, v in one.items())))
    print('thread_decode: %s: %d cases x %d thread counts, %d differences' % (
        ' '.join(names), len(cases), len(THREADS) - 1, failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
