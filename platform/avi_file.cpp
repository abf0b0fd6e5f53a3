/*
 * Writes an AVI file with one video stream. Create lays down the headers with zeros for what is
 * not known yet, WriteSample appends chunks and notes each in index_, and Close adds the index and
 * patches the headers. Data goes through a buffer: end_ is the logical end including buffered
 * bytes, while written_ counts what the system accepted. The first write error stays in failure_
 * and stops further samples, and Close then cuts the file back to its last complete sample.
 */
#include "platform/avi_file.h"

#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

namespace tessaly {
namespace {

constexpr size_t kBufferSize = size_t(4) << 20;
// Samples from this size on go to the file straight from the caller's memory.
constexpr uint32_t kDirectSize = 256 << 10;
// Equal in value to the next constant but used elsewhere: this one is a flag of the main header,
// the next one of an index entry.
constexpr uint32_t kAvifHasIndex = 0x10;
constexpr uint32_t kAviifKeyframe = 0x10;
// Body sizes without the 8-byte chunk headers. The fields that Create writes after each must add
// up to exactly this, or the chunks behind them are misplaced.
constexpr size_t kAvihSize = 56, kStrhSize = 56;

void Put16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// Low byte first, as RIFF requires: 0x12345678 is stored as 78 56 34 12.
void Set32(uint8_t* p, uint32_t x) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(x >> (8 * i));
}

// Repeats after partial writes and interrupted calls. *done grows with each accepted piece, so it
// stays exact even when a later piece fails.
bool WriteAll(int fd, const uint8_t* p, size_t n, int64_t* done, int* err) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    // Treated as a full disk, since retrying a write that takes nothing could loop for ever.
    if (w == 0) {
      *err = ENOSPC;
      return false;
    }
    p += w, n -= size_t(w), *done += w;
  }
  return true;
}

