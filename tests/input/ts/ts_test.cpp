// Transport streams as broadcasts deliver them: the program table reader on its
// own (sections across packets and every malformed form), then runs over small
// muxed streams: the no-video message, MPEG2_Transport_PID=auto, video stream ids
// 0xE0..0xEF, the delay warning and what the audio PID's payloads become. The
// comparisons with ffprobe and ffmpeg on made and real streams are beside it
// (check_pids.py and the tests in CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "input/audio_extract.h"
#include "input/ts_tables.h"
#include "output/statistics.h"
#include "tests/test_support.h"

namespace tessaly::test {
namespace {

namespace fs = std::filesystem;

// --- building sections and packets ------------------------------------------

Bytes WithCrc(Bytes s) {
  const uint32_t c = Crc32Mpeg(s.data(), s.size());
  for (int k = 3; k >= 0; --k) s.push_back(static_cast<uint8_t>(c >> (8 * k)));
  return s;
}

// A long-form section: table id, extension, version, then `body`; length and CRC filled in.
Bytes Section(int table_id, int extension, int version, const Bytes& body, int section = 0, int last = 0) {
  Bytes s = {static_cast<uint8_t>(table_id), 0, 0, static_cast<uint8_t>(extension >> 8),
             static_cast<uint8_t>(extension), static_cast<uint8_t>(0xC1 | (version << 1)),
             static_cast<uint8_t>(section), static_cast<uint8_t>(last)};
  s.insert(s.end(), body.begin(), body.end());
  const size_t length = s.size() - 3 + 4;
  s[1] = static_cast<uint8_t>(0xB0 | (length >> 8));
  s[2] = static_cast<uint8_t>(length);
  return WithCrc(s);
}

Bytes Pat(const std::vector<std::pair<int, int>>& programs, int version = 0) {
  Bytes body;
  for (auto [number, pid] : programs)
    body.insert(body.end(), {static_cast<uint8_t>(number >> 8), static_cast<uint8_t>(number),
                             static_cast<uint8_t>(0xE0 | (pid >> 8)), static_cast<uint8_t>(pid)});
  return Section(0x00, 1, version, body);
}

struct Es {
  int type;
  int pid;
  Bytes descriptors = {};
};

Bytes Pmt(int number, const std::vector<Es>& streams, int version = 0, int pcr = 0x1FFF) {
  Bytes body = {static_cast<uint8_t>(0xE0 | (pcr >> 8)), static_cast<uint8_t>(pcr), 0xF0, 0x00};
  for (const Es& s : streams) {
    body.insert(body.end(), {static_cast<uint8_t>(s.type), static_cast<uint8_t>(0xE0 | (s.pid >> 8)),
                             static_cast<uint8_t>(s.pid), static_cast<uint8_t>(0xF0 | (s.descriptors.size() >> 8)),
                             static_cast<uint8_t>(s.descriptors.size())});
    body.insert(body.end(), s.descriptors.begin(), s.descriptors.end());
  }
  return Section(0x02, number, version, body);
}

// 188-byte packets; a short payload is padded with adaptation field stuffing.
class Mux {
 public:
  void Packet(int pid, bool start, const uint8_t* p, size_t n) {
    Bytes k = {0x47, static_cast<uint8_t>((start ? 0x40 : 0) | (pid >> 8)), static_cast<uint8_t>(pid)};
    const uint8_t c = static_cast<uint8_t>(cc_[pid]++ & 15);
    if (n >= 184) {
      k.push_back(0x10 | c);
    } else {
      k.push_back(0x30 | c);
      const size_t af = 183 - n;
      k.push_back(static_cast<uint8_t>(af));
      if (af > 0) {
        k.push_back(0x00);
        k.insert(k.end(), af - 1, 0xFF);
      }
    }
    k.insert(k.end(), p, p + std::min<size_t>(n, 184));
    out.insert(out.end(), k.begin(), k.end());
  }
  void Pes(int pid, const Bytes& pes) {
    for (size_t at = 0; at < pes.size(); at += 184)
      Packet(pid, at == 0, pes.data() + at, std::min<size_t>(184, pes.size() - at));
  }
  // A section after a zero pointer field, stuffed with 0xFF up to whole packets.
  void Table(int pid, const Bytes& section) {
    Bytes b = {0x00};
    b.insert(b.end(), section.begin(), section.end());
    b.resize((b.size() + 183) / 184 * 184, 0xFF);
    for (size_t at = 0; at < b.size(); at += 184) Packet(pid, at == 0, b.data() + at, 184);
  }
  void Null(int count) {
    const Bytes z(184, 0xFF);
    for (int i = 0; i < count; ++i) Packet(0x1FFF, false, z.data(), 184);
  }
  Bytes out;

