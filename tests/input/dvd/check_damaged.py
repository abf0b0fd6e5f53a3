#!/usr/bin/env python3
"""Damaged and hostile IFO files: a clear message, never a crash or a hang.

check_damaged.py CLI DVD_FOLDER WORKDIR

Each case copies the fixture's IFO files (the VOB files linked), damages the IFO
and its backup alike, and runs `dvd` and `frames --title` on it under a time
limit: exit 1 with the expected message (or, for damage that leaves the title
readable, exit 0), never a signal.
"""
import os
import shutil
import struct
import subprocess
import sys

cli, dvd, work = sys.argv[1:4]
src = os.path.join(dvd, "VIDEO_TS")
failures = []


def copy(name):
    root = os.path.join(work, name)
    shutil.rmtree(root, ignore_errors=True)
    vt = os.path.join(root, "VIDEO_TS")
    os.makedirs(vt)
    for f in sorted(os.listdir(src)):
        if f.upper().endswith(".VOB"):
            os.symlink(os.path.join(os.path.abspath(src), f), os.path.join(vt, f))
        else:
            shutil.copy(os.path.join(src, f), vt)
    return root, vt


def damage(vt, ifo, fn):
    path = os.path.join(vt, ifo)
    data = bytearray(open(path, "rb").read())
    data = fn(data)
    for f in (ifo, ifo[:-3] + "BUP"):
        open(os.path.join(vt, f), "wb").write(data)


def u16(d, o):
    return struct.unpack(">H", d[o:o + 2])[0]


def u32(d, o):
    return struct.unpack(">I", d[o:o + 4])[0]


def put16(d, o, v):
    d[o:o + 2] = struct.pack(">H", v)


def put32(d, o, v):
    d[o:o + 4] = struct.pack(">I", v)


def pgc(d, n):
    """Byte offset of programme chain n (1-based) of a VTS IFO."""
    pgcit = u32(d, 0xCC) * 2048
    return pgcit + u32(d, pgcit + 8 + (n - 1) * 8 + 4)


def cell(d, n, c):
    p = pgc(d, n)
    return p + u16(d, p + 0xE8) + (c - 1) * 24


def ptt(d, title, chapter):
    srpt = u32(d, 0xC8) * 2048
    return srpt + u32(d, srpt + 8 + (title - 1) * 4) + (chapter - 1) * 4


def truncate(n):
    return lambda d: d[:n]


def past_vobs(d):
    put32(d, cell(d, 1, 2) + 20, 0x00FFFFFF)  # last sector of title 1's second cell
    return d


def gap(d):
    c = cell(d, 1, 2)
    put32(d, c + 8, u32(d, c + 8) + 5)  # title 1's second cell starts 5 sectors late
    return d


def program_past_cells(d):
    p = pgc(d, 1)
    d[p + u16(d, p + 0xE6) + 1] = 9  # programme 2 starts at cell 9 of 2
    return d


def missing_chain(d):
    put16(d, ptt(d, 1, 2), 7)  # chapter 2 of title 1 in programme chain 7 of 2
    return d


def self_loop(d):
    p = pgc(d, 1)
    put16(d, p + 0x9C, 1)  # next chain: itself
    put16(d, p + 0x9E, 1)
    put16(d, ptt(d, 1, 2), 1)
    return d


def many_titles(d):
    put16(d, u32(d, 0xC4) * 2048, 0xFFFF)  # VIDEO_TS.IFO: 65535 titles in a small table
    return d


def huge_sizes(d):
    put32(d, 0x0C, 0xFFFFFFFF)  # last sector of the set
    put32(d, 0x1C, 0xFFFFFFFF)  # last sector of the IFO
    return d


def garbage(d):
    return bytearray((i * 131 + 7) & 0xFF for i in range(len(d)))


