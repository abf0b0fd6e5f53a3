#!/usr/bin/env python3
"""Stand-in for `tessaly-cli frames --raw -o OUT.y4m [--set K=V]... STREAM`, made
of ffmpeg, to test check.py without the decoder:

    check.py --cli tests/fieldgen/ffmpeg_cli_stub.py --work /tmp/fg

It writes what the contract asks for: every frame in display order, as YUV4MPEG2 in the stream's chroma format.  With FIELDGEN_STUB_FAULT
set it changes one sample of the second frame, to show that the checker notices.
"""

import os
import subprocess
import sys


def main(argv):
    args = argv[1:]
    if not args or args[0] != 'frames' or '--raw' not in args or '-o' not in args:
        sys.exit('usage: ffmpeg_cli_stub.py frames --raw -o OUT.y4m [--set K=V]... STREAM')
    out = args[args.index('-o') + 1]
    stream = args[-1]
    dec = subprocess.run(['ffmpeg', '-v', 'error', '-flags', '+bitexact', '-idct', 'simple',
                          '-i', stream, '-fps_mode', 'passthrough', '-f', 'yuv4mpegpipe', '-'],
                         capture_output=True)
    if dec.returncode:
        sys.stderr.write(dec.stderr.decode(errors='replace'))
        return 1
    data = dec.stdout
    head_end = data.index(b'\n') + 1
    header = data[:head_end]
    tokens = header.split()
    w = int(next(t for t in tokens if t.startswith(b'W'))[1:])
    h = int(next(t for t in tokens if t.startswith(b'H'))[1:])
    c = next((t for t in tokens if t.startswith(b'C')), b'C420')
    size = w * h + 2 * ((w // 2) * (h // 2 if c.startswith(b'C420') else h))
    body = data[head_end:]
    frames, pos = [], 0
    while pos < len(body):
        pos = body.index(b'\n', pos) + 1
        frames.append(bytearray(body[pos:pos + size]))
        pos += size
    if os.environ.get('FIELDGEN_STUB_FAULT') and len(frames) > 1:
        frames[1][w * 3 + 5] ^= 1
    with open(out, 'wb') as f:
        f.write(header)
        for fr in frames:
            f.write(b'FRAME\n')
            f.write(fr)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
