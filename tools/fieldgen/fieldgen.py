#!/usr/bin/env python3
"""Generate MPEG-2 video streams of field pictures and concealment motion
vectors, together with the frames a conforming decoder must output.

    fieldgen.py [--only KIND[,KIND...]] OUTDIR     write KIND.m2v and KIND.y4m
    fieldgen.py --list                             list the stream kinds
    fieldgen.py --ffmpeg-check [--only ...] DIR    decode each stream with ffmpeg
                                                   and compare every frame (exit 77
                                                   when ffmpeg is missing)

Every stream is a pure function of its kind (fixed seeds).  The expected
frames (KIND.y4m, every frame in display order at the coded size) come from
the reference model in model.py, not from decoding the stream: the encoder
decides every macroblock (modes, vectors, flat DC-only blocks) and the model
forms the prediction from those decisions.  See README.md.
"""

import os
import random
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from vlc import (BitWriter, INTRA, PATTERN, BACKWARD, FORWARD, QUANT,  # noqa: E402
                 address_increment, MB_TYPE, CODED_BLOCK_PATTERN, MOTION_CODE,
                 DMVECTOR, DC_SIZE_LUMA, DC_SIZE_CHROMA, RUN0_LEVEL,
                 RUN0_LEVEL1_FIRST, ESCAPE, END_OF_BLOCK, quantiser_scale)
import model  # noqa: E402
from model import Frame, Part  # noqa: E402

TOP, BOTTOM, FRAME = 1, 2, 3
PADDING = 8192              # zero bytes after the sequence end code


class Kind:
    """Parameters of one stream kind."""

    def __init__(self, name, about, structure='field', bottom_first=False, cf=1,
                 width=176, height=128, gops=(), iframe_second='P', dual_prime=False,
                 conceal=False, seed=1, wrap=False, f_codes=(1, 2, 2, 3), frame_dct_share=0.25):
        self.name, self.about = name, about
        self.structure, self.bottom_first, self.cf = structure, bottom_first, cf
        self.width, self.height = width, height
        self.gops = gops                  # (closed_gop, broken_link, display order string)
        self.iframe_second = iframe_second  # type of an I frame's second field: I, P or mix
        self.dual_prime, self.conceal, self.seed = dual_prime, conceal, seed
        # wrap: choose vectors whose decoding needs the two-sided range wrap
        # (see Coder.pick_wrap_vector); f_codes: the choices per component;
        # frame_dct_share: share of frame pictures with frame_pred_frame_dct 1.
        self.wrap, self.f_codes, self.frame_dct_share = wrap, f_codes, frame_dct_share


B_GOPS = ((True, False, 'IBBPBBP'), (False, False, 'BBIBBP'), (True, False, 'BBIBP'))
KINDS = [
    Kind('intra_fields', 'I field pairs: DC per block, intra_dc_precision 0..2, both VLC '
         'tables, intra+quant, slices starting inside a row, slice extra information',
         gops=((True, False, 'IIIII'), (True, False, 'IIIII')), iframe_second='I', seed=11),
    Kind('p_fields', 'I+P and P+P field pairs, top field first: field prediction from both '
         'parities (the first field of the same frame and the previous frame), 16x8, dual prime, '
         'skipped and no-MC macroblocks, intra in P, DC-only residuals, quantiser changes',
         gops=((True, False, 'IPPPPP'), (True, False, 'IPPPP'), (False, False, 'IPPP')),
         iframe_second='mix', dual_prime=True, seed=21),
    Kind('p_fields_bff', 'as p_fields with the bottom field first',
         bottom_first=True,
         gops=((True, False, 'IPPPPP'), (True, False, 'IPPPP'), (False, False, 'IPPP')),
         iframe_second='mix', dual_prime=True, seed=22),
    Kind('b_fields', 'I/P/B field pairs, top field first: forward, backward and interpolated '
         'field and 16x8 prediction, skipped B macroblocks repeating the previous prediction, '
         'an open GOP and a closed GOP with backward-only leading B pairs',
         gops=B_GOPS, iframe_second='mix', seed=31),
    Kind('b_fields_bff', 'as b_fields with the bottom field first',
         bottom_first=True, gops=B_GOPS, iframe_second='mix', seed=32),
    Kind('conceal_frames', 'frame pictures with concealment_motion_vectors 1: intra '
         'macroblocks with a forward vector and marker bit in I, P and B frames; P and B frames '
         'with frame and field prediction, dct_type 0/1, frame_pred_frame_dct 0/1, skips',
         structure='frame', gops=((True, False, 'IBBPBBP'), (False, False, 'BBIBBPBBP')),
         conceal=True, seed=41),
    Kind('conceal_fields', 'field pictures with concealment_motion_vectors 1 (vectors with a '
         'field select) in I fields and in intra macroblocks of P and B fields',
         gops=((True, False, 'IBBPBBP'), (False, False, 'BBIBBP')), iframe_second='mix',
         conceal=True, seed=51),
    Kind('p_fields_422', '4:2:2 (8 blocks, coded_block_pattern_1) I+P and P field pairs with '
         'field, 16x8 and dual-prime prediction', cf=2, width=160, height=96,
         gops=((True, False, 'IPPPPP'), (False, False, 'IPPPP')), iframe_second='mix',
         dual_prime=True, seed=61),
    Kind('b_fields_422', '4:2:2 I/P/B field pairs, bottom field first', cf=2, width=160,
         height=96, bottom_first=True, gops=B_GOPS, iframe_second='mix', seed=62),
    Kind('conceal_frames_422', '4:2:2 frame pictures with concealment vectors and field DCT '
         '(chroma blocks in field order)', structure='frame', cf=2, width=160, height=96,
         gops=((True, False, 'IBBPBBP'), (False, False, 'BBIBBP')), conceal=True, seed=71),
    Kind('wrap_frames', 'frame pictures, f_code 1 and 2: field-based macroblocks with large '
         'vertical field vectors (kept doubled as predictor, outside the range) followed by frame '
         'vectors that only the two-sided range wrap decodes (motion_code 0, and pointing '
         'back); odd frame vectors halved (rounded down) for field vectors; horizontal vectors '
         'wrapping across the range ends', structure='frame',
         gops=((True, False, 'IPBBPBBP'), (False, False, 'BBIBBPBP')),
         wrap=True, f_codes=(1, 1, 2), frame_dct_share=0.0, seed=81),
]
KIND_BY_NAME = {k.name: k for k in KINDS}


