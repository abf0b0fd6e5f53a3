#!/usr/bin/env python3
"""A track's delay as a transport stream, as the same packets in a program stream,
and as a Matroska start time.

    check_same_delay.py CLI TS_FILE PS_FILE|- [KEY=VALUE ...]

Runs `project` on both files (with the settings) and requires the same audio file
names, DELAY included (a program stream whose muxer put another audio frame first
after the first I picture names another delay: "-" leaves it out); then `avi --container mkv` on the transport stream, whose
`track:` line must give that delay, and whose audio track ffprobe must find that
far from the video track (within 1 ms).  Exit status 77 when a file is absent.
"""
import json
import os
import re
import subprocess
import sys
import tempfile


def main():
    cli, ts, ps, *sets = sys.argv[1:]
    for f in (ts, ps):
        if f != "-" and not os.path.exists(f):
            print("skipped: %s is absent" % f)
            sys.exit(77)
    args = []
    for kv in sets:
        args += ["--set", kv]
    failures = []
    with tempfile.TemporaryDirectory(prefix="tessaly-delay.") as work:
        names = {}
        for kind, src in (("ts", ts), ("ps", ps)) if ps != "-" else (("ts", ts),):
            pid = ["--set", "MPEG2_Transport_PID=auto"] if kind == "ts" else []
            r = subprocess.run([cli, "project", "--quiet", "-o", os.path.join(work, kind)] + args + pid + [src],
                               capture_output=True, text=True)
            if r.returncode != 0:
                failures.append("%s: project exit %d: %s" % (kind, r.returncode, r.stderr.strip()))
                continue
            names[kind] = sorted(line.split(" ", 1)[1].rsplit(" ", 2)[0].split(os.sep)[-1].split(" ", 1)[1]
                                 for line in r.stdout.splitlines() if line.startswith("audio: "))
        if (ps != "-" and names.get("ts") != names.get("ps")) or not names.get("ts"):
            failures.append("names differ: transport %s, program %s" % (names.get("ts"), names.get("ps")))
        delay = None
        if names.get("ts"):
            m = re.search(r"DELAY (-?\d+)ms", names["ts"][0])
            delay = int(m.group(1)) if m else None
        mkv = os.path.join(work, "x")
        r = subprocess.run([cli, "avi", "-o", mkv, "--codec", "ffv1", "--container", "mkv", "--quiet"] + args +
                           ["--set", "MPEG2_Transport_PID=auto", ts], capture_output=True, text=True)
        tracks = [line.split() for line in r.stdout.splitlines() if line.startswith("track: ")]
        if r.returncode != 0 or not tracks:
            failures.append("mkv: exit %d, %s" % (r.returncode, r.stderr.strip()))
        elif delay is not None and int(tracks[0][2]) != delay:
            failures.append("mkv: track delay %s, the name says %d" % (tracks[0][2], delay))
        else:
            probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,start_time",
                                               "-of", "json", mkv + ".mkv"], capture_output=True, text=True).stdout)
            start = {s["codec_type"]: float(s["start_time"]) for s in probe["streams"]}
            offset = (start["audio"] - start["video"]) * 1000
            if delay is not None and abs(offset - delay) > 1:
                failures.append("mkv: ffprobe puts the audio %.2f ms from the video, the name says %d" % (offset, delay))
    for f in failures:
        print("FAIL: " + f)
    if not failures:
        print("ok %s: %s%s and in Matroska" % (os.path.basename(ts), names["ts"],
                                             ", as a program stream too," if ps != "-" else ""))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