# name, file, damage, expected in stderr of `frames --title 1` (None: it runs)
CASES = [
    ("truncated_vmg", "VIDEO_TS.IFO", truncate(700), "damaged DVD structure"),
    ("empty_vmg", "VIDEO_TS.IFO", truncate(0), "damaged DVD structure"),
    ("garbage_vmg", "VIDEO_TS.IFO", garbage, "damaged DVD structure"),
    ("many_titles", "VIDEO_TS.IFO", many_titles, "the title table is damaged"),
    ("truncated_vts", "VTS_01_0.IFO", truncate(3000), "damaged DVD structure"),
    ("garbage_vts", "VTS_01_0.IFO", garbage, "damaged DVD structure"),
    ("huge_sizes", "VTS_01_0.IFO", huge_sizes, None),
    ("cell_past_vobs", "VTS_01_0.IFO", past_vobs, "lies outside the"),
    ("cell_gap", "VTS_01_0.IFO", gap, "does not follow cell 1"),
    ("program_past_cells", "VTS_01_0.IFO", program_past_cells, "damaged DVD structure"),
    ("missing_chain", "VTS_01_0.IFO", missing_chain, "damaged DVD structure"),
    ("self_loop", "VTS_01_0.IFO", self_loop, None),
]


# Under the sanitizers: libdvdread asks for absurd sizes from damaged counts (and
# copes with the null it gets), and leaks some tables of a file it gives up on.
env = dict(os.environ)
env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "allocator_may_return_null=1"]))
env["LSAN_OPTIONS"] = "suppressions=" + os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                                     "../../fuzz/dvdread.supp")


def run(*args):
    try:
        return subprocess.run([cli, *args, "--quiet"], capture_output=True, text=True, timeout=20, env=env)
    except subprocess.TimeoutExpired:
        return None


for name, ifo, fn, want in CASES:
    root, vt = copy(name)
    damage(vt, ifo, fn)
    for args in (["dvd", root], ["frames", "--title", "1", "-o", os.path.join(work, name + ".y4m"), root]):
        p = run(*args)
        what = f"{name}: {args[0]}"
        if p is None:
            failures.append(f"{what}: hangs")
        elif p.returncode not in (0, 1):
            failures.append(f"{what}: exit {p.returncode} {p.stderr.strip()}")
        elif p.returncode == 1 and (not p.stderr.startswith("tessaly-cli: ") or p.stderr.count("\n") != 1):
            failures.append(f"{what}: not a one-line message: {p.stderr!r}")
        elif args[0] == "frames" and want is None and p.returncode != 0:
            failures.append(f"{what}: refused: {p.stderr.strip()}")
        elif args[0] == "frames" and want is not None and (p.returncode != 1 or want not in p.stderr):
            failures.append(f"{what}: exit {p.returncode}, expected '{want}': {p.stderr.strip()}")
        else:
            print(f"{what}: exit {p.returncode} {p.stderr.strip()}")

# Without IFO files the VOB files open as they always have, and the folder is no source.
root, vt = copy("no_ifo")
for f in os.listdir(vt):
    if not f.upper().endswith(".VOB"):
        os.remove(os.path.join(vt, f))
p = run("frames", "-o", os.path.join(work, "no_ifo.y4m"), os.path.join(vt, "VTS_02_1.VOB"))
if p is None or p.returncode != 0 or "output_frames: 75" not in p.stdout:
    failures.append(f"no_ifo: VTS_02_1.VOB: {p and (p.returncode, p.stdout, p.stderr)}")
p = run("info", vt)
if p is None or p.returncode != 1 or f"not a regular file: {vt}" not in p.stderr:
    failures.append(f"no_ifo: the folder: {p and (p.returncode, p.stderr)}")
p = run("dvd", vt)
if p is None or p.returncode != 1 or "no VIDEO_TS.IFO" not in p.stderr:
    failures.append(f"no_ifo: dvd: {p and (p.returncode, p.stderr)}")

for f in failures:
    print("FAIL:", f)
sys.exit(1 if failures else 0)
