#include "output/container_writer.h"

#include "run/engine.h"

namespace tessaly {

namespace {

const char* AudioFormatName(ContainerAudio a) {
  switch (a) {
    case ContainerAudio::Ac3: return "ac3";
    case ContainerAudio::Mpa: return "mpa";
    case ContainerAudio::Pcm: return "pcm";
    case ContainerAudio::Flac: return "flac";
  }
  return "";
}

// "BASE AC3 T01 3_2ch 448Kbps DELAY -5ms.ac3" -> "AC3 T01 3_2ch 448Kbps".
std::string TrackTitle(const std::string& base, const std::string& name) {
  std::string t = name.compare(0, base.size(), base) == 0 ? name.substr(base.size()) : name;
  if (const size_t dot = t.rfind('.'); dot != std::string::npos && dot + 5 >= t.size()) t.resize(dot);
  if (const size_t delay = t.find(" DELAY "); delay != std::string::npos) t.resize(delay);
  const size_t first = t.find_first_not_of(' ');
  return first == std::string::npos ? std::string() : t.substr(first);
}

}  // namespace

void ResetContainerForRun(Engine& e) {
  ContainerOutput& c = e.container;
  const Settings& s = e.run_settings;
  c.tracks.clear();
  c.file.reset();
  c.enabled = s.Output_Container != 0;
  c.kind = s.Output_Container == 2 ? ContainerKind::Mp4 : ContainerKind::Matroska;
  c.wav_audio = s.Container_Audio == 1 || c.kind == ContainerKind::Mp4 ? ContainerAudio::Flac : ContainerAudio::Pcm;
  c.name = e.avi.output_base + ContainerExtension(c.kind);
  if (c.enabled && e.run.avi_output) c.file = std::make_unique<ContainerFile>();
}

bool ContainerTakesAudio(const Engine& e) { return e.container.file != nullptr; }

bool ContainerTakesWav(const Engine& e) {
  return ContainerTakesAudio(e) && e.run_settings.SRC_Precision == 0 && !e.run_settings.norm_enabled;
}

int AddContainerTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms, int sample_rate) {
  ContainerOutput& c = e.container;
  const std::string title = TrackTitle(e.audio.output_base, name);
  std::string error;
  const int track = c.file->AddAudioTrack(audio, title, delay_ms, sample_rate, &error);
  if (track < 0) {
    e.window->MessageBox(c.name + ": " + error, "Audio", MessageIcon::Warning);
    return -1;
  }
  c.tracks.push_back({title, AudioFormatName(audio), delay_ms});
  return track;
}

void WriteContainerAudio(Engine& e, int track, const uint8_t* p, int64_t n) {
  // A write failure is the file's: the video side meets it and ends the run.
  std::string ignored;
  e.container.file->WriteAudio(track, p, n, &ignored);
}

PacketFileWriter& ContainerWriterFor(Engine& e, uint32_t rate, uint32_t scale) {
  ContainerOutput& c = e.container;
  if (!c.file) c.file = std::make_unique<ContainerFile>();
  c.writer.file = c.file.get();
  c.writer.kind = c.kind;
  c.writer.rate = rate;
  c.writer.scale = scale;
  c.writer.sources = SourceIdentities(e.sources);
  return c.writer;
}

void ReportContainerWarnings(Engine& e) {
  if (!e.container.file) return;
  for (const std::string& w : e.container.file->TakeWarnings())
    e.window->MessageBox(e.container.name + ": " + w, "Audio", MessageIcon::Warning);
}

}  // namespace tessaly
