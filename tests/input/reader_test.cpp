// Source list and sector reader: the cross-file sector rule, the end of the
// sources, positions, and sources that cannot be used.
#include <gtest/gtest.h>

#include <numeric>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

Bytes Counting(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 8));
  return b;
}

struct Sector {
  Bytes bytes;
  int file;
  int64_t position;  // FilePosition of the current file after the read
};

// Every sector FillBuffer delivers until the run ends.
std::vector<Sector> ReadSectors(TestEngine& t) {
  std::vector<Sector> out;
  PositionReader(t.e, 0, 0);
  CatchRunEnd(t.e, RunThread::kWorker, [&] {
    for (int i = 0; i < 100; ++i) {
      FillBuffer(t.e);
      const SectorReader& r = t.e.reader;
      out.push_back({Bytes(r.buffer, r.buffer + kSectorSize), r.current_file, FilePosition(t.e, r.current_file)});
    }
  });
  return out;
}

TEST(SectorReader, CompletesShortSectorsFromTheNextFileAndDeliversTheLastPartial) {
  TempDir dir;
  const Bytes a = Counting(5000, 1), b = Counting(3000, 99);
  TestEngine t({dir.Write("a", a), dir.Write("b", b)});
  const auto sectors = ReadSectors(t);
  ASSERT_EQ(sectors.size(), 4u);
  EXPECT_EQ(sectors[0].bytes, Bytes(a.begin(), a.begin() + 2048));
  EXPECT_EQ(sectors[1].bytes, Bytes(a.begin() + 2048, a.begin() + 4096));
  Bytes third(a.begin() + 4096, a.end());
  third.insert(third.end(), b.begin(), b.begin() + 1144);
  EXPECT_EQ(sectors[2].bytes, third);
  EXPECT_EQ(sectors[2].file, 1);
  EXPECT_EQ(sectors[2].position, 1144);  // positions stay exact file offsets
  // The last file's short last sector is a sector of its own: its 1856 bytes, then
  // zeros.
  Bytes last(b.begin() + 1144, b.end());
  last.resize(kSectorSize, 0);
  EXPECT_EQ(sectors[3].bytes, last);
  EXPECT_EQ(sectors[3].position, 3000);
  EXPECT_EQ(t.e.reader.current_file_base, 5000);
  EXPECT_EQ(t.e.run.end_code, kEndOfSources);
}

TEST(SectorReader, ExactMultipleDeliversEverySectorThenEnds) {
  TempDir dir;
  TestEngine t({dir.Write("a", Counting(4096, 3))});
  const auto sectors = ReadSectors(t);
  EXPECT_EQ(sectors.size(), 2u);
  EXPECT_EQ(t.e.run.end_code, kEndOfSources);
}

TEST(SectorReader, TinyMiddleFilesAreCrossedWithoutStaleBytes) {
  // A completing read shorter than the rest of the sector goes on to the next file.
  TempDir dir;
  const Bytes a = Counting(1000, 1), b = Counting(10, 2), c = Counting(0, 0), d = Counting(5000, 4);
  TestEngine t({dir.Write("a", a), dir.Write("b", b), dir.Write("c", c), dir.Write("d", d)});
  const auto sectors = ReadSectors(t);
  ASSERT_GE(sectors.size(), 1u);
  Bytes want = a;
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), d.begin(), d.begin() + (2048 - 1010));
  EXPECT_EQ(sectors[0].bytes, want);
  EXPECT_EQ(sectors[0].file, 3);
  ASSERT_EQ(sectors.size(), 3u);  // 6010 bytes: two whole sectors and the rest
  Bytes rest(d.begin() + (4096 - 1010), d.end());
  rest.resize(kSectorSize, 0);
  EXPECT_EQ(sectors[2].bytes, rest);
}

TEST(SectorReader, AbsolutePositionsBackToFilePositions) {
  TempDir dir;
  TestEngine t({dir.Write("a", Counting(5000, 1)), dir.Write("b", Counting(3000, 2))});
  struct Case { int64_t abs; int file; int64_t offset; };
  for (const Case& c : {Case{0, 0, 0}, Case{4999, 0, 4999}, Case{5000, 0, 5000}, Case{5001, 1, 1},
                        Case{8000, 1, 3000}}) {
    int file = -1;
    int64_t offset = -1;
    AbsoluteToStreamPosition(t.e.sources, c.abs, &file, &offset);
    EXPECT_EQ(file, c.file) << c.abs;
    EXPECT_EQ(offset, c.offset) << c.abs;
  }
  EXPECT_EQ(FileBase(t.e.sources, 1), 5000);
  EXPECT_EQ(t.e.sources.total_size, 8000);
}

TEST(SourceList, RefusesMissingDirectoriesAndThe257thFile) {
  TempDir dir;
  SourceList list;
  std::string error;
  EXPECT_FALSE(AddSource(list, dir.path("missing"), &error));
  EXPECT_EQ(error, "File not found or bad file format !");
  EXPECT_FALSE(AddSource(list, dir.path(""), &error));  // a directory is not a source
  const std::string f = dir.Write("f", Counting(10, 0));
  for (int i = 0; i < kMaxSources; ++i) ASSERT_TRUE(AddSource(list, f));
  EXPECT_FALSE(AddSource(list, f, &error));
  EXPECT_NE(error.find("256"), std::string::npos);
  EXPECT_EQ(list.count(), kMaxSources);
  CloseSources(list);
  EXPECT_EQ(list.count(), 0);
}

}  // namespace
}  // namespace tessaly::test
