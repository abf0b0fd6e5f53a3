#!/usr/bin/env python3
"""DVD titles against what tools/dvd-fixtures authored.

check_titles.py CLI DVD_FOLDER WORKDIR

- `tessaly-cli dvd` lists exactly the authored titles, chapters and streams;
- each title's sector range, read back independently from its title set's cell
  address table: `frames --raw --title N` equals `frames --raw --range` over
  those sectors byte for byte, and ffmpeg's decoding of exactly those sectors
  frame for frame (the frames we output are a prefix of ffmpeg's: the last
  reference picture of a range waits for the next one);
- `project --title N` writes BASE.chapters.txt with the authored chapter frames,
  and `info --title N` the same chapters and the title's audio and subpicture
  streams with their authored languages;
- the folder, its VIDEO_TS.IFO and the folder above it name the same DVD.
"""
import os
import struct
import subprocess
import sys

cli, dvd, work = sys.argv[1:4]
os.makedirs(work, exist_ok=True)
video_ts = os.path.join(dvd, "VIDEO_TS")
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def run(*args, check=True):
    p = subprocess.run([cli, *args, "--quiet"], capture_output=True, text=True)
    if check and p.returncode != 0:
        sys.exit(f"{' '.join(args)}: exit {p.returncode}: {p.stderr}")
    return p


LISTING = """title: 1 duration 0:00:04.000 chapters 2 angles 1 vts 1 longest
  audio: 1 ac3 2ch en 0x80
  audio: 2 mpa 2ch fr 0xC0
  subpicture: 1 en normal 0x20
  subpicture: 2 de forced 0x21
title: 2 duration 0:00:02.000 chapters 1 angles 1 vts 1
  audio: 1 ac3 2ch en 0x80
  audio: 2 mpa 2ch fr 0xC0
  subpicture: 1 en normal 0x20
  subpicture: 2 de forced 0x21
title: 3 duration 0:00:03.000 chapters 3 angles 1 vts 2
  audio: 1 ac3 2ch de 0x80
"""
for where in (dvd, video_ts, os.path.join(video_ts, "VIDEO_TS.IFO"), video_ts + "/"):
    got = run("dvd", where).stdout
    if got != LISTING:
        fail(f"dvd {where} listed:\n{got}")

# title -> (title set, VOB id in it, frames authored, chapter frames)
TITLES = {1: (1, 1, 100, [0, 50]), 2: (1, 2, 50, [0]), 3: (2, 1, 75, [0, 20, 50])}


def cell_range(vts, vob_id):
    """First and last sector of a VOB id's cells, from VTS_NN_0.IFO's VTS_C_ADT."""
    ifo = open(os.path.join(video_ts, f"VTS_{vts:02d}_0.IFO"), "rb").read()
    (adt_sector,) = struct.unpack(">I", ifo[0xE0:0xE4])
    base = adt_sector * 2048
    (last_byte,) = struct.unpack(">I", ifo[base + 4:base + 8])
    first, last = None, None
    for off in range(base + 8, base + last_byte + 1, 12):
        vid, _cell, _z, start, end = struct.unpack(">HBBII", ifo[off:off + 12])
        if vid == vob_id:
            first = start if first is None else min(first, start)
            last = end if last is None else max(last, end)
    return first, last


def vobs(vts):
    names = []
    for k in range(1, 10):
        p = os.path.join(video_ts, f"VTS_{vts:02d}_{k}.VOB")
        if not os.path.exists(p):
            break
        names.append(p)
    return names


def frames_of(y4m_bytes):
    header, _, rest = y4m_bytes.partition(b"\n")
    w = int([t for t in header.split() if t.startswith(b"W")][0][1:])
    h = int([t for t in header.split() if t.startswith(b"H")][0][1:])
    size = w * h * 3 // 2
    out, pos = [], 0
    while pos < len(rest):
        assert rest[pos:pos + 6] == b"FRAME\n"
        pos += 6
        out.append(rest[pos:pos + size])
        pos += size
    return w, h, out


def psnr(a, b):
    se = sum((x - y) * (x - y) for x, y in zip(a[::7], b[::7]))
    n = len(a[::7])
    return 99.0 if se == 0 else 10 * __import__("math").log10(255 * 255 * n / se)


