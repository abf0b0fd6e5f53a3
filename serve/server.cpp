#include "serve/server.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "output/frame_output.h"
#include "video/headers.h"
#include "video/picture.h"
#include "video/syntax_codes.h"

namespace tessaly::serve {

namespace {

// Output frames kept, in bytes (at least a few frames whatever their size).
constexpr size_t kCacheBytes = size_t(64) << 20;
constexpr size_t kMinCachedFrames = 8;
// How far the recorded sector of an I picture may lie from its group line's: a run
// that starts elsewhere groups the payload bytes into words differently, which can
// move the reader's position past one more sector when the header is read.
constexpr int64_t kSectorSlack = 1;
constexpr int64_t kSectorSlackInRun = 4;
// A new run costs about this many hand-offs more than going on with one (the
// repositioning, the I picture): a run this close to the group it would start at
// goes on.
constexpr int64_t kRestartCalls = 4;
// A request this far before the one before it counts as stepping back.
constexpr int64_t kStepBack = 4;

int64_t Sectors(int64_t bytes) { return (bytes + kSectorSize - 1) / kSectorSize; }

std::string Hex(int64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "%llX", static_cast<unsigned long long>(v));
  return b;
}

}  // namespace

ProjectServer::ProjectServer() = default;
ProjectServer::~ProjectServer() = default;

void ProjectServer::Fail(Status status, const std::string& message) { throw Failure{status, message}; }

// Runs one call of the interface: its failure becomes a status and a message.
template <typename Fn>
Status ProjectServer::Guarded(Fn&& fn) {
  try {
    fn();
    message_.clear();
    return Status::kOk;
  } catch (const Failure& f) {
    message_ = f.message;
    return f.status;
  } catch (const std::bad_alloc&) {
    run_ = Run{};
    message_ = "out of memory";
    return Status::kMemory;
  } catch (const std::exception& x) {
    run_ = Run{};
    message_ = x.what();
    return Status::kDecode;
  }
}

Status ProjectServer::Open(const std::string& path, int store_flag) {
  return Guarded([&] {
    OpenOrThrow(path, store_flag);
    open_ = true;
  });
}

Status ProjectServer::GetFrame(int64_t n, uint8_t* dst, size_t bytes) {
  if (!open_) {
    if (message_.empty()) message_ = "the project is not open";
    return Status::kArgument;
  }
  return Guarded([&] { ServeOrThrow(n, dst, bytes); });
}

