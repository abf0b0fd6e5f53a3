/*
 * Turns settings into the text that stands after a key and back again, checking ranges on the way
 * in. SetSettingByKey picks the setting by name, has ScanValues read the numbers (through
 * ParseList or ReadTransportPid), and stores them only once they have passed their checks.
 * SettingText is the way out and writes text in the form SetSettingByKey reads. A table drives the
 * settings that are one plain integer; those spread over several fields have branches of their
 * own. NormaliseIdct then fits the iDCT choice to the processor.
 */
#include "project/settings.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace tessaly {

Settings DefaultSettings(const ProcessorFlags& cpu) {
  Settings s;
  s.iDCT_Algorithm = BestIntegerIdct(cpu);
  return s;
}

// Packs two fields into one number: volume 50 is stored as 50 when normalising is off and as 150
// when it is on.
int EncodeNormRatio(const Settings& s) { return s.norm_volume + (s.norm_enabled ? 100 : 0); }

void DecodeNormRatio(Settings& s, int stored) {
  // The comparison is strict, so 100 means off at volume 100, and 101 is the lowest value that
  // means on, at volume 1.
  if (stored > 100) {
    s.norm_enabled = true;
    s.norm_volume = stored - 100;
  } else {
    s.norm_enabled = false;
    s.norm_volume = stored;
  }
}

