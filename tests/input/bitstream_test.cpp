// Bit reader: the window arithmetic, the start code search (bulk scan against the
// byte-by-byte rule), and start codes split across program stream payloads.
#include <gtest/gtest.h>

#include <random>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

TEST(Bitstream, GetBitsAcrossWords) {
  TempDir dir;
  Bytes data(4096, 0);
  const Bytes head = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x11, 0x22, 0x33, 0x44};
  std::copy(head.begin(), head.end(), data.begin());
  TestEngine t({dir.Write("es", data)});
  // The reader is placed first because InitializeBuffer loads its words from wherever the reader
  // stands.
  PositionReader(t.e, 0, 0);
  InitializeBuffer(t.e.bs);
  Bitstream& bs = t.e.bs;
  // 32 bits with 32 left: the whole current word; the next word becomes current.
  EXPECT_EQ(GetBits(bs, 32), 0x12345678u);
  // An emptied word is replaced at once, so the count reads 32 here and not 0.
  EXPECT_EQ(bs.bits_left, 32);
  EXPECT_EQ(bs.current_word, 0x9ABCDEF0u);
  EXPECT_EQ(GetBits(bs, 29), 0x9ABCDEF0u >> 3);
  EXPECT_EQ(bs.bits_left, 3);
  // 5 bits with 3 left: the 3 remaining bits, then the top 2 of the next word.
  EXPECT_EQ(GetBits(bs, 5), ((0x0u) << 2) | (0x11 >> 6));
  // Two bits of the new word are used, 32 - 2 = 30. The mask in the next check drops those same
  // two bits.
  EXPECT_EQ(bs.bits_left, 30);
  EXPECT_EQ(ShowBits(bs, 30), 0x11223344u & 0x3FFFFFFF);
}

// The byte-by-byte rule the fast search must equal.
void PlainNextStartCode(Bitstream& bs) {
  // k is the number of bits before the next byte boundary: with 30 left, 6 go and 24 remain. With
  // 3 left, k equals the whole remainder, and subtracting would leave an empty current word, so
  // FlushBits has to bring in the next one.
  const int k = bs.bits_left % 8;
  if (k < bs.bits_left) bs.bits_left -= k; else FlushBits(bs, k);
  while (ShowBits(bs, 24) != 1) FlushBits(bs, 8);
}

// Equality covers the words, the bit count and the file position, so a search that finds the right
// code but has read ahead differently still fails.
struct ReaderState {
  uint32_t current, next;
  int bits_left;
  int64_t read_ptr, position;
  int file;
  bool operator==(const ReaderState&) const = default;
};
ReaderState StateOf(const Engine& e) {
  return {e.bs.current_word, e.bs.next_word, e.bs.bits_left, e.reader.read_ptr,
          FilePosition(e, e.reader.current_file), e.reader.current_file};
}

// Random bytes dense in zeros and prefixes, cut into files of odd sizes.
std::vector<Bytes> RandomSources(std::mt19937& rng, size_t total) {
  Bytes all(total);
  for (auto& b : all) {
    // Of 16 draws, 6 give 0, 2 give 1 and 8 give a random byte, so a 00 00 01 prefix turns up
    // about once in 55 bytes.
    const unsigned r = rng() % 16;
    b = r < 6 ? 0 : r < 8 ? 1 : static_cast<uint8_t>(rng());
  }
  std::vector<Bytes> files;
  size_t pos = 0;
  while (pos < total) {
    // Sizes run from 500 to 5499 bytes, the last file taking what is left, so a prefix can
    // straddle two files.
    const size_t n = std::min<size_t>(total - pos, 500 + rng() % 5000);
    files.emplace_back(all.begin() + static_cast<long>(pos), all.begin() + static_cast<long>(pos + n));
    pos += n;
  }
  return files;
}

