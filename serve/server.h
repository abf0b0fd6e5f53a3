// The frames of a project file by number, on an engine of their own.
//
// A group line names the file and sector of its I picture and holds one field-flags
// value per frame that a run hands to frame output, in the order of the hand-offs.
// A damaged picture can make the decoder hand off fewer frames than the project
// lists (a slice that ends early swallows the next picture's start code), so the
// open walks the whole range once as the linear run does, frames counted but not
// converted: that census is the list of hand-offs the server numbers by. The plan
// (frame_plan.h) says which hand-off emits frame N and whether it takes a field
// from the hand-off before; the group lines say where the I picture lies from
// which a run hands that off. Every run is anchored to the census at each I
// picture it meets, by its file and sector, so a picture dropped in one group
// cannot shift the frames of another. A run started there (on this engine,
// picture by picture) is left waiting between pictures, so that the next frame in
// order costs one more picture; its output frames are kept in a small cache.
//
// A frame is taken only from frame stores whose every pixel the run itself decoded
// (or that hold what the linear run's hold, for a run from the start of the
// range): a damaged picture keeps what its store held before, so a frame near
// damage comes from a run that starts a group earlier, as far back as the start of
// the range if need be.
#pragma once
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "project/project_file.h"
#include "run/engine.h"
#include "serve/frame_plan.h"

namespace tessaly::serve {

enum class Status { kOk = 0, kArgument, kOpen, kFormat, kSource, kMismatch, kRange, kDecode, kMemory };

struct ServeInfo {
  int64_t frame_count = 0;
  int rate_num = 0, rate_den = 1;
  int width = 0, height = 0;
  int store_flag = kStoreYuy2;  // or kStoreRgb (BGR, rows bottom-up)
  char field_order = 'p';
  size_t frame_bytes = 0;
  int source_count = 0;
  bool complete = false;
  int sar_num = 0, sar_den = 1;  // 0: unknown
  int colour_matrix = 2;         // ISO/IEC 23091-2 codes; 0 for RGB
  bool full_range = false;
};

class ProjectServer {
 public:
  ProjectServer();
  ~ProjectServer();
  ProjectServer(const ProjectServer&) = delete;
  ProjectServer& operator=(const ProjectServer&) = delete;

  // store_flag 1 (RGB) or 2 (YUY2).
  Status Open(const std::string& path, int store_flag);
  // Rows `stride` bytes apart (0: packed).
  Status GetFrame(int64_t n, uint8_t* dst, size_t bytes, size_t stride = 0);
  const ServeInfo& info() const { return info_; }
  // The sources once open (empty before).
  const std::vector<std::string>& source_names() const { return open_ ? e_.sources.names : no_names_; }
  const std::string& message() const { return message_; }
  void ClearMessage() { message_.clear(); }

 private:
  struct Failure {
    Status status;
    std::string message;
  };
  // The run in progress and how its hand-offs map to the project's.
  struct Run {
    bool active = false;
    bool ended = false;
    bool abandoned = false;    // a hand-off it needed came out wrong: start earlier
    int group = 0;             // the group whose I picture started it
    int64_t next_call = 0;     // project hand-off index of its next hand-off
    int64_t forward_from = 0;  // hand-offs from here on go through frame output
    // Per frame store (FrameStores::planes): every pixel decoded by this run.
    bool clean[3] = {};
    int pair_store = -1;       // the first field of a pair: its store, errors and references
    int64_t pair_errors = 0;
    bool pair_refs = false;
    PlanState state;           // frame output before next_call
  };
  // One hand-off of the census: what the linear run handed to frame output.
  struct Census {
    uint8_t type = 0;    // picture_coding_type of the PictureInfo handed off
    uint8_t flags = 0;   // its field flags
    int16_t file = 0;    // file and sector of the most recent I picture
    int64_t sector = 0;
    int64_t errors = 0;  // decoding errors shown up to this hand-off
  };
  struct Pending {
    bool has = false;
    uint8_t* planes[3] = {};
    PictureInfo info;
  };

  [[noreturn]] void Fail(Status status, const std::string& message);
  template <typename Fn>
  Status Guarded(Fn&& fn);
  void OpenOrThrow(const std::string& path, int store_flag);
  void CheckSources(const std::string& path);
  void ServeOrThrow(int64_t n, uint8_t* dst, size_t bytes, size_t stride);

  int64_t Global(int file, int64_t sector) const { return file_base_[file] + sector; }
  void TakeCensus();
  void MatchCensus();
  // The hand-off of group g's I picture (0 for the first group); a group whose I
  // picture the linear run does not hand off has the next group's.
  int64_t LineStart(int g) const { return line_start_[g]; }
  bool Usable(int g) const { return g == 0 || first_valid_[g] != INT64_MAX; }
  // The group to start a run at for hand-off c: the last one whose runs hand c off.
  int StartGroupFor(int64_t c) const;
  // Where to position for group g (walked back past groups that could also be
  // found from there); the group whose I picture a run from there meets first.
  int64_t PositionFor(int g, int64_t back, int* first_group) const;
  void StartRun(int g, int64_t forward_from);
  void TakeServingRequest();
  void Step();
  void HandOff();
  void TrackStores(int64_t errors_before);
  int StoreOf(const uint8_t* p) const;
  // The run cannot serve its group's frames after all: they come from earlier.
  void GiveUpGroup();
  void CaptureFrame(const uint8_t* data, const OutputGeometry& g, int store_flag);
  bool Cached(int64_t n) const { return cache_.count(n) != 0; }

  Engine e_;
  ProjectGroups groups_;
  Location location_;
  std::vector<int64_t> file_base_;  // global sector of each file's first sector
  std::vector<int64_t> line_sector_;  // global sector of each group line
  std::vector<Census> census_;
  std::vector<uint8_t> census_flags_;  // census_[c].flags, for the plan
  bool taking_census_ = false;
  std::vector<int64_t> line_start_;
  FramePlan plan_;
  // Per group: first hand-off its runs get right (-1 unknown, INT64_MAX never: no
  // run may start there).
  std::vector<int64_t> first_valid_;
  Run run_;
  Pending pending_;
  int64_t capture_next_ = 0;
  int64_t capture_count_ = 0;
  int capture_skip_ = 0;

  std::unordered_map<int64_t, std::vector<uint8_t>> cache_;
  std::deque<int64_t> cache_order_;
  size_t cache_limit_ = 0;
  int64_t last_request_ = -1;

  ServeInfo info_;
  std::string path_;
  std::string message_;
  bool open_ = false;
  std::vector<std::string> no_names_;
};

}  // namespace tessaly::serve
