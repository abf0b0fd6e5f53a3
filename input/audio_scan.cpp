/*
 * Builds one line of text per audio track by two routes. For a program stream, the leading bytes
 * of the source files are joined in one buffer, walked packet by packet, and each audio payload
 * goes to the formatter its stream or substream number selects. The results are merged per track
 * number, and languages from DVD structure data are inserted last, since they are placed by
 * searching the finished texts. A transport stream is described from its tables alone, without
 * reading any bytes here.
 */
#include "input/audio_scan.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "input/demux.h"
#include "input/dvd_structure.h"
#include "input/ts_tables.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// The substring test keeps repeated packets from growing the text. It also means a bare "AC-3"
// adds nothing to a text that already holds a full AC-3 description.
void Add(std::string& text, const std::string& what) {
  if (text.find(what) != std::string::npos) return;
  text += (text.empty() ? "" : "; ") + what;
}

// An AC-3 frame header in the payload: "AC-3 3/2+LFE, 448 kbps, 48 kHz".
std::string Ac3Text(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 8 <= n; ++i) {
    if (p[i] != 0x0B || p[i + 1] != 0x77) continue;
    const int fscod = p[i + 4] >> 6, frmsizecod = p[i + 4] & 63;
    // These codes lie outside the tables below, so such a match is taken as a chance sync pattern
    // and the search goes on.
    if (fscod == 3 || frmsizecod >= 38) continue;
    static const int kRates[] = {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 640};
    static const char* const kModes[] = {"1+1", "1/0", "2/0", "3/0", "2/1", "3/1", "2/2", "3/2"};
    static const char* const kSampleRates[] = {"48 kHz", "44.1 kHz", "32 kHz"};
    const int acmod = p[i + 6] >> 5;
    // lfeon follows acmod and the mix levels this mode has.
    int bit = 3;
    // Each mix level field takes two bits. For acmod 7 (3/2) the position goes from 3 to 5 to 7,
    // so lfeon is the lowest bit of the first byte; for acmod 2 it ends at 5.
    if ((acmod & 1) && acmod != 1) bit += 2;
    if (acmod & 4) bit += 2;
    if (acmod == 2) bit += 2;
    const int word = (p[i + 6] << 8) | p[i + 7];
    const bool lfe = (word >> (15 - bit)) & 1;
    char text[80];
    // Two neighbouring size codes share a bit rate, hence the halving: code 30 gives index 15, 448
    // kbps.
    std::snprintf(text, sizeof text, "AC-3 %s%s, %d kbps, %s", kModes[acmod], lfe ? "+LFE" : "", kRates[frmsizecod / 2],
                  kSampleRates[fscod]);
    return text;
  }
  return "AC-3";
}

std::string LpcmText(const uint8_t* p, size_t n) {
  // After the substream number: frames, first access unit (2), emphasis and frame
  // number, then quantisation, sampling frequency and channels.
  if (n < 6) return "Linear PCM";
  static const char* const kBits[] = {"16-bit", "20-bit", "24-bit", "?-bit"};
  static const char* const kRates[] = {"48 kHz", "96 kHz", "44.1 kHz", "32 kHz"};
  char text[64];
  // A last byte of 0x01 reads as 16-bit, 2 ch, 48 kHz: the channel field holds the count less one.
  std::snprintf(text, sizeof text, "Linear PCM %s, %d ch, %s", kBits[p[5] >> 6], (p[5] & 7) + 1, kRates[(p[5] >> 4) & 3]);
  return text;
}

