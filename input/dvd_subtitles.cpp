/*
 * Turns subpicture payloads from the demultiplexer into complete units and, at the end of a run,
 * into a VobSub index and data file. SubpicturePayload gathers one unit per substream in the
 * engine's SubtitleState, checks it with ParseSubpictureControl, passes it to the sink when its
 * substream has a container track, and appends it to `units`. FinishSubtitleOutputs later has
 * WriteVobSubPair sort that list by stream and time and VobSubPacks cut it into packs. Both stages
 * ask KeptSubpictures which streams count, so the title and the language choice must not change
 * between them.
 */
#include "input/dvd_subtitles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "input/dvd_structure.h"
#include "platform/file.h"
#include "run/engine.h"

namespace tessaly {

namespace {

// A unit is at most 64 KiB (its size is a 16-bit field).
constexpr size_t kMaxUnit = 65535;

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
  // have.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string Iso639_2(const std::string& two_letter) {
  static const char* const kCodes[][2] = {
      {"aa", "aar"}, {"af", "afr"}, {"ar", "ara"}, {"bg", "bul"}, {"bn", "ben"}, {"bs", "bos"}, {"ca", "cat"},
      {"cs", "ces"}, {"cy", "cym"}, {"da", "dan"}, {"de", "deu"}, {"el", "ell"}, {"en", "eng"}, {"eo", "epo"},
      {"es", "spa"}, {"et", "est"}, {"eu", "eus"}, {"fa", "fas"}, {"fi", "fin"}, {"fr", "fra"}, {"ga", "gle"},
      {"gl", "glg"}, {"he", "heb"}, {"hi", "hin"}, {"hr", "hrv"}, {"hu", "hun"}, {"hy", "hye"}, {"id", "ind"},
      {"is", "isl"}, {"it", "ita"}, {"ja", "jpn"}, {"ka", "kat"}, {"ko", "kor"}, {"la", "lat"}, {"lt", "lit"},
      {"lv", "lav"}, {"mk", "mkd"}, {"ms", "msa"}, {"mt", "mlt"}, {"nl", "nld"}, {"no", "nor"}, {"pl", "pol"},
      {"pt", "por"}, {"ro", "ron"}, {"ru", "rus"}, {"sk", "slk"}, {"sl", "slv"}, {"sq", "sqi"}, {"sr", "srp"},
      {"sv", "swe"}, {"ta", "tam"}, {"th", "tha"}, {"tr", "tur"}, {"uk", "ukr"}, {"ur", "urd"}, {"vi", "vie"},
      {"zh", "zho"}};
  const std::string l = Lower(two_letter);
  for (const auto& c : kCodes)
    if (l == c[0]) return c[1];
  return {};
}

namespace {

// The bibliographic ISO 639-2 codes that differ from the terminological ones.
std::string Bibliographic(const std::string& t) {
  // Keyed by the codes Iso639_2 returns; a language with a single three-letter code is not listed
  // and comes back unchanged.
  static const char* const kCodes[][2] = {{"deu", "ger"}, {"fra", "fre"}, {"nld", "dut"}, {"zho", "chi"},
                                          {"ces", "cze"}, {"ell", "gre"}, {"fas", "per"}, {"ron", "rum"},
                                          {"slk", "slo"}, {"sqi", "alb"}, {"hye", "arm"}, {"eus", "baq"},
                                          {"kat", "geo"}, {"isl", "ice"}, {"mkd", "mac"}, {"msa", "may"},
                                          {"cym", "wel"}};
  for (const auto& c : kCodes)
    if (t == c[0]) return c[1];
  return t;
}

}  // namespace

bool SubtitleChoice::Keeps(const std::string& language) const {
  if (keep == "all") return true;
  if (keep == "none") return false;
  const std::string k = Lower(keep);
  const std::string t = Iso639_2(language);
  // A stream without a language passes only under "all". Otherwise three spellings match: for a
  // "de" stream, "de", "deu" and "ger" all keep it. A code missing from the table can still match
  // as the disc writes it.
  return !language.empty() && (k == language || (!t.empty() && (k == t || k == Bibliographic(t))));
}

std::vector<KeptSubpicture> KeptSubpictures(const Engine& e) {
  std::vector<KeptSubpicture> out;
  const DvdRunState& d = e.dvd;
  // This check makes the index below valid, and callers rely on it: a non-empty result proves that
  // the structure exists and the title number is in range.
  if (!d.structure || d.title < 1 || d.title > static_cast<int>(d.structure->titles.size())) return out;
  const DvdTitleSet* ts = d.structure->TitleSetOf(d.structure->titles[static_cast<size_t>(d.title - 1)]);
  if (!ts) return out;
  for (const DvdSubpictureStream& s : ts->subpictures) {
    if (!e.subtitles.choice.Keeps(s.language)) continue;
    bool seen = false;
    // Several entries may name the same substream. It is kept once, with the language of the first
    // entry that passed the choice, so its units are not written twice.
    for (const KeptSubpicture& k : out) seen |= k.stream_id == s.stream_id;
    if (!seen) out.push_back({s.stream_id, s.language, s.kind == "forced"});
  }
  // Stream order fixes the numbering in the VobSub pair, where a stream's position in this list
  // becomes its index.
  std::sort(out.begin(), out.end(), [](const KeptSubpicture& a, const KeptSubpicture& b) {
    return a.stream_id < b.stream_id;
  });
  return out;
}

bool RunTakesSubpictures(const Engine& e) {
  return e.dvd.title != 0 && e.run.avi_output && e.run.run_mode == kFullRange && e.subtitles.choice.keep != "none";
}

bool ParseSubpictureControl(const std::vector<uint8_t>& u, int64_t* duration_ms, bool* forced) {
  *duration_ms = 0;
  *forced = false;
  if (u.size() < 4) return false;
  const size_t size = (size_t{u[0]} << 8) | u[1];
  size_t at = (size_t{u[2]} << 8) | u[3];
  // The size field must equal the bytes gathered, and the first control sequence must lie behind
  // the 4-byte header with room for its own 4 bytes, which the loop reads unchecked.
  if (size != u.size() || at < 4 || at + 4 > size) return false;
  int64_t start = -1;
  // Offsets may only move forward, and 64 sequences is the limit, so damaged data cannot keep the
  // loop running.
  for (int sequences = 0; sequences < 64; ++sequences) {
    // One control sequence: its delay (units of 1024 / 90000 s), the next one's
    // offset, then commands up to 0xFF.
    const int64_t delay_ms = (((int64_t{u[at]} << 8) | u[at + 1]) * 1024 + 45) / 90;
    const size_t next = (size_t{u[at + 2]} << 8) | u[at + 3];
    size_t p = at + 4;
    for (;;) {
      if (p >= size) return false;
      const uint8_t cmd = u[p++];
      if (cmd == 0xFF) break;
      // Argument bytes of commands 0x00 to 0x06; they are skipped, as only timing and the forced
      // flag are wanted here.
      static const int kArgs[7] = {0, 0, 0, 2, 2, 6, 4};
      if (cmd == 0x00) *forced = true;
      if (cmd <= 0x01 && start < 0) start = delay_ms;
      // Delays count from the unit's PTS, so the display time is stop minus start. With a start at
      // delay 0 and a stop at delay 293, (293 * 1024 + 45) / 90 gives 3334 ms. Without a start
      // command before it, the stop counts from 0.
      if (cmd == 0x02) *duration_ms = delay_ms - std::max<int64_t>(start, 0);
      if (cmd == 0x07) {  // change colour and contrast: its own size
        if (p + 2 > size) return false;
        // The size includes its own two bytes, where p still stands.
        p += (size_t{u[p]} << 8) | u[p + 1];
        continue;
      }
      if (cmd > 0x07) return false;
      p += static_cast<size_t>(kArgs[cmd]);
    }
    if (next == at) return true;  // the last sequence points to itself
    if (next < at || next + 4 > size) return false;
    at = next;
  }
  return false;
}

void SubpicturePayload(Engine& e, int s, int32_t n, bool pts_seen, int32_t pts) {
  SectorReader& r = e.reader;
  SubtitleState& st = e.subtitles;
  const int k = s - 0x20;
  bool kept = false;
  // No unit starts without a PTS.
  if (k >= 0 && k < 32 && (st.open[k] || pts_seen))
    for (const KeptSubpicture& p : KeptSubpictures(e)) kept |= p.stream_id == s;
  // Every path must consume exactly n bytes from the reader, or the demultiplexer would go on in
  // the middle of this packet. Leaving here also keeps a substream outside 0x20..0x3F from
  // indexing the arrays.
  if (n <= 0 || !kept) {
    if (n > 0) SkipPacketBytes(r, n);
    return;
  }
  // A PTS marks the start of a unit, so whatever was still unfinished on this substream is
  // discarded.
  if (pts_seen) {
    st.partial[k].clear();
    st.open[k] = true;
    st.partial_pts[k] = pts;
  }
  if (!st.open[k]) {
    SkipPacketBytes(r, n);
    return;
  }
  std::vector<uint8_t>& b = st.partial[k];
  for (int32_t i = 0; i < n; ++i) b.push_back(ReadPacketByte(e, r));
  // The size field itself may be split between two packets.
  if (b.size() < 2) return;
  const size_t size = (size_t{b[0]} << 8) | b[1];
  if (b.size() > kMaxUnit || size < 4 || b.size() > size) {
    // Not a unit that fits its own size: dropped up to the next packet with a PTS.
    st.open[k] = false;
    b.clear();
    return;
  }
  if (b.size() < size) return;
  SubpictureUnit u;
  u.stream_id = s;
  // Unsigned subtraction keeps the difference right when the 32-bit PTS wraps: 200 less 0xFFFFFF00
  // is 456 ticks, or 5 ms. Units that come out negative are dropped below.
  u.start_ms = static_cast<int32_t>(static_cast<uint32_t>(st.partial_pts[k]) - static_cast<uint32_t>(e.demux.video_pts)) / 90;
  u.bytes = std::move(b);
  // A moved-from vector has unspecified contents, so it is emptied explicitly for the next unit.
  b.clear();
  st.open[k] = false;
  if (u.start_ms < 0 || !ParseSubpictureControl(u.bytes, &u.duration_ms, &u.forced)) return;
  // The sink gets the bytes before the unit is moved into the list.
  if (const int track = st.container_track[k]; track >= 0)
    SinkOf(e).WriteSubtitle(track, u.bytes.data(), static_cast<int64_t>(u.bytes.size()), u.start_ms, u.duration_ms);
  st.units.push_back(std::move(u));
}

std::string VobSubHeader(int width, int height, const uint32_t palette[16]) {
  std::string s = "size: " + std::to_string(width) + "x" + std::to_string(height) + "\npalette: ";
  char c[16];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(c, sizeof c, "%s%06x", i ? ", " : "", DvdPaletteRgb(palette[i]));
    s += c;
  }
  return s + "\n";
}

