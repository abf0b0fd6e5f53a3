#!/usr/bin/env python3
"""Save AVI into Matroska and MP4 (tessaly-cli avi --container) against ffmpeg/ffprobe
and against the AVI run's own outputs.

  check_container.py --cli CLI --source-dir DIR CASE
  lossless  FFV1 in Matroska: frames equal `frames`; AC-3, MPEG audio and the WAV
            track equal the files beside the AVI; start times equal the delays
  h264      H.264 in MP4 and Matroska: every frame, the duration, a clean decode
  late      audio that starts after the video's end, or after the header
  refused   MP4 with uncompressed video or PCM audio: refused, nothing written
  cut       a full disk while muxing, and a file cut short: readable up to there
  encode    AC-3 "Decode/Encode": AAC (Opus, MP3, FLAC) beside an AVI and inside
            MP4/Matroska against the "Decode" WAV: duration, start, SNR
  metadata  display aspect (through Clip & Resize), field order, colour, the 1080
            padding rows hidden, default tracks and a transport stream's languages
"""
import argparse
import array
import json
import math
import os
import signal
import subprocess
import sys
import tempfile
import time

FAILURES = []


def fail(msg):
    print("FAIL:", msg)
    FAILURES.append(msg)


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, **kw)


def cli(args, cwd, **kw):
    return run([ARGS.cli, *args, "--quiet"], cwd=cwd, **kw)


def probe(path, *entries):
    r = run(["ffprobe", "-v", "error", "-of", "json", *entries, path])
    return json.loads(r.stdout or b"{}")


def streams(path):
    return probe(path, "-show_streams", "-show_format")


def first_pts(path, index):
    r = probe(path, "-select_streams", str(index), "-read_intervals", "%+#1", "-show_entries", "packet=pts_time")
    return float(r["packets"][0]["pts_time"])


def copy_out(path, index, fmt):
    return run(["ffmpeg", "-v", "error", "-i", path, "-map", f"0:{index}", "-c", "copy", "-f", fmt, "-"]).stdout


def y4m_frames(data):
    body = data[data.index(b"\n") + 1:]
    return body.split(b"FRAME\n")[1:]


def decoded_frames(path):
    r = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "yuv4mpegpipe", "-pix_fmt", "yuv422p",
             "-strict", "-1", "-"])
    return y4m_frames(r.stdout)


def summary(stdout):
    """`track: FORMAT DELAY TITLE` lines and the file line."""
    tracks = []
    for line in stdout.decode().splitlines():
        if line.startswith("track: "):
            fmt, delay, title = line[7:].split(" ", 2)
            tracks.append((fmt, int(delay), title))
    return tracks


def check_start(path, tracks, frame_ms):
    """Each audio track starts its delay after the video, within one audio frame."""
    info = streams(path)["streams"]
    video = first_pts(path, 0)
    for i, (fmt, delay, title) in enumerate(tracks, start=1):
        st = info[i]
        if st.get("tags", {}).get("title", st.get("tags", {}).get("TITLE")) != title:
            fail(f"{path}: track {i} title {st.get('tags')} != {title}")
        got = (first_pts(path, i) - video) * 1000
        if abs(got - delay) > frame_ms[fmt]:
            fail(f"{path}: track {i} ({title}) starts {got:.1f} ms after the video, delay {delay}")


def whole_frames_of(got, whole):
    """A copied track's bytes are those of the file beside, less what the end leaves
    of a frame (less than one: 3840 bytes at most)."""
    return whole[:len(got)] == got and 0 <= len(whole) - len(got) < 3840


