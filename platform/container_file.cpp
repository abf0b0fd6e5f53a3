/*
 * Muxes compressed video, audio tracks and DVD subtitles into an MP4 or Matroska file through
 * libavformat, writing to a file descriptor of its own. A caller creates the file, adds its
 * tracks, feeds packets and closes it. Packets wait in a list until enough video has come in (or
 * the file is closed), because the header fixes the set of tracks; the header is then written and
 * the list drained through the same path later packets take. Close flushes the audio, writes the
 * trailer and then patches finished Matroska bytes in place for hidden rows and chapters. The
 * first failure is kept and stops further packets.
 */
#include "platform/container_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavcodec/bsf.h>
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
#include <libavutil/opt.h>
}

#include "platform/av_io.h"
#include "platform/avi_file.h"
#include "platform/container_scan.h"
#include "platform/pcm_encoder.h"

namespace tessaly {

namespace {

// Size of the buffer behind the AVIOContext: the muxer's many small writes reach the descriptor in
// pieces of up to 1 MiB.
constexpr int kIoBuffer = 1 << 20;
constexpr int kPcmPacketSamples = 4800;  // 0.1 s at 48 kHz

std::string AvError(int err) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(err, text, sizeof text);
  return text;
}

// Built byte by byte, so neither the pointer's alignment nor the machine's byte order matters. The
// bytes 80 07 00 00 give 0x780, which is 1920.
uint32_t ReadLe32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }

// The codec of a compressor's stream format, by its FourCC.
AVCodecID VideoCodec(uint32_t fourcc) {
  // A FourCC of 0 and 'DIB ' both mean uncompressed rows. NONE is the answer for whatever is not
  // listed, and ContainerVideoRefusal turns it into a message before a file is opened.
  switch (fourcc) {
    case 0: case FourCC('D', 'I', 'B', ' '): case FourCC('Y', 'U', 'Y', '2'): return AV_CODEC_ID_RAWVIDEO;
    case FourCC('F', 'F', 'V', '1'): return AV_CODEC_ID_FFV1;
    case FourCC('H', 'F', 'Y', 'U'): return AV_CODEC_ID_HUFFYUV;
    case FourCC('M', 'J', 'P', 'G'): return AV_CODEC_ID_MJPEG;
    case FourCC('F', 'M', 'P', '4'): case FourCC('D', 'X', '5', '0'): case FourCC('X', 'V', 'I', 'D'): return AV_CODEC_ID_MPEG4;
    case FourCC('H', '2', '6', '4'): case FourCC('X', '2', '6', '4'): return AV_CODEC_ID_H264;
    default: return AV_CODEC_ID_NONE;
  }
}

// Matroska's EBML: element IDs and sizes as variable-length numbers.
struct Ebml {
  // A reference, not a copy: the vector must outlive this reader, and offsets stay good only while
  // its bytes keep their places.
  const std::vector<uint8_t>& b;
  size_t Length(size_t at) const {  // of the number at `at`, 0 when malformed
    // A zero first byte would mean a number longer than 8 bytes, which is taken as malformed; this
    // also guarantees that the loop below finds a set bit.
    if (at >= b.size() || b[at] == 0) return 0;
    // The count of leading zero bits plus one is the length: 0x1A is 0001 1010, so the number
    // takes 4 bytes, and 0x81 takes 1.
    size_t n = 1;
    while (!(b[at] & (0x80 >> (n - 1)))) ++n;
    return at + n <= b.size() ? n : 0;
  }
  // The marker bit is masked off the first byte and the rest is big-endian: 40 02 has n = 2, so
  // 0x40 & 0x3F is 0 and the value is 2. The caller must have got n from Length, which checked the
  // bounds.
  uint64_t Size(size_t at, size_t n) const {
    uint64_t v = b[at] & (0xFF >> n);
    for (size_t i = 1; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  }
  // Unlike a size, an ID keeps its marker bit, so the results compare directly with constants such
  // as 0x1654AE6B.
  uint32_t Id(size_t at, size_t n) const {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) v = v << 8 | b[at + i];
    return v;
  }
  // The element at `at`: its ID, where its size is and how long, where its data
  // starts and ends. False when it does not fit the bytes.
  struct Element {
    // Offsets count from the start of the byte vector. size_at and size_len are kept apart from
    // data so that a size field can be replaced without touching the ID before it.
    uint32_t id = 0;
    size_t at = 0, size_at = 0, size_len = 0, data = 0, end = 0;
  };
  // On false, *e may be partly filled in and must not be used. A master's children are read by
  // calling this again from its data offset.
  bool Read(size_t at, Element* e) const {
    const size_t idn = Length(at);
    if (idn == 0 || idn > 4) return false;
    const size_t sn = Length(at + idn);
    if (sn == 0) return false;
    const uint64_t size = Size(at + idn, sn);
    e->id = Id(at, idn);
    e->at = at;
    e->size_at = at + idn;
    e->size_len = sn;
    e->data = at + idn + sn;
    // Compared by subtraction, so that a huge size cannot overflow the sum. Length has already
    // shown that data lies within the bytes, so the subtraction does not wrap.
    if (size > b.size() - e->data) return false;
    e->end = e->data + static_cast<size_t>(size);
    return true;
  }
};

// Writes v big-endian over exactly len bytes, then sets the length marker in the first one. The
// value must stay below 2^(7*len) - 1, since all ones means an unknown size: 5 becomes 85 in one
// byte and 40 05 in two.
void PutEbmlSize(std::vector<uint8_t>& b, size_t at, size_t len, uint64_t v) {
  for (size_t i = len; i-- > 0; v >>= 8) b[at + i] = static_cast<uint8_t>(v);
  b[at] |= static_cast<uint8_t>(0x80 >> (len - 1));
}

