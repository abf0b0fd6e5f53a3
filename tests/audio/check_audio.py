#!/usr/bin/env python3
"""Cross-check of the audio files `tessaly-cli project` writes.

    check_audio.py CLI [--set KEY=VALUE ...] [--split N] [--expect-wav K] SOURCE...

Reads the program stream (or transport stream) on its own: the PES headers, the
first I picture of the video, the time stamps. From them it works out which
audio files the run must write, their names (with the DELAY), and their
contents; then it runs the program and compares. Every demultiplexed file is
also compared with ffmpeg's stream copy of the same track from the same first
frame on, and every linear PCM WAV with ffmpeg's decode of the pcm_dvd track.
A decoded AC-3 WAV must hold exactly what `tessaly-cli ac3` makes of the track's
payloads from the first frame on (with the delay applied), and with DR_Control 0
that PCM is also held against ffmpeg's decode of the same bytes, mixed down with
the decoder's table (SNR per channel; ffmpeg's dither noise differs from ours).

--split N  cuts the joined sources into N pieces at positions inside audio
           payloads before running (a packet that straddles the file boundary).
--twice    runs the program a second time and requires identical files.
"""
import os
import struct
import subprocess
import sys
import tempfile

CHANNELS = ["1+1", "1_0", "2_0", "3_0", "2_1", "3_1", "2_2", "3_2"]
KBPS = [32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640]

failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def pts_of(b):
    v = ((b[0] & 0x0E) << 29) | (((b[1] << 8) | (b[2] & 0xFE)) << 14) | (b[3] << 7) | (b[4] >> 1)
    return v & 0xFFFFFFFF


def s32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= 1 << 31 else v


def delay_ms(apts, vpts):
    if vpts is None:
        return 0
    d = s32(apts - vpts)
    return int(d / 90) if d >= 0 else -int(-d / 90)


class Packet:
    def __init__(self, kind, sid, sub, start, pts, payload):
        self.kind, self.sid, self.sub, self.start, self.pts, self.payload = kind, sid, sub, start, pts, payload


def parse_ps(data):
    """PES packets of an MPEG-2 program stream, in stream order."""
    out = []
    i, n = 0, len(data)
    while i + 6 <= n:
        if data[i:i + 3] != b"\x00\x00\x01":
            i += 1
            continue
        sid = data[i + 3]
        if sid == 0xBA:
            i += 14 + (data[i + 13] & 7)
            continue
        if sid < 0xBB:
            i += 4
            continue
        length = (data[i + 4] << 8) | data[i + 5]
        body = data[i + 6:i + 6 + length]
        end = i + 6 + length
        if sid in (0xBD,) or 0xC0 <= sid <= 0xC7 or sid == 0xE0:
            if len(body) >= 3 and (body[0] & 0xC0) == 0x80:
                h = body[2]
                pts = pts_of(body[3:8]) if body[1] & 0x80 and h >= 5 else None
                payload = body[3 + h:]
                sub = None
                if sid == 0xBD:
                    sub = payload[0]
                    payload = payload[1:]
                    if 0x80 <= sub <= 0x87:
                        payload = payload[3:]
                    elif 0xA0 <= sub <= 0xA7:
                        payload = payload[6:]
                kind = "video" if sid == 0xE0 else "audio"
                out.append(Packet(kind, sid, sub, i, pts, payload))
        i = end
    return out


def parse_ts(data, vpid, apid):
    """Video and audio PES packets of a transport stream, joined from its packets.
    The audio PID's PES stream id says what it carries: private stream 1 is AC-3
    (track 0), 0xC0 to 0xDF MPEG audio (track 0); anything else is not audio."""
    out = []
    cur = {}
    # A packet cut by the end of the delivered bytes still gives what it holds.
    for i in range(0, len(data) - 4, 188):
        p = data[i:i + 188]
        if p[0] != 0x47 or p[1] & 0x80:
            continue
        pid = ((p[1] & 0x1F) << 8) | p[2]
        if pid not in (vpid, apid):
            continue
        afc = (p[3] >> 4) & 3
        k = 4
        if afc & 2:
            k += 1 + p[4]
        if not afc & 1 or k >= len(p):
            continue
        if p[1] & 0x40:
            if len(p) < 188:
                continue
            if pid in cur:
                out.append(cur.pop(pid))
            body = p[k:]
            if body[:3] != b"\x00\x00\x01":
                continue
            sid = body[3]
            h = body[8]
            pts = pts_of(body[9:14]) if body[7] & 0x80 else None
            if pid == vpid:
                cur[pid] = Packet("video", 0xE0, None, i, pts, bytearray(body[9 + h:]))
            elif sid == 0xBD:
                cur[pid] = Packet("audio", 0xBD, 0x80, i, pts, bytearray(body[9 + h:]))
            elif 0xC0 <= sid <= 0xDF:
                cur[pid] = Packet("audio", 0xC0, None, i, pts, bytearray(body[9 + h:]))
        elif pid in cur:
            cur[pid].payload += p[k:]
    out.extend(cur.values())
    out.sort(key=lambda x: x.start)
    return out


