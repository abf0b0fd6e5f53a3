// AC-3 (ATSC A/52) decoder: frame sync with CRC, side information, exponents,
// integer bit allocation, mantissas, coupling, rematrixing, the 512 / 2x256 point
// inverse transform with overlap, downmix to 16-bit stereo with dynamic range
// control. Engine-free: all state lives in one plain record.
#pragma once
#include <cstddef>
#include <cstdint>

namespace tessaly {

constexpr int kAc3FrameBytes = 6144;       // 6 blocks x 256 stereo pairs x 2 bytes
constexpr int kAc3OutputFrames = 8;
constexpr const char* kAc3ErrorMarker = "A.E.!";

struct Ac3Bsi {
  uint16_t bsid, bsmod, acmod, cmixlev, surmixlev, dsurmod, lfeon, dialnorm, compre, compr, langcode, langcod,
      audprodie, mixlevel, roomtyp, dialnorm2, compr2e, compr2, langcod2e, langcod2, audprodi2e, mixlevel2, roomtyp2,
      copyrightb, origbs, timecod1e, timecod1, timecod2e, timecod2, addbsie, addbsil;
  uint8_t addbsi[64];
  uint16_t nfchans;
};

struct Ac3AudioBlock {
  uint16_t blksw[5], dithflag[5], dynrnge, dynrng, dynrng2e, dynrng2;
  uint16_t cplstre, cplinu, chincpl[5], phsflginu, cplbegf, cplendf, cplbndstrc[18], cplcoe[5], mstrcplco[5],
      cplcoexp[5][18], cplcomant[5][18], phsflg[18];
  uint16_t rematstr, rematflg[4];
  uint16_t cplexpstr, chexpstr[5], lfeexpstr, chbwcod[5], cplabsexp, cplexps[72], chabsexp[5], chexps[5][84],
      gainrng[5], lfeexps[3];
  uint16_t baie, sdcycod, fdcycod, sgaincod, dbpbcod, floorcod;
  uint16_t snroffste, csnroffst, cplfsnroffst, cplfgaincod, fsnroffst[5], fgaincod[5], lfefsnroffst, lfefgaincod;
  uint16_t cplleake, cplfleak, cplsleak;
  uint16_t deltbaie, cpldeltbae, deltbae[5], cpldeltnseg, cpldeltoffst[8], cpldeltlen[8], cpldeltba[8], deltnseg[5],
      deltoffst[5][8], deltlen[5][8], deltba[5][8];
  uint16_t skiple, skipl;
  // derived
  int16_t ncplsubnd, ncplbnd, cplstrtmant, cplendmant, ncplgrps, endmant[5], nchgrps[5];
  // filled by exponent unpacking, bit allocation and the mantissa pass
  int16_t exps[5][256], cplexp[256], lfeexp[7];
  uint16_t bap[5][256], cplbap[256], lfebap[7];
  int16_t cplmant[256];
};

// What the bit allocation of one channel depends on besides its exponents: a
// channel whose key and exponents are unchanged since its last allocation keeps
// its bap (the allocation would compute the same values again).
struct Ac3AllocKey {
  int16_t start, end, fgain, fastleak, slowleak, snroffset, deltbae, deltnseg;
  uint16_t sdcycod, fdcycod, sgaincod, dbpbcod, floorcod, fscod;
  uint16_t deltoffst[8], deltlen[8], deltba[8];
};

struct Ac3Decoder {
  // Frame synchronisation.
  uint16_t sync;            // last two bytes seen while searching
  uint16_t fscod, frmsizecod, frame_words, bit_rate;
  uint32_t sample_rate;
  int32_t collected;        // bytes of the current frame in `frame` (crc1 first)
  alignas(8) uint8_t frame[4096 + 8];  // +8: zero padding for the bit reader's 8-byte loads
  // Bit reader over `frame`.
  int32_t bit_pos, bit_end;
  Ac3Bsi bsi;
  Ac3AudioBlock ab;
  bool error;               // Ac3ErrorFlag
  // Last allocation by slot (0..4 channels, 5 coupling, 6 LFE); valid is cleared
  // whenever the slot's exponents are unpacked or its bap is reset.
  Ac3AllocKey alloc_key[7];
  bool alloc_valid[7];
  double coef[6][256];      // slots 0..4 full-bandwidth channels, 5 LFE
  double delay[6][256];
  int drc_base;             // DR_Control the gain table was built for
  double drc_gain[256];
  double sf_x1, sf_x2, sf_y1, sf_y2;  // surround low-pass state
  uint32_t rand_state;      // dither generator
  int16_t staging[6 * 512];
  // Caller-visible results.
  double pre_scale_gain;    // PreScaleGain applied while decoding (1.0 after init)
  int32_t peak_level;       // PeakLevel: largest |sample| appended so far (1 after init)
  int32_t error_markers;    // number of "A.E.!" shown
  int32_t frames_decoded;   // frames appended to pcm
  int32_t frames_overflowed;  // complete frames dropped because pcm was full
  void (*on_error)(void* context, const char* marker);
  void* on_error_context;
  // Test hooks. test_no_dither: every dithflag is read as 0 and cleared in `frame`;
  // on_frame: called with every CRC-accepted frame (bytes after the sync word) once
  // it has been decoded.
  int test_no_dither;
  void (*on_frame)(void* context, const uint8_t* frame, int32_t bytes);
  void* on_frame_context;
  int32_t bits_used;                 // bits of the last decoded frame read by the parser
  int32_t test_first_group_bit[6];   // per block: bit of the first 3-level group code, -1 none
  int32_t test_block_bit[6];         // per block: bit where its side information starts
  int current_block;
  alignas(16) uint8_t pcm[kAc3OutputFrames * kAc3FrameBytes];  // Ac3OutputBuffer
};

// Clears every part of the state (the record may be reused for a new stream).
// on_error, on_error_context and pre_scale_gain are reset too (to null, null, 1.0).
void Ac3DecoderInit(Ac3Decoder& d);

// Decodes any piece of the stream. Each frame that completes is appended to d.pcm
// at byte `position` as 6144 bytes of 16-bit little-endian stereo; returns the new
// position. dr_control 0..3 (Off, Light, Normal, Heavy), ds_downmix 0/1. Every
// dropped frame calls on_error with "A.E.!" and counts in error_markers. Frames
// that would not fit into d.pcm are decoded but not appended.
int32_t Ac3DecodeBytes(Ac3Decoder& d, const uint8_t* bytes, int32_t length, int32_t position, int dr_control,
                       int ds_downmix);

// Last frame's channel mode and frame size code (bit rate index = frmsizecod / 2).
inline int Ac3Acmod(const Ac3Decoder& d) { return d.bsi.acmod; }
inline int Ac3BitRateIndex(const Ac3Decoder& d) { return d.frmsizecod / 2; }

// The pre-scale decision: volume (1..100) x 327.68 / peak, results in (1.0, 1.01)
// become 1.0. Returns 0 when peak < 2 (nothing decoded: "N.A.").
double PreScaleGain(int volume, int32_t peak);

// Frame size in 16-bit words for fscod 0..2 and frmsizecod, 0 when there is no row.
int Ac3FrameWords(int fscod, int frmsizecod);

// The frame CRC (generator x^16 + x^15 + x^2 + 1, most significant bit first, from 0):
// over a frame without its sync word, crc2 included, it is 0 for an intact frame.
uint16_t Ac3Crc(const uint8_t* p, size_t n);

// Conversion to 16 bits: nearest, halves to even, limited to -32768..32767.
int16_t Ac3RoundToPcm(double v);

// Exposed for the tests: the transform of one slot (blksw 0 or 1) with its delay line.
void Ac3InverseTransform(double* slot, double* delay, int blksw);

}  // namespace tessaly
