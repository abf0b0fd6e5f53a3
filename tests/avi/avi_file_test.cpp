// The AVI writer's layout byte by byte, its failures, and the compressors'
// refusals. What ffprobe and ffmpeg make of the files is check_avi.py's part.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>

#include "platform/avi_file.h"
#include "output/video_encoder.h"
#include "tests/test_support.h"

namespace tessaly {
namespace {

using test::Bytes;

// Builds the value from single bytes, lowest first, so it works at any alignment and on any host
// byte order. Each byte is widened before its shift, which keeps the top byte out of signed
// arithmetic. The caller must make sure that four bytes exist at the offset.
uint32_t U32(const Bytes& d, size_t at) {
  return uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24;
}
uint16_t U16(const Bytes& d, size_t at) { return uint16_t(d[at] | d[at + 1] << 8); }

// The iterator holds a descriptor of its own while it lists the directory, so the count includes
// it. Only the difference between two calls means anything.
int OpenDescriptors() {
  int n = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// Offsets count from the start of the whole file, also for chunks nested in a LIST. The payload
// starts 8 bytes after the header, and the size covers neither header nor pad byte.
struct Chunk {
  uint32_t id;
  size_t at;    // offset of the chunk header
  uint32_t size;
};

// The chunks of the file in order (LIST bodies entered), checking that every size
// stays inside its parent and odd chunks are padded with a zero byte.
std::vector<Chunk> Walk(const Bytes& d, size_t from, size_t to) {
  std::vector<Chunk> out;
  size_t p = from;
  // A tail of 1 to 7 bytes cannot hold a header and ends the loop; the final comparison of
  // position and end then reports it.
  while (p + 8 <= to) {
    Chunk c{U32(d, p), p, U32(d, p + 4)};
    EXPECT_LE(p + 8 + c.size, to) << "chunk at " << p;
    out.push_back(c);
    if (c.id == FourCC('L', 'I', 'S', 'T')) {
      // A LIST payload opens with a four-byte type, so its children start at 12, not 8. The
      // recursive call checks that they fill the list exactly, and they are appended right after
      // their parent, which flattens the tree in file order.
      auto inner = Walk(d, p + 12, p + 8 + c.size);
      out.insert(out.end(), inner.begin(), inner.end());
    } else if (c.size & 1) {
      EXPECT_EQ(d.at(p + 8 + c.size), 0) << "pad byte of chunk at " << p;
    }
    // The pad byte is not part of the stored size: a 7-byte chunk advances by 8 + 7 + 1 = 16.
    p += 8 + c.size + (c.size & 1);
  }
  EXPECT_EQ(p, to);
  return out;
}

// The countdown runs only on chunks whose id matches, so 0 means the first match. The result
// points into the vector passed in and is valid only while that vector is alive and unchanged.
const Chunk* Find(const std::vector<Chunk>& cs, uint32_t id, int nth = 0) {
  for (const Chunk& c : cs)
    if (c.id == id && nth-- == 0) return &c;
  return nullptr;
}

BitmapInfoHeader Header(int w, int h, bool yuy2) {
  BitmapInfoHeader b;
  b.biWidth = w;
  b.biHeight = h;
  b.biBitCount = yuy2 ? 16 : 24;
  b.biCompression = yuy2 ? FourCC('Y', 'U', 'Y', '2') : 0;
  // Counts packed rows without padding: 63x48 RGB gives 9072, although padded bitmap rows would
  // need 192 * 48 = 9216.
  b.biSizeImage = uint32_t(w * h * (yuy2 ? 2 : 3));
  return b;
}

struct Sample {
  Bytes data;
  bool key;
};

TEST(AviFile, LayoutHeadersAndIndexForEachRate) {
  test::TempDir dir;
  // A compressed format with three bytes of private data: the format chunk is odd.
  BitmapInfoHeader bih = Header(720, 480, false);
  bih.biCompression = FourCC('F', 'F', 'V', '1');
  // Announces 40 header bytes plus 3 private ones. BitmapInfoBytes still returns just the 40, so
  // the private bytes are appended by hand below.
  bih.biSize = 43;
  Bytes format = BitmapInfoBytes(bih);
  ASSERT_EQ(format.size(), 40u);
  format.insert(format.end(), {1, 2, 3});
  // An even size, an odd one that needs a pad byte, an empty sample and a single byte. The empty
  // one must still get a chunk, an index entry and a place in the frame count.
  const std::vector<Sample> samples = {{Bytes(100, 0xAA), true}, {Bytes(7, 0x55), false}, {{}, false},
                                       {Bytes(1, 0x11), true}};
  // The frame time is 1000000 * scale / rate, rounded to nearest: 29970 gives 33366.7, so 33367,
  // and 23976 gives 41708.4, so 41708. Always rounding down would fail the first, always rounding
  // up the second.
  const struct { uint32_t rate, scale, usec; } rates[] = {{29970, 1000, 33367}, {23976, 1000, 41708}, {25000, 1000, 40000}};
  for (const auto& r : rates) {
    SCOPED_TRACE(r.rate);
    const std::string path = dir.path("layout.avi");
    AviStreamInfo info;
    info.handler = FourCC('F', 'F', 'V', '1');
    info.rate = r.rate;
    info.scale = r.scale;
    info.suggested_buffer_size = 720 * 480 * 3;
    info.width = 720;
    info.height = 480;
    AviFile avi;
    std::string error;
    ASSERT_TRUE(avi.Create(path, info, format, &error)) << error;
    for (const Sample& s : samples) {
      // Starts at -1 so that the 0 reported for the empty sample is seen to have been stored.
      int64_t got = -1;
      ASSERT_TRUE(avi.WriteSample(s.data.data(), uint32_t(s.data.size()), s.key, &got, &error)) << error;
      EXPECT_EQ(got, int64_t(s.data.size()));
    }
    EXPECT_EQ(avi.frames(), 4);
    ASSERT_TRUE(avi.Close(&error)) << error;
    EXPECT_FALSE(avi.IsOpen());

    const Bytes d = test::ReadAll(path);
    ASSERT_GT(d.size(), 12u);
    EXPECT_EQ(U32(d, 0), FourCC('R', 'I', 'F', 'F'));
    EXPECT_EQ(U32(d, 4), d.size() - 8);
    EXPECT_EQ(U32(d, 8), FourCC('A', 'V', 'I', ' '));
    // Skips the RIFF id, its size and the form type, which take 12 bytes together.
    const auto cs = Walk(d, 12, d.size());
    const Chunk* avih = Find(cs, FourCC('a', 'v', 'i', 'h'));
    const Chunk* strh = Find(cs, FourCC('s', 't', 'r', 'h'));
    const Chunk* strf = Find(cs, FourCC('s', 't', 'r', 'f'));
    const Chunk* idx1 = Find(cs, FourCC('i', 'd', 'x', '1'));
    ASSERT_TRUE(avih && strh && strf && idx1);
    ASSERT_EQ(avih->size, 56u);
    const size_t a = avih->at + 8;
    EXPECT_EQ(U32(d, a), r.usec);
    EXPECT_EQ(U32(d, a + 12), 0x10u);  // has an index
    EXPECT_EQ(U32(d, a + 16), 4u);     // frames
    EXPECT_EQ(U32(d, a + 24), 1u);     // streams
    EXPECT_EQ(U32(d, a + 28), 720u * 480 * 3);
    EXPECT_EQ(U32(d, a + 32), 720u);
    EXPECT_EQ(U32(d, a + 36), 480u);
    ASSERT_EQ(strh->size, 56u);
    const size_t s = strh->at + 8;
    EXPECT_EQ(U32(d, s), FourCC('v', 'i', 'd', 's'));
    EXPECT_EQ(U32(d, s + 4), FourCC('F', 'F', 'V', '1'));
    EXPECT_EQ(U32(d, s + 20), r.scale);
    EXPECT_EQ(U32(d, s + 24), r.rate);
    EXPECT_EQ(U32(d, s + 32), 4u);  // length
    EXPECT_EQ(U32(d, s + 36), 720u * 480 * 3);
    EXPECT_EQ(U32(d, s + 40), 0xFFFFFFFFu);  // quality -1
    // The frame rectangle holds four 16-bit values from offset 48: left, top, right, bottom. With
    // the origin at zero the last two are the width and height.
    EXPECT_EQ(U16(d, s + 52), 720);
    EXPECT_EQ(U16(d, s + 54), 480);
    EXPECT_EQ(Bytes(d.begin() + long(strf->at + 8), d.begin() + long(strf->at + 8 + strf->size)), format);

    // movi: one 00dc chunk per sample, the index pointing at each relative to 'movi'.
    const Chunk* movi = nullptr;
    // A list carries the id LIST, and its type is the first word of the payload, so Find cannot
    // tell movi from the other lists.
    for (const Chunk& c : cs)
      if (c.id == FourCC('L', 'I', 'S', 'T') && U32(d, c.at + 8) == FourCC('m', 'o', 'v', 'i')) movi = &c;
    ASSERT_TRUE(movi);
    // Index offsets count from the word 'movi' itself, not from the LIST header. A sample chunk
    // directly behind that word has offset 4; after its 100 bytes the next one has 4 + 8 + 100 =
    // 112.
    const size_t movi_id = movi->at + 8;
    ASSERT_EQ(idx1->size, 16u * samples.size());
    for (size_t i = 0; i < samples.size(); ++i) {
      const Chunk* c = Find(cs, FourCC('0', '0', 'd', 'c'), int(i));
      ASSERT_TRUE(c);
      EXPECT_GT(c->at, movi_id);
      EXPECT_EQ(c->size, samples[i].data.size());
      EXPECT_EQ(Bytes(d.begin() + long(c->at + 8), d.begin() + long(c->at + 8 + c->size)), samples[i].data);
      // Each 16-byte entry holds id, flags, offset and size; the size is again the unpadded one, 7
      // and not 8 for the second sample.
      const size_t e = idx1->at + 8 + 16 * i;
      EXPECT_EQ(U32(d, e), FourCC('0', '0', 'd', 'c'));
      EXPECT_EQ(U32(d, e + 4), samples[i].key ? 0x10u : 0u);
      EXPECT_EQ(U32(d, e + 8), c->at - movi_id);
      EXPECT_EQ(U32(d, e + 12), c->size);
    }
  }
}

TEST(AviFile, UncompressedBitmapsGoInto00dbChunks) {
  test::TempDir dir;
  AviStreamInfo info;
  info.rate = 25000;
  info.width = 2;
  info.height = 2;
  // Declared after the temporary directory, so it is destroyed first and can finish its file while
  // the directory object still exists.
  AviFile avi;
  std::string error;
  ASSERT_TRUE(avi.Create(dir.path("raw.avi"), info, BitmapInfoBytes(Header(2, 2, false)), &error)) << error;
  EXPECT_EQ(avi.chunk_id(), FourCC('0', '0', 'd', 'b'));
  // Two BGR pixels take 6 bytes, padded to 8 per row, and two rows make 16.
  const Bytes frame(16, 7);
  ASSERT_TRUE(avi.WriteSample(frame.data(), 16, true, nullptr, &error));
  // The destructor finishes the file.
}

TEST(AviFile, CreateRefusalsLeaveNothingOpen) {
  test::TempDir dir;
  AviStreamInfo info;
  info.rate = 29970;
  info.width = 64;
  info.height = 48;
  const Bytes format = BitmapInfoBytes(Header(64, 48, false));
  const int fds = OpenDescriptors();
  const struct {
    std::string path;
    std::vector<uint8_t> format;
    std::string message;
  } cases[] = {
      {dir.path("missing/x.avi"), format, "Cannot create " + dir.path("missing/x.avi") + ": No such file or directory"},
      {dir.path(""), format, "Cannot create " + dir.path("") + ": Is a directory"},
      {"/dev/full", format, "Cannot write /dev/full: No space left on device"},
      {dir.path("short.avi"), Bytes(39, 0), "unsupported video stream format"},
  };
  // The cases fail at different stages: the first two when the path is opened, /dev/full only when
  // data is written to it, and the last on a format one byte short of the 40-byte header.
  for (const auto& c : cases) {
    AviFile avi;
    std::string error;
    EXPECT_FALSE(avi.Create(c.path, info, c.format, &error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    EXPECT_FALSE(avi.IsOpen());
    EXPECT_FALSE(avi.WriteSample("x", 1, true, nullptr, &error));
    EXPECT_TRUE(avi.Close(&error));
    // Counted while the writer is still in scope, so its destructor cannot be what released the
    // descriptor.
    EXPECT_EQ(OpenDescriptors(), fds) << c.path;
  }
  EXPECT_FALSE(std::filesystem::exists(dir.path("short.avi")));
}

// A write that fails part-way (the file size limit, which stands in for a full disk):
// every later write and Close report it, and the file keeps its complete samples
// with headers that count exactly those.
TEST(AviFile, FailedWriteIsReportedAndTheCompleteSamplesStayReadable) {
  test::TempDir dir;
  const std::string path = dir.path("limited.avi");
  constexpr int kSample = 10001;  // odd: padded
  // The size limit and the ignored signal last for the life of a process, so a child takes them
  // on; the parent can then read the file and run later tests unaffected.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // By default this signal kills the process at the limit. Ignored, it lets the write return the
    // "File too large" error that is checked below.
    std::signal(SIGXFSZ, SIG_IGN);
    // 5 MiB is 5242880 bytes and each sample takes 8 + 10001 + 1 = 10010, so about 523 fit and the
    // loop hits the limit long before 2000.
    rlimit r{5 << 20, 5 << 20};
    setrlimit(RLIMIT_FSIZE, &r);
    const int fds = OpenDescriptors();
    int code = 0;
    {
      AviStreamInfo info;
      info.rate = 25000;
      info.width = 100;
      info.height = 100;
      BitmapInfoHeader b = Header(100, 100, false);
      b.biCompression = FourCC('M', 'J', 'P', 'G');
      AviFile avi;
      std::string error;
      // Leaves without running the test framework's exit code or flushing copied output buffers.
      // The parent sees only the exit status, so each check has its own number; when several of
      // the later ones fail, the last one wins.
      if (!avi.Create(path, info, BitmapInfoBytes(b), &error)) _exit(10);
      Bytes s(kSample);
      int n = 0;
      for (; n < 2000; ++n) {
        // Fills each sample with the low byte of its number, which lets the parent check order and
        // completeness.
        std::memset(s.data(), n & 0xFF, s.size());
        if (!avi.WriteSample(s.data(), kSample, n % 3 == 0, nullptr, &error)) break;
      }
      const std::string want = "Cannot write " + path + ": File too large";
      if (n == 2000 || error != want) code = 11;
      std::string again;
      if (avi.WriteSample(s.data(), kSample, true, nullptr, &again) || again != want) code = 12;
      std::string closing;
      if (avi.Close(&closing) || closing != want) code = 13;
      if (avi.IsOpen()) code = 14;
    }
    // The inner block has ended, so the writer is already destroyed when the descriptors are
    // counted.
    if (OpenDescriptors() != fds) code = 15;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  const Bytes d = test::ReadAll(path);
  ASSERT_LE(d.size(), size_t(5) << 20);
  EXPECT_EQ(U32(d, 4), d.size() - 8);
  // The walk must end exactly at the end of the file, so a half-written chunk left at the tail
  // would fail here.
  const auto cs = Walk(d, 12, d.size());
  std::vector<const Chunk*> frames;
  for (const Chunk& c : cs)
    if (c.id == FourCC('0', '0', 'd', 'c')) frames.push_back(&c);
  ASSERT_GT(frames.size(), 400u);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_EQ(frames[i]->size, uint32_t(kSample));
    // Checking the first and last byte catches a sample that is cut short or shifted.
    EXPECT_EQ(d[frames[i]->at + 8], i & 0xFF);
    EXPECT_EQ(d[frames[i]->at + 8 + kSample - 1], i & 0xFF);
  }
  const Chunk* avih = Find(cs, FourCC('a', 'v', 'i', 'h'));
  const Chunk* strh = Find(cs, FourCC('s', 't', 'r', 'h'));
  ASSERT_TRUE(avih && strh);
  EXPECT_EQ(U32(d, avih->at + 8 + 16), frames.size());
  EXPECT_EQ(U32(d, strh->at + 8 + 32), frames.size());
  // The index follows when there was room for it after the cut, and is announced only then.
  const Chunk* idx1 = Find(cs, FourCC('i', 'd', 'x', '1'));
  EXPECT_EQ(U32(d, avih->at + 8 + 12), idx1 ? 0x10u : 0u);
  if (idx1) {
    ASSERT_EQ(idx1->size, 16 * frames.size());
    for (size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(U32(d, idx1->at + 8 + 16 * i + 4), i % 3 == 0 ? 0x10u : 0u);
  }
}

TEST(Compressor, ListOffersTheNamedChoices) {
  std::map<std::string, CompressorInfo> by_name;
  for (const CompressorInfo& c : ListCompressors()) by_name[c.name] = c;
  for (const char* n : {"uncompressed", "ffv1", "huffyuv", "mjpeg", "mpeg4"}) {
    // Must come before the lookup below, because indexing the map with a missing name would insert
    // an empty entry.
    ASSERT_TRUE(by_name.count(n)) << n;
    EXPECT_EQ(FindCompressor(n)->handler, by_name[n].handler);
  }
  EXPECT_EQ(by_name["uncompressed"].description, "Full Frames (Uncompressed)");
  EXPECT_EQ(by_name["uncompressed"].handler, FourCC('D', 'I', 'B', ' '));
  EXPECT_TRUE(by_name["ffv1"].lossless && by_name["huffyuv"].lossless && !by_name["mpeg4"].lossless);
  EXPECT_EQ(FindCompressor("divx"), nullptr);
}

TEST(Compressor, RefusalsSayWhy) {
  const struct {
    const char* name;
    BitmapInfoHeader input;
    int quality;
    const char* message;
  } cases[] = {
      {"divx", Header(64, 48, false), -1, "Unknown compressor \"divx\" (choose one of: uncompressed, ffv1"},
      {"ffv1", Header(63, 48, true), -1, "YUY2 frames need an even width (got 63x48)"},
      {"uncompressed", Header(63, 48, true), -1, "YUY2 frames need an even width"},
      {"mpeg4", Header(63, 48, false), -1, "The mpeg4 compressor needs an even width (got 63x48)"},
      {"mjpeg", Header(63, 48, false), -1, "The mjpeg compressor needs an even width"},
      {"mpeg4", Header(64, 47, false), -1, "The mpeg4 compressor needs an even height (got 64x47)"},
      {"ffv1", Header(0, 48, false), -1, "Unsupported frame size 0x48"},
      {"mjpeg", Header(64, 48, false), 10001, "Quality must be 0..10000 or -1"},
  };
  for (const auto& c : cases) {
    VideoEncoder comp;
    CompressorChoice choice;
    choice.name = c.name;
    choice.quality = c.quality;
    std::string error;
    EXPECT_FALSE(comp.Start(choice, c.input, 29970, 1000, &error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    std::vector<EncodedPacket> packets;
    // After a refused Start, Encode must fail too and hand out no packets. The buffer is large
    // enough for every frame size in the table.
    EXPECT_FALSE(comp.Encode(Bytes(64 * 48 * 3).data(), &packets, &error));
    EXPECT_TRUE(packets.empty());
  }
  BitmapInfoHeader rgb565 = Header(64, 48, false);
  // 16 bits with compression 0 is plain RGB, so the bit depth alone must not make it pass as YUY2.
  rgb565.biBitCount = 16;
  VideoEncoder comp;
  std::string error;
  EXPECT_FALSE(comp.Start(CompressorChoice{}, rgb565, 29970, 1000, &error));
  EXPECT_NE(error.find("24-bit RGB or YUY2 frames only"), std::string::npos) << error;
}

// Bitmap rows are whole 32-bit words: a 63-pixel BGR row (189 bytes) goes out as 192.
TEST(Compressor, UncompressedPadsBitmapRowsAndKeepsYuy2AsIs) {
  for (bool yuy2 : {false, true}) {
    SCOPED_TRACE(yuy2);
    // 62 YUY2 pixels take 124 bytes, already a multiple of 4, so that case needs no padding.
    const int w = yuy2 ? 62 : 63, h = 5;
    const size_t row = size_t(w) * (yuy2 ? 2 : 3), out_row = yuy2 ? row : 192;
    VideoEncoder comp;
    std::string error;
    ASSERT_TRUE(comp.Start(CompressorChoice{}, Header(w, h, yuy2), 25000, 1000, &error)) << error;
    EXPECT_EQ(comp.handler(), FourCC('D', 'I', 'B', ' '));
    const Bytes f = comp.format();
    ASSERT_EQ(f.size(), 40u);
    EXPECT_EQ(U32(f, 16), yuy2 ? FourCC('Y', 'U', 'Y', '2') : 0u);
    // The output format must state the padded size, 192 * 5 = 960 for RGB, though the input header
    // says 189 * 5 = 945.
    EXPECT_EQ(U32(f, 20), out_row * h);
    Bytes in(row * h);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 7 + 1);
    std::vector<EncodedPacket> packets;
    ASSERT_TRUE(comp.Encode(in.data(), &packets, &error)) << error;
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(packets[0].key);
    ASSERT_EQ(packets[0].size, out_row * h);
    const uint8_t* data = packets[0].data;
    for (int y = 0; y < h; ++y) {
      // Row y of the output is compared with row y of the input, so the order of the rows must
      // stay as given.
      EXPECT_EQ(0, std::memcmp(data + out_row * y, in.data() + row * y, row)) << y;
      for (size_t b = row; b < out_row; ++b) EXPECT_EQ(data[out_row * y + b], 0);
    }
  }
}

}  // namespace
}  // namespace tessaly
