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
#include "output/output_traits.h"
#include "platform/file.h"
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

// A serving run: the range as prepared, no display and no outputs.
void ProjectServer::TakeServingRequest() {
  RunRequest request = CurrentRequest(e_);
  request.mode = kFullRange;
  request.outputs = {};
  ApplyRunRequest(e_, request);
}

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

Status ProjectServer::GetFrame(int64_t n, uint8_t* dst, size_t bytes, size_t stride) {
  if (!open_) {
    if (message_.empty()) message_ = "the project is not open";
    return Status::kArgument;
  }
  return Guarded([&] { ServeOrThrow(n, dst, bytes, stride); });
}

void ProjectServer::OpenOrThrow(const std::string& path, int store_flag) {
  if (store_flag != kStoreRgb && store_flag != kStoreYuy2) Fail(Status::kArgument, "unknown colour space " + std::to_string(store_flag));
  path_ = path;
  std::string not_regular;
  if (std::FILE* probe = OpenRegularFile(path, &not_regular)) {
    std::fclose(probe);
  } else {
    Fail(Status::kOpen, not_regular.empty() ? "Cannot open " + path + ": " + std::strerror(errno) : not_regular);
  }
  const LoadProjectResult r = LoadProject(e_, path, &groups_);
  if (!r.opened) Fail(Status::kOpen, r.error.rfind("not a regular file", 0) == 0 ? r.error : "Cannot open " + path);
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
  // No display, no outputs: hand-offs come to HandOff (or the census), frames to
  // CaptureFrame.
  e_.run.run_mode = kFullRange;
  // (A run numbers its hand-offs from 0; next_call numbers them as the census does.)
  e_.raw_frame_sink = [this](uint8_t* const* frame, const PictureInfo& info, int) {
    if (taking_census_) {
      Census c;
      c.type = static_cast<uint8_t>(info.picture_coding_type);
      c.flags = static_cast<uint8_t>(info.field_flags);
      c.file = static_cast<int16_t>(info.file);
      c.sector = info.sector();
      c.errors = e_.stats.ve_markers;
      census_.push_back(c);
      return;
    }
    pending_.has = true;
    for (int p = 0; p < 3; ++p) pending_.planes[p] = frame[p];
    pending_.info = info;
    // The frame held for display at the end of the run: the run ends right after
    // it, so it is handed off now.
    if (e_.dec.flushing && run_.active) HandOff();
  };
  e_.frame_output.count_only = true;
  e_.frame_output.sink = [this](const uint8_t* data, const OutputGeometry& g, int flag) { CaptureFrame(data, g, flag); };

  TakeCensus();
  MatchCensus();
  plan_.Build(census_flags_.data(), static_cast<int64_t>(census_flags_.size()), e_.settings.Field_Operation);
  info_.frame_count = plan_.frame_count();
  if (info_.frame_count == 0) Fail(Status::kFormat, path + " lists no frame that a run would output");

  StartRun(0, 0);
  while (!Cached(0)) {
    if (run_.ended) Fail(Status::kMismatch, path + ": the stream ends before its first frame");
    Step();
  }
  const OutputGeometry& g = e_.frame_output.geometry;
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
  // What a Matroska file of these frames would say of them.
  const VideoTraits traits = ContainerVideoTraits(e_);
  info_.sar_num = traits.sar_num;
  info_.sar_den = traits.sar_num > 0 ? traits.sar_den : 1;
  // RGB frames come from BT.601 coefficients, at full range on the PC scale.
  info_.colour_matrix = store_flag == kStoreYuy2 ? traits.matrix : 0;
  info_.full_range = store_flag == kStoreRgb && e_.settings.YUVRGB_Scale == kPcScale;
  cache_limit_ = std::max(kMinCachedFrames, kCacheBytes / std::max<size_t>(info_.frame_bytes, 1));
}

