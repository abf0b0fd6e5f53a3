/*
 * Keeps the open source files and delivers their bytes to the stream readers as sectors that run
 * on from one file into the next. Names, handles and sizes are parallel vectors sharing one index,
 * and sizes stay zero until RebuildSourceList fills them, so it has to run before positions are
 * converted. PositionReader chooses where reading starts; FillBuffer and RefillInPacket then both
 * go through ReadSector, which points at the file's own window or copies into storage, and leaves
 * a short sector to CompleteSector. Running out of sources is signalled by exceptions or the end
 * of the run, not by a return value.
 */
#include "input/source_list.h"

#include <cstring>

#include "input/demux.h"
#include "output/frame_output.h"
#include "run/engine.h"
#include "video/picture.h"

namespace tessaly {

void CloseSources(SourceList& list) {
  for (int i = list.count() - 1; i >= 0; --i) list.files[i].Close();
  list.files.clear();
  list.names.clear();
  list.sizes.clear();
  list.total_size = 0;
}

bool AddSource(SourceList& list, const std::string& name, std::string* error) {
  if (list.count() >= kMaxSources) {
    if (error) *error = "Too many source files (at most 256): " + name;
    return false;
  }
  InputFile f;
  std::string why;
  // The file is opened before the list is touched, so a failure leaves all three vectors
  // unchanged.
  if (!f.Open(name, &why)) {
    if (error) *error = why.empty() ? "File not found or bad file format !" : why;
    return false;
  }
  list.names.push_back(name);
  list.files.push_back(std::move(f));
  list.sizes.push_back(0);
  return true;
}

bool AddSourceBeside(SourceList& list, const std::string& name, const std::string& beside, std::string* error) {
  const size_t slash = beside.rfind('/');
  if (!name.empty() && name[0] != '/' && slash != std::string::npos) {
    // With beside "/a/b/x" and name "c", the first try is "/a/b/c".
    const std::string near = beside.substr(0, slash + 1) + name;
    // No error text is requested here: a failure only leads to the second try, whose message is
    // the one reported.
    if (AddSource(list, near)) return true;
  }
  return AddSource(list, name, error);
}

// total_size still includes the removed file until RebuildSourceList runs.
void RemoveSource(SourceList& list, int index) {
  if (index < 0 || index >= list.count()) return;
  list.files[size_t(index)].Close();
  list.files.erase(list.files.begin() + index);
  list.names.erase(list.names.begin() + index);
  list.sizes.erase(list.sizes.begin() + index);
}

void RebuildSourceList(Engine& e) {
  SourceList& list = e.sources;
  e.run.source_open = 0;  // an emptied list has no source open either (Process WAV, drops)
  // Whatever title the list held is gone with its range (a DVD title, a session or
  // project naming one, sets it again after this).
  e.dvd = DvdRunState{};
  if (list.count() == 0) {
    e.sequence_extensions = 0;
    list.total_size = 0;
    e.window->AcceptDroppedFiles(true);
    return;
  }
  e.stream_type = kElementary;
  list.total_size = 0;
  e.range = RunRange{};
  e.range.mark_end = kTrackbarRange;
  e.reader.current_file_base = 0;
  e.run.run_mode = kFirstPicture;
  e.run.display = 1;
  e.run.source_open = 0;
  e.sequence_extensions = 0;
  e.frames.Release();
  for (int i = 0; i < list.count(); ++i) {
    list.sizes[i] = list.files[i].Size();
    list.total_size = AddSizes(list.total_size, list.sizes[i]);
  }
}

// read_ptr and packet_end are not touched, so the caller sets them; ReadPacketByte fetches a
// sector only once read_ptr has reached kSectorSize. The index must name an existing file.
void PositionReader(Engine& e, int file, int64_t offset) {
  SectorReader& r = e.reader;
  r.current_file = file;
  r.current_file_base = FileBase(e.sources, file);
  // Nothing of the previous sector is used after a repositioning; stop pointing
  // into a file's window, which the source list may since have closed.
  r.buffer = r.storage + kSectorHistory;
  // Zero makes ReadSector copy the next sector into storage, since the bytes before the new
  // position in the file are not those last delivered.
  r.contiguous_tail = 0;
  r.sectors_without_picture = 0;
  r.feeding_video = false;
  r.padding_given = false;
  e.sources.files[file].Seek(offset);
}

void EndAtEndOfSources(Engine& e) {
  if (e.stream_type == kTransport && !e.demux.ts_video_seen && !e.run.source_open) EndForNoVideo(e);
  // The end code is stored and the held picture output before the null frame, because that
  // WriteFrame call does not return.
  e.run.end_code = kEndOfSources;
  OutputHeldPicture(e);
  WriteFrame(e, nullptr, e.info, 0);
  throw RunEnded{};  // not reached: WriteFrame ends the run
}

// If the last file has 10000 bytes, 10000 / 2048 is 4, so sector 4 or above reads to the end,
// while sector 3 gives 3 x 2048 - 2048 = 4096.
int64_t RangeEndOffset(const SourceList& list, int file, int64_t sector) {
  const int last = list.count() - 1;
  if (file == last && last >= 0 && sector >= list.sizes[last] / kSectorSize) return kToTheEnd;
  return sector * kSectorSize - kSectorSize;
}

namespace {

// Completes the sector in `storage` from `filled` on with the following files when
// a file runs out. The last file's short last sector is delivered as it is, zeros
// after its bytes; a read that finds nothing more ends the run.
void CompleteSector(Engine& e, int filled) {
  SectorReader& r = e.reader;
  SourceList& list = e.sources;
  uint8_t* sector = r.storage + kSectorHistory;
  while (filled < kSectorSize) {
    if (r.current_file >= list.count() - 1) {
      // A partly filled sector is returned normally; the next read then arrives with filled at 0
      // and takes one of the exits below.
      if (filled > 0) {
        std::memset(sector + filled, 0, static_cast<size_t>(kSectorSize - filled));
        r.contiguous_tail = 0;
        return;
      }
      if (e.run.searching_last_i) throw EndOfSourcesReached{};
      if (r.feeding_video) throw SourcesExhausted{};
      EndAtEndOfSources(e);
    }
    r.current_file += 1;
    r.current_file_base = FileBase(list, r.current_file);
    InputFile& f = list.files[r.current_file];
    f.Seek(0);
    const int64_t got = f.Read(sector + filled, kSectorSize - filled);
    if (got < 0) FailRun(e, "Cannot read " + list.names[r.current_file]);
    filled += static_cast<int>(got);
    // Only the newest file's bytes count as contiguous. If 500 bytes came from the old file and
    // 1548 from the next, the tail is 1548; an empty file adds nothing and the loop moves on.
    r.contiguous_tail = static_cast<int>(got);
  }
}

void ReadSector(Engine& e) {
  SectorReader& r = e.reader;
  // Tests the value the increment below would store, so the throw leaves the counter as it was.
  if (r.read_ahead && r.sectors_without_picture + 1 >= kStopCheckSectors && e.run.stop_request) throw ReadAheadEnds{};
  if (++r.sectors_without_picture >= kStopCheckSectors && e.run.stop_request) {
    r.sectors_without_picture = 0;
    e.run.end_code = kStopRequested;
    WriteFrame(e, nullptr, e.info, 0);
  }
  uint8_t history[kSectorHistory];
  // Saved before View is called, because buffer may point into the file window that the call can
  // change.
  std::memcpy(history, r.buffer + kSectorSize - kSectorHistory, kSectorHistory);
  const int tail = r.contiguous_tail;
  InputFile& f = e.sources.files[r.current_file];
  int64_t got = 0;
  const uint8_t* view = f.View(kSectorSize, kSectorHistory, &got);
  if (got < 0) FailRun(e, "Cannot read " + e.sources.names[r.current_file]);
  r.bytes_read = static_cast<int32_t>(got);
  // Using the view in place needs 16 bytes of the same file before it. A file's first sector ends
  // at 2048, below 2064, and is copied; its second ends at 4096 and can qualify.
  if (got == kSectorSize && tail >= kSectorHistory && f.Position() >= kSectorSize + kSectorHistory) {
    // The bytes before the view are the file's, which are the previous sector's.
    r.buffer = view;
    r.contiguous_tail = kSectorSize;
    return;
  }
  uint8_t* sector = r.storage + kSectorHistory;
  std::memcpy(r.storage, history, kSectorHistory);
  std::memcpy(sector, view, static_cast<size_t>(got));
  r.buffer = sector;
  r.contiguous_tail = static_cast<int>(got);
  if (got < kSectorSize) CompleteSector(e, static_cast<int>(got));
}

}  // namespace

void FillBuffer(Engine& e) {
  SectorReader& r = e.reader;
  ReadSector(e);
  r.read_ptr = 0;
  // An elementary stream is counted by the sector; for the other types NextPacketProgram and
  // NextPacketTransport count video as they open each packet.
  if (e.stream_type == kElementary)
    r.video_byte_count += static_cast<uint32_t>(r.bytes_read);
  else
    r.packet_end -= kSectorSize;
}

void RefillInPacket(Engine& e) {
  SectorReader& r = e.reader;
  ReadSector(e);
  // Subtracting rather than zeroing keeps long skips exact: a read_ptr of 5000 becomes 2952, still
  // past the sector, so ReadPacketByte refills again and reads at 904.
  r.read_ptr -= kSectorSize;
  r.packet_end -= kSectorSize;
}

int64_t FilePosition(const Engine& e, int file) { return e.sources.files[file].Position(); }

int64_t FileBase(const SourceList& list, int file) {
  int64_t base = 0;
  for (int i = 0; i < file && i < list.count(); ++i) base = AddSizes(base, list.sizes[i]);
  return base;
}

std::vector<FileIdentity> SourceIdentities(const SourceList& list) {
  std::vector<FileIdentity> ids;
  for (const InputFile& f : list.files) ids.push_back(f.Identity());
  return ids;
}

void AbsoluteToStreamPosition(const SourceList& list, int64_t absolute, int* file, int64_t* offset) {
  int i = 0;
  // With sizes 1000 and 500, position 1200 becomes file 1, offset 200, and 1000 stays in file 0.
  // The last file takes any excess, so 2000 gives file 1, offset 1000. An empty list gives file 0.
  while (i < list.count() - 1 && absolute > list.sizes[i]) {
    absolute -= list.sizes[i];
    ++i;
  }
  *file = i;
  *offset = absolute;
}

}  // namespace tessaly
