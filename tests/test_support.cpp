/*
 * Builds small MPEG streams in memory, manages temporary files and runs the engine without a
 * second thread. The Put functions append to one BitWriter, and MakeStream calls them in stream
 * order: sequence, group, pictures, end code. Its bytes can be passed to MakeProgramStream, which
 * wraps them in packs. TestEngine opens files by path, so a synthetic stream has to be written out
 * first, for example with TempDir.
 */
#include "test_support.h"

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "output/codec_output.h"

namespace tessaly::test {

namespace {
// The tests' engines save as the front ends' do.
const bool codec_output_used = (UseCodecOutput(), true);
}  // namespace

std::string FixturePath(const std::string& name) {
  return std::string(TESSALY_SOURCE_DIR) + "/tests/fixtures/" + name;
}
std::string SamplePath(const std::string& name) { return std::string(TESSALY_SOURCE_DIR) + "/samples/" + name; }

// A file that cannot be opened gives the same empty result as an empty file.
Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

TempDir::TempDir() {
  std::random_device rd;
  dir_ = std::filesystem::temp_directory_path() / ("tessaly-test-" + std::to_string(rd()) + std::to_string(rd()));
  std::filesystem::create_directories(dir_);
}
TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload reports failure through ec instead of throwing, which matters inside a
  // destructor.
  std::filesystem::remove_all(dir_, ec);
}
std::string TempDir::Write(const std::string& name, const Bytes& data) const {
  const std::string p = path(name);
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  return p;
}

// Writes the low n bits of value, highest first, adding a zero byte whenever the last one is full.
// Put(5, 3) on an empty writer sets bits 1, 0, 1 and leaves 0xA0.
void BitWriter::Put(uint32_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (bits_ % 8 == 0) data_.push_back(0);
    if ((value >> i) & 1) data_.back() |= static_cast<uint8_t>(0x80 >> (bits_ % 8));
    ++bits_;
  }
}

// Sizes are split: the low 12 bits go here and the next two into the extension, so width 4100 is
// stored as 4 and 1. With mpeg1 set, the extension is left out, and progressive, chroma_format,
// rate_n and rate_d have no effect.
void PutSequence(BitWriter& w, int width, int height, int frame_rate_code, bool progressive, int chroma_format,
                 bool mpeg1, int rate_n, int rate_d) {
  w.StartCode(0xB3);
  w.Put(width & 0xFFF, 12);
  w.Put(height & 0xFFF, 12);
  w.Put(2, 4);  // 4:3
  w.Put(frame_rate_code, 4);
  w.Put(20000, 18);
  w.Put(1, 1);
  w.Put(112, 10);
  w.Put(0, 1);
  w.Put(0, 1);  // default intra matrix
  w.Put(0, 1);  // flat non-intra matrix
  if (mpeg1) return;
  w.StartCode(0xB5);
  w.Put(1, 4);
  w.Put(0x48, 8);
  w.Put(progressive ? 1 : 0, 1);
  w.Put(chroma_format, 2);
  w.Put(width >> 12, 2);
  w.Put(height >> 12, 2);
  w.Put(0, 12);
  w.Put(1, 1);
  w.Put(0, 8);
  w.Put(0, 1);
  w.Put(rate_n, 2);
  w.Put(rate_d, 5);
}

void PutGop(BitWriter& w) {
  w.StartCode(0xB8);
  w.Put(0, 25);
  w.Put(1, 1);  // closed_gop
  w.Put(0, 1);
  w.Put(0, 5);  // padding to a byte
}

