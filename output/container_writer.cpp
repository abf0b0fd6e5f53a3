/*
 * Runs the one Matroska or MP4 file of a save. BeginRun clears the last run's state and makes the
 * file object, tracks are added while the header is still open, and ContainerWriterFor connects
 * the packet writer to the file. CountContainerFrame then counts output frames and closes the
 * track list once they cover the file's header time. Chapters go in before the file is closed, and
 * its warnings are shown after the run.
 */
#include "output/container_writer.h"

#include <algorithm>
#include <cstdio>

#include "output/codec_output.h"
#include "output/output_traits.h"
#include "platform/container_scan.h"
#include "run/engine.h"

namespace tessaly {

namespace {

const char* AudioFormatName(ContainerAudio a) {
  switch (a) {
    case ContainerAudio::Ac3: return "ac3";
    case ContainerAudio::Mpa: return "mpa";
    case ContainerAudio::Pcm: return "pcm";
    case ContainerAudio::Flac: return "flac";
    case ContainerAudio::Aac: return "aac";
    case ContainerAudio::Opus: return "opus";
    case ContainerAudio::Mp3: return "mp3";
  }
  return "";
}

// "BASE AC3 T01 3_2ch 448Kbps DELAY -5ms.ac3" -> "AC3 T01 3_2ch 448Kbps".
std::string TrackTitle(const std::string& base, const std::string& name) {
  std::string t = name.compare(0, base.size(), base) == 0 ? name.substr(base.size()) : name;
  // An extension is cut when at most four characters follow the last dot, so ".ac3" goes and a dot
  // further back in the name stays.
  if (const size_t dot = t.rfind('.'); dot != std::string::npos && dot + 5 >= t.size()) t.resize(dot);
  if (const size_t delay = t.find(" DELAY "); delay != std::string::npos) t.resize(delay);
  const size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

}  // namespace

void CodecOutput::BeginRun(Engine& e) {
  ContainerOutput& c = container;
  const Settings& s = e.run_settings;
  c.tracks.clear();
  c.file.reset();
  c.frames = 0;
  c.frames_expected = 0;
  c.enabled = s.Output_Container != kContainerAvi;
  // With AVI output the kind falls through to Matroska, so enabled, not kind, tells whether a
  // container is wanted.
  c.kind = s.Output_Container == kContainerMp4 ? ContainerKind::Mp4 : ContainerKind::Matroska;
  c.name = e.avi.output_base + ContainerExtension(c.kind);
  if (c.enabled && e.run.avi_output) c.file = std::make_unique<ContainerFile>();
}

std::string TrackLanguage(const Engine& e, ContainerAudio audio, int track) {
  // A transport stream's audio is its one audio PID (always track 0).
  if (e.stream_type == kTransport) return PidLanguage(e.ts_tables, e.demux.ts_audio_pid);
  // A DVD title's streams are named in its IFO files, by their stream ids.
  if (e.dvd.title) {
    int id = 0;
    if (audio == ContainerAudio::Ac3) {
      id = 0x80 + track;
    } else if (audio == ContainerAudio::Mpa) {
      id = 0xC0 + track;
    } else {
      // The run's WAV track: AC-3 decoded or linear PCM of Track_Number.
      const int t = e.run_settings.Track_Number;
      // Linear PCM streams count from 0xA0 and the others from 0x80: PCM track 1 looks up 0xA1. A
      // track number outside 0 to 7 leaves the id at 0.
      if (t >= 0 && t < 8) id = (e.demux.format_code[t] == kFormatLpcm ? 0xA0 : 0x80) + t;
    }
    return Iso639_2(DvdAudioLanguage(e.dvd, id));
  }
  return {};
}

int CodecOutput::AddAudioTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms,
                               int sample_rate, int stream_track) {
  ContainerOutput& c = container;
  const std::string title = TrackTitle(e.audio.output_base, name);
  std::string error;
  const int track = c.file->AddAudioTrack(audio, title, delay_ms, sample_rate, &error);
  if (track < 0) {
    e.window->MessageBox(c.name + ": " + error, "Audio", MessageIcon::Warning);
    return -1;
  }
  // stream_track numbers the source's streams and picks the language; track is the number the file
  // gave out.
  c.file->SetTrackLanguage(track, TrackLanguage(e, audio, stream_track));
  c.tracks.push_back({title, AudioFormatName(audio), delay_ms});
  return track;
}

void CodecOutput::WriteAudio(int track, const uint8_t* p, int64_t n) {
  if (!container.file) return;
  // A write failure is the file's: the video side meets it and ends the run.
  std::string ignored;
  container.file->WriteAudio(track, p, n, &ignored);
}

void CodecOutput::WriteSubtitle(int track, const uint8_t* data, int64_t size, int64_t start_ms, int64_t duration_ms) {
  if (!container.file) return;
  std::string ignored;  // a write failure is the file's: the video side meets it
  container.file->WriteSubtitle(track, data, size, start_ms, duration_ms, &ignored);
}

bool ContainerPacketWriter::held(int64_t* frames, int64_t* bytes) const {
  if (path.empty()) return false;
  if (kind == ContainerKind::Matroska) return ScanMatroskaVideo(path, frames, bytes);
  // An MP4 that has its index gets no count from here; one without it is reported as holding zero
  // frames and zero bytes.
  if (Mp4HasIndex(path)) return false;
  *frames = *bytes = 0;
  return true;
}

void CountContainerFrame(Engine& e, ContainerOutput& c) {
  if (!c.file) return;
  ++c.frames;
  const ContainerPacketWriter& w = c.writer;
  // At rate 25000 and scale 1000, 50 frames make 50 * 1000 / 25000 = 2 seconds. A zero rate gives
  // no time to measure and would divide by zero, so it leaves here.
  if (w.rate == 0 || static_cast<double>(c.frames) * w.scale / w.rate < c.file->header_seconds) return;
  if (c.frames_expected == 0) {
    // The frames to come, from the share of the range read so far.
    const int64_t done = FilePosition(e, e.reader.current_file) + e.reader.current_file_base - e.range.absolute_start;
    const int64_t span = e.range.absolute_end - e.range.absolute_start;
    // 50 frames after a hundredth of the range give 5000. An unknown is stored as -1 rather than
    // 0, so that the test above does not try the estimate again on the next frame.
    c.frames_expected = done > 0 && span > 0 ? static_cast<int64_t>(static_cast<double>(c.frames) * span / done) : -1;
    if (c.frames_expected > 0) c.file->SetExpectedFrames(c.frames_expected);
  }
  // Comes after the estimate, because the header is due once the list is closed. It is called
  // again for later frames while the time test holds.
  c.file->CloseTrackList();
}

PacketFileWriter& ContainerWriterFor(Engine& e, ContainerOutput& c, uint32_t rate, uint32_t scale) {
  if (!c.file) c.file = std::make_unique<ContainerFile>();
  // The writer borrows the file that c.file owns, so it must be connected again after BeginRun
  // replaces that file.
  c.writer.file = c.file.get();
  c.writer.kind = c.kind;
  c.writer.rate = rate;
  c.writer.scale = scale;
  c.writer.sources = SourceIdentities(e.sources);
  // The writer's Create hands the traits, rate and sources to the file, so they are all set before
  // the pipeline opens it.
  c.writer.traits = ContainerVideoTraits(e);
  // A DVD title's subpicture streams, while the header is still open.
  AddContainerSubtitleTracks(e, c);
  return c.writer;
}

void ReportContainerWarnings(Engine& e, ContainerOutput& c) {
  if (!c.file) return;
  for (const std::string& w : c.file->TakeWarnings()) e.window->MessageBox(c.name + ": " + w, "Audio", MessageIcon::Warning);
}

void AddContainerSubtitleTracks(Engine& e, ContainerOutput& c) {
  SubtitleState& st = e.subtitles;
  // Cleared before the early return, so that a run without subpictures does not keep track numbers
  // from the one before.
  std::fill(std::begin(st.container_track), std::end(st.container_track), -1);
  st.in_container = false;
  if (!RunTakesSubpictures(e) || !c.file) return;
  const std::string header = VobSubHeaderOf(e);
  const std::vector<KeptSubpicture> kept = KeptSubpictures(e);
  for (const KeptSubpicture& k : kept) {
    std::string error;
    const int track = c.file->AddSubtitleTrack(
        header, "Subtitles " + (k.language.empty() ? std::string("--") : k.language), Iso639_2(k.language),
        k.forced_kind, &error);
    // One refused stream sends them all beside the file: the numbers already noted are wiped and
    // in_container stays false.
    if (track < 0) {
      e.window->MessageBox(c.name + ": " + error + "; the subtitles go beside it (.idx, .sub)", "Subtitles",
                           MessageIcon::Warning);
      std::fill(std::begin(st.container_track), std::end(st.container_track), -1);
      return;
    }
    // Slots count from stream id 0x20, so stream 0x22 fills slot 2.
    st.container_track[k.stream_id - 0x20] = track;
  }
  st.in_container = !kept.empty();
}

void SetContainerChapters(Engine& e, ContainerOutput& c) {
  if (!c.file || !e.dvd.title) return;
  const double rate = e.seq.frame_rate > 0 ? static_cast<double>(e.seq.frame_rate) : 25.0;
  std::vector<std::pair<int64_t, std::string>> chapters;
  for (const DvdChapterStart& d : ChapterStarts(e.dvd)) {
    // A chapter with a negative frame is left out, and the others keep their own numbers.
    if (d.frame < 0) continue;
    char title[32];
    std::snprintf(title, sizeof title, "Chapter %02d", d.number);
    // Frames become milliseconds rounded to the nearest: frame 100 at 29.97 per second is 3336.67,
    // stored as 3337.
    chapters.emplace_back(static_cast<int64_t>(static_cast<double>(d.frame) * 1000.0 / rate + 0.5), title);
  }
  c.file->SetChapters(chapters);
}

}  // namespace tessaly