def first_i_packet(packets):
    """Index of the video packet in which the first I picture's headers end (with
    the reader's look-ahead), or None."""
    es = bytearray()
    owner = []
    for idx, p in enumerate(packets):
        if p.kind != "video":
            continue
        es += p.payload
        owner += [idx] * len(p.payload)
    j = es.find(b"\x00\x00\x01\x00")
    while j >= 0:
        if ((es[j + 5] >> 3) & 7) == 1:
            return owner[min(j + 28, len(owner) - 1)]
        j = es.find(b"\x00\x00\x01\x00", j + 4)
    return None


def expected_outputs(packets, settings, transport):
    track = int(settings.get("Track_Number", 255))
    ac3 = int(settings.get("AC3", 2))
    mpa = int(settings.get("MPA", 1))
    fmt = int(settings.get("Channel_Format", 0))
    ifirst = first_i_packet(packets)
    # Delays are measured against the PTS of the video PES header read last before
    # the first I picture (its own), in program and transport streams alike; one
    # without a PTS gives 0 (with a warning).
    vpts = None
    for p in packets[:ifirst + 1]:
        if p.kind == "video":
            vpts = p.pts
    outs = {}  # key -> dict(name, kind, data, ...)
    order = []
    apts = 0
    for idx, p in enumerate(packets):
        if p.kind != "audio":
            continue
        is_mpa = 0xC0 <= p.sid <= 0xC7
        if is_mpa and not (p.sid - 0xC0 == track or mpa == 0):
            continue
        if p.pts is not None:
            apts = p.pts
        if idx <= ifirst:
            continue
        if is_mpa:
            key = ("mpa", p.sid - 0xC0)
            if key in outs:
                outs[key]["data"] += p.payload
                continue
            if fmt not in (0, 2):
                continue
            s = next((k for k in range(len(p.payload) - 1) if p.payload[k] == 0xFF and p.payload[k + 1] >= 0xF0), None)
            if s is None:
                continue
            outs[key] = dict(kind="mpa", track=key[1], delay=delay_ms(apts, vpts), data=bytearray(p.payload[s:]))
            order.append(key)
        elif p.sub is not None and 0x80 <= p.sub <= 0x87:
            t = p.sub - 0x80
            key = ("ac3", t)
            if key in outs:
                if outs[key]["kind"] in ("ac3", "decoded"):
                    outs[key]["data"] += p.payload
                continue
            if ("seen", t) in outs:
                continue
            s = p.payload.find(b"\x0b\x77")
            if s < 0 or s + 6 >= len(p.payload):
                continue
            outs[("seen", t)] = None
            if fmt not in (0, 1):
                continue
            acmod, rate = p.payload[s + 6] >> 5, (p.payload[s + 4] >> 1) & 0x1F
            if ac3 == 2 and t == track:
                if ("wav",) in outs:
                    continue
                data = bytearray(p.payload[s:])
                outs[("wav",)] = dict(kind="ac3wav", track=t, acmod=acmod, rate=rate, delay=delay_ms(apts, vpts),
                                      data=data)
                order.append(("wav",))
                outs[key] = dict(kind="decoded", data=data)
            elif ac3 == 0 or (ac3 == 1 and t == track):
                outs[key] = dict(kind="ac3", track=t, acmod=acmod, rate=rate, delay=delay_ms(apts, vpts),
                                 data=bytearray(p.payload[s:]))
                order.append(key)
        elif p.sub is not None and p.sub == 0xA0 + track and not transport:
            key = ("wav",)
            w = outs.get(key)
            if w is not None:
                if w["kind"] == "lpcm":
                    w["data"] += p.payload
                continue
            if ("pcm refused",) in outs or fmt not in (0, 3):
                continue
            outs[key] = dict(kind="lpcm", track=track, delay=delay_ms(apts, vpts), data=bytearray(p.payload),
                             skipped=sum(len(q.payload) for q in packets[:idx] if q.kind == "audio" and q.sub == p.sub))
            order.append(key)
    return [outs[k] for k in order]