std::string VobSubHeaderOf(const Engine& e) {
  // Needs a structure and a valid title number, neither checked here; WriteVobSubPair calls this
  // only after KeptSubpictures returned something.
  const DvdTitle& t = e.dvd.structure->titles[static_cast<size_t>(e.dvd.title - 1)];
  const DvdTitleSet* ts = e.dvd.structure->TitleSetOf(t);
  // The picture's size as its sequence header says (an IFO may name another
  // picture size than the stream has).
  const int w = e.seq.horizontal_size > 0 ? e.seq.horizontal_size : ts ? ts->width : 720;
  const int h = e.seq.vertical_size > 0 ? e.seq.vertical_size : ts ? ts->height : 576;
  return VobSubHeader(w, h, t.palette);
}

std::string VobSubPacks(const std::vector<const SubpictureUnit*>& units, int substream,
                        std::vector<int64_t>* positions) {
  std::string out;
  for (const SubpictureUnit* u : units) {
    positions->push_back(static_cast<int64_t>(out.size()));
    const uint64_t pts = static_cast<uint64_t>(u->start_ms) * 90;
    size_t done = 0;
    while (done < u->bytes.size()) {
      const bool first = done == 0;
      std::string pack;
      // Pack header (MPEG-2) with the SCR at the unit's time, 10.08 Mbit/s.
      const uint64_t scr = pts;
      // Only 13 of the 14 bytes are filled and appended; the stuffing byte follows. The rate
      // counts units of 50 bytes/s: 10.08 Mbit/s is 25200, or 0x6270, and with two marker bits
      // behind it 0x0189C3.
      const uint8_t head[14] = {0x00, 0x00, 0x01, 0xBA,
                                static_cast<uint8_t>(0x44 | ((scr >> 27) & 0x38) | ((scr >> 28) & 0x03)),
                                static_cast<uint8_t>(scr >> 20),
                                static_cast<uint8_t>(0x04 | ((scr >> 12) & 0xF8) | ((scr >> 13) & 0x03)),
                                static_cast<uint8_t>(scr >> 5),
                                static_cast<uint8_t>(0x04 | ((scr << 3) & 0xF8)),
                                0x01, 0x01, 0x89, 0xC3};
      pack.append(reinterpret_cast<const char*>(head), 13);
      pack.push_back(static_cast<char>(0xF8));  // no stuffing
      const size_t header = first ? 5 : 0;
      // Pack header, PES header, PTS and substream byte leave 2019 bytes in a unit's first pack
      // and 2024 in later ones. A 3000-byte unit takes 2019 + 981, and the remaining 1043 become a
      // padding packet with 1037 bytes of fill.
      const size_t room = 2048 - 14 - 9 - header - 1;
      const size_t take = std::min(room, u->bytes.size() - done);
      size_t left = room - take;        // what the pack still has free
      // A padding packet needs 6 bytes for its header. A smaller gap, such as 3 bytes after a
      // 2016-byte unit, goes into the PES header, so the pack still ends at 2048.
      const size_t stuffing = left < 6 ? left : 0;  // too little for a padding packet
      if (stuffing) left = 0;
      const size_t pes_length = 3 + header + stuffing + 1 + take;
      pack += std::string{'\0', '\0', '\x01', '\xBD'};
      pack.push_back(static_cast<char>(pes_length >> 8));
      pack.push_back(static_cast<char>(pes_length & 0xFF));
      pack.push_back(static_cast<char>(0x81));
      pack.push_back(static_cast<char>(first ? 0x80 : 0x00));
      pack.push_back(static_cast<char>(header + stuffing));
      if (first) {
        pack.push_back(static_cast<char>(0x21 | ((pts >> 29) & 0x0E)));
        pack.push_back(static_cast<char>(pts >> 22));
        pack.push_back(static_cast<char>(0x01 | ((pts >> 14) & 0xFE)));
        pack.push_back(static_cast<char>(pts >> 7));
        pack.push_back(static_cast<char>(0x01 | ((pts << 1) & 0xFE)));
      }
      pack.append(stuffing, static_cast<char>(0xFF));
      pack.push_back(static_cast<char>(substream));
      pack.append(reinterpret_cast<const char*>(u->bytes.data() + done), take);
      done += take;
      if (left) {
        const size_t pad = left - 6;
        pack += std::string{'\0', '\0', '\x01', '\xBE'};
        pack.push_back(static_cast<char>(pad >> 8));
        pack.push_back(static_cast<char>(pad & 0xFF));
        pack.append(pad, static_cast<char>(0xFF));
      }
      out += pack;
    }
  }
  return out;
}

