#!/usr/bin/env python3
"""Check a .tpj written by `tessaly-cli project` against an independent reading.

    check_project.py --cli build/tessaly-cli [--set KEY=VALUE]... -- FILE...
    check_project.py --expect-only [--set KEY=VALUE]... -- FILE...
    check_project.py --pictures [--set KEY=VALUE]... -- FILE...

The files are one continuous stream, in order (a DVD title's VOBs, say).  This
script demultiplexes and scans the video itself (standard library only), works
out the index the program has to write, cross-checks its own reading of the
pictures against ffprobe, then runs

    tessaly-cli project -o TMPBASE --quiet [--set KEY=VALUE]... FILE...

and compares TMPBASE.tpj line by line.

Exit status: 0 agreement, 1 the .tpj disagrees (a diff is printed), 2 usage
error or the program failed, 3 this reader and ffprobe disagree about the
stream (a fault in the fixture or in this script, not in the program).

How the program builds the index, as modelled here
--------------------------------------------------
* The input is read as one byte sequence in 2048-byte chunks of the
  concatenated files: a file whose size is not a multiple of 2048 has its last
  short chunk completed from the start of the next file.
* An I or P picture's entry is written only when the next I or P picture
  arrives; a B picture's entry is written as it arrives.  That puts the
  entries in display order.  At the end of the sources (or of the range) the
  reference frame still held is written as if one more reference arrived: a
  frame's entry, a field pair's entry once more (the serving library hands it
  off as the run's last frame).
* Pictures before the first I picture are ignored, and so are the B pictures
  that follow that first I picture in coded order (open-GOP leading pictures
  with nothing to predict from).
* Writing an I picture's entry starts a new group line "7 FILE SECTOR".
* An entry is top_field_first*2 + repeat_first_field.
* Field pictures: one entry per field pair, written at the second field with
  the first field's flags, in coded order (no reference delay).  Pictures before the first I field are ignored; the
  B pairs right after the first I pair are written, because the B skip ends at
  the first picture that is not a B picture, which is the I pair's second
  field.  A group starting on a field pair is placed by its first field's
  header.
* The sector of a group: pos = end, as an offset within its file, of the
  chunk holding the picture header's bytes; sector = pos/2048 - 2; when that
  is negative, the previous file's (size/2048 - 1), or 0 in the first file.
  The bit reader keeps a 64-bit look-ahead fed 4 bytes at a time, so the byte
  whose chunk decides pos lies somewhere from start code + 4 to start code +
  12 (the picture_coding_type bits are in byte + 5).  Any sector that one of
  those bytes gives is accepted; a chunk boundary falls inside that window
  for well under 1% of pictures.  In a transport stream the whole 188-byte
  packet holding such a byte is read, so its last byte counts too.
"""

import argparse
import bisect
import os
import re
import shutil
import subprocess
import sys
import tempfile

SECTOR = 2048
TS_PACKET = 188
DEFAULT_PIDS = (0x11, 0x14)

# Stream_Type values in the .tpj.
STREAM_ES, STREAM_PS, STREAM_TS = 0, 1, 2
STREAM_NAMES = {STREAM_ES: 'elementary', STREAM_PS: 'program', STREAM_TS: 'transport'}

# frame_rate_code -> frames per second x1000, truncated.
FRAME_RATES = {1: 23976, 2: 24000, 3: 25000, 4: 29970, 5: 30000, 6: 50000, 7: 59940, 8: 60000}

# Bytes after a picture start code whose chunk may decide a group's sector.
TRIGGER_FIRST, TRIGGER_LAST = 4, 12

PICTURE_TYPES = {1: 'I', 2: 'P', 3: 'B', 4: 'D'}


class OracleError(Exception):
    """This reader and ffprobe disagree, or the input is unusable."""


# --- the input as one byte sequence -----------------------------------------