// The buffered bytes and one large sample in a single call, without copying the sample.
bool WritevAll(int fd, const uint8_t* a, size_t na, const uint8_t* b, size_t nb, int64_t* done, int* err) {
  while (na > 0) {
    iovec v[2] = {{const_cast<uint8_t*>(a), na}, {const_cast<uint8_t*>(b), nb}};
    const ssize_t w = ::writev(fd, v, 2);
    if (w < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    if (w == 0) {
      *err = ENOSPC;
      return false;
    }
    *done += w;
    // A partial write may end in either block. With 100 buffered bytes, 130 written use up a and
    // 30 bytes of b, while 60 written leave 40 of a and all of b.
    const size_t from_a = std::min(size_t(w), na);
    a += from_a, na -= from_a;
    b += size_t(w) - from_a, nb -= size_t(w) - from_a;
  }
  return WriteAll(fd, b, nb, done, err);
}

// Writes at a given offset without moving the file position or touching written_, as needed for
// patching headers.
bool PwriteAll(int fd, const uint8_t* p, size_t n, int64_t at) {
  while (n > 0) {
    const ssize_t w = ::pwrite(fd, p, n, at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w, n -= size_t(w), at += w;
  }
  return true;
}

// Best effort (the caller reports the failure that led here).
void Truncate(int fd, int64_t size) {
  if (::ftruncate(fd, size) != 0) return;
}

}  // namespace

std::vector<uint8_t> BitmapInfoBytes(const BitmapInfoHeader& h) {
  // Built field by field, so the 40 bytes do not depend on the host's byte order or the
  // structure's layout.
  std::vector<uint8_t> v;
  v.reserve(40);
  Put32(v, h.biSize);
  Put32(v, uint32_t(h.biWidth));
  Put32(v, uint32_t(h.biHeight));
  Put16(v, h.biPlanes);
  Put16(v, h.biBitCount);
  Put32(v, h.biCompression);
  Put32(v, h.biSizeImage);
  Put32(v, uint32_t(h.biXPelsPerMeter));
  Put32(v, uint32_t(h.biYPelsPerMeter));
  Put32(v, h.biClrUsed);
  Put32(v, h.biClrImportant);
  return v;
}

AviFile::AviFile() = default;

AviFile::~AviFile() {
  // Finishes the index and headers of a file left open; an error has nowhere to go here.
  if (IsOpen()) Close(nullptr);
}

bool AviFile::IsOpen() const { return fd_ >= 0; }

int64_t AviFile::frames() const { return int64_t(index_.size()); }

// Sample data only, without chunk headers or padding. The index outlives Close, so this and
// frames() still answer until the next Create.
int64_t AviFile::frame_bytes() const {
  int64_t n = 0;
  for (const Entry& e : index_) n += e.size;
  return n;
}

bool AviFile::Fail(int err) {
  // Only the first error is kept, as later ones tend to follow from it. The constant false lets
  // callers return the call directly.
  if (failure_.empty()) failure_ = "Cannot write " + path_ + ": " + std::strerror(err);
  return false;
}

bool AviFile::Flush() {
  if (!failure_.empty()) return false;
  int err = 0;
  const bool ok = WriteAll(fd_, buf_.data(), buf_.size(), &written_, &err);
  // Emptied on failure too; written_ already tells how much got through.
  buf_.clear();
  return ok || Fail(err);
}

bool AviFile::Put(const void* p, size_t n) {
  const uint8_t* s = static_cast<const uint8_t*>(p);
  // Counts all n bytes at once, even if a flush below fails, so after an error end_ can lie beyond
  // the real data.
  end_ += int64_t(n);
  while (n > 0) {
    if (buf_.size() == kBufferSize && !Flush()) return false;
    const size_t take = std::min(n, kBufferSize - buf_.size());
    buf_.insert(buf_.end(), s, s + take);
    s += take, n -= take;
  }
  return failure_.empty();
}

bool AviFile::Create(const std::string& path, const AviStreamInfo& info, const std::vector<uint8_t>& format,
                     std::string* error) {
  if (IsOpen()) Close(nullptr);
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  // 40 bytes are a bare BITMAPINFOHEADER. The dimensions are limited because the stream header
  // stores them in 16-bit fields.
  if (format.size() < 40 || format.size() > 65536 || info.rate == 0 || info.scale == 0 || info.width <= 0 ||
      info.height <= 0 || info.width > 32767 || info.height > 32767)
    return fail("Cannot create " + path + ": unsupported video stream format");
  std::string open_error;
  const int fd = OpenOutputFd(path, {}, &open_error);  // locked before it is truncated
  if (fd < 0) return fail(open_error);
  struct stat st{};
  // Remembered so that a failed Create deletes only a regular file, not a device or pipe given as
  // the path.
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);

  path_ = path;
  fd_ = fd;
  buf_.clear();
  buf_.reserve(kBufferSize);
  written_ = end_ = 0;
  index_.clear();
  failure_.clear();
  largest_ = 0;
  info_ = info;
  uint32_t compression = 0;
  std::memcpy(&compression, format.data() + 16, 4);  // little-endian hosts only (x86, ARM)
  // Offset 16 holds biCompression; 0 means uncompressed, whose chunks are named "00db" instead of
  // "00dc".
  chunk_id_ = compression == 0 ? FourCC('0', '0', 'd', 'b') : FourCC('0', '0', 'd', 'c');

  // Sizes and counts are written as 0 here and patched by Close.
  const uint32_t fmt_padded = uint32_t(format.size() + (format.size() & 1));
  // A list's size counts its 4-byte type and its chunks with their 8-byte headers, but not its own
  // header. A 40-byte format gives strl = 116 and hdrl = 192.
  const uint32_t strl = 4 + 8 + kStrhSize + 8 + fmt_padded;
  const uint32_t hdrl = 4 + 8 + kAvihSize + 8 + strl;
  std::vector<uint8_t> h;
  Put32(h, FourCC('R', 'I', 'F', 'F'));
  Put32(h, 0);
  Put32(h, FourCC('A', 'V', 'I', ' '));
  Put32(h, FourCC('L', 'I', 'S', 'T'));
  Put32(h, hdrl);
  Put32(h, FourCC('h', 'd', 'r', 'l'));
  Put32(h, FourCC('a', 'v', 'i', 'h'));
  Put32(h, kAvihSize);
  avih_ = int64_t(h.size());
  Put32(h, uint32_t(std::llround(1e6 * double(info.scale) / double(info.rate))));  // microseconds per frame
  Put32(h, 0);  // max bytes per second
  Put32(h, 0);  // padding granularity
  Put32(h, kAvifHasIndex);
  Put32(h, 0);  // total frames
  Put32(h, 0);  // initial frames
  Put32(h, 1);  // streams
  Put32(h, info.suggested_buffer_size);
  Put32(h, uint32_t(info.width));
  Put32(h, uint32_t(info.height));
  for (int i = 0; i < 4; ++i) Put32(h, 0);
  Put32(h, FourCC('L', 'I', 'S', 'T'));
  Put32(h, strl);
  Put32(h, FourCC('s', 't', 'r', 'l'));
  Put32(h, FourCC('s', 't', 'r', 'h'));
  Put32(h, kStrhSize);
  strh_ = int64_t(h.size());
  Put32(h, FourCC('v', 'i', 'd', 's'));
  Put32(h, info.handler);
  Put32(h, 0);  // flags
  Put16(h, 0);  // priority
  Put16(h, 0);  // language
  Put32(h, 0);  // initial frames
  Put32(h, info.scale);
  Put32(h, info.rate);
  Put32(h, 0);  // start
  Put32(h, 0);  // length
  Put32(h, info.suggested_buffer_size);
  Put32(h, uint32_t(info.quality));
  Put32(h, 0);  // sample size
  Put16(h, 0);
  Put16(h, 0);
  Put16(h, uint16_t(info.width));
  Put16(h, uint16_t(info.height));
  Put32(h, FourCC('s', 't', 'r', 'f'));
  // The stated length leaves out the pad byte that follows an odd-sized format.
  Put32(h, uint32_t(format.size()));
  h.insert(h.end(), format.begin(), format.end());
  if (format.size() & 1) h.push_back(0);
  Put32(h, FourCC('L', 'I', 'S', 'T'));
  Put32(h, 4);
  // Points at the "movi" type itself, from which index offsets are counted; the list's size field
  // lies 4 bytes before it. With a 40-byte format this is 220.
  movi_ = int64_t(h.size());
  Put32(h, FourCC('m', 'o', 'v', 'i'));

  // Flushed at once, so an unwritable target shows here and Close can rely on the headers being on
  // disk.
  if (!Put(h.data(), h.size()) || !Flush()) {
    const std::string m = failure_;
    ::close(fd_);
    fd_ = -1;
    if (regular) ::unlink(path.c_str());
    return fail(m);
  }
  return true;
}