void FinishSubtitleOutputs(Engine& e) {
  if (!RunTakesSubpictures(e) || e.subtitles.in_container || e.subtitles.units.empty()) return;
  // With a container other than AVI set, the pair is written only if the sink has a container.
  if (e.run_settings.Output_Container != kContainerAvi && !SinkOf(e).HasContainer()) return;
  const std::string base = e.avi.output_base;
  if (std::string error = WriteVobSubPair(e, base); !error.empty()) {
    e.window->MessageBox(error, "Subtitles", MessageIcon::Warning);
    return;
  }
  e.subtitles.outputs.push_back(base + ".idx " + std::to_string(e.subtitles.units.size()));
}

std::string WriteVobSubPair(const Engine& e, const std::string& base) {
  const std::vector<KeptSubpicture> kept = KeptSubpictures(e);
  if (kept.empty() || e.subtitles.units.empty()) return {};
  std::string idx = "# VobSub index file, v7 (do not modify this line!)\n" + VobSubHeaderOf(e) + "langidx: 0\n";
  std::string sub;
  for (size_t k = 0; k < kept.size(); ++k) {
    std::vector<const SubpictureUnit*> units;
    for (const SubpictureUnit& u : e.subtitles.units)
      if (u.stream_id == kept[k].stream_id) units.push_back(&u);
    std::stable_sort(units.begin(), units.end(),
                     [](const SubpictureUnit* a, const SubpictureUnit* b) { return a->start_ms < b->start_ms; });
    std::vector<int64_t> positions;
    // Streams are renumbered from 0x20 to agree with the index written below: kept streams 0x21
    // and 0x24 become 0x20 and 0x21.
    const std::string packs = VobSubPacks(units, 0x20 + static_cast<int>(k), &positions);
    idx += "\nid: " + (kept[k].language.empty() ? std::string("--") : kept[k].language) +
           ", index: " + std::to_string(k) + "\n";
    for (size_t i = 0; i < units.size(); ++i) {
      const int64_t t = units[i]->start_ms;
      char line[96];
      // A start of 3723045 ms prints as 01:02:03:045. The positions are relative to this stream's
      // packs, so the size of the earlier streams' data is added.
      std::snprintf(line, sizeof line, "timestamp: %02lld:%02lld:%02lld:%03lld, filepos: %09llx\n",
                    static_cast<long long>(t / 3600000), static_cast<long long>(t / 60000 % 60),
                    static_cast<long long>(t / 1000 % 60), static_cast<long long>(t % 1000),
                    static_cast<unsigned long long>(static_cast<int64_t>(sub.size()) + positions[i]));
      idx += line;
    }
    // Appended only after the index lines, which need the size before this stream.
    sub += packs;
  }
  const std::vector<FileIdentity> sources = SourceIdentities(e.sources);
  // The data file goes first, so an index is never opened for data that failed to write.
  for (const auto& [name, text] : {std::pair<std::string, const std::string*>{base + ".sub", &sub},
                                   std::pair<std::string, const std::string*>{base + ".idx", &idx}}) {
    std::string error;
    std::FILE* f = OpenOutputFile(name, sources, &error);
    if (!f) return error;
    const bool ok = std::fwrite(text->data(), 1, text->size(), f) == text->size();
    // fclose runs even after a short write, and its result counts because buffered data may fail
    // only then.
    if (std::fclose(f) != 0 || !ok) return "Cannot write " + name;
  }
  return {};
}

}  // namespace tessaly