class Sources:
    def __init__(self, paths):
        self.paths = list(paths)
        self.sizes = [os.path.getsize(p) for p in self.paths]
        self.starts = []
        total = 0
        for size in self.sizes:
            self.starts.append(total)
            total += size
        self.total = total
        self.data = b''.join(open(p, 'rb').read() for p in self.paths)

    def file_of_byte(self, offset):
        """Index of the file holding byte `offset` of the concatenation."""
        return bisect.bisect_right(self.starts, offset) - 1

    def group_position(self, offset):
        """(file, sector) the program records for a header byte at `offset`."""
        chunk_end = min((offset // SECTOR + 1) * SECTOR, self.total)
        f = self.file_of_byte(chunk_end - 1)
        pos = chunk_end - self.starts[f]
        sector = pos // SECTOR - 2
        if sector < 0:
            if f == 0:
                sector = 0
            else:
                f -= 1
                sector = self.sizes[f] // SECTOR - 1
        return f, sector


# --- demultiplexing ---------------------------------------------------------

class Elementary:
    """The video elementary stream and where each of its bytes came from."""

    def __init__(self):
        self.parts = []
        self.es_starts = []       # ES offset of each part
        self.src_starts = []      # container offset of each part
        self.lengths = []
        self.packet_ends = []     # last container byte read along with the part, or None
        self.size = 0

    def add(self, data, src, length, packet_end=None):
        if length <= 0:
            return
        self.parts.append(data[src:src + length])
        self.es_starts.append(self.size)
        self.src_starts.append(src)
        self.lengths.append(length)
        self.packet_ends.append(packet_end)
        self.size += length

    def bytes(self):
        return b''.join(self.parts)

    def container_offsets(self, es_offset):
        """Container offsets of an ES byte: the byte itself, and the last
        byte that had to be read to deliver it."""
        i = bisect.bisect_right(self.es_starts, es_offset) - 1
        src = self.src_starts[i] + es_offset - self.es_starts[i]
        last = self.packet_ends[i]
        return src, src if last is None else last


def detect_container(data):
    if len(data) >= 4 and data[:4] == b'\x00\x00\x01\xba':
        return STREAM_PS
    if len(data) >= 3 * TS_PACKET and all(data[i * TS_PACKET] == 0x47 for i in range(3)):
        return STREAM_TS
    return STREAM_ES


def demux_es(data):
    es = Elementary()
    es.add(data, 0, len(data))
    return es


def demux_ps(data, video_id=0xE0):
    """Payload of PES stream `video_id` from an MPEG-1 or MPEG-2 program stream."""
    es = Elementary()
    n = len(data)
    p = 0
    while p + 4 <= n:
        if data[p:p + 3] != b'\x00\x00\x01' or data[p + 3] < 0xB9:
            q = data.find(b'\x00\x00\x01', p + 1)
            while q >= 0 and q + 3 < n and data[q + 3] < 0xB9:
                q = data.find(b'\x00\x00\x01', q + 1)
            if q < 0:
                break
            p = q
            continue
        sid = data[p + 3]
        if sid == 0xB9:                       # program end
            p += 4
            continue
        if sid == 0xBA:                       # pack header
            if p + 5 > n:
                break
            if data[p + 4] & 0xC0 == 0x40:
                if p + 14 > n:
                    break
                p += 14 + (data[p + 13] & 7)
            else:
                p += 12
            continue
        if p + 6 > n:
            break
        length = int.from_bytes(data[p + 4:p + 6], 'big')
        end = min(p + 6 + length, n)
        if sid == video_id:
            q = p + 6
            if q < end and data[q] & 0xC0 == 0x80:          # MPEG-2 PES header
                q = q + 3 + data[q + 2]
            else:                                             # MPEG-1 PES header
                while q < end and data[q] == 0xFF:
                    q += 1
                if q < end and data[q] & 0xC0 == 0x40:
                    q += 2
                if q < end and data[q] & 0xF0 == 0x20:
                    q += 5
                elif q < end and data[q] & 0xF0 == 0x30:
                    q += 10
                elif q < end and data[q] == 0x0F:
                    q += 1
            es.add(data, q, end - q)
        p = end
    return es


def demux_ts(data, pid):
    """Payload of the PES packets on `pid` of a 188-byte transport stream."""
    es = Elementary()
    n = len(data)
    p = 0
    in_pes = False
    while p + TS_PACKET <= n:
        if data[p] != 0x47:
            q = data.find(b'\x47', p + 1)
            while q >= 0 and not (q + TS_PACKET < n and data[q + TS_PACKET] == 0x47):
                q = data.find(b'\x47', q + 1)
            if q < 0:
                break
            p = q
            continue
        b1, b2, b3 = data[p + 1], data[p + 2], data[p + 3]
        this_pid = ((b1 & 0x1F) << 8) | b2
        end = p + TS_PACKET
        if this_pid == pid and not b1 & 0x80:
            afc = (b3 >> 4) & 3
            q = p + 4
            if afc & 2:
                q += 1 + data[q]
            if afc & 1 and q < end:
                if b1 & 0x40:                                 # payload unit start
                    in_pes = False
                    if data[q:q + 3] == b'\x00\x00\x01' and data[q + 3] >= 0xE0:
                        hdr = q + 9 + data[q + 8] if data[q + 6] & 0xC0 == 0x80 else q + 6
                        q = hdr
                        in_pes = True
                if in_pes and q < end:
                    es.add(data, q, end - q, packet_end=end - 1)
        p = end
    return es


# --- the video elementary stream --------------------------------------------

class Picture:
    __slots__ = ('index', 'es_offset', 'type', 'tref', 'structure', 'tff', 'rff',
                 'progressive_frame', 'mpeg2')

    def __init__(self, index, es_offset, ptype, tref):
        self.index = index
        self.es_offset = es_offset
        self.type = ptype
        self.tref = tref
        self.structure = 3
        self.tff = 0
        self.rff = 0
        self.progressive_frame = 1
        self.mpeg2 = False

    @property
    def flags(self):
        return self.tff * 2 + self.rff

    def letter(self):
        return PICTURE_TYPES.get(self.type, '?')


class VideoInfo:
    def __init__(self):
        self.pictures = []
        self.width = self.height = None
        self.frame_rate_code = None
        self.mpeg2_sequence = False
        self.progressive_sequence = None


def scan_video(es_bytes):
    info = VideoInfo()
    d = es_bytes
    n = len(d)
    current = None
    in_sequence_ext_window = False
    i = d.find(b'\x00\x00\x01')
    while 0 <= i and i + 4 <= n:
        code = d[i + 3]
        if code == 0xB3 and i + 8 <= n:                     # sequence header
            if info.frame_rate_code is None:                # the first one counts
                info.width = (d[i + 4] << 4) | (d[i + 5] >> 4)
                info.height = ((d[i + 5] & 0x0F) << 8) | d[i + 6]
                info.frame_rate_code = d[i + 7] & 0x0F
            in_sequence_ext_window = True
            current = None
        elif code == 0xB5 and i + 5 <= n:                   # extension
            ext = d[i + 4] >> 4
            if ext == 1 and in_sequence_ext_window and i + 6 <= n:
                info.mpeg2_sequence = True
                info.progressive_sequence = (d[i + 5] >> 3) & 1
            elif ext == 8 and current is not None and i + 9 <= n:
                current.structure = d[i + 6] & 3
                current.tff = d[i + 7] >> 7
                current.rff = (d[i + 7] >> 1) & 1
                current.progressive_frame = d[i + 8] >> 7
                current.mpeg2 = True
            in_sequence_ext_window = False
        elif code == 0x00 and i + 6 <= n:                   # picture header
            tref = (d[i + 4] << 2) | (d[i + 5] >> 6)
            ptype = (d[i + 5] >> 3) & 7
            current = Picture(len(info.pictures), i, ptype, tref)
            info.pictures.append(current)
            in_sequence_ext_window = False
        elif code == 0xB8 or 0x01 <= code <= 0xAF:          # GOP header, slice
            in_sequence_ext_window = False
            current = None
        i = d.find(b'\x00\x00\x01', i + 3)
    return info


# --- what the program has to write ------------------------------------------

class Unit:
    """A coded frame: a frame picture, or a pair of field pictures."""

    def __init__(self, first, second=None):
        self.first = first
        self.second = second
        self.type = first.type
        self.flags = first.flags
        self.field_pair = second is not None

    def headers(self):
        """The picture headers that may carry the group's sector: a field
        pair is entered at its first field, where decoding has to start."""
        return [self.first]

    def label(self):
        if self.field_pair:
            return '%s%s#%d' % (self.first.letter(), self.second.letter(), self.first.index)
        return '%s#%d' % (self.first.letter(), self.first.index)


def coded_units(pictures):
    units = []
    pending_field = None
    for pic in pictures:
        if not pic.mpeg2 or pic.type not in (1, 2, 3):
            pending_field = None
            continue
        if pic.structure == 3:
            pending_field = None
            units.append(Unit(pic))
        elif pending_field is None or pending_field.structure == pic.structure:
            pending_field = pic
        else:
            units.append(Unit(pending_field, pic))
            pending_field = None
    return units


def expected_groups(units):
    """[(I unit, [entry units])] in the order the program writes them."""
    groups = []

    def write(unit):
        if unit.type == 1:
            groups.append((unit, []))
        groups[-1][1].append(unit)

    pending = None            # reference frame waiting for the next reference
    held = None               # the last reference frame or pair
    started = False
    skipping_leading = False
    for unit in units:
        if not started:
            if unit.type != 1:
                continue
            started = True
            # The run skips the B pictures that follow its first I picture up to
            # the next picture that is not a B picture. For an I field pair that
            # next picture is the pair's own second field, so nothing is skipped.
            skipping_leading = not unit.field_pair
            held = unit
            if unit.field_pair:
                write(unit)
            else:
                pending = unit
            continue
        if unit.type == 3:
            if skipping_leading:
                continue
            write(unit)
            continue
        skipping_leading = False
        held = unit
        if unit.field_pair:
            if pending is not None:
                write(pending)
                pending = None
            write(unit)
        else:
            if pending is not None:
                write(pending)
            pending = unit
    if held is not None:
        write(held)
    return groups


def display_order(units):
    """Frames in display order by the usual decoder rule."""
    out = []
    held = None
    for unit in units:
        if unit.type == 3:
            out.append(unit)
        else:
            if held is not None:
                out.append(held)
            held = unit
    if held is not None:
        out.append(held)
    return out


FFPROBE_AUDIO = ('ac3', 'mp1', 'mp2', 'mp3')


def ffprobe_suggested_pids(path):
    """The PIDs MPEG2_Transport_PID=auto must take, from ffprobe's reading of the
    programs: the first programme (by number) with MPEG-2 video, that video and
    the programme's first AC-3 or MPEG audio (else its first audio, else 1FFF)."""
    import json
    r = subprocess.run(['ffprobe', '-v', 'error', '-show_programs', '-of', 'json', path],
                       capture_output=True, text=True, check=True)
    programs = sorted(json.loads(r.stdout).get('programs', []), key=lambda p: p['program_num'])
    for p in programs:
        streams = p.get('streams', [])
        video = [s for s in streams if s.get('codec_name') == 'mpeg2video']
        if not video:
            continue
        audio = ([s for s in streams if s.get('codec_name') in FFPROBE_AUDIO] or
                 [s for s in streams if s.get('codec_type') == 'audio'])
        return int(video[0]['id'], 16), int(audio[0]['id'], 16) if audio else 0x1FFF
    raise OracleError('ffprobe finds no programme with MPEG-2 video in %s' % path)


class Expectation:
    def __init__(self, sources, settings):
        self.sources = sources
        self.stream_type = detect_container(sources.data)
        self.pids = DEFAULT_PIDS
        if settings.get('MPEG2_Transport_PID') == 'auto':
            self.pids = ffprobe_suggested_pids(sources.paths[0])
        elif 'MPEG2_Transport_PID' in settings:
            parts = settings['MPEG2_Transport_PID'].split(',')
            self.pids = tuple(int(x, 16) for x in parts[:2])
        if self.stream_type == STREAM_PS:
            self.es = demux_ps(sources.data)
        elif self.stream_type == STREAM_TS:
            self.es = demux_ts(sources.data, self.pids[0])
        else:
            self.es = demux_es(sources.data)
        self.video = scan_video(self.es.bytes())
        self.units = coded_units(self.video.pictures)
        self.groups = expected_groups(self.units)

    def frame_rate(self):
        return FRAME_RATES.get(self.video.frame_rate_code)

    def accepted_positions(self, unit):
        """(file, sector) values allowed for the group of I unit `unit`,
        with the one the picture_coding_type byte gives first."""
        primary = None
        allowed = set()
        for pic in unit.headers():
            for k in range(TRIGGER_FIRST, TRIGGER_LAST + 1):
                es_off = pic.es_offset + k
                if es_off >= self.es.size:
                    break
                src, packet_last = self.es.container_offsets(es_off)
                for off in (src, packet_last):
                    pos = self.sources.group_position(off)
                    allowed.add(pos)
                    if primary is None and k == 5 and off == src:
                        primary = pos
        if primary is None:
            primary = min(allowed)
        return primary, allowed

    def group_lines(self):
        lines = []
        for unit, entries in self.groups:
            f, s = self.accepted_positions(unit)[0]
            lines.append('7 %d %X %s' % (f, s, ' '.join(str(u.flags) for u in entries)))
        return lines


# --- cross-check against ffprobe --------------------------------------------

def ensure_ffprobe():
    """A missing ffprobe makes the test report itself skipped (exit 77)."""
    if shutil.which('ffprobe'):
        return
    print('skipped: needs ffprobe (scripts/setup-packages installs it)')
    sys.exit(77)


def ffprobe_frames(path, expectation):
    """(pict_type, top_field_first, repeated) per frame, in display order."""
    if expectation.stream_type == STREAM_TS:
        select = 'i:%d' % expectation.pids[0]
    elif expectation.stream_type == STREAM_PS:
        select = 'i:%d' % 0x1E0
    else:
        select = 'v:0'
    fmt = ['-f', 'mpegvideo'] if expectation.stream_type == STREAM_ES else []
    cmd = ['ffprobe', '-v', 'error'] + fmt + ['-select_streams', select, '-show_entries',
           'frame=pict_type,top_field_first,repeat_pict', '-of', 'flat', path]
    res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    table = {}
    for line in res.stdout.splitlines():
        m = re.match(r'frames\.frame\.(\d+)\.(\w+)=(.*)$', line)
        if m:
            table.setdefault(int(m.group(1)), {})[m.group(2)] = m.group(3).strip('"')
    out = []
    for k in sorted(table):
        t = table[k]
        out.append((t.get('pict_type', '?'), int(t.get('top_field_first', 0)),
                    1 if int(t.get('repeat_pict', 0)) else 0))
    return out


def cross_check(expectation, probe_path):
    """Compare this reader's frames, in display order, with ffprobe's.

    ffprobe may drop the B frames that follow the first I frame in coded
    order (nothing to predict them from) and may show frames from before
    the first I frame; field pairs are compared by type only."""
    ensure_ffprobe()
    theirs = ffprobe_frames(probe_path, expectation)
    units = expectation.units
    first_i = next((i for i, u in enumerate(units) if u.type == 1), None)
    if first_i is None:
        mine_all = []
        lead = 0
    else:
        started = units[first_i:]
        lead = 0
        while lead + 1 < len(started) and started[lead + 1].type == 3:
            lead += 1
        mine_all = [(PICTURE_TYPES[u.type],
                     None if u.field_pair else u.first.tff,
                     None if u.field_pair else u.first.rff) for u in display_order(started)]

    def matches(mine):
        if len(theirs) < len(mine):
            return False
        tail = theirs[len(theirs) - len(mine):]
        return all(x[0] == y[0] and (x[1] is None or (x[1], x[2]) == (y[1], y[2]))
                   for x, y in zip(mine, tail))

    if not mine_all:
        if expectation.video.mpeg2_sequence and any(t[0] == 'I' for t in theirs):
            raise OracleError('ffprobe finds I frames where this reader finds no MPEG-2 pictures')
        return
    if matches(mine_all) or matches(mine_all[lead:]):
        return
    raise OracleError('this reader and ffprobe disagree on the frames in display order:\n'
                      '  mine    (%d): %s\n  ffprobe (%d): %s' % (
                          len(mine_all), fmt_frames(mine_all), len(theirs), fmt_frames(theirs)))


def fmt_frames(frames, limit=60):
    s = ' '.join('%s%s' % (t, '' if f is None else f * 2 + r) for t, f, r in frames[:limit])
    return s + (' ...' if len(frames) > limit else '')


# --- the .tpj ---------------------------------------------------------------

HEADER_PATTERNS = [
    ('iDCT_Algorithm', r'-?\d+'),
    ('YUVRGB_Scale', r'-?\d+'),
    ('Luminance', r'-?\d+,-?\d+'),
    ('Picture_Size', r'-?\d+(,-?\d+){5}'),
    ('Field_Operation', r'-?\d+'),
    ('Frame_Rate', r'\d+'),
    ('Location', r'\d+,[0-9A-F]+,\d+,[0-9A-F]+'),
]


class ProjectFileError(Exception):
    pass


def parse_project(text):
    """Strict reader of the .tpj layout; returns a dict."""
    out = {}
    pos = 0

    def take_line(what):
        nonlocal pos
        end = text.find('\n', pos)
        if end < 0:
            raise ProjectFileError('%s: missing line end at byte %d' % (what, pos))
        line = text[pos:end]
        pos = end + 1
        return line

    if take_line('magic') != 'TessalyProjectFile':
        raise ProjectFileError('first line is not "TessalyProjectFile"')
    count_line = take_line('file count')
    if not re.fullmatch(r'\d+', count_line):
        raise ProjectFileError('bad file count line %r' % count_line)
    out['files'] = []
    for k in range(int(count_line)):
        m = re.match(r'(\d+) ', text[pos:])
        if not m:
            raise ProjectFileError('file line %d: no "LENGTH " prefix' % k)
        length = int(m.group(1))
        start = pos + m.end()
        path = text[start:start + length]
        if text[start + length:start + length + 1] != '\n':
            raise ProjectFileError('file line %d: path is not %d characters long' % (k, length))
        out['files'].append(path)
        pos = start + length + 1
    if take_line('blank line after files') != '':
        raise ProjectFileError('no blank line after the file list')
    line = take_line('Stream_Type')
    m = re.fullmatch(r'Stream_Type=(\d+),0,0', line)
    if not m:
        raise ProjectFileError('bad Stream_Type line %r' % line)
    out['Stream_Type'] = int(m.group(1))
    if out['Stream_Type'] == STREAM_TS:
        line = take_line('MPEG2_Transport_PID')
        m = re.fullmatch(r'MPEG2_Transport_PID=([0-9A-F]+),([0-9A-F]+)', line)
        if not m:
            raise ProjectFileError('bad MPEG2_Transport_PID line %r' % line)
        out['MPEG2_Transport_PID'] = (int(m.group(1), 16), int(m.group(2), 16))
    for key, value in HEADER_PATTERNS:
        line = take_line(key)
        if not re.fullmatch(re.escape(key) + '=' + value, line):
            raise ProjectFileError('bad %s line %r' % (key, line))
        out[key] = line.split('=', 1)[1]
    rest = text[pos:]
    if not rest.endswith(' 9\n\nFINISHED'):
        raise ProjectFileError('does not end in " 9\\n\\nFINISHED": ...%r' % rest[-40:])
    body = rest[:-len(' 9\n\nFINISHED')]
    out['groups'] = []
    if body:
        if not body.startswith('\n'):
            raise ProjectFileError('group list does not start with a new line: %r' % body[:40])
        for k, line in enumerate(body[1:].split('\n')):
            m = re.fullmatch(r'7 (\d+) ([0-9A-F]+)((?: [0-3])*)', line)
            if not m:
                raise ProjectFileError('bad group line %d: %r' % (k, line[:80]))
            flags = [int(x) for x in m.group(3).split()]
            out['groups'].append((int(m.group(1)), int(m.group(2), 16), flags))
    return out


# --- comparison -------------------------------------------------------------

def compare(expectation, project, source_paths):
    problems = []
    if len(project['files']) != len(source_paths):
        problems.append('file count: expected %d, got %d' % (len(source_paths), len(project['files'])))
    for k, (want, got) in enumerate(zip(source_paths, project['files'])):
        if not (os.path.exists(got) and os.path.samefile(want, got)):
            problems.append('file %d: expected %s, got %s' % (k, want, got))
    if project['Stream_Type'] != expectation.stream_type:
        problems.append('Stream_Type: expected %d (%s stream), got %d' % (
            expectation.stream_type, STREAM_NAMES[expectation.stream_type], project['Stream_Type']))
    if expectation.stream_type == STREAM_TS and project.get('MPEG2_Transport_PID') not in (None, expectation.pids):
        problems.append('MPEG2_Transport_PID: expected %X,%X, got %X,%X' % (
            expectation.pids + project['MPEG2_Transport_PID']))
    rate = expectation.frame_rate()
    if expectation.groups and rate is not None and project['Frame_Rate'] != str(rate):
        problems.append('Frame_Rate: expected %d, got %s' % (rate, project['Frame_Rate']))

    want_groups = expectation.groups
    got_groups = project['groups']
    if len(want_groups) != len(got_groups):
        problems.append('group count: expected %d, got %d' % (len(want_groups), len(got_groups)))
    for k in range(max(len(want_groups), len(got_groups))):
        if k >= len(want_groups):
            f, s, flags = got_groups[k]
            problems.append('group %d: unexpected "7 %d %X %s"' % (k, f, s, ' '.join(map(str, flags))))
            continue
        unit, entries = want_groups[k]
        primary, allowed = expectation.accepted_positions(unit)
        want_flags = [u.flags for u in entries]
        if k >= len(got_groups):
            problems.append('group %d (%s): missing, expected "7 %d %X %s"' % (
                k, unit.label(), primary[0], primary[1], ' '.join(map(str, want_flags))))
            continue
        f, s, flags = got_groups[k]
        if (f, s) not in allowed:
            problems.append('group %d (%s): position expected file %d sector %X (accepted %s), got file %d sector %X' % (
                k, unit.label(), primary[0], primary[1],
                ' '.join('%d:%X' % p for p in sorted(allowed)), f, s))
        if flags != want_flags:
            problems.append('group %d (%s): entries differ\n    expected (%d): %s\n    got      (%d): %s\n    pictures: %s' % (
                k, unit.label(), len(want_flags), ' '.join(map(str, want_flags)),
                len(flags), ' '.join(map(str, flags)), ' '.join(u.label() for u in entries)))
    return problems


# --- driver -----------------------------------------------------------------

def parse_settings(pairs):
    settings = {}
    for pair in pairs:
        if '=' not in pair:
            raise SystemExit('check_project: --set needs KEY=VALUE, got %r' % pair)
        key, value = pair.split('=', 1)
        settings[key] = value
    return settings


def print_pictures(expectation):
    v = expectation.video
    print('container: %s stream, %d video ES bytes' % (STREAM_NAMES[expectation.stream_type], expectation.es.size))
    print('sequence: %sx%s frame_rate_code %s mpeg2 %s progressive_sequence %s' % (
        v.width, v.height, v.frame_rate_code, v.mpeg2_sequence, v.progressive_sequence))
    structures = {1: 'top', 2: 'bottom', 3: 'frame'}
    for pic in v.pictures:
        src, _ = expectation.es.container_offsets(pic.es_offset) if expectation.es.size else (0, 0)
        print('%5d %s tref=%-4d %-6s tff=%d rff=%d pf=%d mpeg2=%d at %d' % (
            pic.index, pic.letter(), pic.tref, structures.get(pic.structure, '?'),
            pic.tff, pic.rff, pic.progressive_frame, pic.mpeg2, src))
    kinds = {}
    for pic in v.pictures:
        kinds[structures.get(pic.structure)] = kinds.get(structures.get(pic.structure), 0) + 1
    print('pictures: %d (%s), coded frames: %d, groups: %d' % (
        len(v.pictures), ', '.join('%s %d' % kv for kv in sorted(kinds.items())),
        len(expectation.units), len(expectation.groups)))


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.split('\n\n')[0])
    ap.add_argument('--cli', help='path to tessaly-cli')
    ap.add_argument('--set', action='append', default=[], metavar='KEY=VALUE',
                    help='setting passed to the program (MPEG2_Transport_PID is read here too)')
    ap.add_argument('--expect-only', action='store_true', help='print the expected group lines and stop')
    ap.add_argument('--pictures', action='store_true', help='print the pictures found, in coded order')
    ap.add_argument('--no-ffprobe', action='store_true', help='skip the ffprobe cross-check')
    ap.add_argument('--keep', action='store_true', help='keep the temporary directory')
    ap.add_argument('files', nargs='+')
    args = ap.parse_args(argv)

    settings = parse_settings(args.set)
    paths = [os.path.abspath(p) for p in args.files]
    for p in paths:
        if not os.path.isfile(p):
            print('check_project: no such file: %s' % p, file=sys.stderr)
            return 2
    sources = Sources(paths)
    expectation = Expectation(sources, settings)

    if args.pictures:
        print_pictures(expectation)
        return 0

    tmp = tempfile.mkdtemp(prefix='check_project.')
    try:
        if not args.no_ffprobe:
            probe = paths[0]
            if len(paths) > 1:
                probe = os.path.join(tmp, 'joined' + os.path.splitext(paths[0])[1])
                with open(probe, 'wb') as out:
                    out.write(sources.data)
            try:
                cross_check(expectation, probe)
            except OracleError as e:
                print('check_project: %s' % e, file=sys.stderr)
                return 3

        if args.expect_only:
            print('Stream_Type=%d (%s)' % (expectation.stream_type, STREAM_NAMES[expectation.stream_type]))
            if expectation.frame_rate():
                print('Frame_Rate=%d' % expectation.frame_rate())
            for line in expectation.group_lines():
                print(line)
            print('%d groups' % len(expectation.groups))
            return 0

        if not args.cli:
            print('check_project: --cli is required (or use --expect-only)', file=sys.stderr)
            return 2
        base = os.path.join(tmp, 'project')
        cmd = [args.cli, 'project', '-o', base, '--quiet']
        for pair in args.set:
            cmd += ['--set', pair]
        cmd += paths
        res = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        tpj = base + '.tpj'
        if not expectation.groups and (res.returncode != 0 or not os.path.exists(tpj)):
            # No MPEG-2 pictures to index: refusing the input is a fair answer.
            last = (res.stderr.strip().splitlines() or [''])[-1]
            print('check_project: no MPEG-2 groups expected; program exited %d: %s' % (
                res.returncode, last))
            return 0
        if res.returncode != 0:
            print('check_project: %s exited %d\n%s' % (' '.join(cmd), res.returncode, res.stderr),
                  file=sys.stderr)
            return 2
        if not os.path.exists(tpj):
            print('check_project: %s wrote no %s' % (' '.join(cmd), tpj), file=sys.stderr)
            return 2
        raw = open(tpj, 'rb').read()
        try:
            text = raw.decode('utf-8')
            if '\r' in text:
                raise ProjectFileError('carriage return in the file')
            project = parse_project(text)
        except (ProjectFileError, UnicodeDecodeError) as e:
            print('check_project: %s: malformed .tpj: %s' % (' '.join(args.files), e), file=sys.stderr)
            return 1
        problems = compare(expectation, project, paths)
        if problems:
            print('check_project: %s: %d difference(s)' % (' '.join(args.files), len(problems)), file=sys.stderr)
            for p in problems:
                print('  ' + p, file=sys.stderr)
            return 1
        print('check_project: %s: %d groups, %d entries agree' % (
            ' '.join(os.path.basename(p) for p in args.files), len(project['groups']),
            sum(len(g[2]) for g in project['groups'])))
        return 0
    finally:
        if args.keep:
            print('check_project: kept %s' % tmp, file=sys.stderr)
        else:
            shutil.rmtree(tmp, ignore_errors=True)


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