// The linear run over the range, its frames counted but not converted: what it
// hands to frame output, and where it showed decoding errors.
void ProjectServer::TakeCensus() {
  census_.clear();
  e_.range.location = location_;
  if (e_.frames.allocated())
    for (auto& frame : e_.frames.planes)
      for (auto& plane : frame) std::memset(plane.data(), 0, plane.size());
  run_ = Run{};
  pending_ = Pending{};
  TakeServingRequest();
  struct Off {
    bool& b;
    ~Off() { b = false; }
  } off{taking_census_};
  taking_census_ = true;
  CatchRunEnd(e_, RunThread::kServing, [this] {
    BeginRun(e_);
    for (;;) {
      GetHeader(e_);
      DecodePicture(e_);
    }
  });
  if (!e_.run.fatal_error.empty()) Fail(Status::kDecode, e_.run.fatal_error);
}

// Each I picture the census hands off is a group line's, in order (lines whose I
// picture the run swallowed are passed over); between two of them the census
// hands off what the project lists, fewer only where the run showed decoding
// errors (a damaged picture swallowed the next one), the same field flags when
// as many.
void ProjectServer::MatchCensus() {
  const size_t n = groups_.lines.size();
  const bool interrupted = groups_.completion != "FINISHED";
  auto mismatch = [&](const std::string& what) { Fail(Status::kMismatch, path_ + ": the group lines do not match the stream: " + what); };
  if (census_.empty()) mismatch("the stream hands no frame to frame output");
  std::vector<int64_t> matched(n, -1);
  size_t g = 0;
  int64_t anchor = 0;  // the last matched hand-off
  for (size_t c = 0; c < census_.size(); ++c) {
    if (census_[c].type != kIPicture) continue;
    const int64_t at = Global(census_[c].file, census_[c].sector);
    while (g < n && line_sector_[g] + kSectorSlackInRun < at) ++g;
    if (g < n && line_sector_[g] <= at + kSectorSlackInRun) {
      matched[g++] = static_cast<int64_t>(c);
      anchor = static_cast<int64_t>(c);
      continue;
    }
    if (g == n && interrupted) {  // the project stops here
      census_.resize(c);
      break;
    }
    // After decoding errors the run may hand off a picture out of its place; it
    // anchors nothing.
    if (census_[c].errors > (anchor > 0 ? census_[static_cast<size_t>(anchor - 1)].errors : 0)) continue;
    mismatch("an I picture at file " + std::to_string(census_[c].file) + " sector " + Hex(census_[c].sector) +
             " where the project lists no group line");
  }
  if (census_.empty()) mismatch("the stream hands no frame to frame output");
  // The first group starts the range's run, whether or not its I picture is handed
  // off (a field pair hands off nothing).
  const bool field_start = census_[0].type != kIPicture;
  matched[0] = 0;
  first_valid_.assign(n, -1);
  line_start_.assign(n, static_cast<int64_t>(census_.size()));
  // Stretches from one matched line to the next.
  int64_t previous = 0;
  for (size_t a = 0; a < n;) {
    size_t b = a + 1;
    while (b < n && matched[b] < 0) ++b;
    const int64_t sa = matched[a], sb = b < n ? matched[b] : static_cast<int64_t>(census_.size());
    int64_t listed = 0;
    for (size_t k = a; k < b; ++k) {
      line_start_[k] = k == a ? sa : sb;
      if (k != a) first_valid_[k] = INT64_MAX;
      listed += groups_.lines[k].count;
    }
    int64_t first_value = groups_.lines[a].first_value;
    if (a == 0 && field_start) {
      listed -= 1;
      first_value += 1;
    }
    const int64_t have = sb - sa;
    // Errors from the previous stretch's start on: the pictures of this one are
    // decoded from a few hand-offs before its first.
    const int64_t errors = census_[static_cast<size_t>(std::min<int64_t>(sb, census_.size() - 1))].errors -
                           (previous > 0 ? census_[static_cast<size_t>(previous - 1)].errors : 0);
    previous = sa;
    const std::string where = "group line " + std::to_string(a + 1);
    // (After decoding errors the run's hand-offs are what they are.)
    if (b == n && interrupted && have > listed) {
      census_.resize(static_cast<size_t>(sa + listed));
    } else if (errors == 0 && have > listed && !(b == n && have == listed + 1)) {
      mismatch(where + " lists " + std::to_string(listed) + " pictures, the stream has more");
    } else if (errors == 0 && have < listed && b != n) {
      mismatch(where + " lists " + std::to_string(listed) + " pictures, the stream has " + std::to_string(have));
    }
    if (errors == 0)
      for (int64_t k = 0; k < std::min(have, listed) && sa + k < static_cast<int64_t>(census_.size()); ++k)
        if (census_[static_cast<size_t>(sa + k)].flags != groups_.values[static_cast<size_t>(first_value + k)])
          mismatch("picture " + std::to_string(first_value + k) + " has field flags " +
                   std::to_string(census_[static_cast<size_t>(sa + k)].flags) + ", the project says " +
                   std::to_string(groups_.values[static_cast<size_t>(first_value + k)]));
    // A run from line b skips the B pictures that follow its I picture; when the
    // linear run showed errors there (or in the I picture), a run from b may not
    // hand off what it did: b's frames then come from earlier.
    if (b < n && census_[static_cast<size_t>(sb)].errors > census_[static_cast<size_t>(sa)].errors)
      first_valid_[b] = INT64_MAX;
    a = b;
  }
  for (int64_t& s : line_start_) s = std::min<int64_t>(s, census_.size());
  census_flags_.resize(census_.size());
  for (size_t c = 0; c < census_.size(); ++c) census_flags_[c] = census_[c].flags;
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
  // The last group whose I picture is handed off at or before c; a group whose
  // runs do not get c right (learnt, or known from the census) defers to the one
  // before.
  int lo = 0, hi = static_cast<int>(groups_.lines.size()) - 1;
  while (lo < hi) {
    const int mid = (lo + hi + 1) / 2;
    if (LineStart(mid) <= c) lo = mid;
    else hi = mid - 1;
  }
  while (lo > 0 && (!Usable(lo) || (first_valid_[lo] >= 0 && first_valid_[lo] > c))) --lo;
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
    int64_t p = PositionFor(g, kBack[attempt], &j);
    // A run from there would meet a group no run may start at first.
    while (!Usable(j)) {
      g = j - 1;
      while (!Usable(g)) --g;
      p = PositionFor(g, kBack[attempt], &j);
    }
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
    TakeServingRequest();
    // A run can end before it has started: its I picture is the last frame, output
    // at the end of the sources.
    bool ended = false;
    if (CatchRunEnd(e_, RunThread::kServing, [this] { BeginRun(e_); }).unwound) {
      if (!e_.run.fatal_error.empty()) Fail(Status::kDecode, e_.run.fatal_error);
      if (!pending_.has)
        Fail(Status::kMismatch, "group line " + std::to_string(g + 1) + " names file " +
                                    std::to_string(groups_.lines[g].file) + " sector " +
                                    Hex(groups_.lines[g].sector) + ", but no I picture follows it");
      ended = true;
      e_.run.end_code = 0;
    }
    const PictureInfo& first = ended ? e_.dec.held_info : e_.dec.older;  // the run's first I picture
    const int64_t at = Global(first.file, first.sector());
    if (first.picture_coding_type != kIPicture || std::abs(at - line_sector_[j]) > kSectorSlack) {
      if (attempt + 1 < 3) continue;
      Fail(Status::kMismatch, "group line " + std::to_string(j + 1) + " names file " +
                                  std::to_string(groups_.lines[j].file) + " sector " + Hex(groups_.lines[j].sector) +
                                  ", but the first I picture found from there lies at file " +
                                  std::to_string(first.file) + " sector " + Hex(first.sector()));
    }
    // The first I picture a field pair: its pair hands nothing off.
    const bool field_start = !ended && e_.dec.frame_counter == 1 && e_.dec.second_field == 0;
    run_.active = true;
    run_.group = j;
    run_.next_call = j == 0 ? 0 : LineStart(j) + (field_start ? 1 : 0);
    // What the stores hold: from the start of the range, what the linear run's
    // hold; elsewhere, what the pictures decoded so far made of them.
    const auto& f = e_.frames;
    if (j == 0) {
      run_.clean[0] = run_.clean[1] = run_.clean[2] = true;
    } else if (e_.stats.ve_markers == 0) {
      // The I picture and the reference after it (a P field may refer to the store
      // before: not counted).
      if (!field_start || e_.pic.picture_coding_type == kIPicture) run_.clean[StoreOf(f.backward[0])] = true;
      if (!field_start && e_.dec.frame_counter == 2) run_.clean[StoreOf(f.forward[0])] = true;
    }
    first_valid_[j] = std::max(first_valid_[j], run_.next_call);
    run_.forward_from = forward_from;
    if (forward_from < run_.next_call) run_.abandoned = true;  // it hands that one off no more
    run_.state = plan_.Before(std::min(run_.next_call, plan_.calls()));
    HandOff();
    run_.ended = ended;
    return;
  }
}

