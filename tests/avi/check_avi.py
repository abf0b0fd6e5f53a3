#!/usr/bin/env python3
"""AVI files written by avi_write_tool, checked against our own reading of the
RIFF structure, ffprobe and ffmpeg.

    check_avi.py GROUP TOOL WORKDIR      GROUP: formats, lossless, dvd, lossy, failures
"""
import json
import math
import os
import shutil
import struct
import subprocess
import sys

GROUP, TOOL, WORK = sys.argv[1], sys.argv[2], sys.argv[3]
failures = []


def fail(what):
    failures.append(what)
    print("FAIL:", what)


def run(args, check=True):
    p = subprocess.run(args, capture_output=True)
    if check and p.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (args[0], p.returncode, p.stderr.decode(errors="replace")))
    return p


def write(path, codec, space, size="64x48", frames=10, **opts):
    """Runs the tool; returns (raw frames, per-sample (size, key) list)."""
    args = [TOOL, path, "--codec", codec, "--space", space, "--size", size, "--frames", str(frames),
            "--raw", path + ".raw", "--flags", path + ".flags"]
    for k, v in opts.items():
        args += ["--" + k.replace("_", "-"), str(v)]
    run(args)
    with open(path + ".raw", "rb") as f:
        raw = f.read()
    with open(path + ".flags") as f:
        flags = [tuple(int(x) for x in line.split()) for line in f]
    return raw, flags