bool AviFile::WriteSample(const void* data, uint32_t size, bool key, int64_t* bytes_written, std::string* error) {
  if (bytes_written) *bytes_written = 0;
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return false;
  };
  if (!IsOpen()) return fail("Cannot write: no AVI file is open");
  if (!failure_.empty()) return fail(failure_);
  if (!data && size > 0) return fail("Cannot write " + path_ + ": no sample data");
  // Chunks start at even offsets, so a 5-byte sample takes 8 + 5 + 1 = 14 bytes.
  const int64_t chunk = 8 + int64_t(size) + (size & 1);
  // Keeps room for the index including this sample, so Close cannot pass the limit.
  const int64_t index = 8 + 16 * (int64_t(index_.size()) + 1);
  // Checked before any state changes: a refused sample leaves the file intact, and it can still be
  // closed normally.
  if (end_ + chunk + index > kAviMaxFileSize) return fail("Cannot write " + path_ + ": the AVI file would pass 2 GB");
  // Must precede Put, which moves end_ past the chunk's start. The first sample gets offset 4,
  // just behind "movi". Should the write fail, Close drops the entry.
  index_.push_back({uint32_t(end_ - movi_), size, key});
  uint8_t head[8];
  Set32(head, chunk_id_);
  Set32(head + 4, size);
  static const uint8_t pad = 0;
  bool ok = Put(head, 8);
  if (ok && size >= kDirectSize) {
    int err = 0;
    // The buffer ends with this chunk's header, so it has to go out ahead of the sample.
    ok = WritevAll(fd_, buf_.data(), buf_.size(), static_cast<const uint8_t*>(data), size, &written_, &err) || Fail(err);
    buf_.clear();
    // This path bypasses Put, so end_ is advanced by hand.
    end_ += size;
  } else if (ok && size > 0) {
    ok = Put(data, size);
  }
  if (!ok || ((size & 1) && !Put(&pad, 1))) return fail(failure_);
  largest_ = std::max(largest_, size);
  if (bytes_written) *bytes_written = size;
  return true;
}