void ProjectServer::OpenOrThrow(const std::string& path, int store_flag) {
  if (store_flag != kStoreRgb && store_flag != kStoreYuy2) Fail(Status::kArgument, "unknown colour space " + std::to_string(store_flag));
  path_ = path;
  if (std::FILE* probe = std::fopen(path.c_str(), "r")) {
    std::fclose(probe);
  } else {
    Fail(Status::kOpen, "Cannot open " + path + ": " + std::strerror(errno));
  }
  const LoadProjectResult r = LoadProject(e_, path, &groups_);
  if (!r.opened) Fail(Status::kOpen, "Cannot open " + path);
  if (!r.is_project) Fail(Status::kFormat, path + " is not a project file (its first line is not TessalyProjectFile)");
  if (!r.missing_source.empty())
    Fail(Status::kSource, "the source " + r.missing_source + " named by " + path +
                              " cannot be opened (moved or deleted since the project was saved?)");
  if (e_.sources.count() == 0) Fail(Status::kFormat, path + " names no source file that could be read");
  if (!r.location_read) Fail(Status::kFormat, path + ": no Location line where it belongs");
  if (!groups_.error.empty()) Fail(Status::kFormat, path + ": " + groups_.error);
  if (groups_.lines.empty()) Fail(Status::kFormat, path + " lists no group of pictures: there is no frame to serve");
  location_ = e_.range.location;
  CheckSources(path);

  e_.settings.Store_Flag = store_flag;
  first_valid_.assign(groups_.lines.size(), -1);
  // No display, no outputs: hand-offs come to HandOff, frames to CaptureFrame.
  e_.run.run_mode = kFullRange;
  // (A run numbers its hand-offs from 0; next_call numbers them as the project does.)
  e_.raw_frame_sink = [this](uint8_t* const* frame, const PictureInfo& info, int) {
    pending_.has = true;
    for (int p = 0; p < 3; ++p) pending_.planes[p] = frame[p];
    pending_.info = info;
  };
  e_.output.count_only = true;
  e_.output.sink = [this](const uint8_t* data, const OutputGeometry& g, int flag) { CaptureFrame(data, g, flag); };

  // The first run also finds the stream type and the first sequence header, and
  // says whether the first I picture is a field pair.
  StartRun(0, 0);
  info_.frame_count = plan_.frame_count();
  if (info_.frame_count == 0) Fail(Status::kFormat, path + " lists no frame that a run would output");
  while (!Cached(0)) {
    if (run_.ended) Fail(Status::kMismatch, path + ": the stream ends before its first frame");
    Step();
  }
  const OutputGeometry& g = e_.output.geometry;
  const OutputFrameFormat f = OutputFormatOf(e_);
  info_.rate_num = f.rate_num;
  info_.rate_den = f.rate_den;
  info_.field_order = f.field_order;
  info_.width = g.output_width;
  info_.height = g.output_height;
  info_.store_flag = store_flag;
  info_.frame_bytes = size_t(g.output_width) * g.output_height * (store_flag == kStoreYuy2 ? 2 : 3);
  info_.source_count = e_.sources.count();
  info_.complete = groups_.completion == "FINISHED";

  // A run that reaches the end of the sources ends inside the picture whose data the
  // last sector does not complete; the project lists that picture all the same.
  // Run the last group to its end to see where the frames really stop.
  const int last = static_cast<int>(groups_.lines.size()) - 1;
  // (An interrupted project stops before its range does: only its frames count.)
  counting_ = true;
  StartRun(StartGroupFor(LineStart(last)), INT64_MAX);
  while (!run_.ended && run_.next_call < plan_.calls()) Step();
  counting_ = false;
  if (run_.next_call < plan_.calls()) {
    plan_.Build(groups_.values.data() + delta_, run_.next_call, e_.settings.Field_Operation);
    info_.frame_count = plan_.frame_count();
  }
  cache_limit_ = std::max(kMinCachedFrames, kCacheBytes / std::max<size_t>(info_.frame_bytes, 1));
}

// The group lines and the Location must lie inside the files as they are now.
void ProjectServer::CheckSources(const std::string& path) {
  const SourceList& list = e_.sources;
  file_base_.assign(list.count() + 1, 0);
  for (int f = 0; f < list.count(); ++f) file_base_[f + 1] = file_base_[f] + Sectors(list.sizes[f]);
  auto inside = [&](int file, int64_t sector, int64_t slack) { return sector <= Sectors(list.sizes[file]) + slack; };
  auto changed = [&](int file) {
    Fail(Status::kSource, "the source " + list.names[file] + " is shorter than " + path +
                              " says (it has changed since the project was saved)");
  };
  if (!inside(location_.start_file, location_.start_sector, 0)) changed(location_.start_file);
  if (!inside(location_.end_file, location_.end_sector, 1)) changed(location_.end_file);
  line_sector_.resize(groups_.lines.size());
  for (size_t i = 0; i < groups_.lines.size(); ++i) {
    const ProjectGroupLine& l = groups_.lines[i];
    if (!inside(l.file, l.sector, 0)) changed(l.file);
    line_sector_[i] = Global(l.file, l.sector);
    if (i > 0 && line_sector_[i] < line_sector_[i - 1])
      Fail(Status::kFormat, path + ": group line " + std::to_string(i + 1) + " lies before the one above it");
  }
  if (Global(location_.start_file, location_.start_sector) > line_sector_[0] + kSectorSlack)
    Fail(Status::kFormat, path + ": the first group line lies before the Location start");
}

int ProjectServer::StartGroupFor(int64_t c) const {
  // Frame-picture groups: a run from group g's I picture hands off from the start
  // of its line on. A field-picture start is learnt when it is first run.
  int lo = 0, hi = static_cast<int>(groups_.lines.size()) - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (LineStart(mid) <= c) lo = mid;
    else hi = mid - 1;
  }
  while (lo > 0 && first_valid_[lo] >= 0 && first_valid_[lo] > c) --lo;
  return lo;
}