// Puts PixelCropBottom into the video track of a finished Matroska file as the
// system's muxer wrote it: the void after its seek head gives up the bytes, so
// that nothing after the video track moves (clusters, cues and tags keep their
// places); the seek entries of what moved are corrected. False (the file as it
// was) when the layout is not the expected one.
bool PutMatroskaCrop(int fd, int crop) {
  // The new element carries a single data byte, which limits the crop to 1 to 255 rows.
  if (crop <= 0 || crop > 255) return false;
  // Only the front of the file is looked at: everything up to the end of the track list has to lie
  // in these 256 KiB, or Read fails below and the file is left alone. pread does not move the file
  // position.
  std::vector<uint8_t> b(256 * 1024);
  const ssize_t got = ::pread(fd, b.data(), b.size(), 0);
  if (got <= 0) return false;
  b.resize(static_cast<size_t>(got));
  const Ebml m{b};
  Ebml::Element head, seg;
  if (!m.Read(0, &head) || head.id != 0x1A45DFA3) return false;
  // The segment's size is set by the trailer; its data runs to the end of the file.
  const size_t idn = m.Length(head.end), sn = m.Length(head.end + idn);
  // The segment is taken apart by hand because Read would refuse it: its data normally runs past
  // the bytes loaded here.
  if (idn != 4 || sn == 0 || m.Id(head.end, idn) != 0x18538067) return false;
  seg.data = head.end + idn + sn;
  Ebml::Element seekhead, gap, tracks;
  bool have_seek = false, have_gap = false, have_tracks = false;
  // Walks the segment's direct children and stops at the tracks, so the clusters after them need
  // not fit the buffer. Only the first void after the seek head counts, as that is the space to be
  // given up.
  for (size_t at = seg.data; at < b.size() && !have_tracks;) {
    Ebml::Element e;
    if (!m.Read(at, &e)) return false;
    if (e.id == 0x114D9B74 && !have_seek) seekhead = e, have_seek = true;
    else if (e.id == 0xEC && have_seek && !have_gap) gap = e, have_gap = true;
    else if (e.id == 0x1654AE6B) tracks = e, have_tracks = true;
    else if (e.id == 0x1F43B675) return false;  // a cluster before the tracks
    at = e.end;
  }
  if (!have_seek || !have_gap || !have_tracks || gap.at < seekhead.end) return false;
  // The video track entry and its Video element (8-byte sizes, as the muxer writes masters).
  Ebml::Element entry, video;
  bool found = false;
  // Takes the first track entry that holds a Video element (0xE0). Both loops check that a child
  // ends inside its parent, so damaged sizes cannot lead the walk outside the track list.
  for (size_t at = tracks.data; at < tracks.end && !found;) {
    if (!m.Read(at, &entry) || entry.end > tracks.end) return false;
    for (size_t in = entry.data; in < entry.end;) {
      Ebml::Element c;
      if (!m.Read(in, &c) || c.end > entry.end) return false;
      if (c.id == 0xE0) {
        video = c;
        found = true;
        break;
      }
      in = c.end;
    }
    at = entry.end;
  }
  if (!found) return false;
  // A two-byte ID, 0x81 for a size of one, and the row count: four bytes in all, appended as the
  // last child of the Video element.
  const uint8_t element[4] = {0x54, 0xAA, 0x81, static_cast<uint8_t>(crop)};
  // Each size around the new element keeps its length if it can, else grows.
  auto fit = [](uint64_t v, size_t len) {
    while (len < 8 && v >= (uint64_t{1} << (7 * len)) - 1) ++len;
    // One byte holds up to 126, because 127 would be the all-ones pattern: fit(126, 1) is 1 and
    // fit(127, 1) is 2.
    return len;
  };
  // Worked out from the inside outwards, because a longer size field also lengthens the parent's
  // data. If the Video data grows from 123 to 127 bytes, its size field goes from 1 byte to 2, and
  // the entry grows by 5 rather than 4.
  const uint64_t video_size = video.end - video.data + sizeof element;
  const size_t video_len = fit(video_size, video.size_len);
  const uint64_t entry_size = entry.end - entry.data + sizeof element + (video_len - video.size_len);
  const size_t entry_len = fit(entry_size, entry.size_len);
  const uint64_t tracks_size = tracks.end - tracks.data + sizeof element + (video_len - video.size_len) +
                               (entry_len - entry.size_len);
  const size_t tracks_len = fit(tracks_size, tracks.size_len);
  if (tracks_size >= (uint64_t{1} << (7 * tracks_len)) - 1) return false;
  // What the whole Tracks element gains, its own size field included. This is the number of bytes
  // the void must lose.
  const size_t grow = static_cast<size_t>(tracks_size - (tracks.end - tracks.data)) + (tracks_len - tracks.size_len);
  const size_t gap_total = gap.end - gap.at;
  // A void needs at least its ID and one size byte, so a remainder of exactly one byte cannot be
  // expressed; it must be zero or two and more.
  if (gap_total < grow || (gap_total - grow != 0 && gap_total - grow < 2)) return false;
  // The bytes from the void to the end of the Video element, rebuilt.
  std::vector<uint8_t> out;
  // The remaining void is rebuilt at its old start. With 100 bytes left it is EC, an 8-byte size
  // of 91 and 91 zeros; with 5 left it is EC 83 and three zeros; with none left there is no void
  // at all.
  const size_t left = gap_total - grow;
  if (left >= 9) {
    out.push_back(0xEC);
    out.resize(9);
    PutEbmlSize(out, 1, 8, left - 9);
  } else if (left >= 2) {
    out.push_back(0xEC);
    out.push_back(0);
    PutEbmlSize(out, 1, 1, left - 2);
  }
  out.resize(left, 0);
  auto copy = [&](size_t from, size_t to) {
    out.insert(out.end(), b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
  };
  // Appends a size field of a given length, in place of the old one that the copies around it
  // leave out.
  auto size = [&](size_t len, uint64_t v) {
    out.resize(out.size() + len);
    PutEbmlSize(out, out.size() - len, len, v);
  };
  // Everything between the void and the Tracks size field goes along unchanged, the Tracks ID
  // included. All of it ends up `grow` bytes nearer to the start of the file.
  copy(gap.end, tracks.size_at);
  size(tracks_len, tracks_size);
  copy(tracks.data, entry.size_at);
  size(entry_len, entry_size);
  copy(entry.data, video.size_at);
  size(video_len, video_size);
  copy(video.data, video.end);
  out.insert(out.end(), element, element + sizeof element);
  // The rebuilt bytes must end exactly where the old Video element ended; otherwise the rest of
  // the track entry and all that follows would no longer line up.
  if (out.size() != video.end - gap.at) return false;
  // Seek entries (positions from the segment's data) of what moved up.
  std::vector<uint8_t> seek(b.begin() + static_cast<std::ptrdiff_t>(seekhead.at),
                            b.begin() + static_cast<std::ptrdiff_t>(seekhead.end));
  const Ebml s{seek};
  const size_t base = seekhead.at;
  // The copy starts at the seek head's first byte, so file offsets are reduced by base before they
  // index it.
  for (size_t at = seekhead.data - base; at < seek.size();) {
    Ebml::Element entry_e;
    if (!s.Read(at, &entry_e)) return false;
    for (size_t in = entry_e.data; in < entry_e.end;) {
      Ebml::Element c;
      if (!s.Read(in, &c)) return false;
      if (c.id == 0x53AC) {  // SeekPosition
        uint64_t pos = 0;
        for (size_t i = c.data; i < c.end; ++i) pos = pos << 8 | seek[i];
        const uint64_t abs = seg.data + pos;
        // Only targets between the void and the end of the Video element have moved. With segment
        // data at 52, a void ending at 300 and tracks at 500, the entry reads 448, and a growth of
        // 4 makes it 444. The smaller number fits the same bytes.
        if (abs >= gap.end && abs < video.end) {
          pos -= grow;
          for (size_t i = c.end; i-- > c.data; pos >>= 8) seek[i] = static_cast<uint8_t>(pos);
        }
      }
      in = c.end;
    }
    at = entry_e.end;
  }
  auto put = [fd](const std::vector<uint8_t>& v, size_t at) {
    return ::pwrite(fd, v.data(), v.size(), static_cast<off_t>(at)) == static_cast<ssize_t>(v.size());
  };
  // The first writes to the file: every refusal above worked on memory only, so a layout that is
  // not understood leaves the bytes as they were.
  return put(out, gap.at) && put(seek, seekhead.at);
}

// Appends the chapters to a finished Matroska file: a Chapters element after
// everything else, the segment's size grown over it and a seek entry for it taken
// from the void after the seek head (the system's muxer writes chapters only in
// the header, before they are known here). False (the file as it was) when the
// layout is not the expected one.
bool AppendMatroskaChapters(int fd, const std::vector<std::pair<int64_t, std::string>>& chapters,
                            int64_t end_ms) {
  // No chapters count as success, so Close gives no warning for them.
  if (chapters.empty()) return true;
  std::vector<uint8_t> b(256 * 1024);
  const ssize_t got = ::pread(fd, b.data(), b.size(), 0);
  struct stat st;
  if (got <= 0 || ::fstat(fd, &st) != 0) return false;
  b.resize(static_cast<size_t>(got));
  const Ebml m{b};
  Ebml::Element head;
  if (!m.Read(0, &head) || head.id != 0x1A45DFA3) return false;
  const size_t idn = m.Length(head.end), sn = m.Length(head.end + idn);
  if (idn != 4 || sn == 0 || m.Id(head.end, idn) != 0x18538067) return false;
  const size_t seg_size_at = head.end + idn, seg_data = seg_size_at + sn;
  Ebml::Element seekhead, gap;
  // Stricter than the crop patch: the void has to follow the seek head directly, because the seek
  // head will grow into it. Close runs the crop patch first, which keeps what is left of that void
  // at the same start.
  if (!m.Read(seg_data, &seekhead) || seekhead.id != 0x114D9B74 || !m.Read(seekhead.end, &gap) || gap.id != 0xEC)
    return false;
  // The element, with 8-byte sizes for the masters.
  std::vector<uint8_t> c;
  // Writes an ID without leading zero bytes: 0x45B9 is above 0xFF but not above 0xFFFF, so the
  // shift starts at 8 and the bytes are 45 B9.
  auto id = [&](uint32_t v) {
    for (int shift = v > 0xFFFFFF ? 24 : v > 0xFFFF ? 16 : v > 0xFF ? 8 : 0; shift >= 0; shift -= 8)
      c.push_back(static_cast<uint8_t>(v >> shift));
  };
  // Leaves 8 bytes for a size not yet known and returns where the data starts. That offset goes to
  // close, which fills in the size.
  auto open = [&](uint32_t v) {
    id(v);
    c.resize(c.size() + 8);
    return c.size();
  };
  // The size is whatever has been appended since open, so a master has to be closed after its last
  // child and before its parent.
  auto close = [&](size_t at) { PutEbmlSize(c, at - 8, 8, c.size() - at); };
  // 0x88 is the one-byte size for 8 data bytes; the number follows big-endian at full width,
  // whatever its value.
  auto uint = [&](uint32_t v, uint64_t x) {
    id(v);
    c.push_back(0x88);
    for (int i = 7; i >= 0; --i) c.push_back(static_cast<uint8_t>(x >> (8 * i)));
  };
  auto text = [&](uint32_t v, const std::string& t) {
    id(v);
    c.resize(c.size() + 8);
    PutEbmlSize(c, c.size() - 8, 8, t.size());
    c.insert(c.end(), t.begin(), t.end());
  };
  // The two are opened in this order, Chapters around the edition, and closed in reverse below.
  const size_t all = open(0x1043A770), edition = open(0x45B9);
  uint(0x45BC, 1);  // EditionUID
  for (size_t i = 0; i < chapters.size(); ++i) {
    const size_t atom = open(0xB6);
    uint(0x73C4, i + 1);  // ChapterUID
    // The list holds milliseconds and the element takes nanoseconds: 1500 becomes 1,500,000,000.
    uint(0x91, static_cast<uint64_t>(chapters[i].first) * 1000000);
    // A chapter ends where the next begins, so the list has to be in time order. The last one runs
    // to the video's end, but no earlier than its own start.
    const int64_t end = i + 1 < chapters.size() ? chapters[i + 1].first : std::max(end_ms, chapters[i].first);
    uint(0x92, static_cast<uint64_t>(end) * 1000000);
    const size_t display = open(0x80);
    text(0x85, chapters[i].second);
    text(0x437C, "eng");
    close(display);
    close(atom);
  }
  close(edition);
  close(all);
  // The seek entry: SeekID (4 bytes) and SeekPosition (8 bytes) from the segment's data.
  const uint64_t position = static_cast<uint64_t>(st.st_size) - seg_data;
  // 0x92 gives 18 bytes of content: 3 + 4 for the ID of Chapters and 3 + 8 for its position. With
  // the 3 bytes in front the entry is 21 bytes long. The position is the present file size less
  // the segment's data offset, since the chapters go to the very end.
  std::vector<uint8_t> seek = {0x4D, 0xBB, 0x92, 0x53, 0xAB, 0x84, 0x10, 0x43, 0xA7, 0x70, 0x53, 0xAC, 0x88};
  for (int i = 7; i >= 0; --i) seek.push_back(static_cast<uint8_t>(position >> (8 * i)));
  const size_t gap_total = gap.end - gap.at;
  const uint64_t head_size = seekhead.end - seekhead.data + seek.size();
  // The seek head's size field keeps its length, so the larger size must fit in it. The void must
  // hold the 21 bytes and still have 2 for its own ID and size.
  if (head_size >= (uint64_t{1} << (7 * seekhead.size_len)) - 1 || gap_total < seek.size() + 2) return false;
  std::vector<uint8_t> front(b.begin() + static_cast<std::ptrdiff_t>(seekhead.at),
                             b.begin() + static_cast<std::ptrdiff_t>(seekhead.end));
  // Rewrites every byte of the old size field, marker included, at its offset within the copy.
  PutEbmlSize(front, seekhead.size_at - seekhead.at, seekhead.size_len, head_size);
  front.insert(front.end(), seek.begin(), seek.end());
  // The void gives up exactly what the seek head gains, so the two together cover the same bytes
  // as before and nothing behind them moves.
  const size_t left = gap_total - seek.size();
  const size_t void_at = front.size();
  if (left >= 9) {
    front.push_back(0xEC);
    front.resize(void_at + 9);
    PutEbmlSize(front, void_at + 1, 8, left - 9);
  } else {
    front.push_back(0xEC);
    front.push_back(0);
    PutEbmlSize(front, void_at + 1, 1, left - 2);
  }
  front.resize(void_at + left, 0);
  // The segment's size over the new end.
  const uint64_t seg_size = position + c.size();
  // The segment's size field cannot grow either, because all positions are counted from the byte
  // behind it.
  if (seg_size >= (uint64_t{1} << (7 * sn)) - 1) return false;
  std::vector<uint8_t> size_field(sn);
  PutEbmlSize(size_field, 0, sn, seg_size);
  auto put = [fd](const std::vector<uint8_t>& v, off_t at) {
    return ::pwrite(fd, v.data(), v.size(), at) == static_cast<ssize_t>(v.size());
  };
  // The order matters: the chapters go behind the old end first, where they do not count until the
  // segment's size covers them. If that first write fails, the header has not been touched.
  return put(c, st.st_size) && put(front, static_cast<off_t>(seekhead.at)) &&
         put(size_field, static_cast<off_t>(seg_size_at));
}

}  // namespace

