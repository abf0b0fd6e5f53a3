#include "output/container_writer.h"

#include "platform/container_scan.h"
#include "run/engine.h"

#include <numeric>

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
  c.frames = 0;
  c.frames_expected = 0;
  c.enabled = s.Output_Container != kContainerAvi;
  c.kind = s.Output_Container == kContainerMp4 ? ContainerKind::Mp4 : ContainerKind::Matroska;
  c.wav_audio = s.Container_Audio == kContainerAudioPcm ? (c.kind == ContainerKind::Mp4 ? ContainerAudio::Flac : ContainerAudio::Pcm)
                                       : ContainerAudioOf(DecodeEncodeAudio(s));
  c.name = e.avi.output_base + ContainerExtension(c.kind);
  if (c.enabled && e.run.avi_output) c.file = std::make_unique<ContainerFile>();
}

VideoTraits ContainerVideoTraits(const Engine& e) {
  VideoTraits t;
  t.known = true;
  const SequenceState& q = e.seq;
  const OutputGeometry& g = e.frame_output.geometry;
  // The sample aspect of the source: the display aspect over the picture's
  // horizontal_size x vertical_size (MPEG-1's codes are pel aspects: only 1:1 is used).
  int64_t num = 0, den = 1;
  const bool mpeg2 = e.sequence_extensions > 0;
  switch (q.aspect_ratio_information) {
    case 1: num = 1, den = 1; break;
    case 2: if (mpeg2) num = 4, den = 3; break;
    case 3: if (mpeg2) num = 16, den = 9; break;
    case 4: if (mpeg2) num = 221, den = 100; break;
    default: break;
  }
  if (num > 0 && q.aspect_ratio_information != 1) {
    num *= q.vertical_size;
    den *= q.horizontal_size;
  }
  // Clipping keeps it; resizing stretches it by the ratio of the two scales.
  if (num > 0 && g.output_width > 0 && g.clipped_height > 0) {
    num *= int64_t{g.clipped_width} * g.output_height;
    den *= int64_t{g.output_width} * g.clipped_height;
    const int64_t d = std::gcd(num, den);
    num /= d;
    den /= d;
    while (num > INT32_MAX || den > INT32_MAX) num = (num + 1) / 2, den = (den + 1) / 2;
    t.sar_num = static_cast<int>(num);
    t.sar_den = static_cast<int>(den);
  }
  t.field_order = OutputFormatOf(e).field_order;
  if (q.colour_primaries > 0 && q.transfer_characteristics > 0 && q.matrix_coefficients > 0) {
    t.primaries = q.colour_primaries;
    t.transfer = q.transfer_characteristics;
    t.matrix = q.matrix_coefficients;
  } else if (q.horizontal_size > 720 || q.vertical_size > 576) {
    t.primaries = t.transfer = t.matrix = 1;  // BT.709
  } else {
    const bool lines625 = q.vertical_size > 480;  // BT.601: 625 or 525 lines
    t.primaries = lines625 ? 5 : 6;
    t.transfer = 6;
    t.matrix = lines625 ? 5 : 6;
  }
  t.limited_range = true;
  // The rows that make the coded height whole macroblocks (1088 for 1080), as far
  // as the bottom clip left them, in output rows.
  const int pad = g.coded_height - q.vertical_size - e.run_settings.Picture_Size.ClipBottom;
  if (pad > 0 && q.vertical_size > 0 && g.clipped_height > 0) {
    const int rows = static_cast<int>(int64_t{pad} * g.output_height / g.clipped_height) & ~1;
    if (rows > 0 && rows < g.output_height) t.crop_bottom = rows;
  }
  return t;
}

EncodedAudio DecodeEncodeAudio(const Settings& s) {
  switch (s.Container_Audio) {
    case kContainerAudioFlac: return EncodedAudio::Flac;
    case kContainerAudioOpus: return EncodedAudio::Opus;
    case kContainerAudioMp3: return EncodedAudio::Mp3;
    default: return EncodedAudio::Aac;
  }
}

ContainerAudio ContainerAudioOf(EncodedAudio a) {
  switch (a) {
    case EncodedAudio::Aac: return ContainerAudio::Aac;
    case EncodedAudio::Opus: return ContainerAudio::Opus;
    case EncodedAudio::Mp3: return ContainerAudio::Mp3;
    case EncodedAudio::Flac: return ContainerAudio::Flac;
  }
  return ContainerAudio::Flac;
}

