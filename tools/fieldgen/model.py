"""Reference model of MPEG-2 reconstruction for the generated streams.

Everything here is exact integer arithmetic (ISO/IEC 13818-2, 7.6): field and
frame predictions with half-sample interpolation, the averaging of two
predictions (bi-directional and dual prime), and storing a macroblock of
flat 8x8 blocks or prediction plus flat residuals.

A macroblock is held as three 2-D lists: luma 16x16, and chroma 8 wide by 8
(4:2:0) or 16 (4:2:2) rows.  Its rows are the rows of the picture being
coded: field lines in a field picture, frame lines in a frame picture.
"""


class Frame:
    def __init__(self, width, height, chroma_format):
        self.cf = chroma_format
        cw = width // 2
        ch = height // 2 if chroma_format == 1 else height
        self.width = [width, cw, cw]
        self.height = [height, ch, ch]
        self.planes = [bytearray(width * height), bytearray(cw * ch), bytearray(cw * ch)]

    def rows(self, c, parity):
        """(plane, pitch, first line, line step, lines) of a field or (parity None) the frame."""
        w, h = self.width[c], self.height[c]
        if parity is None:
            return self.planes[c], w, 0, 1, h
        return self.planes[c], w, parity, 2, h // 2

    def data(self):
        return b''.join(bytes(p) for p in self.planes)


def trunc_half(v):
    """v / 2 truncated toward zero (the '/' of the standard)."""
    return v // 2 if v >= 0 else -((-v) // 2)


def round_half(v):
    """v // 2 with halves rounded away from zero (the '//' of the standard)."""
    return (v + 1) // 2 if v >= 0 else -((-v + 1) // 2)


def chroma_part(cf, x, y, w, h, dx, dy):
    """The chroma rectangle and vector of a luma rectangle and vector."""
    if cf == 1:
        return x // 2, y // 2, w // 2, h // 2, trunc_half(dx), trunc_half(dy)
    return x // 2, y, w // 2, h, trunc_half(dx), dy


def rect_fits(width, lines, x, y, w, h, dx, dy):
    ix, iy = x + (dx >> 1), y + (dy >> 1)
    return ix >= 0 and iy >= 0 and ix + w + (dx & 1) <= width and iy + h + (dy & 1) <= lines


def part_fits(frame, parity, x, y, w, h, dx, dy):
    """Whether a prediction of this luma rectangle (and its chroma) stays inside the reference."""
    _, width, _, _, lines = frame.rows(0, parity)
    if not rect_fits(width, lines, x, y, w, h, dx, dy):
        return False
    _, width, _, _, lines = frame.rows(1, parity)
    return rect_fits(width, lines, *chroma_part(frame.cf, x, y, w, h, dx, dy))


def predict_rect(frame, c, parity, x, y, w, h, dx, dy):
    """Half-sample prediction of a w x h rectangle of plane c (7.6.4)."""
    plane, pitch, first, step, lines = frame.rows(c, parity)
    assert rect_fits(pitch, lines, x, y, w, h, dx, dy), (c, parity, x, y, w, h, dx, dy)
    ix, iy, hx, hy = x + (dx >> 1), y + (dy >> 1), dx & 1, dy & 1
    out = []
    for r in range(h):
        a = (first + (iy + r) * step) * pitch + ix
        s0 = plane[a:a + w + 1]
        if hy:
            b = a + step * pitch
            s1 = plane[b:b + w + 1]
        if not hx and not hy:
            out.append(list(s0[:w]))
        elif hx and not hy:
            out.append([(s0[i] + s0[i + 1] + 1) >> 1 for i in range(w)])
        elif hy and not hx:
            out.append([(s0[i] + s1[i] + 1) >> 1 for i in range(w)])
        else:
            out.append([(s0[i] + s0[i + 1] + s1[i] + s1[i + 1] + 2) >> 2 for i in range(w)])
    return out


def empty_mb(cf):
    ch = 8 if cf == 1 else 16
    return [[[0] * 16 for _ in range(16)], [[0] * 8 for _ in range(ch)], [[0] * 8 for _ in range(ch)]]


class Part:
    """One prediction: a luma rectangle of the current picture's rows (x, y, w, h)
    predicted from field `parity` (or the frame, None) of `frame` with vector
    (dx, dy), written to macroblock rows row0, row0 + step, ... (chroma rows
    crow0, crow0 + step, ...)."""

    def __init__(self, frame, parity, x, y, w, h, dx, dy, row0=0, crow0=0, step=1):
        self.frame, self.parity = frame, parity
        self.x, self.y, self.w, self.h, self.dx, self.dy = x, y, w, h, dx, dy
        self.row0, self.crow0, self.step = row0, crow0, step

    def fits(self):
        return part_fits(self.frame, self.parity, self.x, self.y, self.w, self.h, self.dx, self.dy)


def predict(parts, cf):
    mb = empty_mb(cf)
    for p in parts:
        rect = predict_rect(p.frame, 0, p.parity, p.x, p.y, p.w, p.h, p.dx, p.dy)
        for k, row in enumerate(rect):
            mb[0][p.row0 + k * p.step] = row
        cpart = chroma_part(cf, p.x, p.y, p.w, p.h, p.dx, p.dy)
        for c in (1, 2):
            rect = predict_rect(p.frame, c, p.parity, *cpart)
            for k, row in enumerate(rect):
                mb[c][p.crow0 + k * p.step] = row
    return mb


def average(a, b):
    """(a + b + 1) >> 1 per sample: bi-directional and dual-prime combination (7.6.7.1)."""
    return [[[(u + v + 1) >> 1 for u, v in zip(ra, rb)] for ra, rb in zip(pa, pb)]
            for pa, pb in zip(a, b)]


def block_cells(b, cf, field_dct):
    """(component, rows, first column) of block b inside the macroblock."""
    col = 8 * (b & 1) if b < 4 else 0
    if b < 4:
        c, k = 0, b >> 1
    else:
        c, k = (1 if b % 2 == 0 else 2), (b - 4) >> 1
    if c and cf == 1:
        return c, list(range(8)), 0
    if field_dct:
        return c, [k + 2 * i for i in range(8)], col
    return c, [8 * k + i for i in range(8)], col


def add_flat_blocks(mb, values, cf, field_dct, replace):
    """Set (replace) or add each block's flat value; values[b] None leaves block b."""
    for b, v in enumerate(values):
        if v is None:
            continue
        c, rows, col = block_cells(b, cf, field_dct)
        for r in rows:
            row = mb[c][r]
            for i in range(col, col + 8):
                s = v if replace else row[i] + v
                row[i] = 0 if s < 0 else 255 if s > 255 else s


def store_mb(frame, parity, mbx, mby, mb):
    """Write a macroblock at macroblock position (mbx, mby) of the field or frame."""
    cf = frame.cf
    for c in range(3):
        plane, pitch, first, step, _ = frame.rows(c, parity)
        w = 16 if c == 0 else 8
        h = len(mb[c])
        x0 = mbx * w
        y0 = mby * h
        for r in range(h):
            a = (first + (y0 + r) * step) * pitch + x0
            plane[a:a + w] = bytes(mb[c][r])
