#!/usr/bin/env python3
"""Rewrites PES headers of one PID of a transport stream.

    ts_rewrite.py IN.ts OUT.ts --video-stream-id PID ID   (hexadecimal)
    ts_rewrite.py IN.ts OUT.ts --shift-pts PID MS

--video-stream-id gives every video PES header on PID (payload beginning
00 00 01 E0..EF in a packet that starts a PES packet) the stream id ID;
broadcasters use ids other than 0xE0 (0xEA is common), so this turns a fixture
into such a stream. --shift-pts moves the PTS (and DTS) of every PES header on
PID by MS milliseconds: audio that the muxer placed beside its video but that
plays later, as broadcasts deliver it. Nothing else changes. Prints the number
of headers rewritten.
"""
import sys


def pes_headers(out, pid):
    """Offsets of the PES headers that start packets of `pid`."""
    for i in range(0, len(out) - 187, 188):
        if out[i] != 0x47 or not out[i + 1] & 0x40:
            continue
        if ((out[i + 1] & 0x1F) << 8 | out[i + 2]) != pid:
            continue
        afc = (out[i + 3] >> 4) & 3
        k = i + 4
        if afc & 2:
            k += 1 + out[k]
        if afc & 1 and k + 14 <= i + 188 and out[k:k + 3] == b"\x00\x00\x01":
            yield k


def read_ts(b):
    return ((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1


def write_ts(out, at, value):
    prefix = out[at] & 0xF0
    value &= (1 << 33) - 1
    out[at] = prefix | ((value >> 29) & 0x0E) | 1
    out[at + 1] = (value >> 22) & 0xFF
    out[at + 2] = ((value >> 14) & 0xFE) | 1
    out[at + 3] = (value >> 7) & 0xFF
    out[at + 4] = ((value << 1) & 0xFE) | 1


def main():
    if len(sys.argv) != 6 or sys.argv[3] not in ("--video-stream-id", "--shift-pts"):
        sys.exit(__doc__.strip())
    src, dst, op, pid = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 16)
    out = bytearray(open(src, "rb").read())
    count = 0
    if op == "--video-stream-id":
        stream_id = int(sys.argv[5], 16)
        if not 0xE0 <= stream_id <= 0xEF:
            sys.exit("ID must be a video stream id, E0 to EF")
        for k in pes_headers(out, pid):
            if 0xE0 <= out[k + 3] <= 0xEF:
                out[k + 3] = stream_id
                count += 1
    else:
        ticks = int(sys.argv[5]) * 90
        for k in pes_headers(out, pid):
            flags = out[k + 7] >> 6
            if flags & 2:
                write_ts(out, k + 9, read_ts(out[k + 9:k + 14]) + ticks)
                if flags & 1:
                    write_ts(out, k + 14, read_ts(out[k + 14:k + 19]) + ticks)
                count += 1
    if count == 0:
        sys.exit("no PES header to rewrite on PID %X in %s" % (pid, src))
    open(dst, "wb").write(out)
    print(count)


if __name__ == "__main__":
    main()