// Returns how many leading numbers were read; entries of `out` past that count are left unset, so
// callers must check it. `p` moves only after a number is accepted, so `rest` starts right behind
// the last good one: "12,x" with "dd" returns 1 and leaves ",x". Blanks may precede a number but
// not a comma, so "1 ,2" also stops after the 1.
int ScanValues(std::string_view text, std::string_view kinds, long long* out, std::string_view* rest) {
  size_t p = 0;
  int n = 0;
  const int count = static_cast<int>(kinds.size());
  bool hex = false;
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  auto digit = [&hex](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (hex && c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (hex && c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (; n < count; ++n) {
    hex = kinds[n] == 'X';
    size_t q = p;
    if (n > 0) {
      if (q >= text.size() || text[q] != ',') break;
      ++q;
    }
    while (q < text.size() && blank(text[q])) ++q;
    bool negative = false;
    if (q < text.size() && (text[q] == '+' || text[q] == '-')) negative = text[q++] == '-';
    // The prefix is skipped only when a hexadecimal digit follows it; "0xg" therefore reads as 0
    // and leaves "xg".
    if (hex && q + 1 < text.size() && text[q] == '0' && (text[q + 1] == 'x' || text[q + 1] == 'X') &&
        q + 2 < text.size() && digit(text[q + 2]) >= 0)
      q += 2;
    const size_t first = q;
    long long v = 0;
    bool overflow = false;
    for (; q < text.size() && digit(text[q]) >= 0; ++q) {
      // Once the value is past 32 bits the remaining digits are passed over without being added,
      // so a digit string of any length cannot overflow `v`.
      if (overflow) continue;
      v = v * (hex ? 16 : 10) + digit(text[q]);
      overflow = v > 0xFFFFFFFFLL;
    }
    if (q == first || overflow) break;
    v = negative ? -v : v;
    // %X reads 32 bits; %d a signed 32-bit value.
    if (!hex && (v < INT32_MIN || v > INT32_MAX)) break;
    out[n] = v;
    p = q;
  }
  if (rest) *rest = text.substr(p);
  return n;
}

// Stores the PIDs as it goes, so a false return can leave `s` partly changed: "1FF" alone sets the
// first PID and clears the auto flag before failing. A caller that needs all or nothing passes a
// copy.
bool ReadTransportPid(Settings& s, std::string_view value) {
  const size_t first = value.find_first_not_of(" \t\r\n");
  if (first != std::string_view::npos && value.substr(first, 4) == "auto" &&
      value.find_first_not_of(" \t\r\n", first + 4) == std::string_view::npos) {
    s.transport_pid_auto = true;  // the numbers stay for other sources
    return true;
  }
  long long v[2];
  std::string_view rest;
  const int n = ScanValues(value, "XX", v, &rest);
  for (int i = 0; i < n; ++i) {
    if (v[i] < 0 || v[i] > 0x1FFF) return false;
    s.MPEG2_Transport_PID[i] = static_cast<int>(v[i]);
    s.transport_pid_auto = false;
  }
  return n == 2 && rest.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string TransportPidText(const Settings& s) {
  if (s.transport_pid_auto) return "auto";
  char text[32];
  std::snprintf(text, sizeof text, "%X,%X", s.MPEG2_Transport_PID[0], s.MPEG2_Transport_PID[1]);
  return text;
}

namespace {

// "a,b,c" as decimal or hexadecimal numbers, nothing else.
bool ParseList(std::string_view text, bool hex, std::vector<long long>& out) {
  long long v[8];
  std::string_view rest;
  // Eight is the most numbers taken; a ninth stays in `rest` with its comma and fails the list, as
  // a trailing blank does.
  const int n = ScanValues(text, hex ? "XXXXXXXX" : "dddddddd", v, &rest);
  if (n == 0 || !rest.empty()) return false;
  out.assign(v, v + n);
  return true;
}

// One row serves both directions, reading with the range check and writing. Both bounds are
// inclusive.
struct IntKey {
  const char* key;
  int Settings::*field;
  int lo, hi;
};

const IntKey kIntKeys[] = {
    {"iDCT_Algorithm", &Settings::iDCT_Algorithm, kIdctMmx, kIdctSse2Mmx},
    {"YUVRGB_Scale", &Settings::YUVRGB_Scale, kTvScale, kPcScale},
    {"Field_Operation", &Settings::Field_Operation, kFieldOperationNone, kSwapFieldOrder},
    {"Store_Flag", &Settings::Store_Flag, kStoreRgb, kStoreYuy2},
    {"Resize_Function", &Settings::Resize_Function, 0, 2},
    {"Track_Number", &Settings::Track_Number, 0, kNoTrack},
    {"Channel_Format", &Settings::Channel_Format, kChannelAuto, kChannelPcm},
    {"AC3", &Settings::AC3, kAc3DemuxAll, kAc3DecodeEncode},
    {"DR_Control", &Settings::DR_Control, kDrcOff, kDrcHeavy},
    {"DS_Downmix", &Settings::DS_Downmix, 0, 1},
    {"MPA", &Settings::MPA, kMpaDemuxAll, kMpaDemux},
    {"SRC_Precision", &Settings::SRC_Precision, kSrcOff, kSrcUltraHigh},
    {"Process_Priority", &Settings::Process_Priority, kPriorityHigh, kPriorityLow},
    {"Output_Container", &Settings::Output_Container, kContainerAvi, kContainerMp4},
    {"Container_Audio", &Settings::Container_Audio, kContainerAudioPcm, kContainerAudioMp3},
};

}  // namespace

// Returns an empty string on success, else a message, with `s` left as it was. Keys must match
// exactly, including case.
std::string SetSettingByKey(Settings& s, std::string_view key, std::string_view value) {
  std::vector<long long> v;
  const std::string k(key);
  auto bad = [&](const char* what) { return k + ": " + what + " '" + std::string(value) + "'"; };
  for (const IntKey& ik : kIntKeys) {
    if (k == ik.key) {
      if (!ParseList(value, false, v) || v.size() != 1) return bad("expected one number, got");
      if (v[0] < ik.lo || v[0] > ik.hi)
        return k + ": " + std::to_string(v[0]) + " is outside " + std::to_string(ik.lo) + ".." + std::to_string(ik.hi);
      // The table's range 0..255 also lets 8..254 through, which name no track, so they are
      // refused here.
      if (ik.field == &Settings::Track_Number && !IsTrackNumber(static_cast<int>(v[0])) && v[0] != kNoTrack)
        return k + ": tracks are 0..7, or 255 for no audio";
      s.*ik.field = static_cast<int>(v[0]);
      return {};
    }
  }
  if (k == "Norm_Ratio") {
    if (!ParseList(value, false, v) || v.size() != 1) return bad("expected one number, got");
    if (v[0] < 0 || v[0] > 200) return k + ": " + std::to_string(v[0]) + " is outside 0..200";
    DecodeNormRatio(s, static_cast<int>(v[0]));
    return {};
  }
  if (k == "Luminance") {
    if (!ParseList(value, false, v) || v.size() != 2) return bad("expected GAIN,OFFSET, got");
    if (v[0] < 0 || v[0] > 256 || v[1] < -256 || v[1] > 256) return bad("values out of range:");
    s.Luminance.gain = static_cast<int>(v[0]);
    s.Luminance.offset = static_cast<int>(v[1]);
    return {};
  }
  if (k == "Picture_Size") {
    if (!ParseList(value, false, v) || v.size() != 6) return bad("expected six numbers, got");
    // All six are checked before the first is stored. The first four are clips and cannot be
    // negative; the two reductions can.
    for (size_t i = 0; i < 6; ++i)
      if (v[i] < (i < 4 ? 0 : -8192) || v[i] > 8192) return bad("clips must be 0..8192, reductions -8192..8192:");
    PictureSize& p = s.Picture_Size;
    p.ClipTop = int(v[0]), p.ClipBottom = int(v[1]), p.ClipLeft = int(v[2]), p.ClipRight = int(v[3]);
    p.WidthReduction = int(v[4]), p.HeightReduction = int(v[5]);
    return {};
  }
  if (k == "MPEG2_Transport_PID") {
    // Read into a copy, because ReadTransportPid may change its target before it fails.
    Settings t = s;
    if (!ReadTransportPid(t, value)) return bad("expected VIDEO,AUDIO in hexadecimal, each 0..1FFF, or auto, got");
    s.MPEG2_Transport_PID[0] = t.MPEG2_Transport_PID[0];
    s.MPEG2_Transport_PID[1] = t.MPEG2_Transport_PID[1];
    s.transport_pid_auto = t.transport_pid_auto;
    return {};
  }
  return "unknown setting '" + k + "'";
}

// An unknown key gives an empty string rather than an error.
std::string SettingText(const Settings& s, std::string_view key) {
  for (const IntKey& ik : kIntKeys)
    if (key == ik.key) return std::to_string(s.*ik.field);
  if (key == "Norm_Ratio") return std::to_string(EncodeNormRatio(s));
  if (key == "MPEG2_Transport_PID") return TransportPidText(s);
  char text[96];
  if (key == "Luminance") {
    std::snprintf(text, sizeof text, "%d,%d", s.Luminance.gain, s.Luminance.offset);
    return text;
  }
  if (key == "Picture_Size") {
    const PictureSize& p = s.Picture_Size;
    std::snprintf(text, sizeof text, "%d,%d,%d,%d,%d,%d", p.ClipTop, p.ClipBottom, p.ClipLeft, p.ClipRight,
                  p.WidthReduction, p.HeightReduction);
    return text;
  }
  return {};
}

// The floating-point and reference choices are left alone. Plain MMX is raised to SSE MMX where
// the processor has it, but not to SSE2; an SSE2 choice without SSE2 falls back to the better of
// the other two.
void NormaliseIdct(Settings& s, const ProcessorFlags& cpu) {
  if (s.iDCT_Algorithm == kIdctMmx && cpu.sse_integer) s.iDCT_Algorithm = kIdctSseMmx;
  else if (s.iDCT_Algorithm == kIdctSseMmx && !cpu.sse_integer) s.iDCT_Algorithm = kIdctMmx;
  else if (s.iDCT_Algorithm == kIdctSse2Mmx && !cpu.sse2) s.iDCT_Algorithm = cpu.sse_integer ? kIdctSseMmx : kIdctMmx;
}

}  // namespace tessaly