def lossless(work):
    dvd = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    ref = cli(["frames", "-o", "ref.y4m", dvd], work)
    want = y4m_frames(open(os.path.join(work, "ref.y4m"), "rb").read())
    # Every AC-3 track as it is, beside an AVI and in Matroska.
    a = cli(["avi", "-o", "ref", "--codec", "ffv1", "--set", "AC3=0", dvd], work)
    m = cli(["avi", "-o", "out.mkv", "--codec", "ffv1", "--container", "mkv", "--set", "AC3=0", dvd], work)
    if ref.returncode or a.returncode or m.returncode:
        return fail(f"runs failed: {ref.stderr} {a.stderr} {m.stderr}")
    mkv = os.path.join(work, "out.mkv")
    got = decoded_frames(mkv)
    if len(got) != len(want) or got != want:
        fail(f"FFV1 in Matroska: {len(got)} frames decoded, {len(want)} from frames, equal {got == want}")
    tracks = summary(m.stdout)
    files = sorted(f for f in os.listdir(work) if f.endswith(".ac3"))
    if len(tracks) != 2 or len(files) != 2:
        fail(f"two AC-3 tracks expected: {tracks} {files}")
    for i, (fmt, delay, title) in enumerate(tracks, start=1):
        beside = f"ref {title} DELAY {delay}ms.ac3"
        got, whole = copy_out(mkv, i, "ac3"), open(os.path.join(work, beside), "rb").read()
        if not whole_frames_of(got, whole):
            fail(f"track {i}: packets differ from {beside} ({len(got)} and {len(whole)} bytes)")
    check_start(mkv, tracks, {"ac3": 32})

    # The decoded AC-3 track as PCM, and as FLAC: the WAV's samples (which hold the
    # delay as silence or dropped samples; the container has it as the start time).
    w = cli(["avi", "-o", "wav", "--codec", "ffv1", "--set", "AC3=2", "--set", "Track_Number=0", dvd], work)
    wav = [f for f in os.listdir(work) if f.startswith("wav ") and f.endswith(".wav")]
    if w.returncode or len(wav) != 1:
        return fail(f"WAV run: {w.stderr} {wav}")
    data = open(os.path.join(work, wav[0]), "rb").read()[44:]
    for codec in ("pcm", "flac"):
        r = cli(["avi", "-o", codec, "--codec", "ffv1", "--container", "mkv", "--audio-codec", codec, "--set", "AC3=2",
                 "--set", "Track_Number=0", dvd], work)
        tracks = summary(r.stdout)
        path = os.path.join(work, codec + ".mkv")
        if r.returncode or len(tracks) != 1 or tracks[0][0] != codec:
            fail(f"{codec}: {r.returncode} {tracks} {r.stderr}")
            continue
        delay = tracks[0][1]
        pcm = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:1", "-f", "s16le", "-"]).stdout
        cut = -delay * 192 if delay < 0 else 0
        lead = delay * 192 if delay > 0 else 0
        if pcm[cut:] != data[lead:]:
            fail(f"{codec}: the track's samples differ from the WAV's ({len(pcm)} and {len(data)} bytes)")
        check_start(path, tracks, {codec: 100})

    # MPEG audio, with its delay made positive: the source's audio moved 300 ms later.
    ps = os.path.join(ARGS.source_dir, "tests", "fixtures", "ps_mpeg2.mpg")
    later = os.path.join(work, "later.mpg")
    run(["ffmpeg", "-v", "error", "-i", ps, "-itsoffset", "0.3", "-i", ps, "-map", "0:v", "-map", "1:a", "-c", "copy",
         "-f", "vob", later])
    for src in (ps, later):
        for f in os.listdir(work):
            if f.endswith(".mpa"):
                os.remove(os.path.join(work, f))
        a = cli(["avi", "-o", "mref", "--codec", "ffv1", "--set", "Track_Number=0", src], work)
        m = cli(["avi", "-o", "mpa", "--codec", "ffv1", "--container", "mkv", "--set", "Track_Number=0", src], work)
        tracks = summary(m.stdout)
        files = [f for f in os.listdir(work) if f.endswith(".mpa")]
        if a.returncode or m.returncode or len(tracks) != 1 or len(files) != 1:
            fail(f"MPEG audio from {src}: {tracks} {files} {m.stderr}")
            continue
        if copy_out(os.path.join(work, "mpa.mkv"), 1, "mp2") != open(os.path.join(work, files[0]), "rb").read():
            fail(f"MPEG audio from {src}: packets differ from {files[0]}")
        if f"DELAY {tracks[0][1]}ms" not in files[0]:
            fail(f"MPEG audio from {src}: delay {tracks[0][1]} and {files[0]}")
        check_start(os.path.join(work, "mpa.mkv"), tracks, {"mpa": 24})
        if src == later and tracks[0][1] < 250:
            fail(f"the later audio's delay is {tracks[0][1]} ms")


def late(work):
    """Audio that starts late, as the README says: before two seconds of video in
    the file; after them beside it, as the AVI run writes it, with a warning
    (whatever the compressor, however far it lags: H.264 looks ahead); after the
    video's end of a short file in it, with a warning."""
    ps = os.path.join(ARGS.source_dir, "tests", "fixtures", "ps_mpeg2.mpg")
    dvd = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    h264 = "h264" in run([ARGS.cli, "avi", "--codec", "list"]).stdout.decode().split()
    beside, end = b"it goes beside the file", b"after the video's end"
    # NAME, SOURCE, AUDIO, OFFSET, EXTENSION, CODEC, where the track goes, the warning
    cases = [("short", ps, "1:a", "3", "mpa", "ffv1", "inside", end),
             ("dvd1", dvd, "1:a:0", "1", "ac3", "ffv1", "inside", None),
             ("dvd2.5", dvd, "1:a:0", "2.5", "ac3", "ffv1", "beside", beside),
             ("dvd3", dvd, "1:a:0", "3", "ac3", "ffv1", "beside", beside),
             ("dvd4", dvd, "1:a:0", "4", "ac3", "ffv1", "beside", beside)]
    if h264:
        cases += [("h1", dvd, "1:a:0", "1", "ac3", "h264", "inside", None),
                  ("h2.5", dvd, "1:a:0", "2.5", "ac3", "h264", "beside", beside),
                  ("h4", dvd, "1:a:0", "4", "ac3", "h264", "beside", beside)]
    for name, src, audio, offset, ext, codec, where, text in cases:
        moved = os.path.join(work, name + ".vob")
        run(["ffmpeg", "-v", "error", "-i", src, "-itsoffset", offset, "-i", src, "-map", "0:v", "-map", audio, "-c",
             "copy", "-f", "vob", moved])
        extra = ["--preset", "ultrafast"] if codec == "h264" else []
        a = cli(["avi", "-o", "ref" + name, "--codec", "ffv1", "--set", "Track_Number=0", "--set", "AC3=0", moved], work)
        m = cli(["avi", "-o", name, "--codec", codec, *extra, "--container", "mkv", "--set", "Track_Number=0", "--set",
                 "AC3=0", moved], work)
        ref = [f for f in os.listdir(work) if f.startswith("ref" + name + " ") and f.endswith(ext)]
        delay = int(float(offset) * 1000)
        if a.returncode or m.returncode or len(ref) != 1 or f"DELAY {delay}ms".encode() not in ref[0].encode():
            fail(f"{name}: {a.stdout} {m.stdout} {m.stderr} {ref}")
            continue
        said = [t for t in (beside, end) if t in m.stderr]
        if said != ([text] if text else []):
            fail(f"{name}: warnings {said}, not {text}: {m.stderr}")
        want = open(os.path.join(work, ref[0]), "rb").read()
        outside = os.path.join(work, ref[0][3:])
        tracks = summary(m.stdout)
        got = open(outside, "rb").read() if os.path.exists(outside) else copy_out(os.path.join(work, name + ".mkv"), 1,
                                                                                  "mp2" if ext == "mpa" else ext)
        if not whole_frames_of(got, want):
            fail(f"{name}: the late track's bytes differ from {ref[0]}")
        if ("beside" if os.path.exists(outside) else "inside") != where or (where == "inside") != (len(tracks) == 1):
            fail(f"{name}: the track is {'beside' if os.path.exists(outside) else 'inside'} the file, not {where}")
        if where == "inside":
            check_start(os.path.join(work, name + ".mkv"), tracks, {"ac3": 32, "mpa": 24})