int ProjectServer::StoreOf(const uint8_t* p) const {
  for (int k = 0; k < 3; ++k) {
    const uint8_t* base = e_.frames.planes[k][0].data();
    if (p >= base && p < base + e_.frames.planes[k][0].size()) return k;
  }
  return 0;
}

// After a picture: the store it was decoded into holds only this run's pixels when
// the picture (or field pair) decoded whole from such references, or when whatever
// it left undecoded was this run's already.
void ProjectServer::TrackStores(int64_t errors_before) {
  if (run_.group == 0) return;  // the range's own run: its stores are the linear run's
  const auto& f = e_.frames;
  const PictureState& p = e_.pic;
  const int cur = StoreOf(f.current[0]);
  bool refs = true;
  if (p.picture_coding_type == kPPicture) refs = run_.clean[StoreOf(f.forward[0])];
  else if (p.picture_coding_type == kBPicture) refs = run_.clean[StoreOf(f.forward[0])] && run_.clean[StoreOf(f.backward[0])];
  const int64_t errors = e_.stats.ve_markers - errors_before;
  // Part of the store written: what was left keeps what it held.
  const bool partly = run_.clean[cur] && refs;
  if (p.picture_structure == kFramePicture) {
    run_.clean[cur] = errors == 0 ? refs : partly;
  } else if (e_.dec.second_field) {  // (flipped by DecodePicture: this was a first field)
    run_.pair_store = cur;
    run_.pair_errors = errors;
    run_.pair_refs = refs;
    run_.clean[cur] = partly;
  } else {
    // A whole pair in one store, decoded without errors, holds only its own pixels.
    const bool whole = cur == run_.pair_store && run_.pair_errors == 0 && errors == 0;
    run_.clean[cur] = whole ? refs && run_.pair_refs : partly;
    run_.pair_store = -1;
  }
}

