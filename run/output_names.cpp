/*
 * Collects names already on disk that a run or a Process WAV job would write over. For a run the
 * exact names can't be known beforehand, so the folder of the base name is listed and what follows
 * the base in each name is matched against output patterns. A WAV job's names can be computed, so
 * each is built and looked up directly. Nothing here writes or throws on file system errors.
 */
#include "run/output_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "audio/wav/process_wav.h"
#include "project/settings.h"

namespace tessaly {

namespace {

namespace fs = std::filesystem;

bool Exists(const std::string& name) {
  // With the error code overload, a path that can't be queried counts as absent instead of
  // throwing.
  std::error_code ec;
  return fs::exists(fs::path(name), ec);
}

bool StartsWith(const std::string& s, const std::string& head) { return s.compare(0, head.size(), head) == 0; }
bool EndsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// ".NN.avi" with two or more digits, as the AVI writer numbers its files.
bool IsAviNumber(const std::string& rest) {
  // Seven characters is the shortest match, ".01.avi"; ".1.avi" has six and is refused.
  if (!EndsWith(rest, ".avi") || rest.size() < 7 || rest[0] != '.') return false;
  for (size_t i = 1; i + 4 < rest.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(rest[i]))) return false;
  return true;
}

// " AC3 T01 ...", " MPA T01 ...", " LPCM T01 ..." with the extensions they are written with.
bool IsAudioOutput(const std::string& rest) {
  for (const char* kind : {" AC3 T", " MPA T", " LPCM T"})
    if (StartsWith(rest, kind)) return EndsWith(rest, ".ac3") || EndsWith(rest, ".mpa") || EndsWith(rest, ".wav");
  return false;
}

}  // namespace

std::vector<std::string> ExistingRunOutputs(const Settings& s, const std::string& base, bool project) {
  std::vector<std::string> found;
  const fs::path path(base);
  const std::string stem = path.filename().string();
  fs::path folder = path.parent_path();
  const bool here = folder.empty();
  // An empty path can't be listed, so a bare base name searches the current folder, and results
  // stay bare too.
  if (here) folder = ".";
  const bool audio = s.Track_Number != kNoTrack;
  std::error_code ec;
  // A missing folder gives an empty result; an error midway ends the loop but keeps the names
  // found so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!StartsWith(name, stem)) continue;
    // The prefix alone is not enough: with base "movie", "movie2.avi" leaves "2.avi", which no
    // pattern takes.
    const std::string rest = name.substr(stem.size());
    bool take = audio && IsAudioOutput(rest);
    if (project) take = take || rest == ".tpj";
    else if (s.Output_Container == kContainerAvi) take = take || IsAviNumber(rest);
    else take = take || rest == (s.Output_Container == kContainerMp4 ? ".mp4" : ".mkv");
    if (take) found.push_back(here ? name : (folder / name).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::vector<std::string> ExistingWavJobOutputs(const WavJob& job) {
  std::vector<std::string> found;
  for (const WavJobEntry& entry : job.entries)
    for (bool rate_44k : {true, false})
      if (std::string name = WavJobOutputName(entry.output_base, rate_44k, entry.delay_ms);
          Exists(name) && std::find(found.begin(), found.end(), name) == found.end())
        found.push_back(std::move(name));
  return found;
}

}  // namespace tessaly