// Write callback of the AVIOContext; opaque points at State::fd. Short writes are continued until
// the whole buffer is out, since the muxer expects all or an error.
int AvioWriteFd(void* opaque, uint8_t* buf, int size) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, buf + done, static_cast<size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    // A write that takes nothing without an error is reported as a full disk; continuing would
    // loop forever.
    if (n <= 0) return AVERROR(n < 0 ? errno : ENOSPC);
    done += static_cast<int>(n);
  }
  return size;
}

int64_t AvioSeekFd(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  // AVSEEK_SIZE is a question about the file's size, not a move, so the position is left alone.
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
  }
  // AVSEEK_FORCE is a flag of libavformat mixed into whence; lseek would reject the value with it.
  const off_t r = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : static_cast<int64_t>(r);
}

const char* ContainerExtension(ContainerKind kind) { return kind == ContainerKind::Mp4 ? ".mp4" : ".mkv"; }

// Returns the reason for refusing, or an empty string when the container takes the video. 'MJPG'
// is refused for MP4 and accepted for Matroska.
std::string ContainerVideoRefusal(ContainerKind kind, uint32_t fourcc) {
  const AVCodecID id = VideoCodec(fourcc);
  if (id == AV_CODEC_ID_NONE) return "the container takes no video of this compressor";
  if (kind == ContainerKind::Mp4 && id != AV_CODEC_ID_H264 && id != AV_CODEC_ID_MPEG4)
    return "MP4 takes H.264 and MPEG-4 video only; Matroska takes every compressor";
  return {};
}

namespace {

// Tells the kinds that arrive as PCM and are encoded here from plain PCM and from the streams that
// arrive compressed (AC-3 and MPEG audio).
bool Encoded(ContainerAudio a) {
  return a == ContainerAudio::Flac || a == ContainerAudio::Aac || a == ContainerAudio::Opus || a == ContainerAudio::Mp3;
}

// Meant for kinds that passed Encoded: the default branch stands for FLAC, but would also answer
// FLAC for PCM or AC-3.
EncodedAudio EncodedOf(ContainerAudio a) {
  switch (a) {
    case ContainerAudio::Aac: return EncodedAudio::Aac;
    case ContainerAudio::Opus: return EncodedAudio::Opus;
    case ContainerAudio::Mp3: return EncodedAudio::Mp3;
    default: return EncodedAudio::Flac;
  }
}

}  // namespace