void ProjectServer::Step() {
  const int64_t errors_before = e_.stats.ve_markers;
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
  TrackStores(errors_before);
  HandOff();
}

void ProjectServer::GiveUpGroup() {
  first_valid_[run_.group] = INT64_MAX;
  run_.abandoned = true;
  pending_.has = false;
}

void ProjectServer::HandOff() {
  if (!pending_.has || run_.abandoned) return;
  pending_.has = false;
  const int64_t c = run_.next_call;
  const PictureInfo& info = pending_.info;
  // The census says what the linear run handed off here: another picture means
  // that this run, started elsewhere, does not follow it (the range's own run
  // always does, unless the sources changed under it).
  const bool follows = c < static_cast<int64_t>(census_.size()) && info.picture_coding_type == census_[c].type &&
                       info.field_flags == census_[c].flags &&
                       (info.picture_coding_type != kIPicture ||
                        std::abs(Global(info.file, info.sector()) - Global(census_[c].file, census_[c].sector)) <=
                            kSectorSlackInRun);
  if (!follows) {
    if (run_.group != 0) return GiveUpGroup();
    run_ = Run{};
    if (c >= static_cast<int64_t>(census_.size()))
      Fail(Status::kMismatch, "the stream has more pictures than when the project was opened (changed since?)");
    Fail(Status::kMismatch, "picture " + std::to_string(c) + " of the stream is not the one it was when the project was opened (changed since?)");
  }
  const int flags = census_[c].flags;
  // A frame store with pixels from before the run: this group's runs do not get
  // this hand-off right.
  if (!run_.clean[StoreOf(pending_.planes[0])]) {
    first_valid_[run_.group] = std::max(first_valid_[run_.group], c + 1);
    if (c >= run_.forward_from) {
      run_.abandoned = true;
      return;
    }
  }
  const bool forward = c >= run_.forward_from;
  if (forward) {
    // Frame output as the run from the start of the range has it before this hand-off.
    e_.pattern = run_.state.pattern;
    e_.frame_output_state.top_ready = run_.state.top_ready;
    e_.frame_output_state.bottom_ready = run_.state.bottom_ready;
    capture_next_ = run_.state.frames_before;
    capture_count_ = 0;
    // The first hand-off a run forwards finds no field of the one before it in the
    // buffer: the frame it would complete with that field is not kept.
    capture_skip_ = c == run_.forward_from && run_.state.carries() ? 1 : 0;
    struct Restore {
      Engine& e;
      std::function<void(uint8_t* const*, const PictureInfo&, int)> sink;
      ~Restore() {
        e.frame_output.count_only = true;
        e.raw_frame_sink = std::move(sink);
      }
    } restore{e_, std::move(e_.raw_frame_sink)};
    e_.raw_frame_sink = nullptr;
    e_.frame_output.count_only = false;
    if (CatchRunEnd(e_, RunThread::kServing, [&] { WriteFrame(e_, pending_.planes, info, static_cast<int>(c)); })
            .unwound) {  // frame output ended the run (it says why)
      run_ = Run{};
      Fail(Status::kDecode, e_.run.fatal_error.empty() ? "the run ended unexpectedly" : e_.run.fatal_error);
    }
  }
  const int emitted = StepPlan(run_.state, c, flags, e_.settings.Field_Operation);
  if (forward && (capture_count_ != emitted || e_.frame_output_state.top_ready != run_.state.top_ready ||
                  e_.frame_output_state.bottom_ready != run_.state.bottom_ready)) {
    run_ = Run{};
    Fail(Status::kDecode, "frame output did not follow the field flags at picture " + std::to_string(c));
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

void ProjectServer::ServeOrThrow(int64_t n, uint8_t* dst, size_t bytes, size_t stride) {
  if (!dst) Fail(Status::kArgument, "no buffer for the frame");
  const size_t row = info_.height > 0 ? info_.frame_bytes / size_t(info_.height) : 0;
  if (stride == 0) stride = row;
  if (stride < row)
    Fail(Status::kArgument, "a stride of " + std::to_string(stride) + " bytes is less than a row's " + std::to_string(row));
  const size_t need = info_.height > 0 ? stride * size_t(info_.height - 1) + row : 0;
  if (bytes < need)
    Fail(Status::kArgument, "the buffer holds " + std::to_string(bytes) + " bytes, a frame needs " +
                                std::to_string(need));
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
  if (stride == row) {
    std::memcpy(dst, frame.data(), std::min(frame.size(), info_.frame_bytes));
  } else {
    for (int y = 0; y < info_.height; ++y) std::memcpy(dst + stride * size_t(y), frame.data() + row * size_t(y), row);
  }
}

}  // namespace tessaly::serve