 private:
  std::map<int, int> cc_;
};

TsTables Read(const Bytes& ts) {
  TsTables t;
  ReadTsBytes(t, ts.data(), ts.size());
  return t;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    const size_t nl = std::min(text.find('\n', at), text.size());
    out.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return out;
}

const Bytes kAc3Descriptor = {0x6A, 0x01, 0x00};
const Bytes kTeletextDescriptor = {0x56, 0x05, 'e', 'n', 'g', 0x09, 0x00};
const Bytes kSubtitleDescriptor = {0x59, 0x08, 'e', 'n', 'g', 0x10, 0x00, 0x01, 0x00, 0x01};

// --- the table reader --------------------------------------------------------

TEST(TsTables, MpegCrc32) {
  const char* text = "123456789";
  EXPECT_EQ(Crc32Mpeg(reinterpret_cast<const uint8_t*>(text), 9), 0x0376E6E7u);
  const Bytes s = Pat({{1, 0x100}});
  EXPECT_EQ(Crc32Mpeg(s.data(), s.size()), 0u);  // over the whole section, CRC included
}

TEST(TsTables, ProgramsKindsCountsAndTheSuggestion) {
  Mux m;
  m.Table(0, Pat({{0, 0x10}, {3, 0x1003}, {1, 0x1001}, {2, 0x1002}}));
  m.Table(0x1001, Pmt(1, {{0x03, 0x401}}));  // radio: no video
  m.Table(0x1002, Pmt(2, {{0x02, 0x200}, {0x0F, 0x203}, {0x06, 0x201, kAc3Descriptor}, {0x04, 0x202},
                          {0x06, 0x204, kTeletextDescriptor}, {0x06, 0x205, kSubtitleDescriptor}},
                      0, 0x1F0));
  m.Table(0x1003, Pmt(3, {{0x1B, 0x300}, {0x02, 0x301}, {0x81, 0x302}, {0x24, 0x303}}));
  const Bytes payload(184, 0);
  for (int pid : {0x200, 0x200, 0x201, 0x1F0, 0x12, 0x1234, 0x301, 0x401})
    m.Packet(pid, false, payload.data(), payload.size());
  const TsTables t = Read(m.out);
  EXPECT_EQ(t.bad_sections, 0);
  // Grouped by program number, each map PID first and the PCR PID last; then the
  // PIDs of no program in PID order. Only PIDs seen are listed.
  EXPECT_EQ(Lines(DescribePids(t)), (std::vector<std::string>{
                                        "program: 1", "pid: 1001 1 tables", "pid: 401 1 mpeg-audio",
                                        "program: 2", "pid: 1002 1 tables", "pid: 200 2 mpeg2-video",
                                        "pid: 201 1 ac3-audio", "pid: 1F0 1 other",
                                        "program: 3", "pid: 1003 1 tables", "pid: 301 1 mpeg2-video",
                                        "pid: 0 1 tables", "pid: 12 1 tables", "pid: 1234 1 other",
                                        "suggest: MPEG2_Transport_PID=200,201"}));
  const struct { int pid; PidKind kind; } kinds[] = {
      {0x203, PidKind::AacAudio}, {0x202, PidKind::MpegAudio}, {0x204, PidKind::Teletext},
      {0x205, PidKind::Subtitles}, {0x300, PidKind::H264Video}, {0x302, PidKind::Ac3Audio},
      {0x303, PidKind::Other}, {0x10, PidKind::Tables}, {0x1FFB, PidKind::Tables}, {0x1234, PidKind::Other}};
  for (const auto& k : kinds) EXPECT_EQ(KindOfPid(t, k.pid), k.kind) << std::hex << k.pid;
  EXPECT_EQ(NoVideoMessage(t, 0x11), "No video on PID 11; this stream carries MPEG-2 video on PID 200 (program 2), "
                                     "PID 301 (program 3)");
  EXPECT_EQ(NoVideoMessage(TsTables{}, 0x11), "No video on PID 11; the program tables of this stream name no MPEG-2 video");
}

TEST(TsTables, SectionsAcrossPacketsAndSeveralInOnePacket) {
  // A map of 300 bytes spread over three packets, its header split between the
  // first two; then two maps back to back in one packet on a shared PID.
  std::vector<Es> many;
  for (int i = 0; i < 55; ++i) many.push_back({0x04, 0x500 + i});
  many.insert(many.begin(), {0x02, 0x4FF});
  const Bytes big = Pmt(1, many);
  ASSERT_GT(big.size(), 184u + 100u);
  Mux m;
  m.Table(0, Pat({{1, 0x100}, {2, 0x101}, {3, 0x101}}));
  Bytes first = {static_cast<uint8_t>(183 - 1)};  // the map starts on the last byte
  first.resize(183, 0xAA);                        // (the tail of an earlier section, none here)
  first.push_back(big[0]);
  m.Packet(0x100, true, first.data(), 184);
  for (size_t at = 1; at < big.size(); at += 184) {
    Bytes b(big.begin() + static_cast<long>(at), big.begin() + static_cast<long>(std::min(at + 184, big.size())));
    b.resize(184, 0xFF);
    m.Packet(0x100, false, b.data(), 184);
  }
  Bytes two = {0x00};
  for (const Bytes& s : {Pmt(2, {{0x02, 0x600}}), Pmt(3, {{0x02, 0x700}, {0x03, 0x701}})}) two.insert(two.end(), s.begin(), s.end());
  two.resize(184, 0xFF);
  m.Packet(0x101, true, two.data(), 184);
  const TsTables t = Read(m.out);
  ASSERT_EQ(t.programs.size(), 3u);
  EXPECT_EQ(t.programs[0].streams.size(), 56u);
  EXPECT_EQ(t.programs[1].streams.size(), 1u);
  EXPECT_EQ(t.programs[2].streams.size(), 2u);
  EXPECT_EQ(t.bad_sections, 0);
}

// Each malformed form: the report says less, the good sections around it count.
TEST(TsTables, MalformedSectionsAreDropped) {
  const Bytes pat = Pat({{1, 0x100}});
  const Bytes pmt = Pmt(1, {{0x02, 0x200}});
  Bytes bad_crc = pmt;
  bad_crc[14] ^= 0x01;
  Bytes overlong = pmt;  // a section length beyond 1021
  overlong[1] = 0xBF;
  overlong[2] = 0xFF;
  Bytes es_past_end = Pmt(1, {{0x02, 0x200, Bytes(4, 0)}});
  es_past_end[16] = 0x20;  // ES_info_length larger than the section
  es_past_end = WithCrc(Bytes(es_past_end.begin(), es_past_end.end() - 4));
  const Bytes self_naming = Pmt(1, {{0x02, 0x100}, {0x02, 0}, {0x02, 0x1FFF}, {0x02, 0x200}, {0x03, 0x200}});
  const Bytes unknown_program = Pmt(7, {{0x02, 0x300}});
  const Bytes short_section = {0x02, 0xB0, 0x00};
  const Bytes not_applicable = [&] {
    Bytes s(pmt.begin(), pmt.end() - 4);
    s[5] &= 0xFE;
    return WithCrc(s);
  }();

  struct Case {
    const char* name;
    std::vector<Bytes> packets;  // payloads on 0x100 after the association table
    std::vector<int> video;      // the MPEG-2 video PIDs the map yields
    bool bad;
  };
  auto start = [](const Bytes& s, int pointer = 0) {
    Bytes b = {static_cast<uint8_t>(pointer)};
    b.insert(b.end(), static_cast<size_t>(pointer), 0xAA);
    b.insert(b.end(), s.begin(), s.end());
    b.resize(184, 0xFF);
    return b;
  };
  // A map longer than its packet, cut short by the next start (pointer 0).
  std::vector<Es> many = {{0x02, 0x4FF}};
  for (int i = 0; i < 55; ++i) many.push_back({0x04, 0x500 + i});
  const Bytes long_map = Pmt(1, many);
  const Bytes cut = start(Bytes(long_map.begin(), long_map.begin() + 183));
  const Case cases[] = {
      {"good", {start(pmt)}, {0x200}, false},
      {"bad crc", {start(bad_crc)}, {}, true},
      {"length beyond 1021", {start(overlong)}, {}, true},
      {"stream info past the section", {start(es_past_end)}, {}, true},
      {"names itself, PID 0 and the null PID", {start(self_naming)}, {0x200}, false},
      {"a program the association does not name", {start(unknown_program)}, {}, false},
      {"shorter than a header", {start(short_section)}, {}, true},
      {"not yet applicable", {start(not_applicable)}, {}, false},
      {"pointer past the packet", {Bytes(1, 200)}, {}, false},
      {"pointer past the packet inside a section", {cut, Bytes(1, 200)}, {}, true},
      {"cut by the next start, then whole", {cut, start(pmt)}, {0x200}, true},
  };
  for (const Case& c : cases) {
    Mux m;
    m.Table(0, pat);
    for (Bytes p : c.packets) {
      p.resize(184, 0xFF);
      m.Packet(0x100, true, p.data(), 184);
    }
    const TsTables t = Read(m.out);
    std::vector<int> video;
    for (const TsProgram& p : t.programs)
      for (const TsStream& s : p.streams)
        if (s.kind == PidKind::Mpeg2Video) video.push_back(s.pid);
    EXPECT_EQ(video, c.video) << c.name;
    EXPECT_EQ(t.bad_sections > 0, c.bad) << c.name;
    DescribePids(t);  // and the report copes
  }
}

TEST(TsTables, EveryPidAndManyProgramsStayBounded) {
  Mux m;
  // 253 programs, the most one association section holds, and one packet on each
  // of the 8192 PIDs (tables on PID 0 and the map PIDs among them).
  std::vector<std::pair<int, int>> programs;
  for (int i = 1; i <= 253; ++i) programs.push_back({i, 0x1000 + i});
  m.Table(0, Pat(programs));
  const Bytes junk(184, 0x00);
  for (int pid = 0; pid < kPidCount; ++pid) m.Packet(pid, true, junk.data(), junk.size());
  const TsTables t = Read(m.out);
  EXPECT_EQ(t.programs.size(), 253u);
  EXPECT_EQ(t.packets[0], 6 + 1);  // the 1024-byte section in six packets, and the junk one
  EXPECT_EQ(t.packets[0x1FFE], 1);
  EXPECT_FALSE(TablesSettled(t));  // no map read
  const std::string report = DescribePids(t);
  EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 253 + kPidCount);
  EXPECT_FALSE(SuggestPids(t).found);
}

TEST(TsTables, TypeTwoVideoIsToldApartByItsContent) {
  // ffmpeg writes MPEG-1 video as stream type 2: the sequence header shows which.
  auto pes = [](uint8_t after) {
    Bytes p = {0, 0, 1, 0xE0, 0, 0, 0x80, 0, 0, 0, 0, 1, 0xB3, 22, 0x00, 0xF0, 0x14, 0xFF, 0xFF, 0xE0, 0xA0};
    p.insert(p.end(), {0, 0, 1, after, 0, 0, 0, 0});
    return p;
  };
  Mux m;
  m.Table(0, Pat({{1, 0x100}, {2, 0x101}}));
  m.Table(0x100, Pmt(1, {{0x02, 0x200}}));
  m.Table(0x101, Pmt(2, {{0x02, 0x300}}));
  EXPECT_FALSE(TablesSettled(Read(m.out)));  // the first program's video may still turn out MPEG-1
  m.Pes(0x200, pes(0xB8));                   // a group start after the sequence header
  m.Pes(0x300, pes(0xB5));                   // a sequence extension
  const TsTables t = Read(m.out);
  EXPECT_EQ(KindOfPid(t, 0x200), PidKind::Mpeg1Video);
  EXPECT_EQ(KindOfPid(t, 0x300), PidKind::Mpeg2Video);
  EXPECT_TRUE(TablesSettled(t));
  EXPECT_EQ(SuggestPids(t).video_pid, 0x300);
}

// --- runs --------------------------------------------------------------------

constexpr int64_t kVideoPts = 900000;

Bytes PtsBytes(int64_t pts, int prefix = 2) {
  return {static_cast<uint8_t>((prefix << 4) | 1 | ((pts >> 29) & 0x0E)), static_cast<uint8_t>(pts >> 22),
          static_cast<uint8_t>(((pts >> 14) & 0xFE) | 1), static_cast<uint8_t>(pts >> 7),
          static_cast<uint8_t>(((pts << 1) & 0xFE) | 1)};
}

Bytes Pes(uint8_t id, const Bytes& body, int64_t pts = -1) {
  Bytes p = {0x00, 0x00, 0x01, id, 0, 0, 0x81, static_cast<uint8_t>(pts >= 0 ? 0x80 : 0), static_cast<uint8_t>(pts >= 0 ? 5 : 0)};
  if (pts >= 0)
    for (uint8_t b : PtsBytes(pts)) p.push_back(b);
  p.insert(p.end(), body.begin(), body.end());
  const size_t length = p.size() - 6;  // audio PES carry their length; ours fit
  p[4] = static_cast<uint8_t>(length >> 8);
  p[5] = static_cast<uint8_t>(length);
  return p;
}

struct Stream {
  int video_pid = 0x200;
  int audio_pid = 0x201;
  uint8_t video_id = 0xE0;
  bool video_pts = true;
  int audio_type = 0x04;              // in the map
  uint8_t audio_id = 0xC0;            // 0 for table sections on the audio PID
  Bytes audio_payload;                // of every audio PES
  int64_t audio_pts = kVideoPts + 7200;  // 80 ms after the first I picture's PES
  int repeat = 1;                     // the video PES again and again (made long)
  bool radio_first = false;           // a programme without video before the one with it
};

Bytes MakeTs(const Stream& s) {
  std::vector<PictureSpec> pictures;
  for (char type : std::string("IPBBPBBIBBPBB")) pictures.push_back({type, 3, 1, 0, 0, 600});
  const Bytes es = MakeStream(pictures);
  Mux m;
  std::vector<std::pair<int, int>> programs = {{2, 0x1002}};
  if (s.radio_first) programs.insert(programs.begin(), {1, 0x1001});
  const Bytes sdt_like = Section(0x42, 1, 0, Bytes(20, 0x0B));  // a DVB service table on PID 0x11
  for (int r = 0; r < s.repeat; ++r) {
    m.Table(0, Pat(programs));
    if (s.radio_first) m.Table(0x1001, Pmt(1, {{0x03, 0x401}}));
    m.Table(0x1002, Pmt(2, {{0x02, s.video_pid}, {s.audio_type, s.audio_pid}}));
    m.Table(0x11, sdt_like);
    for (size_t at = 0, k = 0; at < es.size(); at += 1500, ++k) {
      const Bytes chunk(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(std::min(at + 1500, es.size())));
      m.Pes(s.video_pid, Pes(s.video_id, chunk, s.video_pts ? kVideoPts + 3600 * static_cast<int64_t>(k) : -1));
      if (k < 1 || s.audio_payload.empty()) continue;
      if (s.audio_id == 0)
        m.Table(s.audio_pid, Section(0x70, 0, 0, s.audio_payload));
      else
        m.Pes(s.audio_pid, Pes(s.audio_id, s.audio_payload, k == 1 ? s.audio_pts : -1));
    }
  }
  m.Null(40);  // past the last sector the sources cannot complete
  return m.out;
}

struct TsRun {
  TempDir dir;
  TestEngine t;
  explicit TsRun(const Bytes& ts) { t.Open({dir.Write("src.ts", ts)}); }
  // Save Project as "movie"; the audio files written beside it.
  std::vector<std::string> Project() {
    t.SaveProject(dir, "movie");
    std::vector<std::string> names;
    for (const auto& f : fs::directory_iterator(dir.path(".")))
      if (f.path().extension() != ".tpj" && f.path().extension() != ".ts") names.push_back(f.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST(TsRun, NoVideoOnThePidEndsWithin4MBNamingTheVideoPids) {
  Stream s;
  s.repeat = 600;  // over 5 MB
  TsRun r(MakeTs(s));
  ASSERT_GT(r.t.e.sources.total_size, kNoVideoLimit + (1 << 20));
  r.t.e.run.run_mode = kFullRange;
  r.t.Run();  // the default PIDs: 11 is the service table's, no video on it
  EXPECT_EQ(r.t.e.run.fatal_error, "No video on PID 11; this stream carries MPEG-2 video on PID 200 (program 2)");
  EXPECT_EQ(r.t.window.messages.back(), "Error: " + r.t.e.run.fatal_error);
  EXPECT_LE(FilePosition(r.t.e, 0), kNoVideoLimit + kSectorSize);
  EXPECT_FALSE(r.t.e.run.source_open);
}

TEST(TsRun, AutoTakesTheFirstProgrammeWithVideoOncePerSourceList) {
  Stream s;
  s.radio_first = true;
  TsRun r(MakeTs(s));
  ASSERT_EQ(SetSettingByKey(r.t.e.settings, "MPEG2_Transport_PID", "auto"), "");
  r.Project();
  const Bytes saved = ReadAll(r.dir.path("movie.tpj"));
  const std::string project(saved.begin(), saved.end());
  EXPECT_EQ(r.t.e.run.fatal_error, "");
  EXPECT_GT(r.t.e.stats.pictures[1], 0);
  EXPECT_NE(project.find("\nMPEG2_Transport_PID=200,201\n"), std::string::npos);
  EXPECT_EQ(r.t.window.messages,
            std::vector<std::string>{"Transport stream: MPEG2_Transport_PID=auto took 200,201 (program 2)"});
  r.Project();  // the same sources: taken again without a second word
  EXPECT_EQ(r.t.window.messages.size(), 1u);
  EXPECT_EQ(r.t.e.demux.ts_video_pid, 0x200);
  // The stored numbers stay for other sources; the ini and sessions write "auto";
  // a number given again ends it.
  EXPECT_EQ(r.t.e.settings.MPEG2_Transport_PID[0], 0x11);
  EXPECT_EQ(SettingText(r.t.e.settings, "MPEG2_Transport_PID"), "auto");
  ASSERT_EQ(SetSettingByKey(r.t.e.settings, "MPEG2_Transport_PID", "200,201"), "");
  EXPECT_FALSE(r.t.e.settings.transport_pid_auto);
  EXPECT_TRUE(ReadTransportPid(r.t.e.settings, " auto\r\n"));
  EXPECT_TRUE(r.t.e.settings.transport_pid_auto);
  EXPECT_NE(SetSettingByKey(r.t.e.settings, "MPEG2_Transport_PID", "autox"), "");
}

TEST(TsRun, EveryVideoStreamIdCarriesTheVideoTimeStamp) {
  for (uint8_t id : {0xE0, 0xE7, 0xEA, 0xEF}) {
    Stream s;
    s.video_id = id;
    s.audio_type = 0x81;
    s.audio_id = 0xBD;
    Bytes frame(300, 0x5A);
    frame[0] = 0x0B, frame[1] = 0x77, frame[4] = 0x1E, frame[5] = 0x40, frame[6] = 0xE0;  // 3/2, 448k
    s.audio_payload = frame;
    TsRun r(MakeTs(s));
    r.t.e.settings.MPEG2_Transport_PID[0] = 0x200;
    r.t.e.settings.MPEG2_Transport_PID[1] = 0x201;
    r.t.e.settings.Track_Number = 0;
    r.t.e.settings.AC3 = 1;
    const std::vector<std::string> names = r.Project();
    // Measured against the first I picture's PES (its PTS, 80 ms before the audio's),
    // not against the video PES the audio follows (40 ms before it), nor zero.
    EXPECT_EQ(names, std::vector<std::string>{"movie AC3 T01 3_2ch 448Kbps DELAY 80ms.ac3"}) << std::hex << int(id);
    EXPECT_TRUE(r.t.window.messages.empty()) << std::hex << int(id);
  }
}

TEST(TsRun, WithoutAVideoTimeStampTheDelayIsAWarningAndZero) {
  Stream s;
  s.video_pts = false;
  s.audio_payload = {0xFF, 0xFD, 0x90, 0x00, 1, 2, 3, 4};
  TsRun r(MakeTs(s));
  r.t.e.settings.MPEG2_Transport_PID[0] = 0x200;
  r.t.e.settings.MPEG2_Transport_PID[1] = 0x201;
  r.t.e.settings.Track_Number = 0;
  EXPECT_EQ(r.Project(), std::vector<std::string>{"movie MPA T01 DELAY 0ms.mpa"});
  EXPECT_EQ(r.t.window.messages, std::vector<std::string>{"Audio: No video time stamp was read before this audio "
                                                          "output started: its delay is taken as 0 ms"});
}

// What the audio PID's payloads become: MPEG audio is written as MPEG audio under
// the program stream's rules, and no sync word inside anything else makes AC-3.
TEST(TsRun, TheAudioPidPayloadsByWhatTheirPesHeadersSay) {
  // MPEG audio frames with an AC-3 sync word and a plausible header inside.
  const Bytes mpa = {0xFF, 0xFD, 0x90, 0x00, 0x0B, 0x77, 0x00, 0x00, 0x1C, 0x40, 0xE0, 0x11, 0x22, 0x33};
  // Private stream 1 that is not AC-3: a sync word with bsid 16 (E-AC-3) after teletext-like bytes.
  const Bytes not_ac3 = {0x10, 0x02, 0x2C, 0x0B, 0x77, 0x00, 0x00, 0x1C, 0x80, 0xE0, 0x55, 0x55};
  struct Case {
    const char* name;
    uint8_t id;
    Bytes payload;
    int track, mpa, channel_format;
    std::vector<std::string> files;
    const char* format;
  } cases[] = {
      {"MPEG audio", 0xC0, mpa, 0, 1, 0, {"movie MPA T01 DELAY 80ms.mpa"}, "MPEG Audio"},
      {"MPEG audio, another stream id", 0xD5, mpa, 0, 1, 2, {"movie MPA T01 DELAY 80ms.mpa"}, "MPEG Audio"},
      {"MPEG audio under Dolby Digital only", 0xC0, mpa, 0, 1, 1, {}, "MPEG Audio"},
      {"MPEG audio, track 2 selected", 0xC0, mpa, 1, 1, 0, {}, "UNKNOWN"},
      {"MPEG audio, all tracks", 0xC0, mpa, 255, 0, 0, {"movie MPA T01 DELAY 80ms.mpa"}, "NONE"},
      {"private stream 1 that is not AC-3", 0xBD, not_ac3, 0, 1, 0, {}, "UNKNOWN"},
      {"tables on the audio PID", 0, mpa, 0, 1, 0, {}, "UNKNOWN"},
  };
  for (const Case& c : cases) {
    Stream s;
    s.audio_id = c.id;
    s.audio_payload = c.payload;
    TsRun r(MakeTs(s));
    Settings& set = r.t.e.settings;
    set.MPEG2_Transport_PID[0] = 0x200;
    set.MPEG2_Transport_PID[1] = 0x201;
    set.Track_Number = c.track;
    set.MPA = c.mpa;
    set.AC3 = 0;
    set.Channel_Format = c.channel_format;
    EXPECT_EQ(r.Project(), c.files) << c.name;
    UpdateStatisticsAtIPicture(r.t.e);  // the Statistics "Format" of the selected track
    EXPECT_EQ(r.t.window.StatText(StatItem::AudioFormat), c.format) << c.name;
    if (!c.files.empty()) {
      // Every payload from the first one after the first I picture on, whole.
      const Bytes file = ReadAll(r.dir.path(c.files[0]));
      ASSERT_GE(file.size(), c.payload.size()) << c.name;
      ASSERT_EQ(file.size() % c.payload.size(), 0u) << c.name;
      EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), file.begin())) << c.name;
    }
  }
}

}  // namespace
}  // namespace tessaly::test