def h264(work):
    codecs = run([ARGS.cli, "avi", "--codec", "list"]).stdout.decode()
    if "h264" not in codecs.split():
        print("SKIP: no H.264 compressor in this build")
        sys.exit(77)
    dvd = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    for kind in ("mp4", "mkv"):
        r = cli(["avi", "-o", "h", "--codec", "h264", "--container", kind, "--set", "AC3=2", "--set", "Track_Number=0",
                 "--set", "Field_Operation=1", dvd], work)
        path = os.path.join(work, "h." + kind)
        line = [l for l in r.stdout.decode().splitlines() if l.startswith(kind + ": ")]
        if r.returncode or len(line) != 1:
            fail(f"{kind}: {r.returncode} {r.stderr}")
            continue
        frames = int(line[0].split()[2])
        s = probe(path, "-count_frames", "-select_streams", "v", "-show_entries",
                  "stream=nb_read_frames,avg_frame_rate,codec_name:format=duration")
        v = s["streams"][0]
        if v["codec_name"] != "h264" or int(v["nb_read_frames"]) != frames:
            fail(f"{kind}: {v} for {frames} frames")
        if v["avg_frame_rate"] not in ("23976/1000", "2997/125"):
            fail(f"{kind}: frame rate {v['avg_frame_rate']} under Forced FILM")
        rate = 23.976
        duration = float(s["format"]["duration"])
        if abs(duration - frames / rate) > 1 / rate + 0.001:
            fail(f"{kind}: duration {duration} for {frames} frames at {rate}")
        d = run(["ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"])
        if d.returncode or d.stderr:
            fail(f"{kind}: ffmpeg -f null: {d.stderr[:300]}")


def refused(work):
    dvd = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    for args, text in ((["--codec", "uncompressed"], b"MP4 takes H.264 and MPEG-4"),
                       (["--codec", "ffv1"], b"MP4 takes H.264 and MPEG-4"),
                       (["--codec", "mpeg4", "--audio-codec", "pcm"], b"MP4 takes no PCM")):
        r = cli(["avi", "-o", "r", "--container", "mp4", *args, dvd], work)
        if r.returncode != 1 or text not in r.stderr or os.listdir(work):
            fail(f"{args}: exit {r.returncode}, {r.stderr}, files {os.listdir(work)}")
    r = cli(["avi", "-o", "r", "--container", "mov", dvd], work)
    if r.returncode != 1 or b"--container needs avi, mkv or mp4" not in r.stderr:
        fail(f"--container mov: {r.returncode} {r.stderr}")
    # The choice kept in a session: Output_Container=1 makes its Save AVI a Matroska file.
    r = cli(["save-session", "-o", "job", "--set", "Output_Container=1", dvd], work)
    s = cli(["session", "job.tsn", "--avi", "--codec", "ffv1"], work)
    if r.returncode or s.returncode or not os.path.exists(os.path.join(work, "job.mkv")) or \
            b"mkv: " not in s.stdout or any(f.endswith(".avi") for f in os.listdir(work)):
        fail(f"session with Output_Container=1: {s.returncode} {s.stdout} {s.stderr} {os.listdir(work)}")
    # Uncompressed YUY2 goes to Matroska, and decodes to the frames.
    r = cli(["avi", "-o", "u", "--container", "mkv", "--codec", "uncompressed", dvd], work)
    cli(["frames", "-o", "ref.y4m", dvd], work)
    want = y4m_frames(open(os.path.join(work, "ref.y4m"), "rb").read())
    if r.returncode or decoded_frames(os.path.join(work, "u.mkv")) != want:
        fail(f"uncompressed in Matroska: {r.returncode} {r.stderr}")


