"""Bit writer and the variable-length codes of ISO/IEC 13818-2 Annex B that
the generator writes (only the codes it needs)."""

# Macroblock type flags, as used throughout the generator.
INTRA, PATTERN, BACKWARD, FORWARD, QUANT = 1, 2, 4, 8, 16


class BitWriter:
    """Collects bits as text and packs them once at the end."""

    def __init__(self):
        self.parts = []
        self.n = 0

    def put(self, value, width):
        if width:
            assert 0 <= value < (1 << width), (value, width)
            self.parts.append(format(value, '0%db' % width))
            self.n += width

    def code(self, bits):
        self.parts.append(bits)
        self.n += len(bits)

    def align(self):
        if self.n % 8:
            self.code('0' * (8 - self.n % 8))

    def start_code(self, value):
        self.align()
        self.put(0x000001, 24)
        self.put(value, 8)

    def raw(self, data):
        self.align()
        self.code(''.join(format(b, '08b') for b in data))

    def getvalue(self):
        self.align()
        s = ''.join(self.parts)
        return int(s, 2).to_bytes(len(s) // 8, 'big') if s else b''


# Table B.1: macroblock_address_increment 1..33; 8 + 3 bits escape adds 33.
ADDRESS_INCREMENT = [None,
    '1', '011', '010', '0011', '0010', '00011', '00010', '0000111',
    '0000110', '00001011', '00001010', '00001001', '00001000', '00000111',
    '00000110', '0000010111', '0000010110', '0000010101', '0000010100',
    '0000010011', '0000010010', '00000100011', '00000100010', '00000100001',
    '00000100000', '00000011111', '00000011110', '00000011101', '00000011100',
    '00000011011', '00000011010', '00000011001', '00000011000']
ADDRESS_ESCAPE = '00000001000'


def address_increment(inc):
    out = ''
    while inc > 33:
        out += ADDRESS_ESCAPE
        inc -= 33
    return out + ADDRESS_INCREMENT[inc]


# Tables B.2 (P) and B.3 (B): macroblock_type by flag set; I pictures: B.1 of 6.2.5.1.
MB_TYPE = {
    'I': {INTRA: '1', INTRA | QUANT: '01'},
    'P': {FORWARD | PATTERN: '1', PATTERN: '01', FORWARD: '001', INTRA: '00011',
          QUANT | FORWARD | PATTERN: '00010', QUANT | PATTERN: '00001',
          QUANT | INTRA: '000001'},
    'B': {FORWARD | BACKWARD: '10', FORWARD | BACKWARD | PATTERN: '11',
          BACKWARD: '010', BACKWARD | PATTERN: '011', FORWARD: '0010',
          FORWARD | PATTERN: '0011', INTRA: '00011',
          QUANT | FORWARD | BACKWARD | PATTERN: '00010',
          QUANT | FORWARD | PATTERN: '000011', QUANT | BACKWARD | PATTERN: '000010',
          QUANT | INTRA: '000001'},
}

# Table B.9: coded_block_pattern_420 (blocks 0..5, block 0 the most significant bit).
CODED_BLOCK_PATTERN = {
    60: '111', 4: '1101', 8: '1100', 16: '1011', 32: '1010',
    12: '10011', 48: '10010', 20: '10001', 40: '10000', 28: '01111',
    44: '01110', 52: '01101', 56: '01100', 1: '01011', 61: '01010',
    2: '01001', 62: '01000', 24: '001111', 36: '001110', 3: '001101',
    63: '001100', 5: '0010111', 9: '0010110', 17: '0010101', 33: '0010100',
    6: '0010011', 10: '0010010', 18: '0010001', 34: '0010000',
    7: '00011111', 11: '00011110', 19: '00011101', 35: '00011100',
    13: '00011011', 49: '00011010', 21: '00011001', 41: '00011000',
    14: '00010111', 50: '00010110', 22: '00010101', 42: '00010100',
    15: '00010011', 51: '00010010', 23: '00010001', 43: '00010000',
    25: '00001111', 37: '00001110', 26: '00001101', 38: '00001100',
    29: '00001011', 45: '00001010', 53: '00001001', 57: '00001000',
    30: '00000111', 46: '00000110', 54: '00000101', 58: '00000100',
    31: '000000111', 47: '000000110', 55: '000000101', 59: '000000100',
    27: '000000011', 39: '000000010', 0: '000000001'}

# Table B.10: motion_code magnitude 0..16 (a sign bit follows every nonzero code).
MOTION_CODE = ['1', '01', '001', '0001', '000011', '0000101', '0000100',
               '0000011', '000001011', '000001010', '000001001', '0000010001',
               '0000010000', '0000001111', '0000001110', '0000001101', '0000001100']

# Table B.11: dmvector.
DMVECTOR = {0: '0', 1: '10', -1: '11'}

# Tables B.12 / B.13: dct_dc_size_luminance / chrominance, sizes 0..11.
DC_SIZE_LUMA = ['100', '00', '01', '101', '110', '1110', '11110', '111110',
                '1111110', '11111110', '111111110', '111111111']
DC_SIZE_CHROMA = ['00', '01', '10', '110', '1110', '11110', '111110', '1111110',
                  '11111110', '111111110', '1111111110', '1111111111']

# Table B.14 (dct_coef_first / dct_coef_next), run 0, levels 1..6, without the sign.
# Level 1 as the first coefficient of a non-intra block is the short code '1'.
RUN0_LEVEL = [None, '11', '0100', '00101', '0000110', '00100110', '00100001']
RUN0_LEVEL1_FIRST = '1'
ESCAPE = '000001'
END_OF_BLOCK = ['10', '0110']          # by intra_vlc_format (B.14, B.15)

# Table 7-6: quantiser_scale by quantiser_scale_code for q_scale_type 1.
NONLINEAR_QUANT = [0, 1, 2, 3, 4, 5, 6, 7, 8, 10, 12, 14, 16, 18, 20, 22, 24,
                   28, 32, 36, 40, 44, 48, 52, 56, 64, 72, 80, 88, 96, 104, 112]


def quantiser_scale(code, q_scale_type):
    return NONLINEAR_QUANT[code] if q_scale_type else 2 * code


def _check_prefix_free(codes):
    items = sorted(codes)
    for a, b in zip(items, items[1:]):
        assert not b.startswith(a), (a, b)


for _table in (ADDRESS_INCREMENT[1:] + [ADDRESS_ESCAPE], list(CODED_BLOCK_PATTERN.values()),
               MOTION_CODE, DC_SIZE_LUMA, DC_SIZE_CHROMA,
               list(MB_TYPE['P'].values()), list(MB_TYPE['B'].values())):
    _check_prefix_free(_table)
# The coded_block_pattern code is complete except for the forbidden all-zero word.
assert sum(2.0 ** -len(c) for c in CODED_BLOCK_PATTERN.values()) == 1 - 2.0 ** -9
assert sorted(CODED_BLOCK_PATTERN) == list(range(64))