int64_t ProjectServer::PositionFor(int g, int64_t back, int* first_group) const {
  // An I picture's header lies in its line's sector or in the one after (two
  // after when a file's last sector is a part one). From a sector P with no line
  // in the two sectors before it, a run meets exactly the groups whose lines lie
  // at P or later, in order.
  const int64_t start = Global(location_.start_file, location_.start_sector);
  int64_t p = line_sector_[g] - back;
  for (;;) {
    auto it = std::lower_bound(line_sector_.begin(), line_sector_.end(), p - 2);
    if (it == line_sector_.end() || *it >= p) break;
    p = *it;
  }
  if (g == 0 || p <= start) {
    *first_group = 0;
    return start;
  }
  *first_group = static_cast<int>(std::lower_bound(line_sector_.begin(), line_sector_.end(), p) - line_sector_.begin());
  return p;
}

void ProjectServer::StartRun(int g, int64_t forward_from) {
  for (int attempt = 0;; ++attempt) {
    static const int64_t kBack[] = {0, 16, 64};
    int j = 0;
    const int64_t p = PositionFor(g, kBack[attempt], &j);
    // Global sector back to file and sector.
    int file = static_cast<int>(std::upper_bound(file_base_.begin(), file_base_.end() - 1, p) - file_base_.begin()) - 1;
    file = std::max(file, 0);
    Location& l = e_.range.location;
    l = location_;
    if (p != Global(location_.start_file, location_.start_sector)) {
      l.start_file = file;
      l.start_sector = p - file_base_[file];
    }
    // A run from the start of the range meets the pictures as the first run of a
    // fresh engine does, frame stores included (a damaged or leading picture may
    // show what they held).
    if (j == 0 && e_.frames.allocated())
      for (auto& frame : e_.frames.planes)
        for (auto& plane : frame) std::memset(plane.data(), 0, plane.size());
    run_ = Run{};
    pending_ = Pending{};
    RunRequest request = CurrentRequest(e_);
    request.mode = kFullRange;
    request.outputs = {};
    ApplyRunRequest(e_, request);
    if (CatchRunEnd(e_, RunThread::kServing, [this] { BeginRun(e_); }).unwound) {
      if (!e_.run.fatal_error.empty()) Fail(Status::kDecode, e_.run.fatal_error);
      Fail(Status::kMismatch, "group line " + std::to_string(g + 1) + " names file " +
                                  std::to_string(groups_.lines[g].file) + " sector " + Hex(groups_.lines[g].sector) +
                                  ", but no I picture follows it");
    }
    const PictureInfo& first = e_.dec.older;  // the run's first I picture
    const int64_t at = Global(first.file, first.sector());
    if (first.picture_coding_type != kIPicture || std::abs(at - line_sector_[j]) > kSectorSlack) {
      if (attempt + 1 < 3) continue;
      Fail(Status::kMismatch, "group line " + std::to_string(j + 1) + " names file " +
                                  std::to_string(groups_.lines[j].file) + " sector " + Hex(groups_.lines[j].sector) +
                                  ", but the first I picture found from there lies at file " +
                                  std::to_string(first.file) + " sector " + Hex(first.sector()));
    }
    // The first I picture a field pair: its pair hands nothing off, and the B pairs
    // after it refer to a frame from before the run.
    const bool field_start = e_.dec.frame_counter == 1 && e_.dec.second_field == 0;
    if (delta_ < 0) {
      delta_ = field_start ? 1 : 0;
      if (static_cast<int64_t>(groups_.values.size()) < delta_ + 1)
        Fail(Status::kFormat, path_ + " lists no frame that a run would output");
      plan_.Build(groups_.values.data() + delta_, static_cast<int64_t>(groups_.values.size()) - delta_,
                  e_.settings.Field_Operation);
    }
    run_.active = true;
    run_.group = j;
    run_.next_call = LineStart(j) + (field_start ? 1 : 0);
    run_.tainted = field_start && j != 0;
    if (!run_.tainted) first_valid_[j] = run_.next_call;
    else first_valid_[j] = std::max(first_valid_[j], run_.next_call);  // at least
    run_.forward_from = forward_from;
    if (forward_from < run_.next_call) run_.abandoned = true;  // it hands that one off no more
    run_.state = plan_.Before(std::min(run_.next_call, plan_.calls()));
    HandOff();
    return;
  }
}

