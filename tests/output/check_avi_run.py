#!/usr/bin/env python3
"""Save AVI end to end: `tessaly-cli avi` against `tessaly-cli frames` and ffmpeg.

    check_avi_run.py --cli CLI GROUP      GROUP: lossless, lossy, split, pipeline, audio, stop, failures

lossless   uncompressed, FFV1 and HuffYUV in both colour spaces: ffmpeg's decode
           of every file equals the `frames` output of the same run byte for byte
           (BGR rows turned top-down); the stream header's handler, rate/scale
           (29970/1000, 23976/1000 under "Forced FILM", 25000/1000), size and frame
           count, read from the file itself and by ffprobe.
lossy      MJPEG, MPEG-4 and H.264 (when offered; H.264 with B-frames, so packets
           come out late): ffmpeg decodes every frame, each close to the `frames`
           output (the PSNR is printed).
split      a lower split threshold: numbered files whose frames add up, each
           playable, together exactly the `frames` output (none lost or doubled);
           with a lossy compressor every file starts with a key frame and decodes
           on its own.
pipeline   the compression thread against --serial (compression on the worker):
           the same files byte for byte for the lossless choices, split or not,
           and `avi:` lines that are the files' own frame and byte counts.
audio      the audio outputs of a Save AVI run: AC-3 demultiplexed, and decoded to
           a WAV equal to decoding that demultiplexed track with `tessaly-cli ac3`
           (after the delay's cut), its header sizes patched.
stop       Ctrl-C in a long run: exit 130 and a complete, playable last file.
failures   a full disk (a file-size limit), a missing folder, an unknown codec, a
           format the compressor refuses: exit 1, a message, no "FINISH", and what
           was written before stays readable.

Standard library only.  Exit 0 pass, 1 fail, 2 a tool failed.
"""

import argparse
import math
import os
import signal
import struct
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
FIX = os.path.join(ROOT, 'tests', 'fixtures')
failures = []


def fail(msg):
    print('FAIL ' + msg)
    failures.append(msg)


