#!/usr/bin/env python3
"""Our AC-3 decode (DR_Control Off) against ffmpeg's multichannel float decode
(-drc_scale 0) mixed down in this script with the decoder's own downmix table.
Usage: compare_ffmpeg.py AC3_DECODE_TOOL FIXTURE_DIR [MIN_SNR_DB]
Prints one row per fixture; fails when a channel is below MIN_SNR_DB (60).
ffmpeg's encoder sets dithflag, and the two decoders' dither noise in bap-0 bins
cannot match, so the limit applies to dither-free copies of the fixtures (dithflag
cleared, CRCs redone, written by the tool); the rows also give the SNR on the
fixtures as encoded and the share of that difference which the dither explains."""
import array, math, os, subprocess, sys, tempfile

CLEV = [0.2928, 0.2468, 0.2071, 0.2468]
SLEV = [0.2928, 0.2071, 0.0, 0.2071]


def ours(tool, path, extra=()):
    with tempfile.NamedTemporaryFile(suffix=".raw") as f:
        r = subprocess.run([tool, path, f.name, "--drc", "0", *extra], capture_output=True, text=True, check=True)
        info = r.stderr.split()
        kv = {info[i]: int(info[i + 1]) for i in range(0, len(info) - 1, 2)}
        a = array.array("h", open(f.name, "rb").read())
    return a, kv


def theirs(path):
    r = subprocess.run(["ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-threads", "1", "-drc_scale", "0",
                        "-i", path, "-f", "f32le", "-c:a", "pcm_f32le", "-"], capture_output=True, check=True)
    return array.array("f", r.stdout)


def mixdown(ref, kv):
    acmod, lfe = kv["acmod"], kv["lfeon"]
    names = {1: ["C"], 2: ["L", "R"], 3: ["L", "R", "C"], 4: ["L", "R", "S"], 5: ["L", "R", "C", "S"],
             6: ["L", "R", "SL", "SR"], 7: ["L", "R", "C", "SL", "SR"], 0: ["C1", "C2"]}[acmod]
    if lfe:
        pos = {1: 1, 2: 2, 3: 3, 4: 2, 5: 3, 6: 2, 7: 3, 0: 2}[acmod]
        names = names[:pos] + ["LFE"] + names[pos:]
    n = len(names)
    clev, slev = CLEV[kv["cmixlev"] & 3], SLEV[kv["surmixlev"] & 3]
    left, right = [], []
    for i in range(0, len(ref) - n + 1, n):
        c = dict(zip(names, ref[i:i + n]))
        if acmod in (0, 1):
            l = r = 0.7071 * c.get("C", c.get("C1"))
        elif acmod == 2:
            l, r = c["L"], c["R"]
        elif acmod == 3:
            l, r = 0.4143 * c["L"] + clev * c["C"], 0.4143 * c["R"] + clev * c["C"]
        elif acmod == 4:
            l, r = 0.4143 * c["L"] + slev * c["S"], 0.4143 * c["R"] + slev * c["S"]
        elif acmod == 5:
            l = 0.4143 * c["L"] + clev * c["C"] + slev * c["S"]
            r = 0.4143 * c["R"] + clev * c["C"] + slev * c["S"]
        elif acmod == 6:
            l, r = 0.4143 * c["L"] + slev * c["SL"], 0.4143 * c["R"] + slev * c["SR"]
        else:
            lf = c.get("LFE", 0.0)
            l = 0.4143 * (c["L"] + lf) + clev * c["C"] + slev * c["SL"]
            r = 0.4143 * (c["R"] + lf) + clev * c["C"] + slev * c["SR"]
        left.append(l * 32768.0)
        right.append(r * 32768.0)
    return left, right


SHORT_BLOCK_FIXTURES = ["m10_96.ac3", "m20_c0_192.ac3", "m20_c1_192.ac3", "m32lfe_c1_640.ac3", "m22_c1_320.ac3"]


def energy(xs):
    return sum(x * x for x in xs)


def snr_pair(tool, path):
    a, kv = ours(tool, path)
    ref = mixdown(theirs(path), kv)
    out = []
    for ch in (0, 1):
        o, rf = a[ch::2], ref[ch]
        if len(o) != len(rf):
            raise SystemExit("%s: length differs: ours %d ffmpeg %d" % (path, len(o), len(rf)))
        out.append((energy(rf), energy([o[i] - rf[i] for i in range(len(o))])))
    return out, kv


def db(sig, err):
    return 10 * math.log10(sig / max(err, 1e-9))


def main():
    tool, folder = sys.argv[1], sys.argv[2]
    limit = float(sys.argv[3]) if len(sys.argv) > 3 else 60.0
    worst, rows = 1e9, 0
    print("%-22s %5s %3s %3s %5s | %8s %8s | %8s %8s | %s" % ("fixture", "acmod", "lfe", "cpl", "kbps", "clean L",
          "clean R", "dither L", "dither R", "share of the dither-on error due to dither L/R"))
    with tempfile.TemporaryDirectory() as tmp:
        for name in sorted(os.listdir(folder)):
            if not name.endswith(".ac3"):
                continue
            path = os.path.join(folder, name)
            clean = os.path.join(tmp, name)
            subprocess.run([tool, path, os.devnull, "--no-dither", "--write-frames", clean], capture_output=True,
                           check=True)
            with_dither, kv = snr_pair(tool, path)
            without, _ = snr_pair(tool, clean)
            snr_c = [db(*without[ch]) for ch in (0, 1)]
            snr_d = [db(*with_dither[ch]) for ch in (0, 1)]
            share = [100.0 * (1 - without[ch][1] / max(with_dither[ch][1], 1e-9)) for ch in (0, 1)]
            worst = min(worst, *snr_c)
            rate = [p for p in name[:-4].split("_") if p.isdigit()]
            print("%-22s %5d %3d %3d %5s | %8.2f %8.2f | %8.2f %8.2f | %5.1f%% %5.1f%%" % (name, kv["acmod"],
                  kv["lfeon"], kv["cplinu"], rate[0] if rate else "?", *snr_c, *snr_d, *share))
            rows += 1
        # ffmpeg's encoder writes no short blocks: dither-free copies with blksw set in
        # blocks 1, 2 and 4 run both decoders' 2 x 256 transforms and the switches.
        short_worst, short_rows = 1e9, 0
        for name in SHORT_BLOCK_FIXTURES:
            shorts = os.path.join(tmp, "short_" + name)
            subprocess.run([tool, os.path.join(folder, name), os.devnull, "--no-dither", "--write-frames", shorts,
                            "--short-blocks"], capture_output=True, check=True)
            without, _ = snr_pair(tool, shorts)
            snr_s = [db(*without[ch]) for ch in (0, 1)]
            short_worst = min(short_worst, *snr_s)
            short_rows += 1
            print("%-22s short blocks in 1, 2, 4 | %8.2f %8.2f" % (name, *snr_s))
    print("worst dither-free SNR %.2f dB over %d fixtures (limit %.0f)" % (worst, rows, limit))
    print("worst short-block SNR %.2f dB over %d copies (limit %.0f)" % (short_worst, short_rows, limit))
    ok = rows > 0 and worst >= limit and short_rows == len(SHORT_BLOCK_FIXTURES) and short_worst >= limit
    print("%d passed, %d failed" % (1 if ok else 0, 0 if ok else 1))
    sys.exit(0 if ok else 1)


main()