std::string MpaText(const uint8_t* p, size_t n) {
  for (size_t i = 0; i + 4 <= n; ++i) {
    if (p[i] != 0xFF || (p[i + 1] & 0xE0) != 0xE0) continue;
    const int version = (p[i + 1] >> 3) & 3, layer = (p[i + 1] >> 1) & 3;
    const int rate_index = p[i + 2] >> 4, sampling = (p[i + 2] >> 2) & 3, mode = p[i + 3] >> 6;
    // Reserved values and the invalid rate index 15 are refused here, which also keeps the table
    // lookups below in range.
    if (version == 1 || layer == 0 || rate_index == 15 || sampling == 3) continue;
    static const int kRates[3][15] = {
        {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // layer I
        {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // layer II
        {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}};     // layer III
    static const int kSampling[] = {44100, 48000, 32000};
    const int l = 4 - layer;  // 1, 2 or 3
    const int divisor = version == 3 ? 1 : version == 2 ? 2 : 4;  // MPEG-1, -2, 2.5
    char text[96];
    std::snprintf(text, sizeof text, "MPEG-%s Layer %s, %s", version == 3 ? "1" : version == 2 ? "2" : "2.5",
                  l == 1 ? "I" : l == 2 ? "II" : "III", mode == 3 ? "mono" : "stereo");
    std::string s = text;
    // The table holds MPEG-1 rates, so other versions get no bit rate. Index 0 means free format,
    // which names no rate either.
    if (version == 3 && rate_index > 0) s += ", " + std::to_string(kRates[l - 1][rate_index]) + " kbps";
    const int hz = kSampling[sampling] / divisor;
    s += ", " + (hz % 1000 ? std::to_string(hz / 1000) + "." + std::to_string(hz % 1000 / 100) : std::to_string(hz / 1000)) +
         " kHz";
    return s;
  }
  return "MPEG audio";
}

// NN of a DVD title set's video object file "VTS_NN_M.VOB" (any case), else 0.
int TitleSetOfVob(const std::string& path) {
  const std::string name = path.substr(path.find_last_of('/') + 1);
  // The fixed length makes every index used below valid. VTS_03_1.VOB gives 3, while VTS_03_0.VOB,
  // a menu file, gives 0.
  if (name.size() != 12) return 0;
  std::string upper;
  for (char c : name) upper += char(c >= 'a' && c <= 'z' ? c - 32 : c);
  if (upper.compare(0, 4, "VTS_") != 0 || upper.compare(6, 1, "_") != 0 || upper.compare(8, 4, ".VOB") != 0) return 0;
  const auto digit = [&](size_t i) { return upper[i] >= '0' && upper[i] <= '9'; };
  if (!digit(4) || !digit(5) || !digit(7) || upper[7] == '0') return 0;
  return (upper[4] - '0') * 10 + (upper[5] - '0');
}

}  // namespace

AudioTrackTexts ScanProgramStreamAudio(const uint8_t* data, size_t size) {
  AudioTrackTexts texts;
  size_t i = 0;
  while (i + 6 <= size) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
      ++i;
      continue;
    }
    const int id = data[i + 3];
    if (id == 0xBA) {  // pack header: MPEG-2 (with stuffing) or MPEG-1
      if (i + 14 > size) break;
      // The low three bits of byte 13 count the stuffing bytes after an MPEG-2 pack header; an
      // MPEG-1 one has a fixed 12 bytes.
      i += (data[i + 4] & 0xC0) == 0x40 ? 14 + (data[i + 13] & 7) : 12;
      continue;
    }
    if (id < 0xBB) {  // a start code of video or of nothing here
      i += 4;
      continue;
    }
    const size_t length = (size_t(data[i + 4]) << 8) | data[i + 5];
    const size_t end = i + 6 + length;
    if (end > size) break;
    const bool audio = id == 0xBD || (id >= 0xC0 && id <= 0xC7);
    if (audio) {
      size_t at = i + 6;
      if ((data[at] & 0xC0) == 0x80) {  // MPEG-2 PES header
        // The third header byte counts the optional bytes that follow it, so the payload starts at
        // 3 plus that count.
        at += 3 + (at + 2 < end ? data[at + 2] : 0);
      } else {  // MPEG-1: stuffing, buffer size, time stamps
        while (at < end && data[at] == 0xFF) ++at;
        if (at < end && (data[at] & 0xC0) == 0x40) at += 2;
        // 0x2x starts a lone PTS of 5 bytes, 0x3x a PTS and DTS of 10 together; otherwise a single
        // marker byte is passed.
        if (at < end) at += (data[at] & 0xF0) == 0x20 ? 5 : (data[at] & 0xF0) == 0x30 ? 10 : 1;
      }
      if (at < end) {
        const uint8_t* p = data + at;
        const size_t n = end - at;
        if (id >= 0xC0) {
          Add(texts[id - 0xC0], MpaText(p, n));
        } else if (p[0] >= 0x80 && p[0] <= 0x87) {
          // The first frame the packet's first-access-unit pointer (counted from its
          // last byte) names; a track is described by the first one found.
          const size_t frame = n >= 4 ? 3 + ((size_t(p[2]) << 8) | p[3]) : n;
          std::string& text = texts[p[0] - 0x80];
          if (text.find("AC-3 ") == std::string::npos) {
            // Passing exactly 8 bytes lets a sync word match at the named frame start and nowhere
            // later. A pointer of 1 gives offset 4, right behind the substream header.
            const std::string ac3 = frame + 8 <= n ? Ac3Text(p + frame, 8) : "AC-3";
            const size_t bare = text.find("AC-3");  // "AC-3" alone until a header is read
            // Replacing in place keeps other formats of the same number: "AC-3; DTS" becomes "AC-3
            // 2/0, 192 kbps, 48 kHz; DTS". Add would have left the bare name standing beside the
            // full one.
            if (ac3 != "AC-3" && bare != std::string::npos) text.replace(bare, 4, ac3);
            else Add(text, ac3);
          }
        } else if (p[0] >= 0x88 && p[0] <= 0x8F) {
          Add(texts[p[0] - 0x88], "DTS");
        } else if (p[0] >= 0xA0 && p[0] <= 0xA7) {
          Add(texts[p[0] - 0xA0], LpcmText(p, n));
        }
      }
    }
    // Skips the whole packet, so payload bytes that look like a start code are not taken for one.
    i = end;
  }
  return texts;
}