void PutPicture(BitWriter& w, const PictureSpec& p) {
  const int type = p.type == 'I' ? 1 : p.type == 'P' ? 2 : 3;
  w.StartCode(0x00);
  w.Put(0, 10);
  w.Put(type, 3);
  w.Put(0xFFFF, 16);
  // P pictures carry one four-bit group here and B pictures two, so the header length depends on
  // the type; the next StartCode pads to a byte.
  if (type >= 2) w.Put(0x7, 4);
  if (type == 3) w.Put(0x7, 4);
  w.Put(0, 1);  // no extra information
  w.StartCode(0xB5);
  w.Put(8, 4);
  w.Put(0xFFFF, 16);  // f_codes (15 = unused)
  w.Put(0, 2);
  w.Put(p.structure, 2);
  w.Put(p.tff, 1);
  // Set for frame pictures only, since MPEG-2 requires zero here in field pictures.
  w.Put(p.structure == 3 ? 1 : 0, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(0, 1);
  w.Put(p.rff, 1);
  w.Put(1, 1);
  w.Put(p.progressive_frame, 1);
  w.Put(0, 1);
  // A slice whose body never contains a start code prefix.
  w.StartCode(0x01);
  for (int i = 0; i < p.padding; ++i) w.Put(0xA5, 8);
}

Bytes MakeStream(const std::vector<PictureSpec>& pictures, int width, int height, int frame_rate_code) {
  BitWriter w;
  PutSequence(w, width, height, frame_rate_code);
  PutGop(w);
  for (const PictureSpec& p : pictures) PutPicture(w, p);
  w.StartCode(0xB7);
  return w.data();
}

Bytes PackHeader() {
  // MPEG-2 pack header, no stuffing.
  return {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00, 0x04, 0x00, 0x04, 0x01, 0x01, 0x89, 0xC3, 0xF8};
}

Bytes PesPacket(uint8_t stream_id, const Bytes& payload, bool pts) {
  // The length counts what follows the length field: three header bytes, five more with a PTS,
  // then the payload. 1000 bytes without PTS give 1003. It must fit in 16 bits.
  const size_t length = (pts ? 8 : 3) + payload.size();
  Bytes p = {0x00, 0x00, 0x01, stream_id, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 0x80,
             static_cast<uint8_t>(pts ? 0x80 : 0x00), static_cast<uint8_t>(pts ? 5 : 0)};
  if (pts)
    for (uint8_t b : {0x21, 0x00, 0x01, 0x00, 0x01}) p.push_back(b);
  for (uint8_t b : payload) p.push_back(b);
  return p;
}

// Each pack holds 14 header bytes, 9 packet header bytes, the payload and a padding packet of at
// least 6, so chunk must lie between 1 and 2019.
Bytes MakeProgramStream(const Bytes& es, int chunk) {
  Bytes out;
  size_t pos = 0;
  while (pos < es.size()) {
    Bytes pack = PackHeader();
    const size_t n = std::min<size_t>(static_cast<size_t>(chunk), es.size() - pos);
    Bytes v = PesPacket(0xE0, Bytes(es.begin() + static_cast<long>(pos), es.begin() + static_cast<long>(pos + n)));
    pos += n;
    pack.insert(pack.end(), v.begin(), v.end());
    // Padding packet to the end of the 2048-byte pack.
    const size_t room = 2048 - pack.size();
    // The padding length excludes its own six header bytes: a 1000-byte payload leaves room 1025
    // and length 1019.
    Bytes pad = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>((room - 6) >> 8), static_cast<uint8_t>(room - 6)};
    pad.resize(room, 0xFF);
    pack.insert(pack.end(), pad.begin(), pad.end());
    out.insert(out.end(), pack.begin(), pack.end());
  }
  // Two packs of padding so that the last video bytes are delivered before the end.
  for (int i = 0; i < 2; ++i) {
    Bytes pack = PackHeader();
    const size_t room = 2048 - pack.size();
    Bytes pad = {0x00, 0x00, 0x01, 0xBE, static_cast<uint8_t>((room - 6) >> 8), static_cast<uint8_t>(room - 6)};
    pad.resize(room, 0xFF);
    pack.insert(pack.end(), pad.begin(), pad.end());
    out.insert(out.end(), pack.begin(), pack.end());
  }
  return out;
}

TestEngine::TestEngine(const std::vector<std::string>& sources) {
  e.window = &window;
  if (!sources.empty()) Open(sources);
}

void TestEngine::Open(const std::vector<std::string>& sources) {
  // Opening again replaces the earlier sources instead of adding to them.
  CloseSources(e.sources);
  for (const std::string& s : sources) {
    if (!AddSource(e.sources, s)) throw std::runtime_error("cannot open " + s);
  }
  RebuildSourceList(e);
  WholeRange();
}

void TestEngine::WholeRange() {
  const int last = e.sources.count() - 1;
  // With no sources last is -1, and the test keeps sizes from being indexed. A partial sector at
  // the end is dropped by the division.
  e.range.location = {0, 0, last, last >= 0 ? e.sources.sizes[last] / kSectorSize : 0};
}

void TestEngine::Run() {
  ApplyRunRequest(e, CurrentRequest(e));
  CatchRunEnd(e, RunThread::kWorker, [this] { RunWorker(e); });
  TakeRunResults(e);
}

std::string TestEngine::SaveProject(const TempDir& dir, const std::string& name) {
  const std::string err = CreateProjectFile(e, dir.path(name));
  if (!err.empty()) throw std::runtime_error(err);
  // Set before Run, which builds its request from the engine's state.
  e.run.run_mode = kFullRange;
  e.run.project_writing = 1;
  Run();
  const Bytes b = ReadAll(dir.path(name) + ".tpj");
  return std::string(b.begin(), b.end());
}

std::vector<std::string> GroupLines(const std::string& project) {
  std::vector<std::string> lines;
  std::istringstream in(project);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("7 ", 0) == 0) lines.push_back(line);
  return lines;
}

}  // namespace tessaly::test
