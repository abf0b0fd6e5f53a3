#!/usr/bin/env python3
"""`tessaly-cli wav` and the run's converted WAV: outputs, headers, exit status,
messages, Ctrl-C; the run's 44.1 kHz WAV against sox's conversion of its 48 kHz
twin.

    tests/audio/wav/cli_wav_test.py path/to/tessaly-cli
"""
import os
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
from array import array

cli = os.path.abspath(sys.argv[1])
repo = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
fixtures = os.path.join(repo, "tests", "fixtures")
work = tempfile.mkdtemp(prefix="tessaly-cli-wav.")
failures = []


def fail(what):
    print("FAIL:", what)
    failures.append(what)


def run(*args, **kw):
    return subprocess.run([cli, *args], capture_output=True, text=True, cwd=work, **kw)


def header(path):
    """(rate, declared data size, riff size, file size) of a canonical header."""
    b = open(path, "rb").read(44)
    riff, = struct.unpack_from("<I", b, 4)
    rate, byte_rate = struct.unpack_from("<II", b, 24)
    data, = struct.unpack_from("<I", b, 40)
    if b[:4] != b"RIFF" or b[8:16] != b"WAVEfmt " or b[36:40] != b"data" or byte_rate != rate * 4:
        fail(f"{path}: not the canonical header")
    return rate, data, riff, os.path.getsize(path)


def samples(path, offset=44):
    a = array("h")
    a.frombytes(open(path, "rb").read()[offset:])
    return a


def write_wav(path, pcm, rate=48000):
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(pcm) + 36) + b"WAVEfmt " +
                struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" + struct.pack("<I", len(pcm)))
        f.write(pcm)


sox48 = os.path.join(fixtures, "wav", "sox_48k.wav")
sox44 = os.path.join(fixtures, "wav", "sox_44k.wav")
mono = os.path.join(fixtures, "wav", "sox_mono.wav")

# One job, two inputs: -o and --delay apply to the inputs after them.
r = run("wav", "-o", "a", "--delay", "100", sox48, "-o", "b.wav", sox44)
want = ["wav: a 48KHz DELAY 100ms compensated.wav %d" % (44 + 19200 + 9600), "gain: 1.00",
        "wav: b 44.1KHz DELAY 100ms compensated.wav %d" % (44 + 17640 + 8820), "gain: 1.00"]
if r.returncode != 0 or r.stdout.splitlines() != want:
    fail(f"two inputs: exit {r.returncode}, {r.stdout!r} {r.stderr!r}")
else:
    rate, data, riff, size = header(os.path.join(work, "a 48KHz DELAY 100ms compensated.wav"))
    if (rate, data, riff, size) != (48000, 19200 + 9600, 19200 + 9600 + 36, 44 + 19200 + 9600):
        fail(f"a: header {rate} {data} {riff} {size}")
    got = open(os.path.join(work, "a 48KHz DELAY 100ms compensated.wav"), "rb").read()
    if got[44:44 + 19200] != bytes(19200) or got[44 + 19200:] != open(sox48, "rb").read()[44:]:
        fail("a: not the silence and the source's samples")

# Converted and normalised (Norm_Ratio 190: enabled, volume 90).
r = run("wav", "--set", "SRC_Precision=4", "--set", "Norm_Ratio=190", "-o", "c", "--delay", "-5", sox48)
name = os.path.join(work, "c 44.1KHz DELAY -5ms compensated.wav")
if r.returncode != 0 or not os.path.exists(name):
    fail(f"converted: exit {r.returncode} {r.stderr!r}")
else:
    rate, data, riff, size = header(name)
    declared = (9600 - 960) * 147 // 160 // 4 * 4
    if (rate, data, size) != (44100, declared, 44 + declared):
        fail(f"converted: header {rate} {data} {size}, expected {declared} bytes")
    gain = float(r.stdout.split("gain: ")[1])
    peak = max(abs(v) for v in samples(name))
    if not (gain > 1.01 and abs(peak - 0.9 * 32768) < 0.9 * 32768 * 0.02):
        fail(f"converted: gain {gain}, peak {peak}")
    if shutil.which("sox"):
        s = subprocess.run(["sox", "--i", "-r", name], capture_output=True, text=True)
        if s.stdout.strip() != "44100":
            fail(f"sox reads the converted file as {s.stdout!r} {s.stderr!r}")

# Refused input: nothing starts, the file is named.
r = run("wav", "-o", "d", sox48, "-o", "e", mono)
if r.returncode != 1 or "sox_mono.wav: Support 16-bit 48/44.1KHz Stereo LPCM Only !" not in r.stderr:
    fail(f"mono: exit {r.returncode} {r.stderr!r}")