def name_of(base, o):
    if o["kind"] == "ac3":
        return "%s AC3 T%02d %sch %dKbps DELAY %dms.ac3" % (base, o["track"] + 1, CHANNELS[o["acmod"]],
                                                           KBPS[o["rate"]] if o["rate"] < 19 else 0, o["delay"])
    if o["kind"] == "mpa":
        return "%s MPA T%02d DELAY %dms.mpa" % (base, o["track"] + 1, o["delay"])
    if o["kind"] == "ac3wav":
        return "%s AC3 T%02d %sch %dKbps 48KHz.wav" % (base, o["track"] + 1, CHANNELS[o["acmod"]],
                                                      KBPS[o["rate"]] if o["rate"] < 19 else 0)
    return "%s LPCM T%02d 48KHz.wav" % (base, o["track"] + 1)


def ff_audio_index(joined, stream_id, transport):
    """ffmpeg's audio stream number (0:a:N) of a program stream id (0x80, 0xa0, 0x1c0...),
    or of a transport stream's PID."""
    r = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=id,codec_type", "-of", "compact=p=0:nk=1",
                        joined], capture_output=True, text=True, check=True)
    ids = [int(l.split("|")[1], 16) for l in r.stdout.split("\n") if l.split("|")[0:1] == ["audio"]]
    return ids.index(stream_id)


def ffmpeg_track(joined, kind, index, work):
    out = os.path.join(work, "ff.%s.%d" % (kind, index))
    fmt = {"ac3": ["-c", "copy", "-f", "ac3"], "mpa": ["-c", "copy", "-f", "mp2"],
           "lpcm": ["-c:a", "pcm_s16le", "-f", "s16le"]}[kind]
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-i", joined, "-map", "0:a:%d" % index] + fmt + [out],
                   check=True, stderr=subprocess.DEVNULL)
    return open(out, "rb").read()


CLEV = [0.2928, 0.2468, 0.2071, 0.2468]
SLEV = [0.2928, 0.2071, 0.0, 0.2071]


def decode_alone(cli, settings, ac3_bytes, work):
    """16-bit PCM of `tessaly-cli ac3` over the bytes, with the run's DRC settings."""
    src, wav = os.path.join(work, "track.ac3"), os.path.join(work, "track.wav")
    open(src, "wb").write(ac3_bytes)
    args = [cli, "ac3", "-o", wav]
    for k in ("DR_Control", "DS_Downmix"):
        if k in settings:
            args += ["--set", "%s=%s" % (k, settings[k])]
    subprocess.run(args + [src], capture_output=True, check=True)
    return open(wav, "rb").read()[44:]


AC3_WORDS = [64, 64, 80, 80, 96, 96, 112, 112, 128, 128, 160, 160, 192, 192, 224, 224, 256, 256, 320, 320,
             384, 384, 448, 448, 512, 512, 640, 640, 768, 768, 896, 896, 1024, 1024, 1152, 1152, 1280, 1280]


def whole_frames(b):
    """The AC-3 bytes up to the end of the last complete frame (48 kHz frames; a
    track cut by the end of the sources ends inside one, which ffmpeg conceals and
    the decoder drops)."""
    i = 0
    while i + 5 <= len(b) and b[i] == 0x0B and b[i + 1] == 0x77 and (b[i + 4] >> 6) == 0 and (b[i + 4] & 0x3F) < 38:
        n = 2 * AC3_WORDS[b[i + 4] & 0x3F]
        if i + n > len(b):
            break
        i += n
    return b[:i] if i else b


