// Fuzz target: the IFO reading of a DVD folder (libdvdread under our checks, then
// every title's range, chapters and listing). The first byte picks the file the
// rest replaces (0 VIDEO_TS.IFO, 1 VTS_01_0.IFO, 2 VTS_02_0.IFO, the backup .BUP
// alike); the other files are those of the seeds in tests/fuzz/dvd-seeds (the
// DVD that tools/dvd-fixtures authors), with sparse VOB files of their sizes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "input/dvd_run.h"
#include "input/dvd_structure.h"

using namespace tessaly;

namespace {

const char* const kNames[3] = {"VIDEO_TS", "VTS_01_0", "VTS_02_0"};
const char* const kSeeds[3] = {"vmg", "vts01", "vts02"};

std::string g_folder;
std::string g_seed[3];

void Write(const std::string& path, const uint8_t* data, size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

void SetUp() {
  char tmpl[] = "/tmp/dvd_ifo_fuzz.XXXXXX";
  if (!mkdtemp(tmpl)) std::abort();
  g_folder = std::string(tmpl);
  for (int i = 0; i < 3; ++i) {
    std::ifstream in(std::string(TESSALY_SOURCE_DIR "/tests/fuzz/dvd-seeds/") + kSeeds[i], std::ios::binary);
    g_seed[i].assign(std::istreambuf_iterator<char>(in), {});
    if (g_seed[i].size() < 2) std::abort();
    g_seed[i].erase(0, 1);
  }
  for (const char* vob : {"VTS_01_1.VOB", "VTS_02_1.VOB"}) {
    std::FILE* f = std::fopen((g_folder + "/" + vob).c_str(), "wb");
    if (!f || ftruncate(fileno(f), 700 * 2048) != 0) std::abort();
    std::fclose(f);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (g_folder.empty()) SetUp();
  if (size < 1) return 0;
  const int which = data[0] % 3;
  for (int i = 0; i < 3; ++i) {
    const uint8_t* bytes = i == which ? data + 1 : reinterpret_cast<const uint8_t*>(g_seed[i].data());
    const size_t n = i == which ? size - 1 : g_seed[i].size();
    for (const char* ext : {".IFO", ".BUP"}) Write(g_folder + "/" + kNames[i] + ext, bytes, n);
  }
  DvdStructure dvd;
  std::string error;
  if (!ReadDvdStructure(g_folder, &dvd, &error)) {
    if (error.empty()) __builtin_trap();
    return 0;
  }
  (void)DescribeDvd(dvd);
  for (const DvdTitle& t : dvd.titles) {
    for (int c : t.chapter_cells)
      if (c < 0 || c >= static_cast<int>(t.cells.size())) __builtin_trap();
    DvdTitleRange range;
    if (TitleRange(dvd, t.number, &range, &error) && range.last_sector < range.first_sector) __builtin_trap();
  }
  return 0;
}