bool AviFile::Close(std::string* error) {
  if (!IsOpen()) return true;
  // The samples that are complete on disk; all of them unless a write failed.
  size_t n = index_.size();
  // Taken before the index goes through Put, which moves end_.
  int64_t movi_end = end_;
  bool indexed = false;
  if (failure_.empty()) {
    std::vector<uint8_t> idx;
    idx.reserve(8 + 16 * index_.size());
    Put32(idx, FourCC('i', 'd', 'x', '1'));
    Put32(idx, uint32_t(16 * index_.size()));
    for (const Entry& e : index_) {
      Put32(idx, chunk_id_);
      Put32(idx, e.key ? kAviifKeyframe : 0);
      Put32(idx, e.offset);
      Put32(idx, e.size);
    }
    indexed = Put(idx.data(), idx.size()) && Flush();
  }
  if (!failure_.empty()) {
    // Keep what reached the disk: drop the incomplete tail, then try to append the
    // index of the complete samples (a full disk may still take it after the cut).
    buf_.clear();
    while (n > 0) {
      const Entry& e = index_[n - 1];
      // Stops at the last sample whose data and pad byte are on disk. With movi_ = 220, a
      // 1000-byte sample at offset 4 ends at 1232 and stays only if written_ reaches that.
      if (movi_ + e.offset + 8 + e.size + (e.size & 1) <= written_) break;
      --n;
    }
    movi_end = n > 0 ? movi_ + index_[n - 1].offset + 8 + index_[n - 1].size + (index_[n - 1].size & 1)
                     : movi_ + 4;
    // Skipped if not even the headers are complete, as there is then nothing to keep.
    if (written_ >= movi_ + 4 && ::ftruncate(fd_, movi_end) == 0) {
      std::vector<uint8_t> idx;
      Put32(idx, FourCC('i', 'd', 'x', '1'));
      Put32(idx, uint32_t(16 * n));
      for (size_t i = 0; i < n; ++i) {
        Put32(idx, chunk_id_);
        Put32(idx, index_[i].key ? kAviifKeyframe : 0);
        Put32(idx, index_[i].offset);
        Put32(idx, index_[i].size);
      }
      indexed = PwriteAll(fd_, idx.data(), idx.size(), movi_end);
      // Without the room for it, cut a partial index off again; readers then scan the samples.
      if (!indexed) Truncate(fd_, movi_end);
    }
  }
  const int64_t file_end = indexed ? movi_end + 8 + 16 * int64_t(n) : movi_end;
  if (written_ >= movi_ + 4) {
    uint8_t v[4];
    auto patch = [&](int64_t at, uint32_t x) {
      Set32(v, x);
      // Recorded only if nothing failed before; the remaining fields are still tried.
      if (!PwriteAll(fd_, v, 4, at) && failure_.empty()) Fail(errno ? errno : EIO);
    };
    const uint32_t suggested = std::max(info_.suggested_buffer_size, largest_);
    // The RIFF size excludes the first 8 bytes of the file.
    patch(4, uint32_t(file_end - 8));
    patch(movi_ - 4, uint32_t(movi_end - movi_));
    // Peak rate, as if every frame were as large as the largest: 50000 bytes at 25 fps give
    // 1250000. Capped at what 32 bits hold.
    patch(avih_ + 4, uint32_t(std::min<double>(4294967295.0, std::ceil(double(largest_) * info_.rate / info_.scale))));
    // Cleared when no index was written, so that readers do not look for one.
    patch(avih_ + 12, indexed ? kAvifHasIndex : 0);
    patch(avih_ + 16, uint32_t(n));
    patch(avih_ + 28, suggested);
    patch(strh_ + 32, uint32_t(n));
    patch(strh_ + 36, suggested);
  }
  if (::close(fd_) != 0 && failure_.empty()) Fail(errno);
  fd_ = -1;
  // Drops the entries of lost samples, so frames() and frame_bytes() match the file.
  index_.resize(n);
  buf_.clear();
  buf_.shrink_to_fit();
  if (failure_.empty()) return true;
  if (error) *error = failure_;
  // A rescued file still returns false with the first error; clearing the text leaves the object
  // ready for another Create.
  failure_.clear();
  return false;
}

}  // namespace tessaly