def mixdown_ffmpeg(ac3_bytes, work):
    """ffmpeg's float decode (no DRC) mixed down with the decoder's table, in 16-bit units."""
    import array
    src = os.path.join(work, "ff.ac3")
    open(src, "wb").write(whole_frames(ac3_bytes))
    r = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-drc_scale", "0", "-i", src,
                        "-f", "f32le", "-c:a", "pcm_f32le", "-"], capture_output=True, check=True)
    ref = array.array("f", r.stdout)
    # bsi up to lfeon, from the first frame.
    bits = int.from_bytes(ac3_bytes[5:9], "big")
    pos = 32
    def take(n):
        nonlocal pos
        pos -= n
        return (bits >> pos) & ((1 << n) - 1)
    take(8)  # bsid, bsmod
    acmod = take(3)
    cmix = take(2) if acmod & 1 and acmod != 1 else 0
    smix = take(2) if acmod & 4 else 0
    if acmod == 2:
        take(2)
    lfe = take(1)
    # ffmpeg's channel order: L R C LFE then the surrounds (one surround: S).
    names = {0: ["C1", "C2"], 1: ["C"], 2: ["L", "R"], 3: ["L", "R", "C"], 4: ["L", "R", "S"],
             5: ["L", "R", "C", "S"], 6: ["L", "R", "SL", "SR"], 7: ["L", "R", "C", "SL", "SR"]}[acmod]
    if lfe:
        at = {0: 2, 1: 1, 2: 2, 3: 3, 4: 2, 5: 3, 6: 2, 7: 3}[acmod]
        names = names[:at] + ["LFE"] + names[at:]
    cl, sl, n = CLEV[cmix], SLEV[smix], len(names)
    out = []
    for i in range(0, len(ref) - n + 1, n):
        c = dict(zip(names, ref[i:i + n]))
        g = c.get
        if acmod in (0, 1):
            l = r = 0.7071 * (g("C") if acmod == 1 else g("C1"))
        elif acmod == 2:
            l, r = g("L"), g("R")
        else:
            lf = g("LFE", 0.0) if acmod == 7 else 0.0
            l = 0.4143 * (g("L") + lf) + cl * g("C", 0.0) + sl * g("S", g("SL", 0.0))
            r = 0.4143 * (g("R") + lf) + cl * g("C", 0.0) + sl * g("S", g("SR", 0.0))
        out += [l * 32768.0, r * 32768.0]
    return out


def snr_db(ours_pcm, ref):
    import array, math
    o = array.array("h", ours_pcm)
    n = min(len(o), len(ref))
    res = []
    for ch in (0, 1):
        sig = sum(ref[i] * ref[i] for i in range(ch, n, 2))
        err = sum((o[i] - ref[i]) ** 2 for i in range(ch, n, 2))
        res.append(10 * math.log10(max(sig, 1e-9) / max(err, 1e-9)))
    return res, len(o) == len(ref)


