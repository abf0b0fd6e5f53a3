#!/usr/bin/env python3
"""Build an MPEG-2 stream coded in field pictures (picture_structure 1 and 2).

    field_pictures.py INTRA_FIELDS.m2v OUT.m2v

mpeg2enc's per-field mode (-I 2) crashes in the Debian 12 build and ffmpeg's
encoder only writes frame pictures, so the stream is put together here:

* INTRA_FIELDS.m2v is ffmpeg output: the fields of an interlaced source, each
  coded as an intra-only progressive 720x240 frame picture with
  frame_pred_frame_dct=1.  An intra macroblock is coded the same way in such a
  picture and in a field picture (no dct_type, no motion type), so its slices
  are kept bit for bit and only the headers are rewritten: sequence height 480
  at 29.97 Hz, interlaced, B pictures allowed; each picture becomes a top or a
  bottom field sharing its frame's temporal_reference.
* P and B fields are written here: every macroblock is forward predicted from
  the field of the same parity with a zero vector and no residual, so they
  repeat the last I frame.  Decoders show a still picture per group.

Coded order (open groups, the first one with broken_link set, so its leading
B frames have nothing to be predicted from):

    GOP 1: I2 B0 B1 P5 B3 B4 P8 B6 B7
    GOP 2: I2 B0 B1 P5 B3 B4
    GOP 3: I2 B0 B1 P5 B3 B4 P8 B6 B7

Every frame is a top field followed by a bottom field.  The output is a pure
function of the input bytes.
"""

import sys

WIDTH, HEIGHT = 720, 480
MB_COLS, MB_ROWS_PER_FIELD = WIDTH // 16, HEIGHT // 32
TOP, BOTTOM = 1, 2

GOPS = [
    (True, ['I2', 'B0', 'B1', 'P5', 'B3', 'B4', 'P8', 'B6', 'B7']),
    (False, ['I2', 'B0', 'B1', 'P5', 'B3', 'B4']),
    (False, ['I2', 'B0', 'B1', 'P5', 'B3', 'B4', 'P8', 'B6', 'B7']),
]


class Bits:
    def __init__(self):
        self.out = bytearray()
        self.acc = 0
        self.n = 0

    def put(self, value, width):
        for k in range(width - 1, -1, -1):
            self.acc = (self.acc << 1) | ((value >> k) & 1)
            self.n += 1
            if self.n == 8:
                self.out.append(self.acc)
                self.acc = self.n = 0

    def code(self, bits):
        for c in bits:
            self.put(1 if c == '1' else 0, 1)

    def align(self):
        while self.n:
            self.put(0, 1)

    def start_code(self, code):
        self.align()
        self.out += bytes((0, 0, 1, code))


def split_units(data):
    """(start code, bytes) for each start-code unit of an elementary stream."""
    marks = []
    i = data.find(b'\x00\x00\x01')
    while i >= 0:
        marks.append(i)
        i = data.find(b'\x00\x00\x01', i + 3)
    marks.append(len(data))
    return [(data[a + 3], data[a:b]) for a, b in zip(marks, marks[1:])]


def read_intra_fields(data):
    units = split_units(data)
    seq_header = seq_ext = None
    pictures = []
    current = None
    for code, unit in units:
        if code == 0xB3 and seq_header is None:
            seq_header = bytearray(unit)
        elif code == 0xB5 and unit[4] >> 4 == 1 and seq_ext is None:
            seq_ext = bytearray(unit)
        elif code == 0x00:
            current = bytearray(unit)
            pictures.append(current)
        elif current is not None and (code == 0xB5 or 0x01 <= code <= 0xAF):
            current += unit
        else:
            current = None
    if seq_header is None or seq_ext is None or not pictures:
        sys.exit('field_pictures: input has no MPEG-2 sequence or pictures')
    for pic in pictures:
        if (pic[5] >> 3) & 7 != 1:
            sys.exit('field_pictures: input picture is not intra-only')
    return seq_header, seq_ext, pictures


def sequence_headers(seq_header, seq_ext):
    h = bytearray(seq_header)
    if ((h[4] << 4) | (h[5] >> 4)) != WIDTH:
        sys.exit('field_pictures: input is not %d wide' % WIDTH)
    h[5] = (h[5] & 0xF0) | (HEIGHT >> 8)
    h[6] = HEIGHT & 0xFF
    h[7] = (h[7] & 0xF0) | 4                  # frame_rate_code 4: 30000/1001
    e = bytearray(seq_ext)
    e[5] &= ~0x08 & 0xFF                      # progressive_sequence = 0
    e[9] &= 0x7F                              # low_delay = 0: B pictures follow
    return bytes(h) + bytes(e)