def coded_order(display):
    """Frames of a group as (type, temporal_reference) in coded order."""
    out, pending = [], []
    for tref, t in enumerate(display):
        if t == 'B':
            pending.append((t, tref))
        else:
            out.append((t, tref))
            out += pending
            pending = []
    assert not pending, 'a group must end with a reference frame'
    return out


class Picture:
    """Picture-level parameters of one coded picture."""

    def __init__(self, ptype, structure, tref, rng, kind, second=False, first_frame=False,
                 bwd_only=False):
        self.type, self.structure, self.tref = ptype, structure, tref
        self.second, self.first_frame, self.bwd_only = second, first_frame, bwd_only
        self.parity = {TOP: 0, BOTTOM: 1}.get(structure)
        self.frame_pic = structure == FRAME
        self.f_code = [[15, 15], [15, 15]]
        if ptype in 'PB' or kind.conceal:
            self.f_code[0] = [rng.choice(kind.f_codes), rng.choice(kind.f_codes)]
        if ptype == 'B':
            self.f_code[1] = [rng.choice(kind.f_codes), rng.choice(kind.f_codes)]
        self.dc_precision = rng.choice((0, 0, 1, 2))
        self.top_field_first = (0 if kind.bottom_first else 1) if self.frame_pic else 0
        self.frame_pred_frame_dct = 1 if self.frame_pic and rng.random() < kind.frame_dct_share else 0
        self.conceal = 1 if kind.conceal else 0
        self.q_scale_type = rng.choice((0, 1))
        self.intra_vlc_format = rng.choice((0, 1))
        self.alternate_scan = rng.choice((0, 1))