def run(cmd, check=True, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if check and r.returncode != 0:
        sys.stderr.write(f"failed ({r.returncode}): {' '.join(cmd)}\n{r.stderr.decode(errors='replace')}\n")
        sys.exit(2)
    return r


def parse_avi(path):
    """strh (handler, scale, rate, length), the strf bitmap size, and the idx1 entries."""
    data = open(path, 'rb').read()
    out = {'idx1': []}

    def walk(start, end):
        pos = start
        while pos + 8 <= end:
            cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
            body = pos + 8
            if cid in (b'RIFF', b'LIST'):
                walk(body + 4, min(end, body + size))
            elif cid == b'strh':
                v = struct.unpack('<4s4sIHHIIIIIIIi', data[body:body + 48])
                out['strh'] = {'handler': v[1], 'scale': v[6], 'rate': v[7], 'length': v[9], 'quality': v[12]}
            elif cid == b'strf':
                out['strf'] = struct.unpack('<Iii', data[body:body + 12])
            elif cid == b'idx1':
                for k in range(size // 16):
                    out['idx1'].append(struct.unpack('<4sIII', data[body + 16 * k:body + 16 * k + 16]))
            pos = body + size + (size & 1)
    walk(0, len(data))
    return out


def ffprobe_frames(path):
    r = run(['ffprobe', '-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
             'stream=width,height,nb_read_frames,codec_name', '-of', 'default=nw=1', path])
    return dict(l.split('=') for l in r.stdout.decode().split())


def decode(path, pix_fmt):
    return run(['ffmpeg', '-nostdin', '-v', 'error', '-i', path, '-f', 'rawvideo', '-pix_fmt', pix_fmt, '-']).stdout


def cli_frames(cli, work, stream, sets, store):
    out = os.path.join(work, 'frames.' + ('y4m' if store == 2 else 'bgr'))
    args = [cli, 'frames', '--quiet', '-o', out, '--set', f'Store_Flag={store}']
    for s in sets:
        args += ['--set', s]
    run(args + [stream])
    data = open(out, 'rb').read()
    if store == 2:  # planar 4:2:2 without the y4m framing
        nl = data.index(b'\n')
        hdr = data[:nl].split()
        w = int(next(t[1:] for t in hdr if t[:1] == b'W'))
        h = int(next(t[1:] for t in hdr if t[:1] == b'H'))
        size, pos, planes = w * h * 2, nl + 1, []
        while pos < len(data):
            pos = data.index(b'\n', pos) + 1
            planes.append(data[pos:pos + size])
            pos += size
        return w, h, planes
    w, h, n = map(int, open(out + '.txt').read().split())
    size = w * h * 3
    # rows top-down, as ffmpeg hands them
    frames = []
    for k in range(n):
        f = data[k * size:(k + 1) * size]
        frames.append(b''.join(f[(h - 1 - r) * w * 3:(h - r) * w * 3] for r in range(h)))
    return w, h, frames


def cli_avi(cli, base, stream, codec, sets, store, extra=(), check=True):
    args = [cli, 'avi', '--quiet', '-o', base, '--codec', codec, '--set', f'Store_Flag={store}', *extra]
    for s in sets:
        args += ['--set', s]
    return run(args + [stream], check=check)


def split_frames(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def psnr(a, b):
    se = sum((x - y) * (x - y) for x, y in zip(a[::7], b[::7]))
    return 99.0 if se == 0 else 10 * math.log10(255 * 255 * len(a[::7]) / se)


def group_lossless(cli, work):
    cases = [('es_progressive_420.m2v', [], 29970), ('es_pulldown.m2v', ['Field_Operation=1'], 23976),
             ('es_pal_422.m2v', [], 25000)]
    for stream, sets, rate in cases:
        for store in (2, 1):
            w, h, want = cli_frames(cli, work, os.path.join(FIX, stream), sets, store)
            for codec, handler in (('uncompressed', b'DIB '), ('ffv1', b'FFV1'), ('huffyuv', b'HFYU')):
                label = f"{codec} {stream} Store_Flag {store} {' '.join(sets)}"
                base = os.path.join(work, f'a {codec} é')
                cli_avi(cli, base, os.path.join(FIX, stream), codec, sets, store)
                path = base + '.01.avi'
                avi = parse_avi(path)
                s = avi.get('strh', {})
                got = (s.get('rate'), s.get('scale'), s.get('length'), len(avi['idx1']))
                if got != (rate, 1000, len(want), len(want)):
                    fail(f"{label}: rate, scale, length, index entries {got}, want {(rate, 1000, len(want), len(want))}")
                if codec != 'uncompressed' and s.get('handler') != handler:
                    fail(f"{label}: handler {s.get('handler')}")
                probe = ffprobe_frames(path)
                if (int(probe['width']), int(probe['height']), int(probe['nb_read_frames'])) != (w, h, len(want)):
                    fail(f"{label}: ffprobe {probe}, want {w}x{h} x {len(want)}")
                got_frames = split_frames(decode(path, 'yuv422p' if store == 2 else 'bgr24'), len(want[0]))
                if got_frames != want:
                    same = sum(1 for a, b in zip(got_frames, want) if a == b)
                    fail(f"{label}: decoded frames differ ({same} of {len(want)} equal, {len(got_frames)} decoded)")
                else:
                    print(f"ok {label}: {len(want)} frames {w}x{h} equal, rate {rate}/1000")


def group_lossy(cli, work):
    offered = run([cli, 'avi', '--codec', 'list']).stdout.decode().split()
    stream = os.path.join(FIX, 'es_progressive_420.m2v')
    w, h, want = cli_frames(cli, work, stream, [], 2)
    for codec in ('mjpeg', 'mpeg4', 'h264'):
        if codec not in offered:
            print(f"skip {codec}: not offered by this libavcodec")
            continue
        base = os.path.join(work, codec)
        cli_avi(cli, base, stream, codec, [], 2, extra=['--keyint', '12', '--quality', '9000'])
        path = base + '.01.avi'
        probe = ffprobe_frames(path)
        got = split_frames(decode(path, 'yuv422p'), len(want[0]))
        keys = sum(1 for e in parse_avi(path)['idx1'] if e[1] & 0x10)
        values = [psnr(a, b) for a, b in zip(got, want)]
        worst = min(values, default=0)
        mean = sum(values) / len(values) if values else 0
        if int(probe['nb_read_frames']) != len(want) or len(got) != len(want) or worst < 30 or keys < 2:
            fail(f"{codec}: {probe['nb_read_frames']} frames read, {len(got)} decoded of {len(want)}, "
                 f"worst {worst:.1f} dB, {keys} key frames")
        else:
            print(f"ok {codec}: {len(got)} frames decoded, PSNR mean {mean:.1f} dB, worst {worst:.1f} dB, "
                  f"{keys} key frames")


def group_split(cli, work):
    stream = os.path.join(FIX, 'es_progressive_420.m2v')
    for store, pix in ((2, 'yuv422p'), (1, 'bgr24')):
        w, h, want = cli_frames(cli, work, stream, [], store)
        frame_bytes = w * h * (2 if store == 2 else 3)
        base = os.path.join(work, f'split{store}')
        # closes after the frame that reaches the threshold: three frames a file
        r = cli_avi(cli, base, stream, 'uncompressed', [], store, extra=['--split-bytes', str(frame_bytes * 5 // 2)])
        listed = [l.split(' ') for l in r.stdout.decode().splitlines() if l.startswith('avi: ')]
        files = sorted(f for f in os.listdir(work) if f.startswith(f'split{store}.'))
        got, counts = [], []
        for f in files:
            path = os.path.join(work, f)
            counts.append(int(ffprobe_frames(path)['nb_read_frames']))
            got += split_frames(decode(path, pix), frame_bytes)
        expected_files = (len(want) + 2) // 3
        names_ok = files == [f'split{store}.{k:02d}.avi' for k in range(1, expected_files + 1)]
        if not names_ok or got != want or sum(counts) != len(want) or len(listed) != expected_files:
            fail(f"split Store_Flag {store}: files {files}, counts {counts}, {len(got)} frames for {len(want)}, "
                 f"equal {got == want}")
        else:
            print(f"ok split Store_Flag {store}: {len(files)} files, frames {counts}, together equal to the frames output")
        # A lossy compressor (H.264 with its B-frames and lookahead, when offered) is
        # drained at each split: every file starts with a key frame and decodes on its
        # own, and together they hold every frame.
        offered = run([cli, 'avi', '--codec', 'list']).stdout.decode().split()
        for codec in ('mpeg4', 'h264'):
            if codec not in offered:
                print(f"skip {codec}: not offered by this libavcodec")
                continue
            base = os.path.join(work, f'lossy{codec}{store}')
            cli_avi(cli, base, stream, codec, [], store, extra=['--keyint', '12', '--split-bytes', '30000'])
            files = sorted(f for f in os.listdir(work) if f.startswith(f'lossy{codec}{store}.'))
            firsts = [parse_avi(os.path.join(work, f))['idx1'][0][1] & 0x10 for f in files]
            counts = [len(decode(os.path.join(work, f), pix)) // frame_bytes for f in files]
            # (the x264 library looks 40 frames ahead: fewer files of this short stream)
            if len(files) < (2 if codec == 'h264' else 3) or not all(firsts) or sum(counts) != len(want):
                fail(f"{codec} split Store_Flag {store}: {files}, first-frame key flags {firsts}, decoded {counts}")
            else:
                print(f"ok {codec} split Store_Flag {store}: {len(files)} files, each from a key frame, frames {counts}")


def group_pipeline(cli, work):
    stream = os.path.join(FIX, 'es_pulldown.m2v')
    for codec in ('uncompressed', 'ffv1', 'huffyuv'):
        for store in (2, 1):
            for split in ([], ['--split-bytes', '200000']):
                label = f"{codec} Store_Flag {store}{' split' if split else ''}"
                outputs = []
                for mode in ([], ['--serial']):
                    base = os.path.join(work, f"{codec}{store}{len(split)}{len(mode)}")
                    r = cli_avi(cli, base, stream, codec, ['Field_Operation=1'], store, extra=split + mode)
                    listed = [l.split(' ')[1:] for l in r.stdout.decode().splitlines() if l.startswith('avi: ')]
                    files = []
                    for name, frames, size in listed:
                        idx = parse_avi(name)['idx1']
                        if (int(frames), int(size)) != (len(idx), sum(e[3] for e in idx)):
                            fail(f"{label}: {name} listed with {frames} frames {size} bytes, "
                                 f"the file holds {len(idx)} and {sum(e[3] for e in idx)}")
                        files.append(open(name, 'rb').read())
                    outputs.append(files)
                if not split and codec == 'ffv1':  # its fixed slices: the same bytes on one thread
                    r = cli_avi(cli, os.path.join(work, 'one'), stream, codec, ['Field_Operation=1'], store,
                                extra=['--threads', '1'])
                    if [open(os.path.join(work, 'one.01.avi'), 'rb').read()] != outputs[0]:
                        fail(f"{label}: --threads 1 writes other bytes")
                if outputs[0] != outputs[1] or (split and len(outputs[0]) < 2):
                    fail(f"{label}: {len(outputs[0])} files pipelined, {len(outputs[1])} serial, "
                         f"equal {outputs[0] == outputs[1]}")
                else:
                    print(f"ok {label}: {len(outputs[0])} file(s), the same bytes pipelined and serial")


def wav_data(path, label):
    data = open(path, 'rb').read()
    riff, size, wave = struct.unpack('<4sI4s', data[:12])
    data_size = struct.unpack('<I', data[40:44])[0]
    if (riff, wave, size, data_size) != (b'RIFF', b'WAVE', len(data) - 8, len(data) - 44):
        fail(f"{label}: header {riff} {wave} {size} {data_size} for a file of {len(data)} bytes")
    return data[44:]


def group_audio(cli, work):
    vob = os.path.join(ROOT, 'samples', 'VTS_01_1.VOB')

    def audio_lines(r):
        return [l[len('audio: '):].rsplit(' ', 2) for l in r.stdout.decode().splitlines() if l.startswith('audio: ')]

    # AC3=0 demultiplexes the tracks; AC3=2 decodes track 1 to a WAV in the same run.
    demux = audio_lines(cli_avi(cli, os.path.join(work, 'demux'), vob, 'ffv1', ['Track_Number=0', 'AC3=0'], 2))
    wav = audio_lines(cli_avi(cli, os.path.join(work, 'dec'), vob, 'ffv1', ['Track_Number=0', 'AC3=2'], 2))
    track1 = [n for n, f, _ in demux if f == 'ac3' and ' T01 ' in n]
    wavs = [n for n, f, _ in wav if f == 'wav']
    if len(demux) != 2 or not track1 or len(wavs) != 1 or not os.path.exists(os.path.join(work, 'dec.01.avi')):
        fail(f"audio: demultiplexed {demux}, decoded {wav}")
        return
    got = wav_data(wavs[0], 'decoded WAV')
    ref = os.path.join(work, 'ref.wav')
    run([cli, 'ac3', '-o', ref, track1[0]])
    delay_ms = int(track1[0].split(' DELAY ')[1].split('ms')[0])
    want = wav_data(ref, 'reference WAV')
    want = b'\0' * (192 * delay_ms) + want if delay_ms > 0 else want[192 * -delay_ms:]
    if got != want[:len(got)] or len(got) < len(want) - 192 * 32:
        fail(f"audio: the run's WAV ({len(got)} bytes) is not the demultiplexed track decoded "
             f"({len(want)} bytes, delay {delay_ms} ms)")
    else:
        print(f"ok audio: {len(demux)} tracks demultiplexed; the decoded WAV ({len(got)} bytes, delay {delay_ms} ms) "
              "equals the demultiplexed track decoded")


def long_source(work):
    s1, s2 = (os.path.join(ROOT, 'samples', n) for n in ('VTS_01_1.VOB', 'VTS_01_2.VOB'))
    return [s1, s2] * 20


def group_stop(cli, work):
    base = os.path.join(work, 'stop')
    p = subprocess.Popen([cli, 'avi', '--quiet', '-o', base, '--codec', 'ffv1', *long_source(work)],
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    path = base + '.01.avi'
    for _ in range(1000):
        if os.path.exists(path) and os.path.getsize(path) > 4 << 20:
            break
        time.sleep(0.01)
    p.send_signal(signal.SIGINT)
    out, err = p.communicate()
    probe = ffprobe_frames(path)
    listed = [l for l in out.decode().splitlines() if l.startswith('avi: ')]
    frames = int(listed[0].split()[-2]) if listed else -1
    decoded = len(decode(path, 'yuv422p')) // (720 * 480 * 2)
    if p.returncode != 130 or int(probe['nb_read_frames']) != frames or decoded != frames or frames <= 0:
        fail(f"stop: exit {p.returncode}, {frames} frames listed, ffprobe {probe}, {decoded} decoded "
             f"({err.decode(errors='replace')[:200]})")
    else:
        print(f"ok stop: exit 130, {frames} frames, the file complete and playable")


def group_failures(cli, work):
    stream = os.path.join(FIX, 'es_progressive_420.m2v')

    def expect(label, args, needle):
        r = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        err = r.stderr.decode(errors='replace')
        if r.returncode != 1 or needle not in err:
            fail(f"{label}: exit {r.returncode}, stderr {err[:300]!r}, want exit 1 with {needle!r}")
            return None
        print(f"ok {label}: {err.strip().splitlines()[-1]}")
        return r

    # A full disk: the second file of a split run is a link to /dev/full, so the first
    # one is finished whole and the run fails while writing the second.
    base = os.path.join(work, 'full')
    os.symlink('/dev/full', base + '.02.avi')
    r = expect('full disk', [cli, 'avi', '-o', base, '--split-bytes', '400000', stream], 'No space left on device')
    if r is not None:
        first = ffprobe_frames(base + '.01.avi')
        if int(first.get('nb_read_frames', 0)) != 3 or len(decode(base + '.01.avi', 'yuv422p')) != 3 * 352 * 240 * 2:
            fail(f"full disk: first file {first}: it must stay whole")
        if 'FINISH' in r.stderr.decode():
            fail("full disk: reported FINISH")
        if not [l for l in r.stdout.decode().splitlines() if l.startswith('avi: ')]:
            fail("full disk: the files written are not listed")
    expect('missing folder', [cli, 'avi', '-o', os.path.join(work, 'no', 'such', 'x'), stream], 'Cannot create')
    if os.path.exists(os.path.join(work, 'no')):
        fail('missing folder: something was created')
    expect('unknown codec', [cli, 'avi', '-o', os.path.join(work, 'u'), '--codec', 'divx', stream], "no compressor 'divx'")
    # An odd output height for a 4:2:0 compressor.
    base = os.path.join(work, 'odd')
    expect('refused format', [cli, 'avi', '-o', base, '--codec', 'mpeg4', '--set', 'Picture_Size=0,0,0,0,0,1', stream],
           'mpeg4')
    if os.path.exists(base + '.01.avi'):
        fail('refused format: a file was left behind')
    # Presets belong to H.264 only, and only its own names.
    expect('preset of another codec', [cli, 'avi', '-o', os.path.join(work, 'p'), '--codec', 'mpeg4', '--preset', 'fast',
                                       stream], 'The mpeg4 compressor has no presets')
    if 'h264' in run([cli, 'avi', '--codec', 'list']).stdout.decode().split():
        expect('unknown preset', [cli, 'avi', '-o', os.path.join(work, 'p'), '--codec', 'h264', '--preset', 'turbo',
                                  stream], 'Unknown preset "turbo"')
    # A later run in the same place is not tripped by any of it.
    # (named as the save dialog names it: the extension is not doubled)
    cli_avi(cli, os.path.join(work, 'again.avi'), stream, 'ffv1', [], 2)
    if not os.path.exists(os.path.join(work, 'again.01.avi')):
        fail(f"a later run: {sorted(os.listdir(work))}")
    else:
        print('ok a later run writes its file')


def main():
    p = argparse.ArgumentParser()
    p.add_argument('--cli', required=True)
    p.add_argument('group', choices=['lossless', 'lossy', 'split', 'pipeline', 'audio', 'stop', 'failures'])
    a = p.parse_args()
    with tempfile.TemporaryDirectory(prefix='tessaly-avi-run.') as work:
        globals()['group_' + a.group](os.path.abspath(a.cli), work)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