def gop_header(broken_link):
    b = Bits()
    b.start_code(0xB8)
    b.put(0, 25)                              # time code, drop frame flag = 0
    b.put(0, 1)                               # closed_gop
    b.put(1 if broken_link else 0, 1)
    b.align()
    return bytes(b.out)


def intra_field(picture, tref, structure):
    """ffmpeg's intra frame picture turned into a field picture."""
    p = bytearray(picture)
    p[4] = (tref >> 2) & 0xFF
    p[5] = ((tref & 3) << 6) | (p[5] & 0x3F)
    ext = p.find(b'\x00\x00\x01\xb5')
    if ext < 0 or p[ext + 4] >> 4 != 8:
        sys.exit('field_pictures: intra picture without a picture coding extension')
    if p[ext + 6] & 3 != 3:
        sys.exit('field_pictures: intra picture is not a frame picture')
    p[ext + 6] = (p[ext + 6] & 0xFC) | structure
    # top_field_first 0, frame_pred_frame_dct 0, repeat_first_field 0,
    # chroma_420_type 0; progressive_frame 0.
    p[ext + 7] &= 0x3C
    p[ext + 8] &= 0x7F
    return bytes(p)


def predicted_field(ptype, tref, structure):
    """A P or B field whose macroblocks all copy the same-parity field."""
    b = Bits()
    b.start_code(0x00)
    b.put(tref, 10)
    b.put(2 if ptype == 'P' else 3, 3)
    b.put(0xFFFF, 16)                         # vbv_delay
    b.put(0, 1); b.put(7, 3)                  # full_pel_forward_vector, forward_f_code
    if ptype == 'B':
        b.put(0, 1); b.put(7, 3)              # backward
    b.put(0, 1)                               # extra_bit_picture
    b.start_code(0xB5)
    b.put(8, 4)                               # picture coding extension
    b.put(1, 4); b.put(1, 4)                  # f_code[0][*]
    back = 1 if ptype == 'B' else 15
    b.put(back, 4); b.put(back, 4)            # f_code[1][*]
    b.put(0, 2)                               # intra_dc_precision
    b.put(structure, 2)
    b.put(0, 1)                               # top_field_first
    b.put(0, 1)                               # frame_pred_frame_dct
    b.put(0, 1); b.put(0, 1); b.put(0, 1); b.put(0, 1)
    b.put(0, 1)                               # repeat_first_field
    b.put(0, 1)                               # chroma_420_type
    b.put(0, 1)                               # progressive_frame
    b.put(0, 1)                               # composite_display_flag
    select = 0 if structure == TOP else 1
    mb_type = '001' if ptype == 'P' else '0010'   # forward, not coded
    for row in range(1, MB_ROWS_PER_FIELD + 1):
        b.start_code(row)
        b.put(8, 5)                           # quantiser_scale_code
        b.put(0, 1)                           # extra_bit_slice
        for _ in range(MB_COLS):
            b.code('1')                       # macroblock_address_increment 1
            b.code(mb_type)
            b.code('01')                      # field_motion_type: field
            b.put(select, 1)                  # motion_vertical_field_select
            b.code('1'); b.code('1')          # motion_code 0, 0
    b.align()
    return bytes(b.out)


def main(src, dst):
    seq_header, seq_ext, intra = read_intra_fields(open(src, 'rb').read())
    need = 2 * len(GOPS)
    if len(intra) < need:
        sys.exit('field_pictures: need %d intra fields, input has %d' % (need, len(intra)))
    headers = sequence_headers(seq_header, seq_ext)
    out = bytearray()
    k = 0
    for broken_link, frames in GOPS:
        out += headers
        out += gop_header(broken_link)
        for frame in frames:
            ptype, tref = frame[0], int(frame[1:])
            for structure in (TOP, BOTTOM):
                if ptype == 'I':
                    out += intra_field(intra[k], tref, structure)
                    k += 1
                else:
                    out += predicted_field(ptype, tref, structure)
    out += b'\x00\x00\x01\xb7'
    open(dst, 'wb').write(out)


if __name__ == '__main__':
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    main(sys.argv[1], sys.argv[2])