void CompareSearches(const std::vector<std::string>& paths, std::mt19937& rng, int stream_type = kElementary) {
  // Two engines read the same files in lockstep, one per search, and get the same skips. Any
  // difference in state therefore comes from the search itself.
  TestEngine fast(paths), plain(paths);
  for (TestEngine* t : {&fast, &plain}) {
    t->e.stream_type = stream_type;
    PositionReader(t->e, 0, 0);
    InitializeBuffer(t->e.bs);
  }
  int found = 0;
  try {
    for (int i = 0; i < 5000; ++i) {
      // A skip of 1 to 40 bits starts at any bit offset and can pass a whole 32-bit word. Being at
      // least 1, it also keeps a search from finding the same prefix again.
      const int skip = static_cast<int>(rng() % 40) + 1;  // misalign between searches
      FlushBits(fast.e.bs, skip);
      FlushBits(plain.e.bs, skip);
      PlainNextStartCode(plain.e.bs);
      NextStartCode(fast.e.bs);
      ASSERT_EQ(StateOf(fast.e), StateOf(plain.e)) << "search " << i;
      ++found;
    }
  } catch (const RunEnded&) {
  }
  // Running out of input is the normal way out of the loop, so this count guards against a run
  // that ended after comparing almost nothing.
  EXPECT_GT(found, 100);
}

TEST(Bitstream, BulkStartCodeSearchEqualsTheByteRule) {
  std::mt19937 rng(1234);
  for (int round = 0; round < 4; ++round) {
    TempDir dir;
    std::vector<std::string> paths;
    int i = 0;
    for (const Bytes& f : RandomSources(rng, 60000)) paths.push_back(dir.Write(std::to_string(i++) + ".bin", f));
    CompareSearches(paths, rng);
  }
}

TEST(Bitstream, BulkStartCodeSearchEqualsTheByteRuleInProgramStreams) {
  std::mt19937 rng(99);
  TempDir dir;
  Bytes es(60000);
  for (auto& b : es) {
    const unsigned r = rng() % 16;
    b = r < 6 ? 0 : r < 8 ? 1 : static_cast<uint8_t>(rng());
  }
  Bytes ps = MakeProgramStream(es, 333);
  const std::string path = dir.Write("ps.vob", ps);
  // There is one file, so the breaks that both searches must cross are those between packets, not
  // file ends.
  CompareSearches({path}, rng, kProgram);
}

TEST(Bitstream, AlignedOnAStartCodeConsumesNothing) {
  TempDir dir;
  // The 0xFF fill holds no prefix, so the code at byte 4 is the only one to find.
  Bytes data(4096, 0xFF);
  const Bytes code = {0x00, 0x00, 0x01, 0xB3};
  std::copy(code.begin(), code.end(), data.begin() + 4);
  TestEngine t({dir.Write("es", data)});
  PositionReader(t.e, 0, 0);
  InitializeBuffer(t.e.bs);
  // Dropping 32 bits puts the reader exactly on the first byte of the code.
  FlushBits(t.e.bs, 32);
  const ReaderState before = StateOf(t.e);
  NextStartCode(t.e.bs);
  EXPECT_EQ(StateOf(t.e), before);
  EXPECT_EQ(GetBits(t.e.bs, 32), 0x1B3u);
}

TEST(Bitstream, StartCodeSplitAcrossPayloadsWithAudioBetween) {
  // ... 00 00 | AC-3 packet, padding, pack | 01 B3 ...
  Bytes out = PackHeader();
  Bytes first(100, 0x55);
  first.push_back(0x00);
  first.push_back(0x00);
  // The 0xBD and 0xC0 payloads carry a complete 00 00 01 B3 as decoys. Only the two 0xE0 payloads,
  // joined, give the right one.
  for (const Bytes& p : {PesPacket(0xE0, first, true),
                         PesPacket(0xBD, Bytes{0x80, 0x01, 0x00, 0x01, 0x0B, 0x77, 0x00, 0x00, 0x01, 0xB3}, true),
                         PesPacket(0xC0, Bytes{0x00, 0x00, 0x01, 0xB3, 0x00}, true),
                         PackHeader(),
                         PesPacket(0xE0, Bytes{0x01, 0xB3, 0x16, 0x00, 0xF0, 0x15, 0, 0, 0, 0, 0, 0, 0, 0}, false)})
    out.insert(out.end(), p.begin(), p.end());
  out.resize(2048 * 3, 0xFF);
  TempDir dir;
  TestEngine t({dir.Write("split.vob", out)});
  // The type is set before the first fill, so that the packets are already unpacked there.
  t.e.stream_type = kProgram;
  PositionReader(t.e, 0, 0);
  InitializeBuffer(t.e.bs);
  NextStartCode(t.e.bs);
  EXPECT_EQ(GetBits(t.e.bs, 32), 0x1B3u);
  // These bytes follow the code only in the second 0xE0 packet, which shows that the search did
  // not stop at a decoy.
  EXPECT_EQ(GetBits(t.e.bs, 24), 0x1600F0u);
}

}  // namespace
}  // namespace tessaly::test
