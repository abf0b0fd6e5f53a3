#!/usr/bin/env python3
"""The Python module `tessaly` against `tessaly-cli serve`, byte for byte, from the
build and from an install; its sequence behaviour and its errors.

    python_test.py TESSALY_CLI BUILD_DIR SOURCE_DIR

Exit 77 (skipped) when numpy is missing.
"""
import fractions
import os
import subprocess
import sys
import tempfile

try:
    import numpy
except ImportError:
    print("numpy is not installed for %s (Debian: python3-numpy): skipped" % sys.executable)
    sys.exit(77)

cli, build, src = (os.path.abspath(a) for a in sys.argv[1:4])
fx = os.path.join(src, "tests", "fixtures")
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL " + what)


def run(*args):
    subprocess.run([cli] + list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def read_y4m(path):
    data = open(path, "rb").read()
    header, rest = data.split(b"\n", 1)
    fields = header.split()
    w, h = int(fields[1][1:]), int(fields[2][1:])
    frames, pos, size = [], 0, w * h * 2
    while pos < len(rest):
        assert rest[pos:pos + 6] == b"FRAME\n"
        plane = numpy.frombuffer(rest, numpy.uint8, size, pos + 6)
        y = plane[:w * h].reshape(h, w)
        u = plane[w * h:w * h * 3 // 2].reshape(h, w // 2)
        v = plane[w * h * 3 // 2:].reshape(h, w // 2)
        frames.append((y, u, v))
        pos += 6 + size
    rate = fields[3][1:].decode().split(":")
    return frames, int(rate[0]), int(rate[1])


def compare(tessaly, name, tpj, work):
    y4m = os.path.join(work, name + ".y4m")
    rgb = os.path.join(work, name + ".rgb")
    run("serve", tpj, "-o", y4m)
    run("serve", tpj, "--rgb", "-o", rgb)
    ref, num, den = read_y4m(y4m)
    clip = tessaly.open(tpj, colour="yuy2")
    check(len(clip) == len(ref), "%s: %d frames, serve wrote %d" % (name, len(clip), len(ref)))
    check(clip.fps.numerator * den == clip.fps.denominator * num, "%s: fps %s" % (name, clip.fps))
    for n, (y, u, v) in enumerate(ref):
        f = clip[n]
        if not (f.shape == (clip.height, clip.width, 2) and (f[..., 0] == y).all() and (f[:, 0::2, 1] == u).all()
                and (f[:, 1::2, 1] == v).all()):
            check(False, "%s: YUY2 frame %d differs" % (name, n))
            break
    w, h, count = map(int, open(rgb + ".txt").read().split())
    raw = numpy.fromfile(rgb, numpy.uint8).reshape(count, h, w, 3)
    clip = tessaly.open(tpj, colour="rgb")
    # Iteration, top-down R G B against serve's bottom-up B G R.
    for n, f in enumerate(clip):
        if not (f.shape == (h, w, 3) and (f == raw[n, ::-1, :, ::-1]).all()):
            check(False, "%s: RGB frame %d differs" % (name, n))
            break
    # Slices and negative numbers are the same frames.
    part = clip[-5::2]
    check(len(part) == 3 and all((part[i] == raw[count - 5 + 2 * i, ::-1, :, ::-1]).all() for i in range(3)),
          "%s: clip[-5::2]" % name)
    check((clip[-1] == raw[-1, ::-1, :, ::-1]).all(), "%s: clip[-1]" % name)
    clip.close()
    print("ok %s: %d frames" % (name, count))


def exercise(tessaly, work, everything):
    a = os.path.join(work, "a")
    run("project", "--quiet", "-o", a, "--set", "Field_Operation=2", os.path.join(fx, "es_pulldown.m2v"))
    compare(tessaly, "pulldown_swap", a + ".tpj", work)
    if not everything:
        return
    b = os.path.join(work, "b")
    run("project", "--quiet", "-o", b, "--set", "MPEG2_Transport_PID=100,101", "--set",
        "Picture_Size=0,0,8,8,32,0", os.path.join(fx, "ts_mpeg2.ts"))
    compare(tessaly, "transport_resized", b + ".tpj", work)
    d = os.path.join(work, "d")
    run("project", "--quiet", "-o", d, os.path.join(src, "samples", "VTS_01_1.VOB"),
        os.path.join(src, "samples", "VTS_01_2.VOB"))
    compare(tessaly, "dvd", d + ".tpj", work)
    clip = tessaly.open(d + ".tpj")
    check(clip.sar == fractions.Fraction(8, 9) and clip.width == 720 and clip.colour_matrix == 0, "dvd: %r sar %s" % (clip, clip.sar))
    try:
        clip[len(clip)]
        check(False, "a frame past the end gave no IndexError")
    except IndexError:
        pass
    clip.close()
    try:
        clip[0]
        check(False, "a closed clip served a frame")
    except tessaly.Error:
        pass
    # A bad project: the library's message.
    bad = os.path.join(work, "bad.tpj")
    open(bad, "w").write("not a project\n")
    for path, words in ((bad, "is not a project file"), (os.path.join(work, "none.tpj"), "Cannot open")):
        try:
            tessaly.open(path)
            check(False, "%s opened" % path)
        except tessaly.Error as e:
            check(words in str(e) and path in str(e), "%s: the message is %r" % (path, str(e)))
    try:
        tessaly.open(a + ".tpj", colour="bgr")
        check(False, "colour bgr accepted")
    except tessaly.Error as e:
        check("colour" in str(e), "colour: %r" % str(e))


with tempfile.TemporaryDirectory() as work:
    # From the build.
    sys.path.insert(0, os.path.join(build, "python"))
    import tessaly
    check(tessaly.__file__.startswith(os.path.join(build, "python")), "imported " + tessaly.__file__)
    exercise(tessaly, work, True)
    # From an install, in a python3 of its own (nothing of the build on its path).
    prefix = os.path.join(work, "prefix")
    subprocess.run(["cmake", "--install", build, "--prefix", prefix], check=True, stdout=subprocess.DEVNULL)
    site = os.path.join(prefix, "lib", "python3", "dist-packages")
    code = ("import sys, tessaly; assert tessaly.__file__.startswith(sys.argv[1]), tessaly.__file__; "
            "c = tessaly.open(sys.argv[2]); print(len(c), c[len(c) // 2].shape, tessaly.version())")
    r = subprocess.run([sys.executable, "-c", code, site, os.path.join(work, "a.tpj")], env=dict(os.environ, PYTHONPATH=site),
                       capture_output=True, text=True)
    check(r.returncode == 0, "the installed module: " + r.stderr.strip()[-300:])
    if r.returncode == 0:
        print("ok installed: " + r.stdout.strip())

sys.exit(1 if failures else 0)
