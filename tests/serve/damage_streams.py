#!/usr/bin/env python3
"""Damaged copies of a stream, each kind chosen to make the decoder lose pictures
(or, for "flips", only their content).

    damage_streams.py KIND SOURCE OUT [SEED]

KIND:
  picture   the start code of a picture header in the middle destroyed: the
            picture is gone for every reader
  slice     the last slice start code of a picture in the middle destroyed: the
            slice before runs into the next picture's start code and swallows it
  truncate  a group cut short: from the middle of one of its pictures to the
            start code that opens the next group
  sector    one 2048-byte sector in the middle taken out (a lost DVD sector)
  flips     bytes changed at random after the first 100000 (or third) (content damage)
"""
import random
import sys


def start_codes(data, value=None):
    at = data.find(b"\0\0\1")
    while at >= 0:
        if at + 3 < len(data) and (value is None or data[at + 3] in value):
            yield at
        at = data.find(b"\0\0\1", at + 3)


def middle(items):
    return items[len(items) // 2]


def main():
    kind, src, out = sys.argv[1:4]
    seed = int(sys.argv[4]) if len(sys.argv) > 4 else 1
    data = bytearray(open(src, "rb").read())
    pictures = [p for p in start_codes(data, {0x00})]
    if kind == "picture":
        data[middle(pictures) + 2] = 0x02
    elif kind == "slice":
        p = middle(pictures)
        nxt = next(q for q in pictures if q > p)
        slices = [s for s in start_codes(data[p:nxt], set(range(0x01, 0xB0)))]
        data[p + slices[-1] + 2] = 0x02
    elif kind == "truncate":
        groups = [g for g in start_codes(data, {0xB8})]
        spans = [(g, n) for g, n in zip(groups, groups[1:]) if sum(g < p < n for p in pictures) >= 2]
        g, nxt = middle(spans)
        inside = [p for p in pictures if g < p < nxt]
        cut_from = inside[len(inside) // 2] + 40
        del data[cut_from:nxt]
    elif kind == "sector":
        s = len(data) // 2048 // 2
        del data[s * 2048:(s + 1) * 2048]
    elif kind == "flips":
        rng = random.Random(seed)
        for _ in range(40):
            at = rng.randrange(min(100000, len(data) // 3), len(data) - 100)
            for k in range(8):
                data[at + k] = rng.randrange(256)
    else:
        sys.exit("damage_streams.py: unknown kind " + kind)
    open(out, "wb").write(data)


if __name__ == "__main__":
    main()