std::string ContainerAudioRefusal(ContainerKind kind, ContainerAudio audio) {
  if (kind == ContainerKind::Mp4 && audio == ContainerAudio::Pcm)
    return "MP4 takes no PCM audio; Matroska does";
  // No rate is given here, so the question is asked for 48 kHz. AddAudioTrack opens the encoder
  // with the track's real rate, which can still fail.
  if (Encoded(audio)) return EncodedAudioRefusal(EncodedOf(audio), 48000);
  return {};
}

// Everything behind ContainerFile. These methods take no lock; the ContainerFile methods that call
// them hold mutex_. The object is held by pointer, so the address of fd given to the AVIOContext
// stays the same until the file is freed.
struct ContainerFile::State {
  // Audio takes one of three ways: through encoder, through parser with ctx, or, with neither, as
  // PCM cut into packets from carry. The raw pointers have no destructor of their own here; ~State
  // frees them.
  struct Track {
    ContainerAudio audio = ContainerAudio::Pcm;
    std::string title;
    int64_t start_ms = 0;
    // Stays 0 for parsed tracks, whose rate is found in ctx after the first frame.
    int sample_rate = 0;
    AVCodecContext* ctx = nullptr;           // parser's context
    std::unique_ptr<PcmEncoder> encoder;     // FLAC, AAC, Opus, MP3
    AVCodecParserContext* parser = nullptr;  // AC-3, MPEG audio
    std::vector<uint8_t> carry;              // PCM bytes of an unfinished packet
    int64_t samples = 0;                     // samples handed on so far
    // Counted for encoded audio too, unlike samples. It sizes the MP4 index and tells Close
    // whether the track has content.
    int64_t packets = 0;
    AVStream* st = nullptr;
    bool off = false;                        // not in the file
    std::string language;                    // ISO 639-2, or empty
  };
  // A packet held back until the header is written, with its times still in its track's own units.
  // The list owns it.
  struct Waiting {
    AVPacket* pkt;
    int track;  // -1 video, -2 - n subtitle track n
  };
  struct SubtitleTrack {
    std::string codec_private, title, language;
    bool forced = false;
    AVStream* st = nullptr;
  };
  std::vector<SubtitleTrack> subtitles;
  std::vector<std::pair<int64_t, std::string>> chapters;

  std::string path;
  ContainerKind kind = ContainerKind::Matroska;
  int fd = -1;
  AVFormatContext* fmt = nullptr;
  AVCodecID video_codec = AV_CODEC_ID_NONE;
  // A 40-byte bitmap header, then the codec's private data if there is any.
  std::vector<uint8_t> format;
  // Frames per second as rate / scale: 30000 and 1001 for 29.97.
  uint32_t rate = 0, scale = 1;
  VideoTraits traits;
  int crop_patch = 0;  // Matroska: PixelCropBottom to put into the video track at Close
  AVStream* vst = nullptr;
  int64_t frames = 0, bytes = 0;
  // One past the highest presentation time seen, in frames: the end of the video.
  int64_t last_pts = 0;
  std::vector<Track> tracks;
  bool open = false, header = false;
  bool tracks_closed = false;  // CloseTrackList: the header takes no more tracks
  int64_t expected_frames = 0;
  int64_t moov_room = 0;  // MP4: bytes kept for the index after the ftyp box
  std::vector<Waiting> waiting;
  // The first error, with the path. Once set, Put drops whatever comes after it.
  std::string failure;
  std::vector<std::string> warnings;
  // One packet reused for audio, video and subtitles; Put takes its data out, so the next call can
  // fill it again.
  AVPacket* scratch = av_packet_alloc();

  ~State() {
    for (Waiting& w : waiting) av_packet_free(&w.pkt);
    for (Track& t : tracks) {
      if (t.parser) av_parser_close(t.parser);
      avcodec_free_context(&t.ctx);
    }
    av_packet_free(&scratch);
    FreeFile();
  }

  // Order matters: the buffer and AVIOContext are custom, so avformat_free_context does not free
  // them, and they are reached through fmt. The buffer is taken from pb because libavformat may
  // have replaced the one it was given.
  void FreeFile() {
    if (fmt) {
      if (fmt->pb) {
        av_freep(&fmt->pb->buffer);
        avio_context_free(&fmt->pb);
      }
      avformat_free_context(fmt);
      fmt = nullptr;
    }
    if (fd >= 0) ::close(fd);
    fd = -1;
    open = false;
  }

  bool Fail(const std::string& message) {
    // Later errors are mostly consequences of the first, so the first is kept. The result is false
    // so that callers can return it directly.
    if (failure.empty()) failure = "Cannot write " + path + ": " + message;
    return false;
  }

  // Seconds per frame, the inverse of the frame rate, so a time of 1 means one frame.
  AVRational VideoBase() const { return AVRational{static_cast<int>(scale), static_cast<int>(rate)}; }

  // Codec private data for codecs that need it when the compressor put it in the
  // packets (H.264 and MPEG-4 without a global header).
  void ExtractExtradata(const AVPacket* pkt) {
    // More than 40 bytes means the compressor gave a global header, and there is nothing to look
    // for.
    if (format.size() > 40 || (video_codec != AV_CODEC_ID_H264 && video_codec != AV_CODEC_ID_MPEG4)) return;
    const AVBitStreamFilter* f = av_bsf_get_by_name("extract_extradata");
    AVBSFContext* b = nullptr;
    if (!f || av_bsf_alloc(f, &b) < 0) return;
    b->par_in->codec_id = video_codec;
    // The filter takes over the packet sent to it, so it gets a clone and the waiting packet stays
    // whole for the file.
    AVPacket* p = av_packet_clone(pkt);
    if (av_bsf_init(b) >= 0 && p && av_bsf_send_packet(b, p) >= 0 && av_bsf_receive_packet(b, p) >= 0) {
      size_t n = 0;
      const uint8_t* d = av_packet_get_side_data(p, AV_PKT_DATA_NEW_EXTRADATA, &n);
      // Appended behind the bitmap header, where WriteHeader looks for private data. If the filter
      // finds none, format stays as it was and the header is written without it.
      if (d && n > 0) format.insert(format.end(), d, d + n);
    }
    av_packet_free(&p);
    av_bsf_free(&b);
  }

  // An upper bound of the MP4 index for this many video frames and seconds of
  // audio per track: per sample its size, time, composition offset, sync flag,
  // chunk offset and chunk entry; about 50 packets a second for every audio codec
  // (audio_seconds < 0: the packets written).
  int64_t MoovBound(int64_t frames, double audio_seconds) const {
    // For 1000 frames and one audio track of 100 s: 16384 + 4096 * 2 + 1000 * 45 + 5000 * 40 =
    // 269,576 bytes.
    int64_t audio_packets = 0;
    for (const Track& t : tracks)
      if (!t.off) audio_packets += audio_seconds < 0 ? t.packets : static_cast<int64_t>(audio_seconds * 50);
    return 16384 + 4096 * static_cast<int64_t>(tracks.size() + 1) + frames * 45 + audio_packets * 40;
  }
  // 3000 expected frames at 30000/1001 give 3000 * 1001 / 30000 = 100.1 seconds.
  double ExpectedSeconds() const { return static_cast<double>(expected_frames) * scale / rate; }

