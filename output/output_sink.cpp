#include "output/output_sink.h"

#include "project/settings.h"
#include "run/engine.h"

namespace tessaly {

namespace {

const char kNoCodecs[] = "this program has no codec library to save with";

// The sink of an engine no front end gave one (serving, the tools): nothing to save into.
class NoCodecSink final : public OutputSink {
 public:
  void BeginRun(Engine&) override {}
  void Open(Engine& e, int) override { FailRun(e, std::string("Save AVI: ") + kNoCodecs); }
  void Frame(Engine&, const uint8_t*) override {}
  void SplitPoint(Engine&) override {}
  // True because Open never creates a file here, so there is no failed close to report.
  bool Close(Engine&) override { return true; }
  void Finish(Engine&) override {}
  // This false also makes ContainerTakesAudio and ContainerTakesWav false.
  bool HasContainer() const override { return false; }
  int AddAudioTrack(Engine&, ContainerAudio, const std::string&, int32_t, int, int) override { return -1; }
  void WriteAudio(int, const uint8_t*, int64_t) override {}
  void WriteSubtitle(int, const uint8_t*, int64_t, int64_t, int64_t) override {}
  std::string EncodeRefusal(EncodedAudio, int, bool) const override { return kNoCodecs; }
  bool EncodeWavFile(const std::string&, int64_t, int64_t, int, EncodedAudio, const std::string&,
                     const std::vector<FileIdentity>&, std::string* error) override {
    if (error) *error = kNoCodecs;
    return false;
  }
};

// One object can serve every engine without a sink, as it has no fields that could carry state
// from one to another.
NoCodecSink no_codec_sink;
OutputSinkFactory sink_factory = nullptr;

}  // namespace

void SetOutputSinkFactory(OutputSinkFactory factory) { sink_factory = factory; }
OutputSinkFactory CurrentOutputSinkFactory() { return sink_factory; }

OutputSink& SinkOf(Engine& e) { return e.save_sink ? *e.save_sink : no_codec_sink; }
const OutputSink& SinkOf(const Engine& e) { return e.save_sink ? *e.save_sink : no_codec_sink; }

const char* EncodedAudioName(EncodedAudio a) {
  switch (a) {
    case EncodedAudio::Aac: return "aac";
    case EncodedAudio::Opus: return "opus";
    case EncodedAudio::Mp3: return "mp3";
    case EncodedAudio::Flac: return "flac";
  }
  return "";
}

const char* EncodedAudioExtension(EncodedAudio a) {
  switch (a) {
    case EncodedAudio::Aac: return ".m4a";
    case EncodedAudio::Opus: return ".opus";
    case EncodedAudio::Mp3: return ".mp3";
    case EncodedAudio::Flac: return ".flac";
  }
  return "";
}

// PCM has no EncodedAudio value, so it shares the default with AAC, as does any number not listed.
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

// PCM is tested first because DecodeEncodeAudio would turn it into AAC. Container_Audio 0 gives
// Flac in MP4 and Pcm otherwise; 3 gives Opus in either.
ContainerAudio ContainerWavAudio(const Settings& s) {
  if (s.Container_Audio != kContainerAudioPcm) return ContainerAudioOf(DecodeEncodeAudio(s));
  return s.Output_Container == kContainerMp4 ? ContainerAudio::Flac : ContainerAudio::Pcm;
}

std::string AudioEncodeRefusal(const Engine& e) {
  const Settings& s = e.run_settings;
  if (!e.run.avi_output && !e.run.project_writing) return {};
  const bool decode_encode = s.AC3 == kAc3DecodeEncode && IsTrackNumber(s.Track_Number);
  // Relies on the order of the Container_Audio values: 2, 3 and 4 put the track to the sink, while
  // 0 and 1 do not.
  const bool encoded_track =
      s.Output_Container != kContainerAvi && s.Container_Audio >= kContainerAudioAac && e.run.avi_output;
  if (!decode_encode && !encoded_track) return {};
  // The 44.1 kHz conversion and normalization work on a WAV, which is then coded beside.
  const int rate = s.SRC_Precision != kSrcOff ? 44100 : 48000;
  // The MP4 condition counts only when the run writes the video output too; with project writing
  // alone the codec is asked about on its own.
  const std::string refused =
      SinkOf(e).EncodeRefusal(DecodeEncodeAudio(s), rate, s.Output_Container == kContainerMp4 && e.run.avi_output);
  // An empty answer must stay empty, since callers read any text as a refusal.
  return refused.empty() ? refused : "AC-3 Decode/Encode: " + refused;
}

void ResetContainerForRun(Engine& e) { SinkOf(e).BeginRun(e); }

bool ContainerTakesAudio(const Engine& e) { return SinkOf(e).HasContainer(); }

bool ContainerTakesWav(const Engine& e) {
  return ContainerTakesAudio(e) && e.run_settings.SRC_Precision == kSrcOff && !e.run_settings.norm_enabled;
}

int AddContainerTrack(Engine& e, ContainerAudio audio, const std::string& name, int32_t delay_ms, int sample_rate,
                      int stream_track) {
  return SinkOf(e).AddAudioTrack(e, audio, name, delay_ms, sample_rate, stream_track);
}

void WriteContainerAudio(Engine& e, int track, const uint8_t* p, int64_t n) { SinkOf(e).WriteAudio(track, p, n); }

}  // namespace tessaly