for title, (vts, vob_id, authored, chapters) in TITLES.items():
    first, last = cell_range(vts, vob_id)
    files = vobs(vts)
    sizes = [os.path.getsize(f) // 2048 for f in files]

    def place(sector):
        f = 0
        while f < len(files) - 1 and sector >= sizes[f]:
            sector -= sizes[f]
            f += 1
        return f, sector

    sf, ss = place(first)
    ef, es = place(last + 1)
    by_title = os.path.join(work, f"title{title}.y4m")
    by_range = os.path.join(work, f"range{title}.y4m")
    run("frames", "--raw", "--title", str(title), "-o", by_title, dvd)
    run("frames", "--raw", "--range", f"{sf},{ss:X},{ef},{es + 2:X}", "-o", by_range, *files)
    ours = open(by_title, "rb").read()
    if ours != open(by_range, "rb").read():
        fail(f"title {title}: --title frames differ from --range over sectors {first}-{last}")
    # ffmpeg over exactly the title's sectors.
    data = b"".join(open(f, "rb").read() for f in files)[first * 2048:(last + 1) * 2048]
    cut = os.path.join(work, f"title{title}.vob")
    open(cut, "wb").write(data)
    ref = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", cut, "-map", "0:v", "-f", "rawvideo",
                          "-pix_fmt", "yuv420p", "-"], capture_output=True, check=True).stdout
    w, h, ours_frames = frames_of(ours)
    size = w * h * 3 // 2
    ref_frames = [ref[i:i + size] for i in range(0, len(ref), size)]
    if len(ref_frames) != authored:
        fail(f"title {title}: ffmpeg decodes {len(ref_frames)} frames of its sectors, {authored} authored")
    if not authored - 2 <= len(ours_frames) <= authored:
        fail(f"title {title}: {len(ours_frames)} frames, {authored} authored")
    for i, (a, b) in enumerate(zip(ours_frames, ref_frames)):
        if psnr(a, b) < 45:
            fail(f"title {title}: frame {i} is not ffmpeg's frame {i} ({psnr(a, b):.1f} dB)")
            break
    # Chapters.
    base = os.path.join(work, f"p{title}")
    run("project", "--title", str(title), "-o", base, dvd)
    want = "".join(f"{n + 1} {f} 0:00:{f // 25:02d}.{f % 25 * 40:03d}\n" for n, f in enumerate(chapters))
    got = open(base + ".chapters.txt").read()
    if got != want:
        fail(f"title {title}: chapters.txt\n{got}expected\n{want}")
    info = run("info", "--title", str(title), dvd).stdout
    got = [l for l in info.splitlines() if l.startswith("chapter: ")]
    if got != [f"chapter: {n + 1} {f}" for n, f in enumerate(chapters)]:
        fail(f"title {title}: info chapters {got}")
    if f"title: {title}" not in info.splitlines():
        fail(f"title {title}: info has no title line")
    # Its streams with the authored languages, as `dvd` lists them under the title.
    streams = LISTING.split(f"title: {title} ")[1].split("\ntitle:")[0].splitlines()[1:]
    got = [l for l in info.splitlines() if l.startswith(("audio: ", "subpicture: "))]
    if got != [l.strip() for l in streams]:
        fail(f"title {title}: info streams {got}, authored {streams}")

# The default title is the longest; a title that is not there is refused.
default = run("frames", "--raw", "-o", os.path.join(work, "default.y4m"), dvd)
if open(os.path.join(work, "default.y4m"), "rb").read() != open(os.path.join(work, "title1.y4m"), "rb").read():
    fail("the default title is not the longest (title 1)")
p = run("info", "--title", "4", dvd, check=False)
if p.returncode != 1 or "no title 4 on this DVD (it has 3)" not in p.stderr:
    fail(f"--title 4: exit {p.returncode} {p.stderr}")

# The subpictures beside an AVI: the VobSub pair, which ffmpeg reads, with the
# authored languages, events at the authored times (within one frame) and the
# title's palette as its first chain holds it.
SUBTITLES = {"en": [(0.5, 1.0), (2.5, 1.0)], "de": [(1.0, 1.0)]}


def palette_of_title1():
    ifo = open(os.path.join(video_ts, "VTS_01_0.IFO"), "rb").read()
    pgcit = struct.unpack(">I", ifo[0xCC:0xD0])[0] * 2048
    pgc = pgcit + struct.unpack(">I", ifo[pgcit + 12:pgcit + 16])[0]
    out = []
    for i in range(16):
        y, cr, cb = ifo[pgc + 0xA4 + 4 * i + 1:pgc + 0xA4 + 4 * i + 4]
        yy = 1.164 * (y - 16)
        rgb = [yy + 1.596 * (cr - 128), yy - 0.813 * (cr - 128) - 0.391 * (cb - 128), yy + 2.018 * (cb - 128)]
        out.append("%02x%02x%02x" % tuple(int(min(255, max(0, v)) + 0.5) for v in rgb))
    return ", ".join(out)


def probe(path, *args):
    return subprocess.run(["ffprobe", "-v", "error", *args, "-of", "compact=p=0:nk=1", path],
                          capture_output=True, text=True, check=True).stdout.splitlines()