  // Before the trailer: the index written into its room when it fits, else the
  // muxer's second pass (the room then becomes a free box the pass moves along).
  bool PrepareMoov() {
    if (kind != ContainerKind::Mp4 || moov_room <= 0) return true;
    // The bound is taken again with the real counts. The 8 bytes leave space for the header of a
    // free box behind the index.
    if (MoovBound(frames, -1) <= moov_room - 8) return true;
    // The muxer's bytes must be in the file before ftyp is read back and the box header is written
    // behind it.
    avio_flush(fmt->pb);
    uint8_t head[8] = {};
    if (::pread(fd, head, 8, 0) != 8 || std::memcmp(head + 4, "ftyp", 4) != 0) return Fail("no ftyp box");
    // The ftyp box begins with its own big-endian size, which is also the offset where the
    // reserved room starts.
    const uint32_t at = uint32_t(head[0]) << 24 | uint32_t(head[1]) << 16 | uint32_t(head[2]) << 8 | head[3];
    const uint8_t box[8] = {uint8_t(moov_room >> 24), uint8_t(moov_room >> 16), uint8_t(moov_room >> 8),
                            uint8_t(moov_room), 'f', 'r', 'e', 'e'};
    if (::pwrite(fd, box, 8, at) != 8) return Fail(std::strerror(errno));
    // Both options are changed on the running muxer and take effect in av_write_trailer: no
    // reserved room any more, and the index moved forward by a second pass.
    av_opt_set_int(fmt->priv_data, "moov_size", 0, 0);
    av_opt_set(fmt->priv_data, "movflags", "+faststart", 0);
    return true;
  }

  // Aspect, field order, colour and the rows to hide, from the traits.
  void DescribeVideo(AVCodecParameters* vp) {
    const VideoTraits& t = traits;
    // With unknown traits the stream parameters stay unset instead of claiming something about the
    // picture.
    if (!t.known) return;
    AVRational sar{t.sar_num, t.sar_den};
    if (t.crop_bottom > 0 && t.crop_bottom < vp->height) {
      if (video_codec == AV_CODEC_ID_H264) {
        vp->height -= t.crop_bottom;  // the compressor's stream crops them itself
      } else {
        // Displayed after the crop: the display size (the aspect the muxer writes
        // from the whole height) is that of the rows shown.
        if (kind == ContainerKind::Matroska) crop_patch = t.crop_bottom;
        // With 1088 coded rows, 8 of them hidden, and square pixels, this gives 1088:1080, reduced
        // to 136:135. The aspect taken over 1088 rows then equals 1920:1080 for a width of 1920.
        if (sar.num > 0) av_reduce(&sar.num, &sar.den, int64_t{sar.num} * vp->height,
                                   int64_t{sar.den} * (vp->height - t.crop_bottom), 1 << 20);
      }
    }
    if (sar.num > 0 && sar.den > 0) vp->sample_aspect_ratio = vst->sample_aspect_ratio = sar;
    vp->field_order = t.field_order == 'p'   ? AV_FIELD_PROGRESSIVE
                      : t.field_order == 't' ? AV_FIELD_TT
                      : t.field_order == 'b' ? AV_FIELD_BB
                                             : AV_FIELD_UNKNOWN;
    vp->color_primaries = static_cast<AVColorPrimaries>(t.primaries);
    vp->color_trc = static_cast<AVColorTransferCharacteristic>(t.transfer);
    // Raw BGR has no YUV matrix, and its range is not that of YUV, so both are left unset for it.
    if (vp->codec_id != AV_CODEC_ID_RAWVIDEO || vp->format != AV_PIX_FMT_BGR24) {
      vp->color_space = static_cast<AVColorSpace>(t.matrix);
      vp->color_range = t.limited_range ? AVCOL_RANGE_MPEG : AVCOL_RANGE_JPEG;
    }
  }

