// Program stream packets around the video: audio substreams, other video streams,
// navigation packets.
#include <gtest/gtest.h>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// Private stream 1 packet: PES header with a PTS, the substream id, then payload.
Bytes Private1(uint8_t substream, size_t payload, uint8_t pts_byte) {
  // Zeros: a demultiplexer out of step would find start codes in them.
  Bytes body(1 + payload, 0x00);
  body[0] = substream;
  Bytes p = PesPacket(0xBD, body, true);
  p[9] = pts_byte;  // first PTS byte: 0x21 + 2 x (bits 30..32)
  return p;
}

Bytes WithPackets(const std::vector<Bytes>& extra) {
  std::vector<PictureSpec> pictures;
  for (char type : std::string("IPBBPBBIBBPBB")) pictures.push_back({type, 3, 1, 0, 0, 900});
  Bytes es = MakeStream(pictures);
  es.resize(es.size() + 2 * kSectorSize, 0);
  Bytes out;
  for (size_t pos = 0; pos < es.size(); pos += 1000) {
    Bytes pack = PackHeader();
    // Not in the first pack: its bytes reach the header search as they stand.
    if (pos > 0)
      for (const Bytes& x : extra) pack.insert(pack.end(), x.begin(), x.end());
    const Bytes v = PesPacket(0xE0, Bytes(es.begin() + static_cast<long>(pos),
                                          es.begin() + static_cast<long>(std::min(pos + 1000, es.size()))));
    pack.insert(pack.end(), v.begin(), v.end());
    out.insert(out.end(), pack.begin(), pack.end());
  }
  out.resize(out.size() + 3 * kSectorSize, 0xFF);
  return out;
}

// Group lines without their sectors, which move with the extra packets.
std::vector<std::string> Values(const std::vector<std::string>& groups) {
  std::vector<std::string> v;
  for (const std::string& g : groups) v.push_back(g.substr(g.find(' ', g.find(' ', 2) + 1)));
  return v;
}

struct Result {
  std::vector<std::string> groups;
  int32_t format_code[8];
  int32_t audio_pts;
};

Result Index(const Bytes& ps, int track) {
  TempDir dir;
  TestEngine t({dir.Write("a.vob", ps)});
  t.e.settings.Track_Number = track;
  Result r{GroupLines(t.SaveProject(dir)), {}, t.e.demux.audio_pts};
  std::copy(std::begin(t.e.demux.format_code), std::end(t.e.demux.format_code), r.format_code);
  return r;
}

TEST(ProgramStream, AudioSubstreamsOfTheSelectedTrack) {
  const Result clean = Index(WithPackets({}), 1);
  ASSERT_EQ(clean.groups.size(), 2u);
  // Track 1: 0x89 only marks the track, 0xA1 is linear PCM; 0xA0 and 0x88 belong to
  // track 0 and are ignored; a subpicture (0x20) still sets the audio PTS.
  const Result r = Index(WithPackets({Private1(0x89, 40, 0x21), Private1(0xA0, 40, 0x21), Private1(0x88, 40, 0x21),
                                      Private1(0xA1, 60, 0x21), Private1(0x20, 30, 0x23)}),
                         1);
  EXPECT_EQ(Values(r.groups), Values(clean.groups));
  EXPECT_EQ(r.format_code[1], kFormatLpcm);
  EXPECT_EQ(r.format_code[0], kFormatNone);
  EXPECT_EQ(static_cast<uint32_t>(r.audio_pts), 1u << 30);  // PTS bytes 23 00 01 00 01
  const Result dts = Index(WithPackets({Private1(0xA1, 60, 0x21), Private1(0x89, 40, 0x21)}), 1);
  EXPECT_EQ(dts.format_code[1], kFormatDts);
  // No audio selected: nothing is marked, nothing goes out of step.
  const Result none = Index(WithPackets({Private1(0xA1, 60, 0x21), Private1(0x89, 40, 0x21)}), 255);
  EXPECT_EQ(Values(none.groups), Values(clean.groups));
  for (int32_t c : none.format_code) EXPECT_EQ(c, kFormatNone);
}

TEST(ProgramStream, MpegAudioOtherVideoStreamsAndMpeg1Packets) {
  const Result clean = Index(WithPackets({}), 2);
  Bytes mpeg1_audio = {0x00, 0x00, 0x01, 0xC2, 0x00, 0x08, 0x0F, 0x00, 0x00, 0x01, 0xB3, 0x00, 0x00, 0x00};
  Bytes other_video = PesPacket(0xE1, Bytes{0x00, 0x00, 0x01, 0xB3, 0x10, 0x00, 0x80, 0x13, 0x00, 0x00, 0x01, 0x00});
  const Result r = Index(WithPackets({PesPacket(0xC2, Bytes(50, 0), true), PesPacket(0xC3, Bytes(20, 0), true),
                                      mpeg1_audio, other_video}),
                         2);
  EXPECT_EQ(Values(r.groups), Values(clean.groups));
  EXPECT_EQ(r.format_code[2], kFormatMpa);
  EXPECT_EQ(r.format_code[3], kFormatNone);
}

}  // namespace
}  // namespace tessaly::test