def cut(work):
    dvd = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    cli(["frames", "-o", "ref.y4m", dvd], work)
    want = y4m_frames(open(os.path.join(work, "ref.y4m"), "rb").read())
    # A full disk (a file-size limit of 6 MB): the message, exit 1, and a file that
    # decodes to the frames up to where it stopped.
    r = subprocess.run(["bash", "-c", 'ulimit -f 6000; exec "$@"', "-", ARGS.cli, "avi", "-o", "full", "--codec",
                        "ffv1", "--container", "mkv", "--set", "AC3=0", "--quiet", dvd], cwd=work, capture_output=True)
    path = os.path.join(work, "full.mkv")
    got = decoded_frames(path)
    if r.returncode != 1 or b"Cannot write" not in r.stderr:
        fail(f"full disk: exit {r.returncode} {r.stderr}")
    if not 10 < len(got) < len(want) or got != want[:len(got)]:
        fail(f"full disk: {len(got)} frames decoded of {len(want)}, a prefix: {got == want[:len(got)]}")
    # A stopped run (SIGINT once the file has its header): exit 130, the file whole
    # with the frames it reports.
    if "h264" in run([ARGS.cli, "avi", "--codec", "list"]).stdout.decode().split():
        p = subprocess.Popen([ARGS.cli, "avi", "-o", "stop", "--codec", "h264", "--preset", "veryslow", "--container",
                              "mkv", "--set", "AC3=0", "--quiet", dvd], cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
        path = os.path.join(work, "stop.mkv")
        while p.poll() is None and not (os.path.exists(path) and os.path.getsize(path) > 0):
            time.sleep(0.01)
        p.send_signal(signal.SIGINT)
        out, err = p.communicate()
        line = [l for l in out.decode().splitlines() if l.startswith("mkv: ")]
        d = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "null", "-"])
        n = probe(path, "-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames")
        frames = int(n["streams"][0]["nb_read_frames"]) if n.get("streams") else -1
        if p.returncode != 130 or len(line) != 1 or d.returncode or d.stderr or frames != int(line[0].split()[2]):
            fail(f"stopped run: exit {p.returncode} {line} {err} {d.stderr[:200]} frames {frames}")
        elif frames >= len(want):
            print("note: the run ended before the stop reached it")
    # A whole file cut at 60 %: what is left decodes to the first frames.
    r = cli(["avi", "-o", "whole", "--codec", "ffv1", "--container", "mkv", "--set", "AC3=0", dvd], work)
    path = os.path.join(work, "whole.mkv")
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.truncate(size * 6 // 10)
    got = decoded_frames(path)
    if not len(want) // 3 < len(got) < len(want) or got != want[:len(got)]:
        fail(f"cut short: {len(got)} frames decoded of {len(want)}, a prefix: {got == want[:len(got)]}")


def make(work, name, *args, fmt="vob", seconds=1.0, size="720x480", rate="30000/1001", audio=True):
    """A short stream made by ffmpeg: test pattern video (MPEG-2) and, in the
    multiplexed forms, a stereo AC-3 tone."""
    path = os.path.join(work, name)
    cmd = ["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", f"testsrc=s={size}:r={rate}:d={seconds}"]
    if audio:
        cmd += ["-f", "lavfi", "-i", f"sine=f=440:d={seconds}:r=48000"]
    cmd += ["-c:v", "mpeg2video", "-b:v", "6M", *args]
    if audio:
        cmd += ["-c:a", "ac3", "-ac", "2"]
    r = run(cmd + ["-f", fmt, path])
    if r.returncode:
        fail(f"ffmpeg making {name}: {r.stderr[-300:]}")
    return path


def shown_size(path):
    """The size a player shows: ffmpeg's default decode, scaled to square pixels."""
    r = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-frames:v", "1", "-vf", "scale=iw*sar:ih",
             "-f", "yuv4mpegpipe", "-strict", "-1", "-"])
    head = r.stdout.split(b"\n", 1)[0].split()
    w = [int(x[1:]) for x in head if x.startswith(b"W")]
    h = [int(x[1:]) for x in head if x.startswith(b"H")]
    return (w[0], h[0]) if w and h else None