  bool WriteHeader() {
    // Set before anything else, so that the Put calls at the end write to the file instead of
    // queueing the packets again.
    header = true;
    // The first video key frame is the one searched for parameter sets, as streams without a
    // global header repeat them there.
    for (const Waiting& w : waiting)
      if (w.track < 0 && (w.pkt->flags & AV_PKT_FLAG_KEY)) {
        ExtractExtradata(w.pkt);
        break;
      }
    // Taken only after ExtractExtradata, which may append to format and so move its bytes.
    const uint8_t* h = format.data();
    vst = avformat_new_stream(fmt, nullptr);
    if (!vst) return Fail("out of memory");
    AVCodecParameters* vp = vst->codecpar;
    vp->codec_type = AVMEDIA_TYPE_VIDEO;
    vp->codec_id = video_codec;
    vp->width = static_cast<int>(ReadLe32(h + 4));
    // A negative height in a bitmap header marks rows stored top-down; the container wants the
    // number of rows.
    vp->height = std::abs(static_cast<int32_t>(ReadLe32(h + 8)));
    vp->bits_per_coded_sample = h[14] | h[15] << 8;
    if (video_codec == AV_CODEC_ID_RAWVIDEO) {
      const uint32_t fourcc = ReadLe32(h + 16);
      vp->format = fourcc == FourCC('Y', 'U', 'Y', '2') ? AV_PIX_FMT_YUYV422 : AV_PIX_FMT_BGR24;
      vp->codec_tag = fourcc == FourCC('Y', 'U', 'Y', '2') ? fourcc : 0;
    }
    if (format.size() > 40) {
      const size_t n = format.size() - 40;
      // The padding is required by the codec library, whose readers may run past the end; it has
      // to be zero. The stream owns the block from here.
      vp->extradata = static_cast<uint8_t*>(av_mallocz(n + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!vp->extradata) return Fail("out of memory");
      std::memcpy(vp->extradata, format.data() + 40, n);
      vp->extradata_size = static_cast<int>(n);
    }
    // Only a wish: avformat_write_header may choose another time base, which is why Put rescales
    // every packet it writes to the stream's final one.
    vst->time_base = VideoBase();
    vst->avg_frame_rate = AVRational{static_cast<int>(rate), static_cast<int>(scale)};
    vst->r_frame_rate = vst->avg_frame_rate;
    vst->disposition = AV_DISPOSITION_DEFAULT;
    DescribeVideo(vp);

    bool first_audio = true;

    for (Track& t : tracks) {
      // A parsed track learns its rate and channels from its first frame. Without one the stream
      // cannot be described, and it cannot be added later, so the track is left out with a
      // warning.
      if (!t.encoder && t.audio != ContainerAudio::Pcm && (!t.ctx || t.ctx->sample_rate <= 0)) {
        t.off = true;
        warnings.push_back("audio track \"" + t.title + "\" had no frame before the header: it is not in the file");
        continue;
      }
      t.st = avformat_new_stream(fmt, nullptr);
      if (!t.st) return Fail("out of memory");
      AVCodecParameters* ap = t.st->codecpar;
      if (t.audio == ContainerAudio::Pcm) {
        ap->codec_type = AVMEDIA_TYPE_AUDIO;
        ap->codec_id = AV_CODEC_ID_PCM_S16LE;
        ap->sample_rate = t.sample_rate;
        av_channel_layout_default(&ap->ch_layout, 2);
        ap->bits_per_coded_sample = 16;
        // Two channels of 16 bits make 4 bytes a sample; at 48 kHz the rate below is 48000 * 32 =
        // 1,536,000 bits a second.
        ap->block_align = 4;
        ap->bit_rate = int64_t{t.sample_rate} * 32;
      } else if (avcodec_parameters_from_context(ap, t.encoder ? t.encoder->context() : t.ctx) < 0) {
        return Fail("out of memory");
      }
      if (t.audio == ContainerAudio::Ac3 || t.audio == ContainerAudio::Mpa) ap->codec_tag = 0;
      t.st->time_base = AVRational{1, t.sample_rate > 0 ? t.sample_rate : t.ctx->sample_rate};
      av_dict_set(&t.st->metadata, "title", t.title.c_str(), 0);
      if (!t.language.empty()) av_dict_set(&t.st->metadata, "language", t.language.c_str(), 0);
      // The default flag goes to the first track that is really in the file, which need not be the
      // first one added.
      t.st->disposition = first_audio ? AV_DISPOSITION_DEFAULT : 0;
      first_audio = false;
    }
    for (SubtitleTrack& t : subtitles) {
      t.st = avformat_new_stream(fmt, nullptr);
      if (!t.st) return Fail("out of memory");
      AVCodecParameters* sp = t.st->codecpar;
      sp->codec_type = AVMEDIA_TYPE_SUBTITLE;
      sp->codec_id = AV_CODEC_ID_DVD_SUBTITLE;
      sp->extradata = static_cast<uint8_t*>(av_mallocz(t.codec_private.size() + AV_INPUT_BUFFER_PADDING_SIZE));
      if (!sp->extradata) return Fail("out of memory");
      std::memcpy(sp->extradata, t.codec_private.data(), t.codec_private.size());
      sp->extradata_size = static_cast<int>(t.codec_private.size());
      t.st->time_base = AVRational{1, 1000};
      if (!t.title.empty()) av_dict_set(&t.st->metadata, "title", t.title.c_str(), 0);
      if (!t.language.empty()) av_dict_set(&t.st->metadata, "language", t.language.c_str(), 0);
      t.st->disposition = t.forced ? AV_DISPOSITION_FORCED : 0;
    }
    if (kind == ContainerKind::Mp4) fmt->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;  // FLAC in MP4
    AVDictionary* options = nullptr;
    if (kind == ContainerKind::Matroska) {
      // Small clusters: a file cut short loses at most about a second.
      av_dict_set(&options, "cluster_time_limit", "1000", 0);
      av_dict_set(&options, "cluster_size_limit", "4194304", 0);
      av_dict_set(&options, "default_mode", "passthrough", 0);  // the default flags as set above
      // The crop is put into the track after the trailer: no checksums over it.
      if (crop_patch > 0) av_dict_set(&options, "write_crc32", "0", 0);
    } else if (expected_frames > 0) {
      // The index before the frames (a player can start before the whole file is
      // there), in room kept for it: no second pass over the frames.
      moov_room = MoovBound(expected_frames + expected_frames / 4 + 100, ExpectedSeconds() * 1.25 + 2);
      av_dict_set_int(&options, "moov_size", moov_room, 0);
    } else {
      av_dict_set(&options, "movflags", "+faststart", 0);
    }
    const int r = avformat_write_header(fmt, &options);
    // Frees the entries the muxer did not take, after success and failure alike.
    av_dict_free(&options);
    if (r < 0) return Fail(AvError(r));
    std::vector<Waiting> queue;
    // The list is emptied first, so this loop alone owns the packets. After a failure the rest are
    // still freed, only not written.
    queue.swap(waiting);
    bool ok = true;
    for (Waiting& w : queue) {
      if (ok) ok = Put(w.pkt, w.track);
      av_packet_free(&w.pkt);
    }
    return ok;
  }

  // A packet in its track's own time base (video: frames; audio: samples) to the file,
  // or to the waiting list while the header is open. Takes the packet's data.
  bool Put(AVPacket* pkt, int track) {
    if (!failure.empty()) {
      av_packet_unref(pkt);
      return false;
    }
    if (!header) {
      // The data moves into a packet of its own, which leaves the caller's packet blank for reuse.
      // Times are not rescaled yet, since the stream has no final time base.
      AVPacket* copy = av_packet_alloc();
      if (!copy) return Fail("out of memory");
      av_packet_move_ref(copy, pkt);
      waiting.push_back({copy, track});
      return true;
    }
    AVRational from = VideoBase();
    AVStream* st = vst;
    if (track <= -2) {
      // Undoes the numbering of Waiting::track: -2 is subtitle track 0 and -3 is track 1.
      st = subtitles[static_cast<size_t>(-2 - track)].st;
      from = AVRational{1, 1000};
    } else if (track >= 0) {
      Track& t = tracks[static_cast<size_t>(track)];
      // Audio for a track that is not in the file is dropped without being an error, so its source
      // can go on.
      if (t.off) {
        av_packet_unref(pkt);
        return true;
      }
      st = t.st;
      from = AVRational{1, st->codecpar->sample_rate};
    }
    pkt->stream_index = st->index;
    av_packet_rescale_ts(pkt, from, st->time_base);
    // The muxer holds packets back to order the streams by decoding time, so an error here may
    // belong to an earlier packet.
    const int r = av_interleaved_write_frame(fmt, pkt);
    av_packet_unref(pkt);
    if (r < 0) return Fail(AvError(r));
    // A failed write callback is recorded in the AVIOContext and may not show in the result of the
    // call above.
    if (fmt->pb->error < 0) return Fail(AvError(fmt->pb->error));
    return true;
  }

  // An audio packet of `samples` samples at the track's next position.
  bool PutAudio(int track, const uint8_t* data, int size, int64_t samples) {
    Track& t = tracks[static_cast<size_t>(track)];
    AVPacket* pkt = scratch;
    if (av_new_packet(pkt, size) < 0) return Fail("out of memory");
    std::memcpy(pkt->data, data, static_cast<size_t>(size));
    const int rate = t.sample_rate > 0 ? t.sample_rate : t.ctx->sample_rate;
    // A start of 250 ms at 48 kHz is sample 12,000, and the running count is added to it. Times
    // come from the count alone, so the packets follow each other without gaps.
    pkt->pts = pkt->dts = t.start_ms * rate / 1000 + t.samples;
    pkt->duration = samples;
    // Audio packets can each be decoded from, so they are marked as such for the index.
    pkt->flags |= AV_PKT_FLAG_KEY;
    t.samples += samples;
    ++t.packets;
    return Put(pkt, track);
  }

  // The encoder's packets (their pts count samples from the track's start).
  bool FeedEncoder(int track, const uint8_t* data, int64_t size, bool last) {
    Track& t = tracks[static_cast<size_t>(track)];
    // The start as a number of samples, added to the encoder's times, which begin at the start of
    // the track.
    const int64_t offset = t.start_ms * t.sample_rate / 1000;
    std::string error;
    const bool ok = t.encoder->Feed(data, size, last, [&](AVPacket* p) {
      p->pts += offset;
      p->dts += offset;
      ++t.packets;
      return Put(p, track);
    }, &error);
    return ok || !failure.empty() || Fail(error);
  }

  bool FeedPcm(int track, const uint8_t* data, int64_t size, bool last) {
    Track& t = tracks[static_cast<size_t>(track)];
    // An encoder keeps unfinished frames itself, so carry is used only for plain PCM.
    if (t.encoder) return FeedEncoder(track, data, size, last);
    t.carry.insert(t.carry.end(), data, data + size);
    const int per = kPcmPacketSamples;
    size_t at = 0;
    // Full packets go out as they fill; at the end shorter ones do too. With 50,000 bytes carried,
    // two packets of 19,200 leave and 11,600 stay, which the last call writes as 2900 samples.
    while (t.carry.size() - at >= size_t(per) * 4 || (last && t.carry.size() - at >= 4)) {
      const int n = static_cast<int>(std::min<size_t>(size_t(per), (t.carry.size() - at) / 4));
      if (!PutAudio(track, t.carry.data() + at, n * 4, n)) return false;
      at += size_t(n) * 4;
    }
    t.carry.erase(t.carry.begin(), t.carry.begin() + static_cast<std::ptrdiff_t>(at));
    return true;
  }

  bool PutParsedFrame(int track, uint8_t* out, int out_size) {
    Track& t = tracks[static_cast<size_t>(track)];
    if (t.ctx->sample_rate <= 0) {
      warnings.push_back("audio track \"" + t.title + "\": a frame without a sample rate was dropped");
      return true;
    }
    if (t.packets == 0 && header && !t.st) t.off = true;
    // The parser's duration comes first; the codec's frame size stands in when the parser gives
    // none.
    const int64_t samples = t.parser->duration > 0 ? t.parser->duration : t.ctx->frame_size;
    return PutAudio(track, out, out_size, samples);
  }

  bool FeedParser(int track, const uint8_t* data, int64_t size) {
    Track& t = tracks[static_cast<size_t>(track)];
    // Size 0 means the end of the stream and makes the parser give up what it still holds.
    // WriteAudio therefore never passes an empty block on.
    const bool flush = size == 0;
    while (size > 0 || flush) {
      uint8_t* out = nullptr;
      int out_size = 0;
      // The parser takes an int, so a large block is handed over in pieces of at most 1 MiB.
      const int piece = static_cast<int>(std::min<int64_t>(size, 1 << 20));
      const int used = av_parser_parse2(t.parser, t.ctx, &out, &out_size, data, piece, AV_NOPTS_VALUE,
                                        AV_NOPTS_VALUE, 0);
      // The count used may be less than the piece; the rest is offered again on the next turn,
      // after the frame found has been written.
      if (used < 0) return Fail("audio parser: " + AvError(used));
      data += used;
      size -= used;
      if (flush && out_size > 0) {
        // What the end leaves is handed on frame by frame, as far as whole frames go:
        // the rest of a frame cut short (a stopped run, a source that ends inside
        // one) is not a frame, and the track ends on its last whole one.
        for (int64_t at = 0, f; at < out_size; at += f) {
          f = AudioFrameBytes(t.audio == ContainerAudio::Ac3, out + at, out_size - at);
          // A length of zero or less would keep the loop in place, and one past the end is a frame
          // cut short; both end the track here.
          if (f <= 0 || at + f > out_size) break;
          if (!PutParsedFrame(track, out + at, static_cast<int>(f))) return false;
        }
        break;
      }
      if (out_size > 0 && !PutParsedFrame(track, out, out_size)) return false;
      if (flush) break;
    }
    return true;
  }
};

ContainerFile::ContainerFile() : s_(std::make_unique<State>()) {}
// A file still open is finished as by Close, but its error is lost, so a caller who needs the
// result has to call Close first.
ContainerFile::~ContainerFile() {
  std::string ignored;
  if (IsOpen()) Close(&ignored);
}

bool ContainerFile::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->open;
}