def wav_file(o, cli=None, settings=None, work=None):
    d = o["delay"] * 192
    if o["kind"] == "ac3wav":
        pcm = decode_alone(cli, settings, bytes(o["data"]), work)
        o["pcm"] = pcm
        data = bytes(d) + pcm if d >= 0 else pcm[-d:]
    else:
        pcm = bytearray(o["data"][:len(o["data"]) // 4 * 4])
        pcm[0::2], pcm[1::2] = pcm[1::2], pcm[0::2]
        data = bytes(d) + bytes(pcm) if d >= 0 else bytes(pcm[-d:])
    head = b"RIFF" + struct.pack("<I", len(data) + 36) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 2, 48000, 192000, 4, 16)
    return head + b"data" + struct.pack("<I", len(data)) + data


def run_cli(cli, settings, sources, base):
    args = [cli, "project", "--quiet", "-o", base]
    for k, v in settings.items():
        args += ["--set", "%s=%s" % (k, v)]
    r = subprocess.run(args + sources, capture_output=True, text=True)
    if r.returncode != 0:
        fail("tessaly-cli exit %d: %s" % (r.returncode, r.stderr.strip()))
    lines = [l[len("audio: "):] for l in r.stdout.splitlines() if l.startswith("audio: ")]
    got = []
    for l in lines:
        rest, size = l.rsplit(" ", 1)
        name, fmt = rest.rsplit(" ", 1)
        got.append((name, fmt, int(size)))
    return got


def main():
    argv = sys.argv[1:]
    cli = argv.pop(0)
    settings, sources, split, twice = {}, [], 1, False
    while argv:
        a = argv.pop(0)
        if a == "--set":
            k, v = argv.pop(0).split("=", 1)
            settings[k] = v
        elif a == "--split":
            split = int(argv.pop(0))
        elif a == "--twice":
            twice = True
        else:
            sources.append(a)
    work = tempfile.mkdtemp(prefix="tessaly-audio-")
    joined_bytes = b"".join(open(s, "rb").read() for s in sources)
    joined = os.path.join(work, "joined.bin")
    open(joined, "wb").write(joined_bytes)
    transport = sources[0].lower().endswith((".ts", ".trp"))
    # The sources are read to their last byte.
    delivered = joined_bytes
    apid = None
    if transport:
        vpid, apid = (int(x, 16) for x in settings.get("MPEG2_Transport_PID", "11,14").split(","))
        packets = parse_ts(delivered, vpid, apid)
    else:
        packets = parse_ps(delivered)
    expected = expected_outputs(packets, settings, transport)

    if split > 1:
        # Cut inside audio payloads, away from the start.
        audio = [p for p in packets if p.kind == "audio" and len(p.payload) > 100]
        cuts = [audio[len(audio) * k // split].start + 57 for k in range(1, split)]
        sources, prev = [], 0
        for k, c in enumerate(cuts + [len(joined_bytes)]):
            path = os.path.join(work, "part%d.vob" % k)
            open(path, "wb").write(joined_bytes[prev:c])
            sources.append(path)
            prev = c

    base = os.path.join(work, "out")
    got = run_cli(cli, settings, sources, base)
    want_names = [name_of(base, o) for o in expected]
    if [g[0] for g in got] != want_names:
        fail("outputs %s, expected %s" % ([g[0] for g in got], want_names))
    ff_index = {}
    for o in expected:
        name = name_of(base, o)
        if not os.path.exists(name):
            fail("missing " + name)
            continue
        ours = open(name, "rb").read()
        line = next((g for g in got if g[0] == name), None)
        if line and line[2] != len(ours):
            fail("%s: reported size %d, file %d" % (name, line[2], len(ours)))
        if o["kind"] in ("ac3", "mpa"):
            if ours != bytes(o["data"]):
                fail("%s: %d bytes differ from the PES payloads (%d)" % (name, len(ours), len(o["data"])))
            want_id = apid if transport else (0x80 if o["kind"] == "ac3" else 0x1C0) + o["track"]
            ff = ffmpeg_track(joined, o["kind"], ff_audio_index(joined, want_id, transport), work)
            at = ff.find(ours[:256])
            if at < 0 or ff[at:at + len(ours)] != ours:
                fail("%s: not ffmpeg's stream copy from its first frame on" % name)
            elif len(delivered) == len(joined_bytes) and at + len(ours) != len(ff):
                fail("%s: ends %d bytes before ffmpeg's copy" % (name, len(ff) - at - len(ours)))
            print("ok %s: %d bytes = ffmpeg copy from byte %d, delay %d ms" % (os.path.basename(name), len(ours), at, o["delay"]))
        else:
            want = wav_file(o, cli, settings, work)
            if ours != want:
                fail("%s: %d bytes, expected %d" % (name, len(ours), len(want)))
            if o["kind"] == "lpcm":
                pcm = ffmpeg_track(joined, "lpcm", ff_audio_index(joined, 0xA0 + o["track"], False), work)
                d = o["delay"] * 192
                ours_pcm = ours[44 + max(d, 0):]
                k = o["skipped"] + max(-d, 0)
                if pcm[k:k + len(ours_pcm)] != ours_pcm:
                    fail("%s: samples differ from ffmpeg's decode at byte %d" % (name, k))
                else:
                    print("ok %s: %d sample bytes = ffmpeg decode from byte %d, delay %d ms" % (
                        os.path.basename(name), len(ours_pcm), k, o["delay"]))
            else:
                if len(o["pcm"]) < 10 * 6144:
                    fail("%s: only %d bytes decoded" % (name, len(o["pcm"])))
                line = "ok %s: %d bytes = the track decoded alone, delay %d ms" % (
                    os.path.basename(name), len(ours) - 44, o["delay"])
                if int(settings.get("DR_Control", 2)) == 0 and int(settings.get("DS_Downmix", 0)) == 0:
                    (snr_l, snr_r), same_length = snr_db(o["pcm"], mixdown_ffmpeg(bytes(o["data"]), work))
                    if not same_length:
                        fail("%s: length differs from ffmpeg's decode" % name)
                    # Both decoders add their own dither noise to the bins without bits.
                    if min(snr_l, snr_r) < 40:
                        fail("%s: SNR against ffmpeg %.1f / %.1f dB" % (name, snr_l, snr_r))
                    line += ", SNR against ffmpeg %.1f / %.1f dB" % (snr_l, snr_r)
                print(line)
    if twice:
        first = {g[0]: open(g[0], "rb").read() for g in got}
        again = run_cli(cli, settings, sources, base)
        if [g[0] for g in again] != list(first) or any(open(n, "rb").read() != b for n, b in first.items()):
            fail("a second run over the same range wrote different files")
    subprocess.run(["rm", "-rf", work])
    if not expected:
        print("(no audio outputs expected)")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