AudioTrackTexts DescribeAudioTracks(const Engine& e, int64_t limit) {
  AudioTrackTexts texts;
  if (e.sources.count() == 0) return texts;
  if (e.stream_type == kTransport) {
    const int pid = e.demux.ts_audio_pid;
    const PidKind kind = KindOfPid(e.ts_tables, pid);
    const std::string text = kind == PidKind::Ac3Audio ? "AC-3" : kind == PidKind::MpegAudio ? "MPEG audio"
                             : kind == PidKind::AacAudio ? "AAC" : "";
    if (text.empty()) return texts;
    const std::string language = PidLanguage(e.ts_tables, pid);
    char head[32];
    std::snprintf(head, sizeof head, "PID %X", pid);
    texts[0] = text + " on " + head + (language.empty() ? "" : ", " + language);
    return texts;
  }
  if (e.stream_type != kProgram) return texts;
  std::vector<uint8_t> bytes;
  for (const std::string& name : e.sources.names) {
    InputFile f;
    // The limit covers all files together. A file that does not open ends the gathering, but what
    // was read before it is still scanned.
    if (int64_t(bytes.size()) >= limit || !f.Open(name)) break;
    const size_t at = bytes.size();
    bytes.resize(size_t(limit));
    const int64_t got = f.Read(bytes.data() + at, limit - int64_t(at));
    // Trims the buffer to the bytes really read, so the zero filling is not scanned; a failed read
    // adds nothing.
    bytes.resize(at + size_t(got > 0 ? got : 0));
  }
  texts = ScanProgramStreamAudio(bytes.data(), bytes.size());
  // The languages of the title set's audio streams: of the DVD title opened, or of
  // the title set whose VTS_NN_M.VOB files these are, read from the IFO beside them.
  const DvdTitleSet* set = nullptr;
  // Declared out here because `set` may point into it until the languages have been inserted.
  DvdStructure beside;
  if (const DvdStructure* dvd = e.dvd.structure.get(); dvd && e.dvd.title != 0) {
    for (const DvdTitle& t : dvd->titles)
      if (t.number == e.dvd.title) set = dvd->TitleSetOf(t);
  } else if (const int vts = TitleSetOfVob(e.sources.names[0]); vts > 0) {
    const std::string& name = e.sources.names[0];
    std::string error;
    if (name.find('/') != std::string::npos &&
        ReadDvdStructure(name.substr(0, name.find_last_of('/')), &beside, &error) &&
        vts <= int(beside.title_sets.size()))
      set = &beside.title_sets[size_t(vts - 1)];
  }
  if (set)
    for (const DvdAudioStream& a : set->audio) {
      const int id = a.stream_id;
      const bool mpa = id >= 0xC0, lpcm = !mpa && id >= 0xA0, dts = !mpa && !lpcm && id >= 0x88;
      // Removes the base of the format's number range, so 0xA1 is linear PCM track 1. Ids below
      // 0x80 come out negative and are passed over.
      const int track = id - (mpa ? 0xC0 : lpcm ? 0xA0 : dts ? 0x88 : 0x80);
      if (track < 0 || track > 7 || a.language.empty()) continue;
      // After the part of the track's text that names this stream's format.
      std::string& text = texts[size_t(track)];
      const size_t at = text.find(mpa ? "MPEG" : lpcm ? "Linear PCM" : dts ? "DTS" : "AC-3");
      if (at == std::string::npos) continue;
      // Without a "; " the search returns npos, and the minimum turns that into the end of the
      // text. For "AC-3 2/0, 192 kbps, 48 kHz; DTS", an AC-3 language goes in just before "; DTS".
      const size_t part_end = std::min(text.find("; ", at), text.size());
      text.insert(part_end, ", " + a.language);
    }
  return texts;
}

}  // namespace tessaly
