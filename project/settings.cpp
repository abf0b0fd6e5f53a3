#include "project/settings.h"

#include <cstdio>
#include <cstdlib>
#include <cerrno>
#include <vector>

namespace tessaly {

Settings DefaultSettings(const ProcessorFlags& cpu) {
  Settings s;
  s.iDCT_Algorithm = BestIntegerIdct(cpu);
  return s;
}

int EncodeNormRatio(const Settings& s) { return s.norm_volume + (s.norm_enabled ? 100 : 0); }

void DecodeNormRatio(Settings& s, int stored) {
  if (stored > 100) {
    s.norm_enabled = true;
    s.norm_volume = stored - 100;
  } else {
    s.norm_enabled = false;
    s.norm_volume = stored;
  }
}

namespace {

// Splits "a,b,c" and parses each part as decimal or hexadecimal.
bool ParseList(std::string_view text, bool hex, std::vector<long long>& out) {
  out.clear();
  size_t pos = 0;
  while (true) {
    size_t comma = text.find(',', pos);
    std::string part(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
    if (part.empty()) return false;
    errno = 0;
    char* end = nullptr;
    long long v = std::strtoll(part.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || end == part.c_str() || *end != '\0') return false;
    if (v < INT32_MIN || v > INT32_MAX) return false;
    out.push_back(v);
    if (comma == std::string_view::npos) break;
    pos = comma + 1;
  }
  return true;
}

struct IntKey {
  const char* key;
  int Settings::*field;
  int lo, hi;
};

const IntKey kIntKeys[] = {
    {"iDCT_Algorithm", &Settings::iDCT_Algorithm, 1, 5},
    {"YUVRGB_Scale", &Settings::YUVRGB_Scale, 0, 1},
    {"Field_Operation", &Settings::Field_Operation, 0, 2},
    {"Store_Flag", &Settings::Store_Flag, 1, 2},
    {"Resize_Function", &Settings::Resize_Function, 0, 2},
    {"Track_Number", &Settings::Track_Number, 0, 255},
    {"Channel_Format", &Settings::Channel_Format, 0, 3},
    {"AC3", &Settings::AC3, 0, 3},
    {"DR_Control", &Settings::DR_Control, 0, 3},
    {"DS_Downmix", &Settings::DS_Downmix, 0, 1},
    {"MPA", &Settings::MPA, 0, 1},
    {"SRC_Precision", &Settings::SRC_Precision, 0, 4},
    {"Process_Priority", &Settings::Process_Priority, 1, 3},
};

}  // namespace

std::string SetSettingByKey(Settings& s, std::string_view key, std::string_view value) {
  std::vector<long long> v;
  const std::string k(key);
  auto bad = [&](const char* what) { return k + ": " + what + " '" + std::string(value) + "'"; };
  for (const IntKey& ik : kIntKeys) {
    if (k == ik.key) {
      if (!ParseList(value, false, v) || v.size() != 1) return bad("expected one number, got");
      if (v[0] < ik.lo || v[0] > ik.hi)
        return k + ": " + std::to_string(v[0]) + " is outside " + std::to_string(ik.lo) + ".." + std::to_string(ik.hi);
      if (ik.field == &Settings::Track_Number && v[0] > 7 && v[0] != 255)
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
    for (size_t i = 0; i < 6; ++i)
      if (v[i] < (i < 4 ? 0 : -8192) || v[i] > 8192) return bad("clips must be 0..8192, reductions -8192..8192:");
    PictureSize& p = s.Picture_Size;
    p.ClipTop = int(v[0]), p.ClipBottom = int(v[1]), p.ClipLeft = int(v[2]), p.ClipRight = int(v[3]);
    p.WidthReduction = int(v[4]), p.HeightReduction = int(v[5]);
    return {};
  }
  if (k == "MPEG2_Transport_PID") {
    if (value == "auto") {
      s.transport_pid_auto = true;
      return {};
    }
    if (!ParseList(value, true, v) || v.size() != 2) return bad("expected VIDEO,AUDIO in hexadecimal or auto, got");
    if (v[0] < 0 || v[0] > 0x1FFF || v[1] < 0 || v[1] > 0x1FFF) return bad("PIDs must be 0..1FFF:");
    s.MPEG2_Transport_PID[0] = int(v[0]);
    s.MPEG2_Transport_PID[1] = int(v[1]);
    s.transport_pid_auto = false;
    return {};
  }
  if (k == "Window_Position") {
    if (!ParseList(value, false, v) || v.size() != 2) return bad("expected X,Y, got");
    s.Window_Position[0] = int(v[0]);
    s.Window_Position[1] = int(v[1]);
    return {};
  }
  return "unknown setting '" + k + "'";
}

void NormaliseIdct(Settings& s, const ProcessorFlags& cpu) {
  if (s.iDCT_Algorithm == 1 && cpu.sse_integer) s.iDCT_Algorithm = 2;
  else if (s.iDCT_Algorithm == 2 && !cpu.sse_integer) s.iDCT_Algorithm = 1;
  else if (s.iDCT_Algorithm == 5 && !cpu.sse2) s.iDCT_Algorithm = cpu.sse_integer ? 2 : 1;
}

}  // namespace tessaly