int64_t ContainerFile::video_frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->frames;
}

int64_t ContainerFile::video_bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return s_->bytes;
}

std::vector<std::string> ContainerFile::TakeWarnings() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Swapped out rather than copied, so each warning is handed over once.
  std::vector<std::string> w;
  w.swap(s_->warnings);
  return w;
}

bool ContainerFile::Create(const std::string& path, ContainerKind kind, const std::vector<uint8_t>& format,
                           uint32_t rate, uint32_t scale, const std::vector<FileIdentity>& sources,
                           std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  auto fail = [&](const std::string& m) {
    s.FreeFile();
    if (error) *error = m;
    return false;
  };
  if (s.open) return fail("a container file is already open");
  // WriteHeader reads fixed offsets in the 40-byte header and divides by the rate, so both are
  // settled here once.
  if (format.size() < 40 || rate == 0 || scale == 0) return fail("no video format for " + path);
  const uint32_t fourcc = ReadLe32(format.data() + 16);
  // Checked before the path is opened, so a refused format does not truncate a file that is
  // already there.
  if (std::string refused = ContainerVideoRefusal(kind, fourcc); !refused.empty()) return fail(refused);
  s.path = path;
  s.kind = kind;
  s.format = format;
  s.rate = rate;
  s.scale = scale;
  s.video_codec = VideoCodec(fourcc);
  // A copy: changes to video_traits after this have no effect on the file.
  s.traits = video_traits;
  s.crop_patch = 0;
  // Both spellings of uncompressed video are stored as 0 in the header kept for the file.
  if (fourcc == FourCC('D', 'I', 'B', ' ')) s.format[16] = s.format[17] = s.format[18] = s.format[19] = 0;
  std::string open_error;
  s.fd = OpenOutputFd(path, sources, &open_error);  // locked before it is truncated
  if (s.fd < 0) return fail(open_error);
  if (avformat_alloc_output_context2(&s.fmt, nullptr, kind == ContainerKind::Mp4 ? "mp4" : "matroska", nullptr) < 0)
    return fail("the container library has no " + std::string(kind == ContainerKind::Mp4 ? "MP4" : "Matroska") +
                " writer");
  uint8_t* buffer = static_cast<uint8_t*>(av_malloc(kIoBuffer));
  if (!buffer) return fail("out of memory");
  // The read callback is null, so this context only writes and seeks. Once it exists it owns the
  // buffer, and FreeFile frees both; until then the buffer is freed here.
  s.fmt->pb = avio_alloc_context(buffer, kIoBuffer, 1, &s.fd, nullptr, AvioWriteFd, AvioSeekFd);
  if (!s.fmt->pb) {
    av_free(buffer);
    return fail("out of memory");
  }
  // The same input makes the same file (no random identifiers, no library version).
  s.fmt->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
  // MP4's index is moved before the frames at the end; the muxer reads the file back by its name.
  if (kind == ContainerKind::Mp4 && !(s.fmt->url = av_strdup(path.c_str()))) return fail("out of memory");
  // Set last, so a Create that failed half-way leaves the file closed.
  s.open = true;
  return true;
}

int ContainerFile::AddAudioTrack(ContainerAudio audio, const std::string& title, int64_t start_ms, int sample_rate,
                                 std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return -1;
  };
  // Streams cannot be added once the container's header is out. The result is a track index for
  // WriteAudio, or -1.
  if (s.header || s.tracks_closed)
    return fail("audio track \"" + title + "\" began after the file's header was written: it goes beside the file");
  if (std::string refused = ContainerAudioRefusal(s.kind, audio); !refused.empty()) return fail(refused);
  State::Track t;
  t.audio = audio;
  t.title = title;
  t.start_ms = start_ms;
  if (audio == ContainerAudio::Ac3 || audio == ContainerAudio::Mpa) {
    const AVCodecID id = audio == ContainerAudio::Ac3 ? AV_CODEC_ID_AC3 : AV_CODEC_ID_MP2;
    t.parser = av_parser_init(id);
    t.ctx = avcodec_alloc_context3(nullptr);
    if (!t.parser || !t.ctx) {
      // Freed by hand because the track is not in the list yet, and only listed tracks are freed
      // by ~State.
      if (t.parser) av_parser_close(t.parser);
      avcodec_free_context(&t.ctx);
      return fail("the codec library has no parser for this audio");
    }
    t.ctx->codec_type = AVMEDIA_TYPE_AUDIO;
    t.ctx->codec_id = id;
  } else {
    // The raw formats carry no rate of their own, so it has to come from the caller; parsed
    // formats ignore the argument.
    if (sample_rate <= 0) return fail("no sample rate for the PCM track");
    t.sample_rate = sample_rate;
    if (Encoded(audio)) {
      t.encoder = std::make_unique<PcmEncoder>();
      std::string why;
      if (!t.encoder->Open(EncodedOf(audio), sample_rate, true, &why)) return fail(why);
    }
  }
  // From here on State owns the parser and context. The moved-from local still holds the same raw
  // pointers, but has no destructor that would free them.
  s.tracks.push_back(std::move(t));
  return static_cast<int>(s.tracks.size() - 1);
}

void ContainerFile::CloseTrackList() {
  std::lock_guard<std::mutex> lock(mutex_);
  s_->tracks_closed = true;
}

void ContainerFile::SetExpectedFrames(int64_t frames) {
  std::lock_guard<std::mutex> lock(mutex_);
  // The count is used only when the header reserves room for the MP4 index, so a later value is
  // ignored.
  if (!s_->header) s_->expected_frames = frames;
}

void ContainerFile::SetTrackLanguage(int track, const std::string& language) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  if (s.header || track < 0 || static_cast<size_t>(track) >= s.tracks.size()) return;
  // Anything but three ASCII letters clears the language, and the stream then gets no language
  // tag.
  const bool letters = language.size() == 3 && std::all_of(language.begin(), language.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  });
  std::string code = letters ? language : std::string();
  // Setting bit 0x20 makes an ASCII letter lower case: 'E' is 0x45 and becomes 0x65, 'e'. The
  // check above has left only letters.
  for (char& c : code) c = static_cast<char>(c | 0x20);
  s.tracks[static_cast<size_t>(track)].language = code;
}