def s16(data):
    a = array.array("h")
    a.frombytes(data[:len(data) // 2 * 2])
    return a


def decoded_audio(path, index=None):
    r = run(["ffmpeg", "-v", "error", "-i", path, "-map", f"0:{index}" if index is not None else "0:a:0", "-f", "s16le",
             "-ac", "2", "-"])
    return s16(r.stdout)


def snr_at(ref, got, expect, search=2048):
    """The offset (in stereo samples) of `got` against `ref` nearest to `expect`
    that matches best over a stretch, and the SNR there over the whole overlap."""
    start = 48000 * 2  # a stretch of `ref` one second in, past any leading silence
    n = 9600

    def err(off):
        at = start + 2 * off
        if at < 0 or at + n > len(got) or start + n > len(ref):
            return float("inf")
        return sum((ref[start + i] - got[at + i]) ** 2 for i in range(n))
    best = min(range(expect - search, expect + search + 1), key=err)
    a = ref[max(0, -2 * best):]
    b = got[max(0, 2 * best):]
    m = min(len(a), len(b))
    sig = sum(x * x for x in a[:m])
    e = sum((x - y) ** 2 for x, y in zip(a[:m], b[:m]))
    return best, 10 * math.log10(sig / max(e, 1)) if sig else 0.0


def encode(work):
    dvd = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    # The same source with its audio 300 ms later: a positive delay.
    later = os.path.join(work, "later.vob")
    run(["ffmpeg", "-v", "error", "-i", dvd, "-itsoffset", "0.3", "-i", dvd, "-map", "0:v", "-map", "1:a:0", "-c",
         "copy", "-f", "vob", later])
    h264 = "h264" in run([ARGS.cli, "avi", "--codec", "list"]).stdout.decode().split()
    track = ["--set", "Track_Number=0"]
    print(f"{'case':34} {'delay':>6} {'duration':>9} {'track':>9} {'start':>8} {'offset':>7} {'snr':>6}")
    for src in (dvd, later):
        tag = os.path.basename(src)
        for f in os.listdir(work):
            if f.startswith(("ref", "enc", "box")):
                os.remove(os.path.join(work, f))
        # "Demux" names the delay, "Decode" gives the WAV the others are held to.
        cli(["avi", "-o", "ref", "--codec", "ffv1", "--set", "AC3=1", *track, src], work)
        cli(["avi", "-o", "ref", "--codec", "ffv1", "--set", "AC3=2", *track, src], work)
        ac3 = [f for f in os.listdir(work) if f.startswith("ref ") and f.endswith(".ac3")]
        wav = [f for f in os.listdir(work) if f.startswith("ref ") and f.endswith(".wav")]
        if len(ac3) != 1 or len(wav) != 1:
            fail(f"{tag}: reference runs wrote {ac3} {wav}")
            continue
        delay = int(ac3[0].split(" DELAY ")[1].split("ms")[0])
        ref = s16(open(os.path.join(work, wav[0]), "rb").read()[44:])
        lead = delay * 48 if delay > 0 else 0   # silence the WAV starts with
        cut = -delay * 48 if delay < 0 else 0   # samples it dropped
        samples = len(ref) // 2 - lead + cut    # the track as decoded
        frame = 1024 / 48000
        for codec, ext, want in (("aac", "m4a", 30), ("opus", "opus", 25), ("mp3", "mp3", 30), ("flac", "flac", 100)):
            if codec != "aac" and src != dvd:
                continue
            r = cli(["avi", "-o", "enc", "--codec", "ffv1", "--set", "AC3=3", *track,
                     *(["--audio-codec", codec] if codec != "aac" else []), src], work)
            name = f"enc AC3 T01 DELAY {delay}ms.{ext}"
            path = os.path.join(work, name)
            if r.returncode or not os.path.exists(path) or f"audio: {name} {codec} ".encode() not in r.stdout:
                fail(f"{tag} {codec}: exit {r.returncode} {r.stdout} {r.stderr} {os.listdir(work)}")
                continue
            if any(f.startswith("enc ") and f.endswith(".wav") for f in os.listdir(work)):
                fail(f"{tag} {codec}: the working WAV is left: {os.listdir(work)}")
            st = streams(path)["streams"][0]
            duration = float(st.get("duration", 0))
            start = float(st.get("start_time", 0))
            # Beside the AVI the delay is in the name: the file holds the track from its
            # first sample, which is the WAV's sample `delay` later (or earlier).
            offset, snr = snr_at(ref, decoded_audio(path), cut - lead)
            print(f"{tag + ' beside, ' + codec:34} {delay:>6} {duration:>9.4f} {samples / 48000:>9.4f} {start:>8.4f} "
                  f"{offset:>7} {snr:>6.1f}")
            if st["codec_name"] != ("mp3" if codec == "mp3" else codec) or int(st["sample_rate"]) != 48000:
                fail(f"{tag} {codec}: {st['codec_name']} at {st['sample_rate']}")
            # MP3 has no edit list: its encoder's delay shows as the start, its padding in the duration.
            slack = 3 * 1152 / 48000 if codec == "mp3" else frame
            if abs(duration - samples / 48000) > slack or abs(start) > (slack if codec == "mp3" else 0.001) or \
                    offset != cut - lead or snr < want:
                fail(f"{tag} {codec}: duration {duration} for {samples / 48000}, start {start}, offset {offset} "
                     f"for {cut - lead}, {snr:.1f} dB")
        # Inside the file: a track whose first sample plays at the delay.
        for kind, vcodec in (("mp4", "h264"), ("mkv", "ffv1")):
            if vcodec == "h264" and not h264:
                continue
            r = cli(["avi", "-o", "box", "--container", kind, "--codec", vcodec, "--preset", "ultrafast", "--set",
                     "AC3=3", *track, src] if vcodec == "h264" else
                    ["avi", "-o", "box", "--container", kind, "--codec", vcodec, "--set", "AC3=3", *track, src], work)
            path = os.path.join(work, "box." + kind)
            tracks = summary(r.stdout)
            if r.returncode or tracks != [("aac", delay, "AC3 T01")]:
                fail(f"{tag} {kind}: {r.returncode} {tracks} {r.stderr}")
                continue
            info = streams(path)["streams"]
            a = info[1]
            # The encoder's priming (1024 samples) comes before the first sample.
            p = probe(path, "-select_streams", "a", "-read_intervals", "%+#1", "-show_entries", "packet=pts_time")
            got = (float(p["packets"][0]["pts_time"]) - first_pts(path, 0) + frame) * 1000
            duration = float(a.get("duration", 0) or 0)
            if not duration:  # Matroska keeps it in the track's tags
                duration = float(probe(path, "-show_entries", "format=duration")["format"]["duration"])
            # Decoded as ffmpeg does by default: with the encoder's priming, or without it
            # and what lies before the first frame (MP4's edit list drops both, as the WAV
            # drops the latter); the time stamps above hold the alignment.
            pcm = decoded_audio(path, 1)
            for expect in (cut - lead + 1024, -lead):
                offset, snr = snr_at(ref, pcm, expect, search=64)
                if offset == expect and snr >= 30:
                    break
            print(f"{tag + ' in ' + kind:34} {delay:>6} {duration:>9.4f} {samples / 48000:>9.4f} {got / 1000:>8.4f} "
                  f"{offset:>7} {snr:>6.1f}")
            if a["codec_name"] != "aac" or abs(got - delay) > 2 or offset != expect or snr < 30:
                fail(f"{tag} {kind}: {a['codec_name']}, starts {got:.1f} ms for {delay}, offset {offset}, {snr:.1f} dB")
            if kind == "mp4" and abs(duration - samples / 48000) > frame:
                fail(f"{tag} {kind}: duration {duration} for {samples / 48000}")
    # 44.1 kHz as for "Decode": the converted track, coded (held to the same track
    # coded losslessly: the "Decode" WAV converts it from its delay on, at another phase).
    cli(["avi", "-o", "r44", "--codec", "ffv1", "--set", "AC3=3", "--audio-codec", "flac", "--set", "SRC_Precision=2",
         *track, dvd], work)
    r = cli(["avi", "-o", "e44", "--codec", "ffv1", "--set", "AC3=3", "--set", "SRC_Precision=2", *track, dvd], work)
    wav = [f for f in os.listdir(work) if f.startswith("r44 ") and f.endswith(".flac")]
    m4a = [f for f in os.listdir(work) if f.startswith("e44 ") and f.endswith(".m4a")]
    if r.returncode or len(wav) != 1 or len(m4a) != 1:
        fail(f"44.1 kHz: {r.stderr} {wav} {m4a}")
    else:
        st = streams(os.path.join(work, m4a[0]))["streams"][0]
        ref = decoded_audio(os.path.join(work, wav[0]))
        offset, snr = snr_at(ref, decoded_audio(os.path.join(work, m4a[0])), 0, search=64)
        print(f"{'44.1 kHz beside, aac':34} {'':>6} {float(st['duration']):>9.4f} {'':>9} {'':>8} {offset:>7} {snr:>6.1f}")
        if int(st["sample_rate"]) != 44100 or offset != 0 or snr < 30:
            fail(f"44.1 kHz: {st['sample_rate']} Hz, {snr:.1f} dB")
    # Refused before the run: Opus takes no 44.1 kHz; nothing is written.
    before = set(os.listdir(work))
    r = cli(["avi", "-o", "no", "--codec", "ffv1", "--set", "AC3=3", "--set", "SRC_Precision=2", "--audio-codec",
             "opus", *track, dvd], work)
    if r.returncode != 1 or b"Opus encoder takes no 44.1 kHz" not in r.stderr or set(os.listdir(work)) != before:
        fail(f"Opus at 44.1 kHz: exit {r.returncode} {r.stderr} {set(os.listdir(work)) - before}")


def metadata(work):
    codecs = run([ARGS.cli, "avi", "--codec", "list"]).stdout.decode().split()
    h264 = "h264" in codecs
    fx = os.path.join(ARGS.source_dir, "tests", "fixtures")
    dvd43 = os.path.join(ARGS.source_dir, "samples", "VTS_01_1.VOB")
    il = ["-flags", "+ilme+ildct", "-top", "1"]
    bt709 = ["-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709"]
    ps169 = make(work, "ps169.vob", "-aspect", "16:9", *il)
    ts169 = make(work, "ts169.ts", "-aspect", "16:9", *il, *bt709, "-metadata:s:a:0", "language=deu", fmt="mpegts")
    hd = make(work, "hd1080i.m2v", "-aspect", "16:9", *il, "-b:v", "20M", fmt="mpeg2video", size="1920x1080",
              rate="25", seconds=0.6, audio=False)
    pal = make(work, "pal169.m2v", "-aspect", "16:9", *il, fmt="mpeg2video", size="720x576", rate="25",
               seconds=0.6, audio=False)
    ts = ["--set", "MPEG2_Transport_PID=auto"]
    # NAME, SOURCE, CONTAINER:CODEC, SETTINGS, display aspect, field order, colour matrix,
    # (width, height) ffprobe shows, Matroska's crop, audio language
    cases = [
        ("dvd 4:3", dvd43, "mkv:ffv1", [], 4 / 3, "tt", "smpte170m", (720, 480), None, None),
        ("ps 16:9", ps169, "mkv:ffv1", [], 16 / 9, "tt", "smpte170m", (720, 480), None, None),
        ("pal 16:9", pal, "mkv:ffv1", [], 16 / 9, "tt", "bt470bg", (720, 576), None, None),
        ("ts 16:9, display extension", ts169, "mkv:ffv1", ts, 16 / 9, "tt", "bt709", (720, 480), None, "deu"),
        ("1080i", hd, "mkv:ffv1", [], 16 / 9, "tt", "bt709", (1920, 1088), 8, None),
        ("1080i cropped", hd, "mkv:ffv1", ["--set", "Picture_Size=0,4,0,0,0,0"], 16 / 9, "tt",
         "bt709", (1920, 1084), 4, None),
        ("progressive", os.path.join(fx, "es_progressive_420.m2v"), "mkv:ffv1", [], None, "progressive", "smpte170m",
         (352, 240), None, None),
        ("bottom first", os.path.join(fx, "es_interlaced_bff.m2v"), "mkv:huffyuv", [], None, "bb", "smpte170m",
         (720, 480), None, None),
        ("bottom swapped", os.path.join(fx, "es_interlaced_bff.m2v"), "mkv:ffv1", ["--set", "Field_Operation=2"],
         None, "tt", "smpte170m", (720, 480), None, None),
        ("forced film", os.path.join(fx, "es_pulldown.m2v"), "mkv:ffv1", ["--set", "Field_Operation=1"], None,
         "progressive", "smpte170m", None, None, None),
        # 704 of the 720 columns kept, resized to 640x360: the shape of what is kept.
        ("clipped, resized", ps169, "mkv:ffv1", ["--set", "Picture_Size=0,0,8,8,64,120"], 16 / 9 * 704 / 720, "tt",
         "smpte170m", (640, 360), None, None),
    ]
    if h264:
        cases += [
            ("dvd 4:3 mp4", dvd43, "mp4:h264", ["--set", "AC3=2", "--set", "Track_Number=0"], 4 / 3, "tt", "smpte170m",
             (720, 480), None, None),
            ("ts mp4", ts169, "mp4:h264", ts, 16 / 9, "tt", "bt709", (720, 480), None, "deu"),
            ("1080i mp4", hd, "mp4:h264", [], 16 / 9, "tt", "bt709", (1920, 1080), None, None),
            ("1080i h264 mkv", hd, "mkv:h264", [], 16 / 9, "tt", "bt709", (1920, 1080), None, None),
            ("clipped mp4", ps169, "mp4:h264", ["--set", "Picture_Size=0,0,8,8,64,120"], 16 / 9 * 704 / 720, "tt",
             "smpte170m", (640, 360), None, None),
        ]
    print(f"{'case':28} {'size':>10} {'sar':>8} {'dar':>7} {'fields':>12} {'matrix':>10} {'crop':>5} {'shown':>9} lang")
    for i, (name, src, kind, sets, dar, order, matrix, size, crop, lang) in enumerate(cases):
        container, codec = kind.split(":")
        base = f"m{i}"
        extra = ["--preset", "ultrafast"] if codec == "h264" else []
        r = cli(["avi", "-o", base, "--container", container, "--codec", codec, *extra, "--set", "AC3=1", "--set",
                 "Track_Number=0", *sets, src], work)
        path = os.path.join(work, f"{base}.{container}")
        if r.returncode or not os.path.exists(path):
            fail(f"{name}: exit {r.returncode} {r.stderr[-300:]}")
            continue
        info = streams(path)["streams"]
        v = info[0]
        sar = v.get("sample_aspect_ratio", "0:1")
        sn, sd = (int(x) for x in sar.split(":"))
        shown = shown_size(path)
        w, h = v["width"], v["height"]
        mkv_crop = None
        if container == "mkv":
            m = run(["mkvinfo", path]).stdout.decode()
            c = [l for l in m.splitlines() if "Pixel crop bottom:" in l]
            mkv_crop = int(c[0].split(":")[1]) if c else None
        audio = [a for a in info[1:] if a["codec_type"] == "audio"]
        got_lang = audio[0].get("tags", {}).get("language") if audio else None
        print(f"{name:28} {w:>5}x{h:<4} {sar:>8} {v.get('display_aspect_ratio', '-'):>7} {v.get('field_order'):>12} "
              f"{v.get('color_space', '-'):>10} {mkv_crop or '-':>5} {shown and '%dx%d' % shown or '-':>9} {got_lang}")
        # The display aspect (for Matroska that of the rows left after its crop, which
        # this ffmpeg does not apply: it shows all rows at that aspect).
        if dar is not None and (sn == 0 or abs(w * sn / sd / h - dar) > 0.002 * dar):
            fail(f"{name}: {w}x{h} with {sar} shows at {w * sn / max(sd, 1) / h:.4f}, not {dar:.4f}")
        if dar is not None and shown and abs(shown[0] / shown[1] - dar) > 0.01 * dar:
            fail(f"{name}: ffmpeg's default decode scaled to square pixels is {shown}")
        if v.get("field_order") != order:
            fail(f"{name}: field order {v.get('field_order')}, not {order}")
        if v.get("color_space") != matrix or v.get("color_range") != "tv" or \
                v.get("color_primaries") != {"smpte170m": "smpte170m", "bt470bg": "bt470bg", "bt709": "bt709"}[matrix]:
            fail(f"{name}: colour {v.get('color_space')}/{v.get('color_primaries')}/{v.get('color_range')}, not {matrix}")
        if size and (w, h) != size:
            fail(f"{name}: {w}x{h}, not {size}")
        if mkv_crop != crop:
            fail(f"{name}: Matroska crop {mkv_crop}, not {crop}")
        if v.get("disposition", {}).get("default") != 1 or \
                [a.get("disposition", {}).get("default") for a in audio] not in ([], [1], [1, 0]):
            fail(f"{name}: default flags {[s.get('disposition', {}).get('default') for s in info]}")
        if lang and got_lang not in (lang, {"deu": "ger"}.get(lang)):
            fail(f"{name}: audio language {got_lang}, not {lang}")
        d = run(["ffmpeg", "-v", "error", "-i", path, "-map", "0:v", "-f", "null", "-"])
        if d.returncode or d.stderr:
            fail(f"{name}: ffmpeg -f null: {d.stderr[:300]}")
        if container == "mp4":
            with open(path, "rb") as f:
                head = f.read(64 * 1024)
            if head.find(b"moov") < 0 or head.find(b"moov") > head.find(b"mdat") >= 0:
                fail(f"{name}: the MP4's index is not before its frames")
    # MP4's index first also when the frames outgrow the room kept for it at two
    # seconds (a dense start, then a long flat stretch): the file is then moved behind it.
    hi = os.path.join(work, "hi.m2v")
    lo = os.path.join(work, "lo.m2v")
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "nullsrc=s=720x480:r=30000/1001:d=2.5,geq=random(1)*255:128:128",
         "-c:v", "mpeg2video", "-b:v", "15M", "-g", "12", "-f", "mpeg2video", hi])
    run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "color=c=gray:s=720x480:r=30000/1001:d=20", "-c:v",
         "mpeg2video", "-b:v", "300k", "-g", "12", "-f", "mpeg2video", lo])
    for name, sources in (("dense", [hi, lo]), ("even", [lo])):
        r = cli(["avi", "-o", name, "--container", "mp4", "--codec", "mpeg4", *sources], work)
        path = os.path.join(work, name + ".mp4")
        line = [l for l in r.stdout.decode().splitlines() if l.startswith("mp4: ")]
        n = probe(path, "-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames")
        frames = int(n["streams"][0]["nb_read_frames"]) if n.get("streams") else -1
        with open(path, "rb") as f:
            head = f.read(1 << 20)
        if r.returncode or len(line) != 1 or frames != int(line[0].split()[2]) or \
                not 0 <= head.find(b"moov") < head.find(b"mdat"):
            fail(f"{name} MP4: exit {r.returncode} {line} {frames} frames, moov at {head.find(b'moov')}, "
                 f"mdat at {head.find(b'mdat')}")
    # Two audio tracks: the first is the default, the second not; both still in the file.
    r = cli(["avi", "-o", "two", "--container", "mkv", "--codec", "ffv1", "--set", "AC3=0", dvd43], work)
    flags = [s.get("disposition", {}).get("default") for s in streams(os.path.join(work, "two.mkv"))["streams"]]
    if r.returncode or flags != [1, 1, 0]:
        fail(f"two AC-3 tracks: default flags {flags}")
    # The crop went into the header in place: mkvmerge reads the file without a word,
    # and the seek head still points at the segment information and the tracks.
    cropped = os.path.join(work, "m4.mkv")
    m = run(["mkvmerge", "-J", cropped])
    j = json.loads(m.stdout or b"{}")
    if j.get("errors") or j.get("warnings") or len(j.get("tracks", [])) != 1:
        fail(f"mkvmerge -J on the cropped file: {j.get('errors')} {j.get('warnings')}")
    v = run(["mkvinfo", "-v", "-v", cropped]).stdout.decode().splitlines()
    at = {}
    for line in v:
        for key in ("Seek head", "Segment information", "Tracks"):
            if line.lstrip("|+ ").startswith(key + " at "):
                at.setdefault(key, int(line.rsplit(" ", 1)[1]))
    seeks = [int(l.rsplit(" at ", 1)[0].split(":")[1]) for l in v if "Seek position:" in l]
    ids = [l for l in v if "Seek ID:" in l]
    base = at.get("Seek head", 0)
    for key, name in (("KaxInfo", "Segment information"), ("KaxTracks", "Tracks")):
        k = [i for i, l in enumerate(ids) if key in l]
        if not k or name not in at or seeks[k[0]] + base != at[name]:
            fail(f"cropped file: the seek entry for {name} does not point at it ({at}, {seeks})")

ap = argparse.ArgumentParser()
ap.add_argument("--cli", required=True)
ap.add_argument("--source-dir", required=True)
ap.add_argument("case", choices=["lossless", "late", "h264", "refused", "cut", "metadata", "encode"])
ARGS = ap.parse_args()
with tempfile.TemporaryDirectory() as work:
    globals()[ARGS.case](work)
print("ok" if not FAILURES else f"{len(FAILURES)} failure(s)")
sys.exit(1 if FAILURES else 0)