if any(f.startswith("d ") for f in os.listdir(work)):
    fail("mono: the job started")
for args, what in [(["wav", "-o", "x", work], "a directory"), (["wav", "-o", "x", "missing.wav"], "a missing file"),
                   (["wav", sox48], "no -o"), (["wav", "-o", "x", "--delay", "20000000", sox48], "a huge delay"),
                   (["wav", "--set", "SRC_Precision=5", "-o", "x", sox48], "SRC_Precision 5")]:
    r = run(*args)
    if r.returncode != 1 or not r.stderr.startswith("tessaly-cli: "):
        fail(f"{what}: exit {r.returncode} {r.stderr!r}")

# A FIFO is refused without waiting for a writer.
fifo = os.path.join(work, "fifo.wav")
os.mkfifo(fifo)
try:
    r = run("wav", "-o", "x", fifo, timeout=20)
    if r.returncode != 1 or "not a regular file" not in r.stderr:
        fail(f"a FIFO: exit {r.returncode} {r.stderr!r}")
except subprocess.TimeoutExpired:
    fail("a FIFO: waited for a writer")

# An output that cannot be created.
r = run("wav", "-o", os.path.join(work, "no", "such", "dir"), sox48)
if r.returncode != 1 or "Cannot create" not in r.stderr:
    fail(f"uncreatable output: exit {r.returncode} {r.stderr!r}")

# Ctrl-C: the file in progress gets a correct header, the next is not started.
big = os.path.join(work, "big.wav")
write_wav(big, os.urandom(48000 * 4 * 300))
p = subprocess.Popen(["taskset", "-c", "0", cli, "wav", "--quiet", "--set", "SRC_Precision=4", "-o", "s", big, "-o",
                      "t", big], cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
time.sleep(0.4)
p.send_signal(signal.SIGINT)
out, err = p.communicate(timeout=60)
stopped = os.path.join(work, "s 44.1KHz DELAY 0ms compensated.wav")
if p.returncode != 130 or not out.startswith("wav: s 44.1KHz"):
    fail(f"Ctrl-C: exit {p.returncode} {out!r} {err!r}")
elif os.path.exists(os.path.join(work, "t 44.1KHz DELAY 0ms compensated.wav")):
    fail("Ctrl-C: the second input was processed")
else:
    rate, data, riff, size = header(stopped)
    if data != size - 44 or riff != size - 8 or not 0 < data < 300 * 176400:
        fail(f"Ctrl-C: header declares {data} of {size - 44} bytes")
os.remove(big)

# A run's linear PCM converted to 44.1 kHz beside its 48 kHz twin converted by sox.
vob = os.path.join(fixtures, "audio", "audio_lpcm_late.vob")
r48 = run("project", "--quiet", "--set", "Track_Number=0", "-o", "p48", vob)
r44 = run("project", "--quiet", "--set", "Track_Number=0", "--set", "SRC_Precision=3", "-o", "p44", vob)
w48, w44 = os.path.join(work, "p48 LPCM T01 48KHz.wav"), os.path.join(work, "p44 LPCM T01 44.1KHz.wav")
if r48.returncode or r44.returncode or not os.path.exists(w44) or \
        f"audio: p44 LPCM T01 44.1KHz.wav wav {os.path.getsize(w44)}" not in r44.stdout:
    fail(f"project: {r48.stderr!r} {r44.stderr!r} {r44.stdout!r}")
else:
    _, d48, _, _ = header(w48)
    rate, d44, _, size = header(w44)
    if rate != 44100 or size != 44 + d44:
        fail(f"project: 44.1 kHz header {rate} {d44} {size}")
    if shutil.which("sox"):
        ref = os.path.join(work, "ref.wav")
        subprocess.run(["sox", "-D", w48, "-r", "44100", ref, "rate", "-v"], check=True)
        a, b = samples(w44), samples(ref)
        n = min(len(a), len(b), d44 // 2)
        # The first and last 50 ms hold the filters' edges.
        lo, hi = 4410 * 2, n - 4410 * 2
        sig = sum(float(v) * v for v in b[lo:hi])
        err = sum(float(a[i] - b[i]) ** 2 for i in range(lo, hi))
        snr = 10 * __import__("math").log10(sig / max(err, 1.0))
        print(f"run's 44.1 kHz WAV against sox rate -v of its 48 kHz twin: {snr:.1f} dB")
        if snr < 60:
            fail(f"project: the converted WAV differs from sox's by {snr:.1f} dB")

shutil.rmtree(work)
if failures:
    print(f"{len(failures)} failure(s)")
    sys.exit(1)
print("cli wav: ok")