class Coder:
    """Writes a stream and runs the reference model beside it."""

    def __init__(self, kind, reading='standard'):
        self.kind = kind
        # 'standard': the pictures as 7.6.3.1 decodes them.  'ffmpeg': as a decoder
        # decodes them that takes motion_code 0 to mean the predictor itself,
        # without the range wrap (ffmpeg does); the stream is the same.
        self.reading = reading
        self.rng = random.Random(kind.seed)
        self.w = BitWriter()
        self.mb_cols = kind.width // 16
        self.nblocks = 6 if kind.cf == 1 else 8
        self.past = self.latest = None     # reference frames (older, newer)
        self.frames = []                   # (display index, Frame)
        self.stats = {}

    def count(self, what):
        self.stats[what] = self.stats.get(what, 0) + 1

    # ---- headers (6.2.2, 6.2.3) ----

    def sequence_header(self):
        k, w = self.kind, self.w
        w.start_code(0xB3)
        w.put(k.width, 12)
        w.put(k.height, 12)
        w.put(1, 4)                     # aspect_ratio_information: square samples
        w.put(4, 4)                     # frame_rate_code: 30000/1001
        w.put(5000, 18)                 # bit_rate_value (400 bit/s units)
        w.put(1, 1)                     # marker_bit
        w.put(112, 10)                  # vbv_buffer_size_value
        w.put(0, 1)                     # constrained_parameters_flag
        w.put(0, 1)                     # load_intra_quantiser_matrix
        w.put(0, 1)                     # load_non_intra_quantiser_matrix
        w.start_code(0xB5)
        w.put(1, 4)                     # sequence extension
        w.put(0x48 if k.cf == 1 else 0x85, 8)   # Main@Main, 4:2:2@Main
        w.put(0, 1)                     # progressive_sequence
        w.put(k.cf, 2)
        w.put(0, 2)
        w.put(0, 2)                     # size extensions
        w.put(0, 12)                    # bit_rate_extension
        w.put(1, 1)                     # marker_bit
        w.put(0, 8)                     # vbv_buffer_size_extension
        w.put(0, 1)                     # low_delay
        w.put(0, 2)
        w.put(0, 5)                     # frame_rate_extension_n, _d

    def gop_header(self, first_frame, closed, broken):
        w = self.w
        w.start_code(0xB8)
        secs, pics = divmod(first_frame, 30)
        w.put(0, 1)                     # drop_frame_flag
        w.put(0, 5)
        w.put(secs // 60, 6)
        w.put(1, 1)                     # marker_bit
        w.put(secs % 60, 6)
        w.put(pics, 6)
        w.put(1 if closed else 0, 1)
        w.put(1 if broken else 0, 1)

    def picture_header(self, pic):
        w = self.w
        w.start_code(0x00)
        w.put(pic.tref, 10)
        w.put('IPB'.index(pic.type) + 1, 3)
        w.put(0xFFFF, 16)               # vbv_delay
        if pic.type in 'PB':
            w.put(0, 1)
            w.put(7, 3)                 # full_pel_forward_vector, forward_f_code
        if pic.type == 'B':
            w.put(0, 1)
            w.put(7, 3)
        w.put(0, 1)                     # extra_bit_picture
        w.start_code(0xB5)
        w.put(8, 4)                     # picture coding extension
        for s in (0, 1):
            for t in (0, 1):
                w.put(pic.f_code[s][t], 4)
        w.put(pic.dc_precision, 2)
        w.put(pic.structure, 2)
        w.put(pic.top_field_first, 1)
        w.put(pic.frame_pred_frame_dct, 1)
        w.put(pic.conceal, 1)
        w.put(pic.q_scale_type, 1)
        w.put(pic.intra_vlc_format, 1)
        w.put(pic.alternate_scan, 1)
        w.put(0, 1)                     # repeat_first_field
        w.put(0, 1)                     # chroma_420_type (= progressive_frame)
        w.put(0, 1)                     # progressive_frame
        w.put(0, 1)                     # composite_display_flag

    # ---- stream ----

    def run(self):
        k = self.kind
        base = 0
        first = True
        for closed, broken, display in k.gops:
            self.sequence_header()
            self.gop_header(base, closed, broken)
            leading = True
            for t, tref in coded_order(display):
                if t != 'B':
                    leading = False
                bwd_only = t == 'B' and leading and closed
                self.code_frame(t, tref, base + tref, first, bwd_only)
                first = False
            base += len(display)
        self.w.start_code(0xB7)
        data = self.w.getvalue() + bytes(PADDING)
        frames = [f for _, f in sorted(self.frames, key=lambda e: e[0])]
        assert [d for d, _ in sorted(self.frames, key=lambda e: e[0])] == list(range(len(frames)))
        return data, frames

    def code_frame(self, t, tref, display_index, first_frame, bwd_only):
        k = self.kind
        frame = Frame(k.width, k.height, k.cf)
        self.frames.append((display_index, frame))
        if t != 'B':
            self.past, self.latest = self.latest, frame
        if k.structure == 'frame':
            pic = Picture(t, FRAME, tref, self.rng, k, bwd_only=bwd_only)
            self.code_picture(pic, frame)
            return
        order = (BOTTOM, TOP) if k.bottom_first else (TOP, BOTTOM)
        second_type = t
        if t == 'I':
            second_type = k.iframe_second
            if second_type == 'mix':
                second_type = 'P' if self.rng.random() < 0.7 else 'I'
        for n, structure in enumerate(order):
            ptype = t if n == 0 else second_type
            pic = Picture(ptype, structure, tref, self.rng, k, second=n == 1,
                          first_frame=first_frame, bwd_only=bwd_only)
            self.code_picture(pic, frame)

    # ---- pictures and slices (6.2.4) ----

    def code_picture(self, pic, frame):
        self.picture_header(pic)
        self.count('%s %s pictures' % (pic.type, 'frame' if pic.frame_pic else 'field'))
        rows = self.kind.height // 16 // (1 if pic.frame_pic else 2)
        for mby in range(rows):
            cuts = [0, self.mb_cols]
            if self.rng.random() < 0.3:
                cuts.insert(1, self.rng.randrange(1, self.mb_cols))
            for a, b in zip(cuts, cuts[1:]):
                self.code_slice(pic, frame, mby, a, b)

    def code_slice(self, pic, frame, mby, first_col, end_col):
        w, rng = self.w, self.rng
        w.start_code(mby + 1)           # slice_vertical_position
        qcode = rng.choice(self.good_qcodes(pic) + [rng.randrange(1, 32)])
        w.put(qcode, 5)
        if rng.random() < 0.15:
            w.put(1, 1)                 # intra_slice_flag, intra_slice, reserved_bits
            w.put(0, 8)
            if rng.random() < 0.5:
                w.put(1, 1)             # extra_bit_slice + extra_information_slice
                w.put(rng.randrange(256), 8)
            self.count('slices with extra information')
        w.put(0, 1)                     # extra_bit_slice
        st = SliceState(pic, qcode)
        increment = first_col + 1
        for col in range(first_col, end_col):
            edge = col == first_col or col == end_col - 1
            if not edge and pic.type != 'I' and rng.random() < 0.14 and self.skip_mb(pic, frame, st, col, mby):
                increment += 1
                continue
            self.code_mb(pic, frame, st, col, mby, increment)
            increment = 1

    def good_qcodes(self, pic):
        """quantiser_scale_codes whose scale (16, 32, 48 or 64) makes every DC-only
        non-intra block dequantise to a multiple of 8."""
        return [12, 18, 25] if pic.q_scale_type else [8, 16, 24]

    # ---- references ----

    def ref(self, pic, s, sel):
        """Reference frame of direction s for a field with select sel (None: frame)."""
        if pic.type == 'B':
            return self.latest if s == 1 else self.past
        if not pic.frame_pic and pic.second and sel != pic.parity:
            return self.latest          # first field of the same frame
        return self.past

    def has_same_parity_ref(self, pic):
        return self.past is not None

    # ---- macroblocks ----

    def parts(self, pic, s, mtype, vecs, x0, y0):
        """Predictions of one direction: a list of Parts (or, for dual prime, two lists)."""
        cf = self.kind.cf
        if pic.frame_pic:
            if mtype == 2:
                sel, dx, dy = vecs[0]
                return [Part(self.ref(pic, s, None), None, x0, y0, 16, 16, dx, dy)]
            out = []
            for r, (sel, dx, dy) in enumerate(vecs):
                out.append(Part(self.ref(pic, s, sel), sel, x0, y0 // 2, 16, 8, dx, dy,
                                row0=r, crow0=r, step=2))
            return out
        if mtype == 1:
            sel, dx, dy = vecs[0]
            return [Part(self.ref(pic, s, sel), sel, x0, y0, 16, 16, dx, dy)]
        if mtype == 2:
            out = []
            for r, (sel, dx, dy) in enumerate(vecs):
                out.append(Part(self.ref(pic, s, sel), sel, x0, y0 + 8 * r, 16, 8, dx, dy,
                                row0=8 * r, crow0=(4 if cf == 1 else 8) * r))
            return out
        raise ValueError(mtype)

    def dual_prime_parts(self, pic, vec, dmv, x0, y0):
        """Field-picture dual prime: same parity from the previous frame, opposite
        parity from the most recent field of that parity (7.6.3.6)."""
        _, dx, dy = vec
        p = pic.parity
        e = -1 if p == 0 else 1
        ddx = model.round_half(dx) + dmv[0]
        ddy = model.round_half(dy) + e + dmv[1]
        opp = self.latest if pic.second else self.past
        return ([Part(self.past, p, x0, y0, 16, 16, dx, dy)],
                [Part(opp, 1 - p, x0, y0, 16, 16, ddx, ddy)])

    def vector_range(self, pic, s):
        return [(-16 << (f - 1), (16 << (f - 1)) - 1) for f in pic.f_code[s]]

    def pick_vector(self, pic, s, st, r, fits, field_in_frame=False):
        """A vector (dx, dy) in the f_code range for which fits(dx, dy) holds."""
        rng = self.rng
        (hlo, hhi), (vlo, vhi) = self.vector_range(pic, s)
        pred = (st.pmv[r][s][0], st.pmv[r][s][1] >> 1 if field_in_frame else st.pmv[r][s][1])
        if self.kind.wrap:
            vec = self.pick_wrap_vector(pic, s, pred, r, fits, field_in_frame)
            if vec is not None:
                return vec
        for attempt in range(40):
            u = rng.random()
            if u < 0.15 and attempt == 0:
                dx, dy = pred
            elif u < 0.55:
                dx, dy = rng.randint(-6, 6), rng.randint(-6, 6)
            else:
                dx, dy = rng.randint(hlo, hhi), rng.randint(vlo, vhi)
            if hlo <= dx <= hhi and vlo <= dy <= vhi and fits(dx, dy) and \
                    self.wrap_safe(pic, s, pred, dx, dy):
                return dx, dy
        assert fits(0, 0) and self.wrap_safe(pic, s, pred, 0, 0)
        return 0, 0

    def wrap_safe(self, pic, s, pred, dx, dy):
        """Whether the vector decodes the same with a one-sided range wrap.

        In a frame picture a field vector is kept doubled as the vertical
        predictor, which can then lie outside the f_code range of the next
        frame vector.  The standard (7.6.3.1) wraps the sum back into the range
        on either side; decoders that wrap only on the side the differential
        points to (above the range for a positive motion_code, below it for a
        negative one) get another vector.  The streams avoid such vectors, so
        both readings give the same pictures; only the wrap_frames kind seeks
        them out."""
        if self.kind.wrap:
            return True
        return all(one_sided_wrap(v, p, f) == v
                   for v, p, f in zip((dx, dy), pred, pic.f_code[s]))

    def pick_wrap_vector(self, pic, s, pred, r, fits, field_in_frame):
        """For wrap_frames: a vector that puts the predictors near or past the ends
        of the f_code range, or None to pick an ordinary one.

        In a frame picture the vertical predictor of a frame vector is the
        previous field vector doubled, which lies outside the range once that
        field vector is at least half the range; the frame vector coded against
        it is then one of the values a one-sided wrap gets wrong (with
        motion_code 0 half of the time).  A field vector's vertical predictor is
        the previous frame vector halved with rounding down, so odd (and most
        of all odd negative) frame vectors are preferred.  Horizontal vectors
        sit at the ends of the range and cross from one end to the other."""
        rng = self.rng
        (hlo, hhi), (vlo, vhi) = self.vector_range(pic, s)
        f = 1 << (pic.f_code[s][1] - 1)
        px, py = pred
        # Horizontal: the ends of the range, the opposite end to the predictor
        # (the differential wraps), the predictor itself, or anything.
        ends = [hlo, hlo + 1, hlo + 2, hhi - 2, hhi - 1, hhi]
        opposite = [v for v in ends if (v < 0) != (px < 0)]

        def horizontal():
            u = rng.random()
            if u < 0.35:
                return rng.choice(opposite)
            if u < 0.6:
                return rng.choice(ends)
            if u < 0.8:
                return px
            return rng.randint(hlo, hhi)

        if not field_in_frame and not vlo <= py <= vhi:
            # Frame vector after a field vector: decodes right only with the
            # two-sided wrap.  motion_code 0 gives py wrapped once.
            wrong = [v for v in range(vlo, vhi + 1) if one_sided_wrap(v, py, pic.f_code[s][1]) != v]
            zero = py - 32 * f if py > vhi else py + 32 * f
            assert zero in wrong
            verticals = lambda: zero if rng.random() < 0.5 else rng.choice(wrong)
        elif field_in_frame:
            # Field vector: large (its double leaves the range), or motion_code 0
            # against the halved frame vector.
            big = list(range(vlo, -8 * f)) + list(range(8 * f, vhi + 1))
            verticals = lambda: py if rng.random() < 0.3 else rng.choice(big)
        else:
            # Frame vector with an in-range predictor: odd and near the ends.
            odd = [v for v in range(vlo, vhi + 1) if v & 1 and abs(v) >= 5 * f]
            verticals = lambda: rng.choice(odd) if rng.random() < 0.7 else rng.randint(vlo, vhi)
        for _ in range(60):
            dx, dy = horizontal(), verticals()
            if hlo <= dx <= hhi and vlo <= dy <= vhi and fits(dx, dy):
                return dx, dy
        return None

    def choose_vectors(self, pic, s, st, mtype, x0, y0):
        """Field selects and vectors of one direction for a motion type, all inside the reference."""
        rng = self.rng
        count = mv_count(pic, mtype)
        vecs = []
        for r in range(count):
            if pic.frame_pic and mtype == 2:
                sel = None
            elif pic.type == 'P' and not pic.frame_pic and pic.first_frame:
                sel = 1 - pic.parity        # only the first field of this frame exists
            else:
                sel = rng.randrange(2)

            def fits(dx, dy, r=r, sel=sel):
                trial = vecs + [(sel, dx, dy)]
                trial += [(sel, 0, 0)] * (count - len(trial))
                if not self.parts(pic, s, mtype, trial, x0, y0)[r].fits():
                    return False
                if self.kind.wrap:      # the 'ffmpeg' reading's vector must fit too
                    trial[r] = (sel,) + self.kept_vector(pic, st, s, r, dx, dy,
                                                        pic.frame_pic and mtype == 1)
                    return self.parts(pic, s, mtype, trial, x0, y0)[r].fits()
                return True
            dx, dy = self.pick_vector(pic, s, st, r, fits, field_in_frame=pic.frame_pic and mtype == 1)
            vecs.append((sel, dx, dy))
        return vecs

    def skip_mb(self, pic, frame, st, col, mby):
        """Try to skip this macroblock (7.6.6); False if the prediction it implies
        is not allowed or would leave the reference."""
        x0, y0 = 16 * col, 16 * mby
        if pic.type == 'P':
            if not pic.frame_pic and pic.first_frame:
                return False
            sel = None if pic.frame_pic else pic.parity
            pred = model.predict([Part(self.ref(pic, 0, sel), sel, x0, y0, 16, 16, 0, 0)], self.kind.cf)
        else:
            if st.prev_dirs is None:
                return False              # not after an intra macroblock
            if self.kind.wrap and (st.prev_field or st.kept != st.pmv):
                return False              # the doubled field vector is no frame vector
            preds = []
            for s in (0, 1):
                if st.prev_dirs & (FORWARD if s == 0 else BACKWARD):
                    dx, dy = st.pmv[0][s]
                    sel = None if pic.frame_pic else pic.parity
                    part = Part(self.ref(pic, s, sel), sel, x0, y0, 16, 16, dx, dy)
                    if not part.fits():
                        return False
                    preds.append(model.predict([part], self.kind.cf))
            pred = preds[0] if len(preds) == 1 else model.average(*preds)
        if pic.type == 'P':
            st.reset_forward()
        st.reset_dc()
        model.store_mb(frame, pic.parity, col, mby, pred)
        self.count('skipped macroblocks (%s)' % pic.type)
        return True

    def decide(self, pic, st, x0, y0):
        """Macroblock modes: (flags, motion type, {direction: vectors}, dmvector)."""
        rng = self.rng
        u = rng.random()
        p_intra = 0.2 if pic.conceal else 0.03 if self.kind.wrap else 0.07
        if pic.type == 'I' or u < p_intra:
            return INTRA, None, {}, None
        if pic.type == 'P':
            if u < p_intra + 0.1 and self.has_same_parity_ref(pic):
                return PATTERN, None, {}, None        # no motion compensation
            if pic.frame_pic:
                mtype = 2 if pic.frame_pred_frame_dct or rng.random() < 0.5 else 1
            else:
                choices = [1, 1, 1, 2, 2]
                if self.kind.dual_prime and self.has_same_parity_ref(pic):
                    choices += [3, 3]
                mtype = rng.choice(choices)
            if mtype == 3:
                for _ in range(10):
                    dmv = (rng.choice((-1, 0, 1)), rng.choice((-1, 0, 1)))
                    vec = self.choose_vectors(pic, 0, st, 1, x0, y0)[0]
                    vec = (None, vec[1], vec[2])
                    same, opp = self.dual_prime_parts(pic, vec, dmv, x0, y0)
                    if same[0].fits() and opp[0].fits():
                        return FORWARD, 3, {0: [vec]}, dmv
                mtype = 1
            return FORWARD, mtype, {0: self.choose_vectors(pic, 0, st, mtype, x0, y0)}, None
        if pic.bwd_only:
            dirs = BACKWARD
        else:
            dirs = rng.choice((FORWARD, BACKWARD, FORWARD | BACKWARD, FORWARD | BACKWARD))
        if pic.frame_pic:
            mtype = 2 if pic.frame_pred_frame_dct or rng.random() < 0.55 else 1
        else:
            mtype = rng.choice((1, 1, 2))
        vecs = {}
        for s in (0, 1):
            if dirs & (FORWARD if s == 0 else BACKWARD):
                vecs[s] = self.choose_vectors(pic, s, st, mtype, x0, y0)
        return dirs, mtype, vecs, None

    def code_mb(self, pic, frame, st, col, mby, increment):
        w, rng, cf = self.w, self.rng, self.kind.cf
        x0, y0 = 16 * col, 16 * mby
        flags, mtype, vecs, dmv = self.decide(pic, st, x0, y0)
        intra = flags & INTRA
        # Coded blocks: all for intra; otherwise a pattern (always for no-MC macroblocks).
        cbp = 0
        if not intra and (not flags & (FORWARD | BACKWARD) or rng.random() < 0.4):
            flags |= PATTERN
            # coded_block_pattern_420 0 is not allowed with 4:2:0; with 4:2:2 it
            # occurs with only blocks 6 and 7 coded.
            cbp = rng.randrange(1, 1 << self.nblocks)
        # Quantiser: non-intra blocks need a scale that keeps them exact.
        qcode = None
        good = self.good_qcodes(pic)
        if flags & PATTERN and cbp and quantiser_scale(st.qcode, pic.q_scale_type) not in (16, 32, 48, 64):
            qcode = rng.choice(good)
        elif (flags & PATTERN or intra) and rng.random() < 0.12:
            qcode = rng.choice(good) if not intra or rng.random() < 0.5 else rng.randrange(1, 32)
        if qcode is not None:
            flags |= QUANT
            st.qcode = qcode
        dct_type = 0
        if pic.frame_pic and not pic.frame_pred_frame_dct and (intra or flags & PATTERN):
            dct_type = rng.randrange(2)

        # macroblock() and macroblock_modes() (6.2.5.1)
        w.code(address_increment(increment))
        w.code(MB_TYPE[pic.type][flags])
        if flags & (FORWARD | BACKWARD):
            if not pic.frame_pic or not pic.frame_pred_frame_dct:
                w.put(mtype, 2)             # frame_motion_type / field_motion_type
        if pic.frame_pic and not pic.frame_pred_frame_dct and (intra or flags & PATTERN):
            w.put(dct_type, 1)
        if flags & QUANT:
            w.put(qcode, 5)
        conceal = intra and pic.conceal
        if conceal:
            # Concealment vector: frame format in frame pictures, field format (with a
            # field select) in field pictures; it only updates the predictors.
            cmtype = 2 if pic.frame_pic else 1
            (hlo, hhi), (vlo, vhi) = self.vector_range(pic, 0)
            sel = None if pic.frame_pic else rng.randrange(2)
            small = rng.random() < 0.3
            while True:
                if small:
                    cvec = [(sel, rng.randint(-4, 4), rng.randint(-4, 4))]
                else:
                    cvec = [(sel, rng.randint(hlo, hhi), rng.randint(vlo, vhi))]
                if self.wrap_safe(pic, 0, st.pmv[0][0], *cvec[0][1:]):
                    break
            self.motion_vectors(pic, st, 0, cmtype, cvec, None)
            self.count('concealment vectors')
        kept = {}
        if flags & FORWARD and not conceal:
            kept[0] = self.motion_vectors(pic, st, 0, mtype, vecs[0], dmv)
        if flags & BACKWARD:
            kept[1] = self.motion_vectors(pic, st, 1, mtype, vecs[1], None)
        if conceal:
            w.put(1, 1)                     # marker_bit
        if flags & PATTERN:
            if cf == 1:
                w.code(CODED_BLOCK_PATTERN[cbp])
            else:
                w.code(CODED_BLOCK_PATTERN[cbp >> 2])
                w.put(cbp & 3, 2)           # coded_block_pattern_1
        # Blocks and the model.
        if intra:
            values = self.intra_values(pic, col, mby)
            for b, v in enumerate(values):
                self.intra_block(pic, st, b, v)
            mb = model.empty_mb(cf)
            model.add_flat_blocks(mb, values, cf, dct_type, replace=True)
            if not pic.conceal:
                st.reset_all_vectors()
            st.prev_dirs = None
            self.count('intra macroblocks (%s)' % pic.type)
        else:
            st.reset_dc()
            residual = [None] * self.nblocks
            scale = quantiser_scale(st.qcode, pic.q_scale_type)
            for b in range(self.nblocks):
                if cbp >> (self.nblocks - 1 - b) & 1:
                    residual[b] = self.non_intra_block(rng, scale)
            mb = self.prediction(pic, flags, mtype, kept if self.reading == 'ffmpeg' else vecs,
                                 dmv, x0, y0)
            model.add_flat_blocks(mb, residual, cf, dct_type, replace=False)
            if pic.type == 'P' and not flags & FORWARD:
                st.reset_forward()          # no motion compensation
                self.count('P macroblocks without motion compensation')
            st.prev_dirs = flags & (FORWARD | BACKWARD)
            st.prev_field = bool(pic.frame_pic and st.prev_dirs and mtype == 1)
            if flags & (FORWARD | BACKWARD):
                name = {1: 'field', 2: '16x8' if not pic.frame_pic else 'frame', 3: 'dual prime'}[mtype]
                dirs = {FORWARD: 'forward', BACKWARD: 'backward', FORWARD | BACKWARD: 'interpolated'}
                self.count('%s %s %s macroblocks' % (pic.type, dirs[flags & (FORWARD | BACKWARD)], name))
            if cbp:
                self.count('macroblocks with residual')
        model.store_mb(frame, pic.parity, col, mby, mb)

    def prediction(self, pic, flags, mtype, vecs, dmv, x0, y0):
        cf = self.kind.cf
        if not flags & (FORWARD | BACKWARD):   # P without motion compensation: zero vector
            sel = None if pic.frame_pic else pic.parity
            return model.predict([Part(self.ref(pic, 0, sel), sel, x0, y0, 16, 16, 0, 0)], cf)
        if mtype == 3:
            same, opp = self.dual_prime_parts(pic, vecs[0][0], dmv, x0, y0)
            return model.average(model.predict(same, cf), model.predict(opp, cf))
        preds = [model.predict(self.parts(pic, s, mtype, vecs[s], x0, y0), cf)
                 for s in (0, 1) if s in vecs]
        return preds[0] if len(preds) == 1 else model.average(*preds)

    # ---- motion vectors (6.2.5.2, 7.6.3) ----

    def motion_vectors(self, pic, st, s, mtype, vecs, dmv):
        w = self.w
        count = mv_count(pic, mtype)
        field_format = not pic.frame_pic or mtype != 2
        mvscale = pic.frame_pic and field_format
        if count == 1:
            sel, dx, dy = vecs[0]
            if field_format and dmv is None:
                w.put(sel, 1)               # motion_vertical_field_select
            kept = [(sel,) + self.motion_vector(pic, st, 0, s, dx, dy, dmv, mvscale)]
            st.pmv[1][s] = list(st.pmv[0][s])
            st.kept[1][s] = list(st.kept[0][s])
        else:
            kept = []
            for r in (0, 1):
                sel, dx, dy = vecs[r]
                w.put(sel, 1)
                kept.append((sel,) + self.motion_vector(pic, st, r, s, dx, dy, None, mvscale))
        return kept

    def kept_vector(self, pic, st, s, r, dx, dy, mvscale):
        """The vector (dx, dy) coded against the predictors decodes to when
        motion_code 0 keeps the predictor unwrapped (the 'ffmpeg' reading)."""
        (px, py), (kx, ky) = st.pmv[r][s], st.kept[r][s]
        if mvscale:
            py, ky = py >> 1, ky >> 1
        return (zero_keeps_predictor(dx, px, kx, pic.f_code[s][0]),
                zero_keeps_predictor(dy, py, ky, pic.f_code[s][1]))

    def motion_vector(self, pic, st, r, s, dx, dy, dmv, mvscale):
        """Code one vector; returns it as the 'ffmpeg' reading decodes it."""
        kdx, kdy = self.kept_vector(pic, st, s, r, dx, dy, mvscale)
        st.kept[r][s] = [kdx, kdy * 2 if mvscale else kdy]
        if (kdx, kdy) != (dx, dy):
            self.count('vectors that motion_code 0 with the predictor unwrapped decodes otherwise')
        self.note_wrap(dx, st.pmv[r][s][0], pic.f_code[s][0], 'horizontal')
        if pic.frame_pic:
            self.note_wrap(dy, st.pmv[r][s][1] >> 1 if mvscale else st.pmv[r][s][1],
                           pic.f_code[s][1], 'vertical field' if mvscale else 'vertical frame')
            if mvscale and st.pmv[r][s][1] < 0 and st.pmv[r][s][1] & 1:
                self.count('vertical field vectors predicted by an odd negative frame vector')
        self.motion_component(dx, st.pmv[r][s][0], pic.f_code[s][0])
        st.pmv[r][s][0] = dx
        if dmv is not None:
            self.w.code(DMVECTOR[dmv[0]])
        pred = st.pmv[r][s][1] >> 1 if mvscale else st.pmv[r][s][1]
        self.motion_component(dy, pred, pic.f_code[s][1])
        st.pmv[r][s][1] = dy * 2 if mvscale else dy
        if dmv is not None:
            self.w.code(DMVECTOR[dmv[1]])
        return kdx, kdy

    def note_wrap(self, value, pred, f_code, what):
        """Count the vectors whose sum of predictor and differential leaves the range."""
        f = 1 << (f_code - 1)
        delta = (value - pred + 16 * f) % (32 * f) - 16 * f
        if -16 * f <= pred + delta < 16 * f:
            return
        if one_sided_wrap(value, pred, f_code) != value:
            self.count('%s vectors needing the two-sided wrap (predictor %s the range, %s)' % (
                what, 'above' if pred > 0 else 'below',
                'motion_code 0' if delta == 0 else 'differential %s' % ('up' if delta > 0 else 'down')))
        else:
            self.count('%s vectors wrapped across the range end' % what)

    def motion_component(self, value, pred, f_code):
        r_size = f_code - 1
        f = 1 << r_size
        assert -16 * f <= value < 16 * f, (value, f_code)
        delta = (value - pred + 16 * f) % (32 * f) - 16 * f
        if delta == 0:
            self.w.code(MOTION_CODE[0])
            return
        mag = abs(delta) - 1
        code = (mag >> r_size) + 1
        self.w.code(MOTION_CODE[code] + ('1' if delta < 0 else '0'))
        self.w.put(mag & (f - 1), r_size)   # motion_residual

    # ---- blocks (6.2.6) ----

    def intra_values(self, pic, col, mby):
        """Flat sample value of each block: gradients with a checkerboard."""
        rng, k = self.rng, self.kind
        n = len(self.frames)
        par = pic.parity or 0
        out = []
        for b in range(4):
            bx, by = 2 * col + (b & 1), 2 * mby + (b >> 1)
            v = 40 + 7 * bx + 9 * by + (48 if (bx + by) & 1 else 0) + 5 * n + 17 * par
            out.append((v + rng.randint(-6, 6)) % 200 + 24)
        for b in range(4, self.nblocks):
            half = (b - 4) >> 1
            if b % 2 == 0:
                v = 128 + 9 * (col - 5) + 6 * half + 3 * n
            else:
                v = 120 - 8 * (mby - 2) + (30 if col & 1 else -30) - 2 * n
            out.append(max(16, min(240, v + rng.randint(-4, 4))))
        return out

    def intra_block(self, pic, st, b, value):
        """DC-only intra block whose dequantised DC is 8 x value: a flat block."""
        w = self.w
        qf = value << pic.dc_precision
        cc = 0 if b < 4 else (1 if b % 2 == 0 else 2)     # 4, 6: Cb; 5, 7: Cr
        diff = qf - st.dc_pred[cc]
        st.dc_pred[cc] = qf
        size = abs(diff).bit_length()
        w.code((DC_SIZE_LUMA if cc == 0 else DC_SIZE_CHROMA)[size])
        if size:
            w.put(diff if diff > 0 else diff + (1 << size) - 1, size)
        w.code(END_OF_BLOCK[pic.intra_vlc_format])

    def non_intra_block(self, rng, scale):
        """DC-only non-intra block; returns its flat residual value."""
        w = self.w
        level = rng.choice((1, -1, 1, 2, -2, 3, -3, 4, 5, -5, 6)) if rng.random() < 0.8 \
            else rng.choice((-11, -7, 7, 9, 12))
        sign = '1' if level < 0 else '0'
        if abs(level) == 1 and rng.random() < 0.8:
            w.code(RUN0_LEVEL1_FIRST + sign)      # dct_coef_first: '11' is not a first code
        elif 1 < abs(level) < len(RUN0_LEVEL) and rng.random() < 0.75:
            w.code(RUN0_LEVEL[abs(level)] + sign)
        else:
            w.code(ESCAPE)
            w.put(0, 6)                     # run
            w.put(level & 0xFFF, 12)        # signed_level
            self.count('escape-coded coefficients')
        w.code(END_OF_BLOCK[0])
        s = 1 if level > 0 else -1
        f = (2 * level + s) * 16 * scale
        f = f // 32 if f >= 0 else -((-f) // 32)
        assert f % 8 == 0 and -2048 <= f <= 2047
        return f // 8


def one_sided_wrap(value, pred, f_code):
    """The vector decoded from the differential that codes value against pred when
    the sum is wrapped only on the side the differential points to."""
    f = 1 << (f_code - 1)
    delta = (value - pred + 16 * f) % (32 * f) - 16 * f
    v = pred + delta
    if delta > 0 and v >= 16 * f:
        v -= 32 * f
    elif delta < 0 and v < -16 * f:
        v += 32 * f
    return v


def zero_keeps_predictor(value, pred, kept_pred, f_code):
    """The vector a decoder with predictor kept_pred gets from the differential
    that codes value against pred, if it returns its predictor unchanged for
    motion_code 0 and wraps every other sum modulo the range."""
    f = 1 << (f_code - 1)
    delta = (value - pred + 16 * f) % (32 * f) - 16 * f
    if delta == 0:
        return kept_pred
    return (kept_pred + delta + 16 * f) % (32 * f) - 16 * f


def mv_count(pic, mtype):
    """motion_vector_count: two for field prediction in frame pictures and 16x8 in fields."""
    return 2 if mtype == (1 if pic.frame_pic else 2) else 1


class SliceState:
    def __init__(self, pic, qcode):
        self.pic = pic
        self.qcode = qcode
        self.dc_reset = 128 << pic.dc_precision
        self.reset_dc()
        self.reset_all_vectors()
        self.prev_dirs = None
        self.prev_field = False             # the last coded macroblock used field prediction

    def reset_dc(self):
        self.dc_pred = [self.dc_reset] * 3

    def reset_all_vectors(self):
        self.pmv = [[[0, 0], [0, 0]], [[0, 0], [0, 0]]]
        self.kept = [[[0, 0], [0, 0]], [[0, 0], [0, 0]]]   # the 'ffmpeg' reading's

    def reset_forward(self):
        for pmv in (self.pmv, self.kept):
            pmv[0][0] = [0, 0]
            pmv[1][0] = [0, 0]


def generate(name, reading='standard'):
    """(stream bytes, expected frames in display order, Kind, statistics)."""
    kind = KIND_BY_NAME[name]
    coder = Coder(kind, reading)
    data, frames = coder.run()
    return data, frames, kind, coder.stats


def y4m_header(kind):
    order = 'b' if kind.bottom_first else 't'
    chroma = 'C420mpeg2' if kind.cf == 1 else 'C422'
    return 'YUV4MPEG2 W%d H%d F30000:1001 I%s A1:1 %s\n' % (kind.width, kind.height, order, chroma)


def write_y4m(path, kind, frames):
    with open(path, 'wb') as f:
        f.write(y4m_header(kind).encode())
        for fr in frames:
            f.write(b'FRAME\n')
            f.write(fr.data())


def compare_frames(expected, got_bytes, kind):
    """First difference between expected Frames and raw planar data: None or a message."""
    sizes = [kind.width * kind.height] + [len(p) for p in expected[0].planes[1:]] if expected else []
    frame_size = sum(sizes)
    for i, fr in enumerate(expected):
        chunk = got_bytes[i * frame_size:(i + 1) * frame_size]
        if len(chunk) < frame_size:
            return 'frame %d missing (only %d frames)' % (i, len(got_bytes) // frame_size)
        off = 0
        for c, name in enumerate(('Y', 'Cb', 'Cr')):
            exp = fr.planes[c]
            got = chunk[off:off + len(exp)]
            off += len(exp)
            if got != exp:
                n = next(j for j in range(len(exp)) if exp[j] != got[j])
                diff = sum(1 for a, b in zip(exp, got) if a != b)
                wc = fr.width[c]
                return ('frame %d plane %s: first difference at x=%d y=%d (expected %d, got %d); '
                        '%d samples differ' % (i, name, n % wc, n // wc, exp[n], got[n], diff))
    if len(got_bytes) != frame_size * len(expected):
        return 'frame count: expected %d, got %d' % (len(expected), len(got_bytes) / frame_size)
    return None


def ffmpeg_check(names, outdir):
    if shutil.which('ffmpeg') is None:
        print('fieldgen: ffmpeg not found, nothing checked')
        return None
    ok = True
    for name in names:
        data, frames, kind, _ = generate(name)
        path = os.path.join(outdir, name + '.m2v')
        with open(path, 'wb') as f:
            f.write(data)
        pix = 'yuv420p' if kind.cf == 1 else 'yuv422p'
        out = subprocess.run(['ffmpeg', '-v', 'error', '-flags', '+bitexact', '-idct', 'simple',
                              '-i', path, '-fps_mode', 'passthrough', '-f', 'rawvideo',
                              '-pix_fmt', pix, '-'], capture_output=True)
        if out.returncode:
            print('%s: ffmpeg failed: %s' % (name, out.stderr.decode(errors='replace')))
            ok = False
            continue
        note = ''
        if kind.wrap:
            # ffmpeg returns the predictor unwrapped for motion_code 0, so it
            # decodes these streams as the 'ffmpeg' reading; that reading must
            # match it exactly, the standard's must not.
            ffdata, ffframes, _, stats = generate(name, 'ffmpeg')
            assert ffdata == data
            vectors = sum(n for what, n in stats.items() if 'decodes otherwise' in what)
            standard = compare_frames(frames, out.stdout, kind)
            note = ' (as the model when motion_code 0 keeps the predictor unwrapped, %d vectors; ' \
                   'the 7.6.3.1 frames differ: %s)' % (vectors, standard or 'NO DIFFERENCE')
            if standard is None:
                note += ' - the stream does not separate the readings'
                ok = False
            frames = ffframes
        problem = compare_frames(frames, out.stdout, kind)
        warn = ' | '.join(out.stderr.decode(errors='replace').strip().splitlines()[:3])
        print('%-20s %2d frames: %s%s%s' % (name, len(frames), problem or 'ffmpeg output identical',
                                            note, ('; ffmpeg says: ' + warn) if warn else ''))
        ok = ok and problem is None and not warn
    return ok


def main(argv):
    args = argv[1:]
    if '--list' in args:
        for k in KINDS:
            print('%-20s %s' % (k.name, k.about))
        return 0
    names = [k.name for k in KINDS]
    if '--only' in args:
        i = args.index('--only')
        names = args[i + 1].split(',')
        del args[i:i + 2]
        for n in names:
            if n not in KIND_BY_NAME:
                sys.exit('fieldgen: unknown kind %s' % n)
    check = '--ffmpeg-check' in args
    if check:
        args.remove('--ffmpeg-check')
    if len(args) != 1:
        sys.exit(__doc__)
    outdir = args[0]
    os.makedirs(outdir, exist_ok=True)
    if check:
        ok = ffmpeg_check(names, outdir)
        return 77 if ok is None else 0 if ok else 1     # 77: skipped
    for name in names:
        t = time.time()
        data, frames, kind, stats = generate(name)
        with open(os.path.join(outdir, name + '.m2v'), 'wb') as f:
            f.write(data)
        write_y4m(os.path.join(outdir, name + '.y4m'), kind, frames)
        print('%-20s %2d frames, %6d bytes, %.2f s' % (name, len(frames), len(data), time.time() - t))
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
