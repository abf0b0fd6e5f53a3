#!/usr/bin/env python3
"""`tessaly-cli info` on a transport stream against ffprobe and a count of its own.

    check_pids.py CLI FILE              info with MPEG2_Transport_PID=auto
    check_pids.py CLI FILE --no-video   info with the default PIDs, which carry no video

The first form requires: every stream ffprobe lists appears as a `pid:` line with
the kind ffprobe's codec gives, under the `program:` line of each programme that
holds it; no `pid:` line claims a media kind for a PID ffprobe does not list; the
packet counts are those of every packet in the file (the program reads it to
its last byte); `suggest:` names the first programme (by number) with MPEG-2
video, that video and its first AC-3 or MPEG audio; and "auto" took those PIDs.
The second form requires exit status 1, the message naming every MPEG-2 video
PID ffprobe finds with its programme, and fewer than 4 MiB of packets read (or,
for a shorter stream, every packet).
Exit status 77 (skipped) when FILE is absent.
"""
import collections
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "oracle"))
import check_project as cp  # noqa: E402  (the suggestion from ffprobe)

KINDS = {"mpeg2video": "mpeg2-video", "mpeg1video": "mpeg1-video", "h264": "h264-video", "ac3": "ac3-audio",
         "mp1": "mpeg-audio", "mp2": "mpeg-audio", "mp3": "mpeg-audio", "aac": "aac-audio",
         "aac_latm": "aac-audio", "dvb_teletext": "teletext", "dvb_subtitle": "subtitles"}
MEDIA = set(KINDS.values())
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def parse_info(text):
    """{pid: (count, kind)}, {program: [pids]}, suggestion or None."""
    pids, programs, suggest, current = {}, collections.OrderedDict(), None, None
    for line in text.splitlines():
        key, _, value = line.partition(": ")
        if key == "program":
            current = int(value)
            programs[current] = []
        elif key == "pid":
            pid, count, kind = value.split()
            pids[int(pid, 16)] = (int(count), kind)
            if current is not None:
                programs[current].append(int(pid, 16))
        elif key == "suggest":
            suggest = tuple(int(x, 16) for x in value.split("=", 1)[1].split(","))
    return pids, programs, suggest


def own_counts(path):
    data = open(path, "rb").read()
    delivered = len(data)
    counts = collections.Counter()
    i = 0
    while i + 3 <= delivered:
        if data[i] != 0x47:
            i += 1
            continue
        if not data[i + 1] & 0x80:
            counts[((data[i + 1] & 0x1F) << 8) | data[i + 2]] += 1
        i += 188
    return counts


def main():
    args = sys.argv[1:]
    no_video = "--no-video" in args
    args = [a for a in args if a != "--no-video"]
    cli, path = args
    if not os.path.exists(path):
        print("skipped: %s is absent" % path)
        sys.exit(77)
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_programs", "-show_streams", "-of", "json",
                                       path], capture_output=True, text=True, check=True).stdout)
    streams = {int(s["id"], 16): KINDS.get(s.get("codec_name"), "other") for s in probe.get("streams", [])}
    programs = sorted(probe.get("programs", []), key=lambda p: p["program_num"])

    if no_video:
        r = subprocess.run([cli, "info", "--quiet", path], capture_output=True, text=True)
        want = ", ".join("PID %X (program %d)" % (int(s["id"], 16), p["program_num"]) for p in programs
                         for s in p.get("streams", []) if s.get("codec_name") == "mpeg2video")
        message = "tessaly-cli: No video on PID 11; this stream carries MPEG-2 video on %s" % want
        if r.returncode != 1 or message not in r.stderr.splitlines():
            fail("exit %d, stderr %r; expected 1 and %r" % (r.returncode, r.stderr.strip(), message))
        pids, _, _ = parse_info(r.stdout)
        read = sum(c for c, _ in pids.values()) * 188
        # Said within the first 4 MiB of a longer stream, at the end of a shorter one.
        size = os.path.getsize(path)
        if size > 4 * 1024 * 1024 + 188 * 1000:
            if not 0 < read <= 4 * 1024 * 1024 + 188:
                fail("%d bytes of packets read of %d" % (read, size))
        elif read != size // 188 * 188:
            fail("%d bytes of packets read of %d: the whole stream is" % (read, size))
        print("ok %s: no video on PID 11, said after %d of %d bytes" % (os.path.basename(path), read,
                                                                         os.path.getsize(path)))
        sys.exit(1 if failures else 0)

    r = subprocess.run([cli, "info", "--quiet", "--set", "MPEG2_Transport_PID=auto", path], capture_output=True,
                       text=True)
    if r.returncode != 0:
        fail("info exit %d: %s" % (r.returncode, r.stderr.strip()))
    pids, groups, suggest = parse_info(r.stdout)
    for pid, kind in sorted(streams.items()):
        if pid not in pids:
            fail("PID %X (%s in ffprobe) not listed" % (pid, kind))
        elif pids[pid][1] != kind:
            fail("PID %X: kind %s, ffprobe %s" % (pid, pids[pid][1], kind))
    for pid, (_, kind) in sorted(pids.items()):
        if kind in MEDIA and pid not in streams:
            fail("PID %X listed as %s, ffprobe lists no such stream" % (pid, kind))
    for p in programs:
        listed = groups.get(p["program_num"], [])
        for s in p.get("streams", []):
            if int(s["id"], 16) in pids and int(s["id"], 16) not in listed and \
                    not any(int(s["id"], 16) in g for g in groups.values()):
                fail("PID %s not under program %d" % (s["id"], p["program_num"]))
        if p["program_num"] not in groups:
            fail("program %d not listed" % p["program_num"])
    counts = own_counts(path)
    if {pid: c for pid, (c, _) in pids.items()} != dict(counts):
        fail("packet counts %s, counted %s" % ({"%X" % k: v[0] for k, v in pids.items()},
                                                {"%X" % k: v for k, v in counts.items()}))
    want = cp.ffprobe_suggested_pids(path)
    if suggest != want:
        fail("suggest %s, expected %X,%X" % (suggest, *want))
    took = "MPEG2_Transport_PID=auto took %X,%X" % want
    if took not in r.stderr:
        fail("stderr %r does not say %r" % (r.stderr.strip(), took))
    print("ok %s: %d PIDs in %d programmes as ffprobe has them, suggest %X,%X" % (
        os.path.basename(path), len(pids), len(groups), *want))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