std::string AudioEncodeRefusal(const Engine& e) {
  const Settings& s = e.run_settings;
  if (!e.run.avi_output && !e.run.project_writing) return {};
  const bool decode_encode = s.AC3 == kAc3DecodeEncode && s.Track_Number >= 0 && s.Track_Number <= 7;
  const bool encoded_track = s.Output_Container != kContainerAvi && s.Container_Audio >= kContainerAudioAac && e.run.avi_output;
  if (!decode_encode && !encoded_track) return {};
  // The 44.1 kHz conversion and normalization work on a WAV, which is then coded beside.
  const int rate = s.SRC_Precision != kSrcOff ? 44100 : 48000;
  std::string refused = EncodedAudioRefusal(DecodeEncodeAudio(s), rate);
  if (refused.empty() && s.Output_Container == kContainerMp4 && e.run.avi_output)
    refused = ContainerAudioRefusal(ContainerKind::Mp4, ContainerAudioOf(DecodeEncodeAudio(s)));
  return refused.empty() ? refused : "AC-3 Decode/Encode: " + refused;
}

bool ContainerTakesAudio(const Engine& e) { return e.container.file != nullptr; }

bool ContainerTakesWav(const Engine& e) {
  return ContainerTakesAudio(e) && e.run_settings.SRC_Precision == kSrcOff && !e.run_settings.norm_enabled;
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
      if (t >= 0 && t < 8) id = (e.demux.format_code[t] == kFormatLpcm ? 0xA0 : 0x80) + t;
    }
    return Iso639_2(DvdAudioLanguage(e.dvd, id));
  }
  return {};
}

int AddContainerTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms, int sample_rate,
                      int stream_track) {
  ContainerOutput& c = e.container;
  const std::string title = TrackTitle(e.audio.output_base, name);
  std::string error;
  const int track = c.file->AddAudioTrack(audio, title, delay_ms, sample_rate, &error);
  if (track < 0) {
    e.window->MessageBox(c.name + ": " + error, "Audio", MessageIcon::Warning);
    return -1;
  }
  c.file->SetTrackLanguage(track, TrackLanguage(e, audio, stream_track));
  c.tracks.push_back({title, AudioFormatName(audio), delay_ms});
  return track;
}

void WriteContainerAudio(Engine& e, int track, const uint8_t* p, int64_t n) {
  // A write failure is the file's: the video side meets it and ends the run.
  std::string ignored;
  e.container.file->WriteAudio(track, p, n, &ignored);
}

bool ContainerPacketWriter::held(int64_t* frames, int64_t* bytes) const {
  if (path.empty()) return false;
  if (kind == ContainerKind::Matroska) return ScanMatroskaVideo(path, frames, bytes);
  if (Mp4HasIndex(path)) return false;
  *frames = *bytes = 0;
  return true;
}

void CountContainerFrame(Engine& e) {
  ContainerOutput& c = e.container;
  if (!c.file) return;
  ++c.frames;
  const ContainerPacketWriter& w = c.writer;
  if (w.rate == 0 || static_cast<double>(c.frames) * w.scale / w.rate < c.file->header_seconds) return;
  if (c.frames_expected == 0) {
    // The frames to come, from the share of the range read so far.
    const int64_t done = FilePosition(e, e.reader.current_file) + e.reader.current_file_base - e.range.absolute_start;
    const int64_t span = e.range.absolute_end - e.range.absolute_start;
    c.frames_expected = done > 0 && span > 0 ? static_cast<int64_t>(static_cast<double>(c.frames) * span / done) : -1;
    if (c.frames_expected > 0) c.file->SetExpectedFrames(c.frames_expected);
  }
  c.file->CloseTrackList();
}

PacketFileWriter& ContainerWriterFor(Engine& e, uint32_t rate, uint32_t scale) {
  ContainerOutput& c = e.container;
  if (!c.file) c.file = std::make_unique<ContainerFile>();
  c.writer.file = c.file.get();
  c.writer.kind = c.kind;
  c.writer.rate = rate;
  c.writer.scale = scale;
  c.writer.sources = SourceIdentities(e.sources);
  c.writer.traits = ContainerVideoTraits(e);
  // A DVD title's subpicture streams, while the header is still open.
  AddContainerSubtitleTracks(e);
  return c.writer;
}

void ReportContainerWarnings(Engine& e) {
  if (!e.container.file) return;
  for (const std::string& w : e.container.file->TakeWarnings())
    e.window->MessageBox(e.container.name + ": " + w, "Audio", MessageIcon::Warning);
}

}  // namespace tessaly