for keep, langs in (("all", ["en", "de"]), ("de", ["de"]), ("ger", ["de"]), ("none", [])):
    base = os.path.join(work, "subs_" + keep)
    out = run("avi", "--title", "1", "--subtitles", keep, "-o", base, dvd).stdout
    units = sum(len(SUBTITLES[l]) for l in langs)
    if not langs:
        if os.path.exists(base + ".idx") or "subtitles:" in out:
            fail("--subtitles none wrote a VobSub pair")
        continue
    if f"subtitles: {base}.idx {units}\n" not in out:
        fail(f"--subtitles {keep}: {out}")
        continue
    idx = open(base + ".idx").read()
    if "size: 352x288\n" not in idx or f"palette: {palette_of_title1()}\n" not in idx:
        fail(f"--subtitles {keep}: idx header\n{idx}")
    if probe(base + ".idx", "-show_entries", "stream=codec_name:stream_tags=language") != \
            [f"dvd_subtitle|{l}" for l in langs]:
        fail(f"--subtitles {keep}: streams {probe(base + '.idx', '-show_entries', 'stream=codec_name:stream_tags=language')}")
    for k, lang in enumerate(langs):
        # subtitle|pts|pts_time|format|start_display_time|end_display_time|num_rects
        frames = probe(base + ".idx", "-select_streams", str(k), "-show_frames")
        got = [(float(f.split("|")[2]), float(f.split("|")[5]), int(f.split("|")[6])) for f in frames]
        want = SUBTITLES[lang]
        if len(got) != len(want) or any(abs(g[0] - w[0]) > 0.04 or abs(g[1] / 1000 - w[1]) > 0.04 or g[2] != 1
                                        for g, w in zip(got, want)):
            fail(f"--subtitles {keep}: {lang} events {got}, authored {want}")

# Matroska: languages of the audio and subtitle tracks, the forced flag, the
# chapters, and the subtitle track extracted by mkvextract, read back as authored.
def streams(path):
    return probe(path, "-show_entries", "stream=codec_type,codec_name:stream_tags=language:stream_disposition=forced")


for title, (vts, vob_id, authored, chapters) in TITLES.items():
    base = os.path.join(work, f"mkv{title}")
    run("avi", "--container", "mkv", "--codec", "ffv1", "--set", "AC3=0", "--set", "MPA=0", "--title", str(title),
        "-o", base, dvd)
    mkv = base + ".mkv"
    got = probe(mkv, "-show_chapters", "-show_entries", "chapter=start_time:chapter_tags=title")
    want = [f"{f / 25:.6f}|Chapter {n + 1:02d}" for n, f in enumerate(chapters)]
    if got != want:
        fail(f"title {title}: Matroska chapters {got}, authored {want}")
    simple = subprocess.run(["mkvextract", mkv, "chapters", "-s"], capture_output=True, text=True).stdout
    want_simple = "".join(f"CHAPTER{n + 1:02d}=00:00:{f // 25:02d}.{f % 25 * 40:03d}\nCHAPTER{n + 1:02d}NAME="
                          f"Chapter {n + 1:02d}\n" for n, f in enumerate(chapters))
    if simple != want_simple:
        fail(f"title {title}: mkvextract chapters\n{simple}")
    want_streams = {1: ["ffv1|video|0", "ac3|audio|0|eng", "mp2|audio|0|fra", "dvd_subtitle|subtitle|0|eng",
                        "dvd_subtitle|subtitle|1|deu"],
                    2: ["ffv1|video|0", "ac3|audio|0|eng", "mp2|audio|0|fra", "dvd_subtitle|subtitle|0|eng",
                        "dvd_subtitle|subtitle|1|deu"],
                    3: ["ffv1|video|0", "ac3|audio|0|deu"]}[title]
    if streams(mkv) != want_streams:
        fail(f"title {title}: Matroska streams {streams(mkv)}")
    info = subprocess.run(["mkvinfo", mkv], capture_output=True, text=True).stdout
    if title == 1 and (info.count("Codec ID: S_VOBSUB") != 2 or '"Forced display" flag: 1' not in info):
        fail(f"title 1: mkvinfo\n{info}")
    if title == 1:
        # The English track as mkvextract writes it (a VobSub pair), with ffprobe.
        pair = os.path.join(work, "extracted")
        subprocess.run(["mkvextract", mkv, "tracks", f"3:{pair}.idx"], capture_output=True, check=True)
        frames = probe(pair + ".idx", "-show_frames")
        got = [(float(f.split("|")[2]), float(f.split("|")[5])) for f in frames]
        if len(got) != 2 or any(abs(g[0] - w[0]) > 0.04 or abs(g[1] / 1000 - w[1]) > 0.04
                                for g, w in zip(got, SUBTITLES["en"])):
            fail(f"title 1: the extracted English subtitles {got}")
        if f"palette: {palette_of_title1()}" not in open(pair + ".idx").read():
            fail("title 1: the Matroska track's palette")

if failures:
    sys.exit(f"{len(failures)} failures")
print("ok")
