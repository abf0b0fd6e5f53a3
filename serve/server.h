// The frames of a project file by number, on an engine of their own.
//
// A group line names the file and sector of its I picture and holds one field-flags
// value per frame that a run hands to frame output, in the order of the hand-offs.
// Frame N is found from those alone: the plan (frame_plan.h) says which hand-off
// emits it and whether it takes a field from the hand-off before; the group lines
// say where the I picture lies from which a run hands that off. A run started there
// (on this engine, picture by picture) is left waiting between pictures, so that
// the next frame in order costs one more picture; its output frames are kept in a
// small cache.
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
};

class ProjectServer {
 public:
  ProjectServer();
  ~ProjectServer();
  ProjectServer(const ProjectServer&) = delete;
  ProjectServer& operator=(const ProjectServer&) = delete;

  // store_flag 1 (RGB) or 2 (YUY2).
  Status Open(const std::string& path, int store_flag);
  Status GetFrame(int64_t n, uint8_t* dst, size_t bytes);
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
    bool tainted = false;      // field-picture start: B pairs still refer to frames before it
    bool warmed = false;       // it has reached the next group's I picture
    int64_t forward_from = 0;  // hand-offs from here on go through frame output
    PlanState state;           // frame output before next_call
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
  void ServeOrThrow(int64_t n, uint8_t* dst, size_t bytes);

  int64_t Global(int file, int64_t sector) const { return file_base_[file] + sector; }
  // First project hand-off of group g's line.
  int64_t LineStart(int g) const { return groups_.lines[g].first_value - delta_; }
  // The group to start a run at for hand-off c: the last one whose runs hand c off.
  int StartGroupFor(int64_t c) const;
  // Where to position for group g (walked back past groups that could also be
  // found from there); the group whose I picture a run from there meets first.
  int64_t PositionFor(int g, int64_t back, int* first_group) const;
  void StartRun(int g, int64_t forward_from);
  void Step();
  void HandOff();
  bool Suspect();
  void CaptureFrame(const uint8_t* data, const OutputGeometry& g, int store_flag);
  bool Cached(int64_t n) const { return cache_.count(n) != 0; }

  Engine e_;
  ProjectGroups groups_;
  Location location_;
  std::vector<int64_t> file_base_;  // global sector of each file's first sector
  std::vector<int64_t> line_sector_;  // global sector of each group line
  int delta_ = -1;  // 1 when the first I picture is a field pair (its hand-off has no frame)
  FramePlan plan_;
  std::vector<int64_t> first_valid_;  // per group: first hand-off its runs get right (-1 unknown)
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
  bool counting_ = false;  // a run that only counts the hand-offs to the end
  // "V.E.!" markers of the run up to its last hand-off: errors after it are in
  // pictures the run does not output (the last one, cut by the end of the file).
  int64_t markers_handed_ = 0;
};

}  // namespace tessaly::serve
