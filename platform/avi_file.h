// AVI files with one video stream (RIFF 'AVI ' with an idx1 index), written
// through a large buffer on a POSIX descriptor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

constexpr uint32_t FourCC(char a, char b, char c, char d) { return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24; }

// The 40-byte bitmap header of an AVI video format, little-endian on disk.
struct BitmapInfoHeader {
  uint32_t biSize = 40; int32_t biWidth = 0; int32_t biHeight = 0; uint16_t biPlanes = 1; uint16_t biBitCount = 0;
  uint32_t biCompression = 0; uint32_t biSizeImage = 0; int32_t biXPelsPerMeter = 0; int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0; uint32_t biClrImportant = 0;
};

// Values of the video stream header ("vids"); all other fields 0.
struct AviStreamInfo {
  uint32_t handler = 0; uint32_t scale = 1000; uint32_t rate = 0; uint32_t suggested_buffer_size = 0; int32_t quality = -1;
  int32_t width = 0, height = 0;  // frame rectangle
};

// Largest file written: readers that hold sizes in signed 32 bits stay safe.
constexpr int64_t kAviMaxFileSize = (int64_t(1) << 31) - 1;

class AviFile {   // one video stream; RIFF AVI with an idx1 index
 public:
  AviFile();
  ~AviFile();   // closes (finishing headers and index) if still open
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  // Creates (replacing) the file. `format` is the stream format: the bitmap header, followed by codec private data when the codec has any.
  bool Create(const std::string& path, const AviStreamInfo& info, const std::vector<uint8_t>& format, std::string* error);
  // Appends one sample (a frame; size 0 allowed = dropped frame) with the key-frame flag; *bytes_written = the sample's data size.
  bool WriteSample(const void* data, uint32_t size, bool key, int64_t* bytes_written, std::string* error);
  // Writes the index, patches the headers (frame count, sizes), closes. False with a message when any write failed; the file written so far stays readable as far as possible.
  bool Close(std::string* error);
  bool IsOpen() const;
  int64_t frames() const;
  // Frame data of the samples: after Close, of those the file holds.
  int64_t frame_bytes() const;
  // What the file would take if closed now: everything written so far and its index.
  int64_t closed_size() const { return end_ + 8 + 16 * int64_t(index_.size()); }

  // Chunk id of the samples: "00db" for uncompressed bitmaps (format compression 0), else "00dc".
  uint32_t chunk_id() const { return chunk_id_; }

 private:
  struct Entry { uint32_t offset; uint32_t size; bool key; };  // offset from the 'movi' id
  bool Flush();
  bool Fail(int err);
  bool Put(const void* p, size_t n);

  std::string path_;
  int fd_ = -1;
  std::vector<uint8_t> buf_;     // bytes not yet written, starting at file offset written_
  int64_t written_ = 0;          // bytes on disk
  int64_t end_ = 0;              // file size including buffered bytes
  std::vector<Entry> index_;
  std::string failure_;          // the first write failure, kept until Close
  uint32_t chunk_id_ = 0;
  uint32_t largest_ = 0;         // largest sample
  AviStreamInfo info_;
  int64_t movi_ = 0;             // offset of the 'movi' id
  int64_t avih_ = 0, strh_ = 0;  // offsets of the two headers' data
};

std::vector<uint8_t> BitmapInfoBytes(const BitmapInfoHeader& h);  // the 40 bytes

}  // namespace tessaly