def parse_avi(path):
    """Our own reading: avih, strh, strf, the movi chunks and idx1."""
    with open(path, "rb") as f:
        d = f.read()
    assert d[0:4] == b"RIFF" and d[8:12] == b"AVI ", "not a RIFF AVI file"
    info = {"riff_size": struct.unpack_from("<I", d, 4)[0], "file_size": len(d), "chunks": [], "idx1": None}

    def walk(start, end, in_movi):
        p = start
        while p + 8 <= end:
            cid, size = d[p:p + 4], struct.unpack_from("<I", d, p + 4)[0]
            body = p + 8
            if cid == b"LIST":
                kind = d[body:body + 4]
                if kind == b"movi":
                    info["movi"] = body
                    info["movi_size"] = size
                walk(body + 4, body + size, kind == b"movi")
            elif cid == b"avih":
                info["avih"] = struct.unpack_from("<10I", d, body)
            elif cid == b"strh":
                v = struct.unpack_from("<4s4sIHHIIIIIIiI4h", d, body)
                info["strh"] = dict(type=v[0], handler=v[1], scale=v[6], rate=v[7], length=v[9],
                                    buffer=v[10], quality=v[11], frame=v[13:17])
            elif cid == b"strf":
                info["strf"] = d[body:body + size]
            elif cid == b"idx1":
                info["idx1"] = [struct.unpack_from("<4sIII", d, body + 16 * i) for i in range(size // 16)]
            elif in_movi:
                info["chunks"].append((cid, p, size))
            p = body + size + (size & 1)

    walk(12, len(d), False)
    return info


def ffprobe(path, extra=()):
    p = run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", *extra, path])
    return json.loads(p.stdout)["streams"][0]


def decode(path, pix_fmt, extra_in=(), extra_out=()):
    p = run(["ffmpeg", "-v", "error", "-xerror", *extra_in, "-i", path, "-map", "0:v", *extra_out,
             "-f", "rawvideo", "-pix_fmt", pix_fmt, "-"])
    return p.stdout


def psnr(a, b):
    n = min(len(a), len(b))
    if n == 0:
        return 0.0
    se = sum((x - y) * (x - y) for x, y in zip(a[:n], b[:n]))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * n / se)


def key_interval_ok(codec, keys, every):
    """Intra-only codecs mark every frame; ffv1 and mpeg4 exactly every `every`;
    x264 may add key frames at scene cuts but never leaves a longer gap."""
    if codec in ("uncompressed", "huffyuv", "mjpeg"):
        return all(keys)
    if codec != "h264":
        return keys == [1 if i % every == 0 else 0 for i in range(len(keys))]
    last = -every
    for i, k in enumerate(keys):
        if k:
            last = i
        elif i - last >= every:
            return False
    return keys[0] == 1


def block_error(a, b, w, h, bpp):
    """Largest difference of a 16x16 block's mean, per byte position of a pixel:
    compression keeps block averages, a swapped channel or flipped picture does not."""
    worst = 0.0
    for by in range(0, h - 15, 16):
        for bx in range(0, w - 15, 16):
            for c in range(bpp):
                sa = sb = 0
                for y in range(by, by + 16):
                    row = (y * w + bx) * bpp + c
                    sa += sum(a[row:row + 16 * bpp:bpp])
                    sb += sum(b[row:row + 16 * bpp:bpp])
                worst = max(worst, abs(sa - sb) / 256)
    return worst


def check_structure(name, path, flags, rate, scale, w, h, handler):
    a = parse_avi(path)
    n = len(flags)
    if a["riff_size"] != a["file_size"] - 8:
        fail("%s: RIFF size %d, file %d" % (name, a["riff_size"], a["file_size"]))
    us, _, _, avif, total, _, streams, _, aw, ah = a["avih"]
    if (us, avif & 0x10, total, streams, aw, ah) != (round(1e6 * scale / rate), 0x10, n, 1, w, h):
        fail("%s: avih %s" % (name, a["avih"]))
    s = a["strh"]
    want = dict(type=b"vids", handler=handler, scale=scale, rate=rate, length=n, quality=-1, frame=(0, 0, w, h))
    got = {k: s[k] for k in want}
    if got != want:
        fail("%s: strh %s, want %s" % (name, got, want))
    if [c[2] for c in a["chunks"]] != [f[0] for f in flags]:
        fail("%s: movi chunk sizes differ from the samples written" % name)
    idx = a["idx1"] or []
    if [(e[3], bool(e[1] & 0x10)) for e in idx] != [(f[0], bool(f[1])) for f in flags]:
        fail("%s: idx1 sizes/key flags differ from what the compressor reported" % name)
    for e, c in zip(idx, a["chunks"]):
        if e[0] != c[0] or a["movi"] + e[2] != c[1]:
            fail("%s: idx1 entry %s does not point at its chunk (movi at %d, chunk at %d)" % (name, e, a["movi"], c[1]))
            break
    return a


os.makedirs(WORK, exist_ok=True)


def path_of(name):
    return os.path.join(WORK, name + ".avi")


def group_formats():
    # Rates and scales as Save AVI gives them; every codec once; key flags in idx1.
    cases = [
        ("uncompressed", "rgb", 29970, b"DIB ", "rawvideo", "bgr24"),
        ("uncompressed", "yuy2", 23976, b"DIB ", "rawvideo", "yuyv422"),
        ("ffv1", "yuy2", 25000, b"FFV1", "ffv1", None),
        ("huffyuv", "rgb", 29970, b"HFYU", "huffyuv", None),
        ("mjpeg", "yuy2", 23976, b"MJPG", "mjpeg", None),
        ("mpeg4", "rgb", 25000, b"FMP4", "mpeg4", None),
        ("h264", "yuy2", 29970, b"H264", "h264", None),
    ]
    for codec, space, rate, handler, codec_name, pix in cases:
        name = "%s_%s_%d" % (codec, space, rate)
        path = path_of(name)
        p = run([TOOL, path, "--codec", codec], check=False)
        if codec == "h264" and b"not available" in p.stderr:
            print("skip:", name, "(no libx264)")
            continue
        raw, flags = write(path, codec, space, frames=12, rate=rate, scale=1000, keyint=4)
        check_structure(name, path, flags, rate, 1000, 64, 48, handler)
        if not key_interval_ok(codec, [f[1] for f in flags], 4):
            fail("%s: key frames %s, want every 4th" % (name, [f[1] for f in flags]))
        s = ffprobe(path, ["-count_frames"])
        g = math.gcd(rate, 1000)
        want = dict(codec_name=codec_name, width=64, height=48, nb_frames="12", nb_read_frames="12",
                    avg_frame_rate="%d/%d" % (rate // g, 1000 // g))
        got = {k: s.get(k) for k in want}
        if pix:
            want["pix_fmt"], got["pix_fmt"] = pix, s.get("pix_fmt")
        if got != want:
            fail("%s: ffprobe %s, want %s" % (name, got, want))
        if codec == "uncompressed" and s.get("r_frame_rate") != want["avg_frame_rate"]:
            fail("%s: r_frame_rate %s" % (name, s.get("r_frame_rate")))
        # ffprobe's packet flags come from idx1.
        p = run(["ffprobe", "-v", "error", "-of", "json", "-show_packets", path])
        keys = [1 if "K" in q["flags"] else 0 for q in json.loads(p.stdout)["packets"]]
        if keys != [f[1] for f in flags]:
            fail("%s: ffprobe packet key flags %s, compressor %s" % (name, keys, [f[1] for f in flags]))

    # Empty samples (dropped frames) keep their place in the index; odd sample sizes are padded.
    path = path_of("dropped")
    _, flags = write(path, "uncompressed", "yuy2", size="6x3", frames=3, drop_first=2, rate=25000)
    a = check_structure("dropped", path, flags, 25000, 1000, 6, 3, b"DIB ")
    if [c[2] for c in a["chunks"]] != [0, 0, 36, 36, 36]:
        fail("dropped: chunks %s" % a["chunks"])
    path = path_of("odd")
    raw, flags = write(path, "uncompressed", "rgb", size="3x3", frames=3, rate=25000)
    a = check_structure("odd", path, flags, 25000, 1000, 3, 3, b"DIB ")
    if [c[2] for c in a["chunks"]] != [12 * 3] * 3 or a["chunks"][0][0] != b"00db":
        fail("odd: bitmap rows are padded to 4 bytes in 00db chunks, got %s" % a["chunks"])
    if decode(path, "bgr24") != raw:
        fail("odd: 3x3 RGB decodes differently")

    # Names with spaces and non-ASCII characters.
    path = os.path.join(WORK, "name with spaces é ü 日本.avi")
    raw, flags = write(path, "ffv1", "rgb", frames=3)
    if ffprobe(path).get("nb_frames") != "3" or decode(path, "bgr24") != raw:
        fail("non-ASCII name: not read back")


def group_lossless():
    for size, frames in (("64x48", 20), ("720x480", 6), ("63x47", 4)):
        w, h = (int(x) for x in size.split("x"))
        for codec in ("uncompressed", "ffv1", "huffyuv"):
            for space, pix in (("rgb", "bgr24"), ("yuy2", "yuyv422")):
                name = "%s_%s_%s" % (codec, space, size)
                if space == "yuy2" and w % 2:
                    continue
                path = path_of(name)
                p = run([TOOL, path, "--codec", codec, "--space", space, "--size", size, "--frames", "1"], check=False)
                if p.returncode != 0:
                    # A codec may refuse odd sizes, with a message; the others must work.
                    if w % 2 == 0 or b"refuses" not in p.stderr:
                        fail("%s: %s" % (name, p.stderr.decode(errors="replace").strip()))
                    else:
                        print("refused as expected:", name, p.stderr.decode(errors="replace").strip())
                    continue
                raw, flags = write(path, codec, space, size=size, frames=frames, keyint=5)
                out = decode(path, pix)
                frame = w * h * (3 if space == "rgb" else 2)
                if out != raw:
                    bad = next((i for i in range(frames) if out[i * frame:(i + 1) * frame] != raw[i * frame:(i + 1) * frame]), None)
                    fail("%s: decoded frames differ from the input (%d of %d bytes, first bad frame %s)" %
                         (name, len(out), len(raw), bad))
                    continue
                # Accurate seek into the middle: the frame there, decoded from its key frame.
                at = frames * 2 // 3
                t = at * 1000 / 29970 + 0.001
                got = decode(path, pix, extra_in=["-ss", "%.4f" % t], extra_out=["-frames:v", "1"])
                if got != raw[at * frame:(at + 1) * frame]:
                    fail("%s: seeking to frame %d gives another picture" % (name, at))
                print("ok: %s (%d frames, %d bytes of samples, exact)" % (name, frames, sum(f[0] for f in flags)))


def group_dvd():
    """Decoded DVD pictures (the bundled sample, decoded by ffmpeg) through every
    compressor: exact for the lossless ones, close for the others."""
    sample = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "samples", "VTS_01_1.VOB")
    frame = {"rgb": 720 * 480 * 3, "yuy2": 720 * 480 * 2}
    for space, pix in (("rgb", "bgr24"), ("yuy2", "yuyv422")):
        src = os.path.join(WORK, "dvd_%s.raw" % space)
        with open(src, "wb") as f:
            f.write(run(["ffmpeg", "-v", "error", "-i", sample, "-map", "0:v:0", "-frames:v", "24",
                         "-f", "rawvideo", "-pix_fmt", pix, "-"]).stdout)
        for codec in ("uncompressed", "ffv1", "huffyuv", "mjpeg", "mpeg4", "h264"):
            name = "dvd_%s_%s" % (codec, space)
            path = path_of(name)
            p = run([TOOL, path, "--codec", codec, "--frames", "1"], check=False)
            if codec == "h264" and b"not available" in p.stderr:
                continue
            raw, flags = write(path, codec, space, size="720x480", frames=24, input=src, keyint=12)
            out = decode(path, pix)
            if len(raw) != 24 * frame[space]:
                fail("%s: %d input bytes" % (name, len(raw)))
            if codec in ("uncompressed", "ffv1", "huffyuv"):
                if out != raw:
                    fail("%s: decoded frames differ from the input" % name)
                    continue
                print("ok: %s exact, %d bytes of samples" % (name, sum(f[0] for f in flags)))
                continue
            last = 23 * frame[space]
            q = psnr(out[last:], raw[last:])
            if len(out) != len(raw) or q < 30:
                fail("%s: %d bytes decoded, PSNR %.1f dB" % (name, len(out), q))
            else:
                print("ok: %s PSNR %.1f dB, %d bytes of samples" % (name, q, sum(f[0] for f in flags)))


def group_lossy():
    for codec in ("mjpeg", "mpeg4", "h264"):
        for size, frames in (("64x48", 12), ("720x480", 6)):
            w, h = (int(x) for x in size.split("x"))
            for space in ("rgb", "yuy2"):
                name = "%s_%s_%s" % (codec, space, size)
                path = path_of(name)
                p = run([TOOL, path, "--codec", codec, "--frames", "1"], check=False)
                if codec == "h264" and b"not available" in p.stderr:
                    print("skip:", name, "(no libx264)")
                    continue
                raw, flags = write(path, codec, space, size=size, frames=frames, keyint=3)
                s = ffprobe(path, ["-count_frames"])
                if (s.get("width"), s.get("height"), s.get("nb_read_frames")) != (w, h, str(frames)):
                    fail("%s: ffprobe %s" % (name, {k: s.get(k) for k in ("width", "height", "nb_read_frames")}))
                pix = "bgr24" if space == "rgb" else "yuyv422"
                out = decode(path, pix)
                frame = w * h * (3 if space == "rgb" else 2)
                if len(out) != frames * frame:
                    fail("%s: ffmpeg decoded %d bytes, want %d frames" % (name, len(out), frames))
                    continue
                # Colours, orientation and chroma placement: close to the input away from the
                # noisy block; a swapped channel or a flipped picture falls far below this.
                last = (frames - 1) * frame
                q = psnr(out[last:last + frame], raw[last:last + frame])
                e = block_error(out[last:last + frame], raw[last:last + frame], w, h, 3 if space == "rgb" else 2)
                # RGB through 4:2:0 loses most: the saturated, sharp pattern clips on the way
                # back (ffmpeg's own bgr24 -> yuv420p -> libx264 path gives 9.6 at 720x480).
                if e > (16 if space == "rgb" else 6):
                    fail("%s: a 16x16 block's mean is off by %.1f (PSNR %.1f dB)" % (name, e, q))
                keys = [f[1] for f in flags]
                if not key_interval_ok(codec, keys, 3):
                    fail("%s: key frames %s with --keyint 3" % (name, keys))
                a = parse_avi(path)
                if [bool(e[1] & 0x10) for e in a["idx1"]] != [bool(k) for k in keys]:
                    fail("%s: idx1 key flags differ" % name)
                got = decode(path, pix, extra_in=["-ss", "%.4f" % (4 * 1000 / 29970 + 0.001)], extra_out=["-frames:v", "1"])
                if len(got) != frame:
                    fail("%s: seeking to frame 4 decodes nothing" % name)
                print("ok: %s (%d bytes of samples, PSNR %.1f dB, block means within %.1f)" %
                      (name, sum(f[0] for f in flags), q, e))

    # Quality and data rate reach the encoders.
    for codec in ("mjpeg", "mpeg4", "h264"):
        p = run([TOOL, path_of("probe"), "--codec", codec, "--frames", "1"], check=False)
        if p.returncode != 0:
            continue
        sizes = []
        for qv in (1000, 9000):
            _, flags = write(path_of("%s_q%d" % (codec, qv)), codec, "yuy2", size="720x480", frames=3, quality=qv)
            sizes.append(sum(f[0] for f in flags))
        if not sizes[1] > sizes[0] * 1.5:
            fail("%s: quality 9000 gives %d bytes, quality 1000 %d" % (codec, sizes[1], sizes[0]))
        print("ok: %s quality 1000 -> %d bytes, 9000 -> %d bytes" % (codec, sizes[0], sizes[1]))
    for codec in ("mpeg4", "h264"):
        p = run([TOOL, path_of("probe"), "--codec", codec, "--frames", "1"], check=False)
        if p.returncode != 0:
            continue
        _, flags = write(path_of(codec + "_rate"), codec, "yuy2", size="720x480", frames=30, bitrate=300)
        kbs = sum(f[0] for f in flags[5:]) / 25 * 29.97 / 1024
        if not 300 / 2.5 < kbs < 300 * 2.5:
            fail("%s: data rate 300 KB/s gives %.0f KB/s" % (codec, kbs))
        print("ok: %s data rate 300 KB/s -> %.0f KB/s" % (codec, kbs))


def expect_error(name, args, needle):
    p = run([TOOL, *args], check=False)
    msg = p.stderr.decode(errors="replace").strip()
    if p.returncode != 1 or needle not in msg or p.returncode < 0:
        fail("%s: exit %d, message %r, want %r" % (name, p.returncode, msg, needle))
    else:
        print("ok: %s -> %s" % (name, msg))
    return msg


def check_partial(name, path, printed_frames_line, pix, raw, frame):
    """What was written before a failure stays readable: the complete frames."""
    n = int(printed_frames_line.split()[1])
    s = ffprobe(path, ["-count_frames"])
    got = decode(path, pix)
    if s.get("nb_read_frames") is None or int(s["nb_read_frames"]) < 1:
        fail("%s: no frame readable after the failure" % name)
        return
    k = int(s["nb_read_frames"])
    if got != raw[:k * frame] or k > n:
        fail("%s: the %d readable frames differ from the first ones written (%d accepted)" % (name, k, n))
    print("ok: %s keeps %d readable frames (%d accepted before the failure), nb_frames %s" %
          (name, k, n, s.get("nb_frames")))


def group_failures():
    expect_error("dev_full", ["/dev/full", "--codec", "uncompressed"], "Cannot write /dev/full: No space left on device")
    missing = os.path.join(WORK, "no such folder", "x.avi")
    expect_error("missing_folder", [missing], "Cannot create %s: No such file or directory" % missing)
    expect_error("unknown_codec", [path_of("x"), "--codec", "divx3"], 'Unknown compressor "divx3"')
    expect_error("odd_width_mpeg4", [path_of("x"), "--codec", "mpeg4", "--size", "63x48"], "needs an even width")
    expect_error("odd_height_mpeg4", [path_of("x"), "--codec", "mpeg4", "--size", "64x47"], "needs an even height")
    expect_error("odd_width_yuy2", [path_of("x"), "--codec", "ffv1", "--space", "yuy2", "--size", "63x48"],
                 "YUY2 frames need an even width")
    expect_error("quality_range", [path_of("x"), "--codec", "mjpeg", "--quality", "10001"], "Quality must be")
    for name in ("x",):
        if os.path.exists(path_of(name)):
            fail("a refused compressor left %s behind" % path_of(name))

    frame = 720 * 480 * 2
    # A full disk: a small tmpfs when we may mount one, else a file size limit.
    mnt = os.path.join(WORK, "small")
    ro = os.path.join(WORK, "readonly")
    for d in (mnt, ro):
        subprocess.run(["umount", d], capture_output=True)
        shutil.rmtree(d, ignore_errors=True)
        os.makedirs(d)
    mounted = os.geteuid() == 0 and subprocess.run(
        ["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", mnt], capture_output=True).returncode == 0
    try:
        raw = b""
        if mounted:
            path = os.path.join(mnt, "full.avi")
            args = [path, "--codec", "uncompressed", "--space", "yuy2", "--size", "720x480", "--frames", "50",
                    "--raw", os.path.join(WORK, "full.raw")]
            p = run([TOOL, *args], check=False)
            msg = p.stderr.decode(errors="replace")
            if p.returncode != 1 or "Cannot write %s: No space left on device" % path not in msg:
                fail("tmpfs_full: exit %d, %r" % (p.returncode, msg))
            else:
                print("ok: tmpfs_full ->", msg.strip().replace("\n", " | "))
            with open(os.path.join(WORK, "full.raw"), "rb") as f:
                raw = f.read()
            check_partial("tmpfs_full", path, p.stdout.decode(), "yuyv422", raw, frame)
        # The limit holds for every file of the process: the input frames come from a second run.
        raw, _ = write(path_of("unlimited"), "ffv1", "yuy2", size="720x480", frames=50)
        path = os.path.join(WORK, "limited.avi")
        args = [path, "--codec", "ffv1", "--space", "yuy2", "--size", "720x480", "--frames", "50",
                "--fsize-limit", str(3 << 20)]
        p = run([TOOL, *args], check=False)
        msg = p.stderr.decode(errors="replace")
        if p.returncode != 1 or "Cannot write %s: File too large" % path not in msg:
            fail("fsize_limit: exit %d, %r" % (p.returncode, msg))
        else:
            print("ok: fsize_limit ->", msg.strip().replace("\n", " | "))
        check_partial("fsize_limit", path, p.stdout.decode(), "yuyv422", raw, frame)

        # A read-only folder: permissions, or for root a read-only mount.
        if os.geteuid() != 0:
            os.chmod(ro, 0o555)
            expect_error("read_only_folder", [os.path.join(ro, "x.avi")], "Permission denied")
        elif subprocess.run(["mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", ro], capture_output=True).returncode == 0:
            expect_error("read_only_folder", [os.path.join(ro, "x.avi")], "Read-only file system")
        else:
            print("skip: read_only_folder (root without mount)")
    finally:
        for d in (mnt, ro):
            subprocess.run(["umount", d], capture_output=True)


{"formats": group_formats, "lossless": group_lossless, "dvd": group_dvd, "lossy": group_lossy, "failures": group_failures}[GROUP]()
if failures:
    print("%d failure(s)" % len(failures))
    sys.exit(1)
print("all passed")
