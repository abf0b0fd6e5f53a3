// Fuzz target: the program table reader. The first byte picks the form:
//  - even: the rest is transport stream bytes as they come;
//  - odd: the rest is sections ([PID choice][length][bytes] each), given a valid
//    CRC (and, with bit 1, their own section_length) and laid into packets back to
//    back or one per packet (bit 2), so that mutations reach the association and
//    map parsers instead of stopping at the CRC check.
// Every report the tables give is then made.
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "input/ts_tables.h"

using namespace tessaly;

namespace {

void Packetize(std::vector<uint8_t>& out, int pid, const std::vector<uint8_t>& payload) {
  for (size_t at = 0; at < payload.size(); at += 184) {
    uint8_t p[188];
    p[0] = 0x47;
    p[1] = static_cast<uint8_t>((at == 0 ? 0x40 : 0) | (pid >> 8));
    p[2] = static_cast<uint8_t>(pid);
    p[3] = 0x10;
    const size_t n = payload.size() - at < 184 ? payload.size() - at : 184;
    std::memset(p + 4, 0xFF, 184);
    std::memcpy(p + 4, payload.data() + at, n);
    out.insert(out.end(), p, p + 188);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  TsTables t;
  if (!(mode & 1)) {
    ReadTsBytes(t, data + 1, size - 1);
  } else {
    std::map<int, std::vector<uint8_t>> by_pid;  // pointer field and sections
    std::vector<uint8_t> ts;
    for (size_t i = 1; i + 2 <= size;) {
      const int pid = data[i] < 0x80 ? 0 : 0x100 + (data[i] & 7);
      const size_t n = data[i + 1] * 4u + (data[i] & 3);
      i += 2;
      std::vector<uint8_t> s(data + i, data + (i + n < size ? i + n : size));
      i += s.size();
      if (s.size() < 3) continue;
      if (mode & 2) {
        const size_t length = s.size() + 4 - 3;
        s[1] = static_cast<uint8_t>((s[1] & 0xF0) | ((length >> 8) & 0x0F));
        s[2] = static_cast<uint8_t>(length);
      }
      const uint32_t c = Crc32Mpeg(s.data(), s.size());
      for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(c >> (8 * k)));
      if (mode & 4) {
        std::vector<uint8_t> one = {0};
        one.insert(one.end(), s.begin(), s.end());
        Packetize(ts, pid, one);
      } else {
        std::vector<uint8_t>& b = by_pid[pid];
        if (b.empty()) b.push_back(0);
        b.insert(b.end(), s.begin(), s.end());
      }
    }
    for (const auto& [pid, b] : by_pid) Packetize(ts, pid, b);
    ReadTsBytes(t, ts.data(), ts.size());
  }
  volatile size_t sink = DescribePids(t).size() + NoVideoMessage(t, 0x11).size();
  const PidSuggestion s = SuggestPids(t);
  sink = sink + static_cast<size_t>(s.video_pid) + static_cast<size_t>(TablesSettled(t)) +
         static_cast<size_t>(KindOfPid(t, s.audio_pid));
  (void)sink;
  return 0;
}