int ContainerFile::AddSubtitleTrack(const std::string& codec_private, const std::string& title,
                                    const std::string& language, bool forced, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  auto fail = [&](const std::string& m) {
    if (error) *error = m;
    return -1;
  };
  if (s.header || s.tracks_closed)
    return fail("subtitle track \"" + title + "\" came after the file's header was written");
  State::SubtitleTrack t;
  t.codec_private = codec_private;
  t.title = title;
  // Only lower case passes here, unlike in SetTrackLanguage: "eng" is kept and "ENG" leaves the
  // language empty.
  const bool letters = language.size() == 3 && std::all_of(language.begin(), language.end(), [](char c) {
    return c >= 'a' && c <= 'z';
  });
  t.language = letters ? language : std::string();
  t.forced = forced;
  s.subtitles.push_back(std::move(t));
  return static_cast<int>(s.subtitles.size() - 1);
}

bool ContainerFile::WriteSubtitle(int track, const uint8_t* data, int64_t size, int64_t start_ms,
                                  int64_t duration_ms, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  bool ok = track >= 0 && static_cast<size_t>(track) < s.subtitles.size() && s.failure.empty() && s.open &&
            size > 0 && size <= (1 << 20);
  if (ok) {
    AVPacket* pkt = s.scratch;
    ok = av_new_packet(pkt, static_cast<int>(size)) >= 0;
    if (ok) {
      std::memcpy(pkt->data, data, static_cast<size_t>(size));
      pkt->pts = pkt->dts = start_ms;
      pkt->duration = duration_ms;
      pkt->flags |= AV_PKT_FLAG_KEY;
      // Subtitle track n travels as -2 - n, apart from the video's -1 and the audio indexes from 0
      // up.
      ok = s.Put(pkt, -2 - track);
    } else {
      s.Fail("out of memory");
    }
  }
  if (!ok && error) *error = s.failure.empty() ? "no such subtitle track" : s.failure;
  return ok;
}

void ContainerFile::SetChapters(const std::vector<std::pair<int64_t, std::string>>& chapters) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Start times in milliseconds with titles, replacing an earlier list. They are used only at
  // Close, so they may be set while the file is being written.
  s_->chapters = chapters;
}

bool ContainerFile::WriteAudio(int track, const uint8_t* data, int64_t size, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  bool ok = track >= 0 && static_cast<size_t>(track) < s.tracks.size() && s.failure.empty();
  // Empty blocks are skipped because size 0 means the end of the stream to FeedParser. Data for a
  // track left out of the file is dropped, and the call still succeeds.
  if (ok && size > 0 && !s.tracks[static_cast<size_t>(track)].off) {
    const State::Track& t = s.tracks[static_cast<size_t>(track)];
    ok = t.parser ? s.FeedParser(track, data, size) : s.FeedPcm(track, data, size, false);
  }
  if (!ok && error) *error = s.failure.empty() ? "no such audio track" : s.failure;
  return ok;
}

bool ContainerFile::WriteVideo(const uint8_t* data, uint32_t size, int64_t pts, int64_t dts, bool key,
                               std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  auto fail = [&]() {
    if (error) *error = s.failure;
    return false;
  };
  if (!s.open) return s.Fail("the file is not open"), fail();
  AVPacket* pkt = s.scratch;
  if (av_new_packet(pkt, static_cast<int>(size)) < 0) return s.Fail("out of memory"), fail();
  if (size > 0) std::memcpy(pkt->data, data, size);
  pkt->pts = pts;
  pkt->dts = dts;
  // Times are in frames, so each packet lasts 1.
  pkt->duration = 1;
  if (key) pkt->flags |= AV_PKT_FLAG_KEY;
  ++s.frames;
  s.bytes += size;
  // Frames arrive in decoding order, so the maximum is kept: presentation times 0, 3, 1, 2 leave
  // 1, 4, 4, 4.
  s.last_pts = std::max(s.last_pts, pts + 1);
  if (!s.Put(pkt, -1)) return fail();
  // The packet was queued first, so it goes out with the others when the header is written. At 25
  // frames a second a dts of 49 stands for 50 * 1 / 25 = 2.0 seconds of video. Until
  // header_seconds is reached, tracks can still be added.
  if (!s.header && static_cast<double>(dts + 1) * s.scale / s.rate >= header_seconds && !s.WriteHeader()) return fail();
  return true;
}

bool ContainerFile::Close(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  State& s = *s_;
  if (!s.open) return true;
  bool ok = s.failure.empty();
  // A file shorter than header_seconds gets its header and its queued packets only now.
  if (ok && !s.header) ok = s.WriteHeader();
  // Hands on what parsers, encoders and carry still hold; this must come before the trailer, after
  // which no packet is taken.
  for (size_t i = 0; ok && i < s.tracks.size(); ++i) {
    State::Track& t = s.tracks[i];
    if (t.off) continue;
    const int k = static_cast<int>(i);
    if (t.parser) ok = s.FeedParser(k, nullptr, 0);
    else ok = s.FeedPcm(k, nullptr, 0, true);
  }
  // A track that starts after the last frame is kept, and said.
  const double video_ms = static_cast<double>(s.last_pts) * s.scale * 1000.0 / s.rate;
  // Both times are in milliseconds from the first frame: 250 frames at 25 a second end at 10,000,
  // so a track starting at 10,000 or later is named.
  for (const State::Track& t : s.tracks)
    if (!t.off && t.packets > 0 && static_cast<double>(t.start_ms) >= video_ms)
      s.warnings.push_back("audio track \"" + t.title + "\" starts " + std::to_string(t.start_ms) +
                           " ms after the first frame, after the video's end");
  if (s.header && !s.chapters.empty() && s.kind == ContainerKind::Mp4)
    s.warnings.push_back("MP4 takes chapters only before its header: the file has none");
  if (s.header) {
    if (!s.PrepareMoov()) ok = false;
    // The trailer is written also after a failure: whatever was complete stays indexed.
    const int r = av_write_trailer(s.fmt);
    if (r < 0) ok = s.Fail(AvError(r)) && false;
    // Pushes out the last buffered bytes, so that write errors show here and the patches below
    // find the whole file on the descriptor.
    avio_flush(s.fmt->pb);
    if (s.fmt->pb->error < 0) ok = s.Fail(AvError(s.fmt->pb->error)) && false;
  }
  // Runs after the trailer, which still changes the header, and before the chapters, which need
  // the void that remains. A refusal costs only a warning, as the file is complete without it.
  if (ok && s.crop_patch > 0 && !PutMatroskaCrop(s.fd, s.crop_patch))
    s.warnings.push_back("the " + std::to_string(s.crop_patch) +
                         " padding rows below the picture could not be hidden (no room in the header)");
  const int64_t video_end_ms = static_cast<int64_t>(static_cast<double>(s.last_pts) * s.scale * 1000.0 / s.rate);
  if (ok && s.kind == ContainerKind::Matroska && !AppendMatroskaChapters(s.fd, s.chapters, video_end_ms))
    s.warnings.push_back("the chapters could not be added (the file's header is not laid out as expected)");
  // The descriptor is taken away from FreeFile and closed here, because close can report a write
  // error that FreeFile would ignore.
  const int fd = s.fd;
  s.fd = -1;
  s.FreeFile();
  if (fd >= 0 && ::close(fd) != 0) ok = s.Fail(std::strerror(errno)) && false;
  if (!ok && error) *error = s.failure;
  // True only when nothing failed from Create to the final close; warnings do not count.
  return ok && s.failure.empty();
}

}  // namespace tessaly