void ProjectServer::Step() {
  if (CatchRunEnd(e_, RunThread::kServing, [this] {
        GetHeader(e_);
        DecodePicture(e_);
      }).unwound) {
    pending_.has = false;
    run_.ended = true;
    if (!e_.run.fatal_error.empty()) {
      run_.active = false;
      Fail(Status::kDecode, e_.run.fatal_error);
    }
    return;
  }
  HandOff();
}

// A picture that could not be decoded whole keeps what its frame store held
// before. In a run that started at a later group than the range, before the run
// has reached the next group, that may be a picture from before the run, which
// the linear run would not have there: the group's frames then come from a run
// that starts a group earlier.
bool ProjectServer::Suspect() {
  if (counting_ || run_.warmed || run_.group == 0 || e_.stats.ve_markers == 0) return false;
  first_valid_[run_.group] = INT64_MAX;
  run_.abandoned = true;
  pending_.has = false;
  return true;
}

void ProjectServer::HandOff() {
  if (Suspect() || !pending_.has) return;
  pending_.has = false;
  const int64_t c = run_.next_call;
  auto mismatch = [&](const std::string& what) {
    run_ = Run{};
    Fail(Status::kMismatch, "the group lines do not match the stream: " + what);
  };
  if (c >= plan_.calls()) mismatch("the stream has more pictures than the group lines list");
  const PictureInfo& info = pending_.info;
  const int flags = groups_.values[static_cast<size_t>(c + delta_)];
  if (info.field_flags != flags)
    mismatch("picture " + std::to_string(c + delta_) + " has field flags " + std::to_string(info.field_flags) +
             ", the project says " + std::to_string(flags));
  // A hand-off of an I picture is where the project starts a group line.
  auto line = std::lower_bound(groups_.lines.begin(), groups_.lines.end(), c + delta_,
                               [](const ProjectGroupLine& l, int64_t v) { return l.first_value < v; });
  const bool line_start = line != groups_.lines.end() && line->first_value == c + delta_;
  if (line_start != (info.picture_coding_type == kIPicture))
    mismatch(line_start ? "group line " + std::to_string(line - groups_.lines.begin() + 1) +
                              " starts where the stream has no I picture"
                        : "an I picture where the project lists no group line (picture " +
                              std::to_string(c + delta_) + ")");
  if (line_start && std::abs(Global(info.file, info.sector()) - line_sector_[line - groups_.lines.begin()]) >
                        kSectorSlackInRun)
    mismatch("group line " + std::to_string(line - groups_.lines.begin() + 1) + " names sector " + Hex(line->sector) +
             ", the I picture lies at sector " + Hex(info.sector()));
  if (line_start && line - groups_.lines.begin() > run_.group) run_.warmed = true;

  if (run_.tainted) {
    if (info.picture_coding_type != kBPicture) {
      run_.tainted = false;
      first_valid_[run_.group] = c;
    } else if (c >= run_.forward_from) {
      // A B pair right after a field-pair start needs the group before.
      first_valid_[run_.group] = c + 1;
      run_.abandoned = true;
    }
  }
  const bool forward = !run_.tainted && !run_.abandoned && c >= run_.forward_from;
  if (forward) {
    // Frame output as the run from the start of the range has it before this hand-off.
    e_.pattern = run_.state.pattern;
    e_.out.top_ready = run_.state.top_ready;
    e_.out.bottom_ready = run_.state.bottom_ready;
    capture_next_ = run_.state.frames_before;
    capture_count_ = 0;
    // The first hand-off a run forwards finds no field of the one before it in the
    // buffer: the frame it would complete with that field is not kept.
    capture_skip_ = c == run_.forward_from && run_.state.carries() ? 1 : 0;
    struct Restore {
      Engine& e;
      std::function<void(uint8_t* const*, const PictureInfo&, int)> sink;
      ~Restore() {
        e.output.count_only = true;
        e.raw_frame_sink = std::move(sink);
      }
    } restore{e_, std::move(e_.raw_frame_sink)};
    e_.raw_frame_sink = nullptr;
    e_.output.count_only = false;
    if (CatchRunEnd(e_, RunThread::kServing, [&] { WriteFrame(e_, pending_.planes, info, static_cast<int>(c)); })
            .unwound) {  // frame output ended the run (it says why)
      run_ = Run{};
      Fail(Status::kDecode, e_.run.fatal_error.empty() ? "the run ended unexpectedly" : e_.run.fatal_error);
    }
  }
  const int emitted = StepPlan(run_.state, c, flags, e_.settings.Field_Operation);
  if (forward && (capture_count_ != emitted || e_.out.top_ready != run_.state.top_ready ||
                  e_.out.bottom_ready != run_.state.bottom_ready)) {
    run_ = Run{};
    Fail(Status::kDecode, "frame output did not follow the field flags at picture " + std::to_string(c + delta_));
  }
  run_.next_call = c + 1;
}

