/*
 * Checks whether an audio coding can be used, forwards WAV encoding to the free function, and
 * installs CodecOutput as the sink for engines made afterwards.
 */
#include "output/codec_output.h"

#include "platform/audio_encoder.h"
#include "run/engine.h"

namespace tessaly {

std::string CodecOutput::EncodeRefusal(EncodedAudio a, int sample_rate, bool into_mp4) const {
  // The encoder's refusal comes first, so the MP4 check runs only for audio that passed it.
  std::string refused = EncodedAudioRefusal(a, sample_rate);
  if (refused.empty() && into_mp4) refused = ContainerAudioRefusal(ContainerKind::Mp4, ContainerAudioOf(a));
  return refused;
}

bool CodecOutput::EncodeWavFile(const std::string& wav, int64_t offset, int64_t bytes, int sample_rate,
                                EncodedAudio a, const std::string& out, const std::vector<FileIdentity>& sources,
                                std::string* error) {
  // The qualifier picks the free function; the bare name would find this method and recurse.
  return tessaly::EncodeWavFile(wav, offset, bytes, sample_rate, a, out, sources, error);
}

void UseCodecOutput() {
  SetOutputSinkFactory([]() -> std::unique_ptr<OutputSink> { return std::make_unique<CodecOutput>(); });
}

CodecOutput* CodecOutputOf(Engine& e) { return dynamic_cast<CodecOutput*>(e.save_sink.get()); }

}  // namespace tessaly