void ProjectServer::CaptureFrame(const uint8_t* data, const OutputGeometry& g, int store_flag) {
  const size_t bytes = size_t(g.output_width) * g.output_height * (store_flag == kStoreYuy2 ? 2 : 3);
  const int64_t n = capture_next_++;
  capture_count_ += 1;
  if (capture_skip_) {
    capture_skip_ = 0;
    return;
  }
  std::vector<uint8_t> buffer;
  if (cache_.count(n)) return;  // made again by a run that had to start earlier
  if (cache_limit_ && cache_order_.size() >= cache_limit_) {
    buffer = std::move(cache_[cache_order_.front()]);
    cache_.erase(cache_order_.front());
    cache_order_.pop_front();
  }
  buffer.assign(data, data + bytes);
  cache_.emplace(n, std::move(buffer));
  cache_order_.push_back(n);
}

void ProjectServer::ServeOrThrow(int64_t n, uint8_t* dst, size_t bytes) {
  if (!dst) Fail(Status::kArgument, "no buffer for the frame");
  if (bytes < info_.frame_bytes)
    Fail(Status::kArgument, "the buffer holds " + std::to_string(bytes) + " bytes, a frame needs " +
                                std::to_string(info_.frame_bytes));
  if (n < 0 || n >= info_.frame_count)
    Fail(Status::kRange, "frame " + std::to_string(n) + " is outside the project's frames 0.." +
                             std::to_string(info_.frame_count - 1));
  for (int attempt = 0; !Cached(n); ++attempt) {
    if (attempt > 2 * static_cast<int>(groups_.lines.size()) + 4)
      Fail(Status::kMismatch, "frame " + std::to_string(n) + " could not be decoded from the group lines");
    PlanState before;
    const int64_t k = plan_.CallOf(n, &before);
    // The first frame of a hand-off that carries a field needs the one before too.
    const int64_t need = (k > 0 && before.carries() && n == before.frames_before) ? k - 1 : k;
    const int start = StartGroupFor(need);
    // Go on with the run in progress when it has not passed what this frame needs
    // and no later group would hand it off sooner.
    bool can_continue = run_.active && !run_.ended && !run_.abandoned &&
                        run_.next_call + kRestartCalls >= LineStart(start);
    if (can_continue && run_.next_call > run_.forward_from) {
      // Frames are being made: every hand-off from forward_from on went through.
      can_continue = run_.forward_from <= need && run_.next_call <= k;
    } else if (can_continue) {
      can_continue = run_.next_call <= need;
      if (can_continue) run_.forward_from = need;
    }
    if (!can_continue) {
      // Stepping back (as a scrubbing viewer does) gets the group's earlier frames
      // made as well, for the steps that follow.
      const bool stepping_back = n < last_request_ && n >= last_request_ - kStepBack;
      StartRun(start, stepping_back ? std::min(need, std::max(LineStart(start), first_valid_[start])) : need);
    }
    while (!Cached(n) && !run_.abandoned && !run_.ended && run_.next_call <= k) Step();
    if (!Cached(n) && run_.ended)
      Fail(Status::kMismatch, "the stream ends before frame " + std::to_string(n) + " (the group lines list more)");
  }
  last_request_ = n;
  const std::vector<uint8_t>& frame = cache_.at(n);
  std::memcpy(dst, frame.data(), std::min(frame.size(), info_.frame_bytes));
}

}  // namespace tessaly::serve
