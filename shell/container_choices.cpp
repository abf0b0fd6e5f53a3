/*
 * Decides whether the chosen file type can hold a compressor's video or the coded audio, and words
 * the refusals. Takes is the one test of a compressor against a file type: CompressorsFor filters
 * the list with it and CompressorChoiceRefusal uses both, so the list offered and the advice given
 * agree. AudioChoiceRefusal checks the audio codec separately. An empty string from either refusal
 * means accepted, and nothing is kept between calls.
 */
#include "shell/container_choices.h"

#include "output/container_writer.h"
#include "platform/audio_encoder.h"
#include "platform/container_file.h"

namespace tessaly {

namespace {

// The save dialog's file types, in the order of Output_Container.
const char* const kFileTypes[] = {"AVI File (*.avi)", "Matroska File (*.mkv)", "MP4 File (*.mp4)"};

// AVI is accepted without asking; a value other than AVI and MP4 is judged as Matroska.
bool Takes(int output_container, const CompressorInfo& c) {
  if (output_container == kContainerAvi) return true;
  const ContainerKind kind = output_container == kContainerMp4 ? ContainerKind::Mp4 : ContainerKind::Matroska;
  return ContainerVideoRefusal(kind, c.handler).empty();
}

const char* CodecName(EncodedAudio a) {
  switch (a) {
    case EncodedAudio::Aac: return "AAC";
    case EncodedAudio::Opus: return "Opus";
    case EncodedAudio::Mp3: return "MP3";
    case EncodedAudio::Flac: return "FLAC";
  }
  return "";
}

}  // namespace

std::vector<CompressorInfo> CompressorsFor(int output_container) {
  std::vector<CompressorInfo> list;
  for (const CompressorInfo& c : ListCompressors())
    if (Takes(output_container, c)) list.push_back(c);
  return list;
}

std::string CompressorChoiceRefusal(int output_container, const std::string& name) {
  const CompressorInfo* chosen = FindCompressor(name);
  if (!chosen) return "The compressor \"" + name + "\" is not in this build: choose another in Video Compression";
  if (Takes(output_container, *chosen)) return {};
  // AVI never gets here, since Takes accepts it. Other values fall back to Matroska as in Takes,
  // which also keeps the index inside kFileTypes.
  const int type = output_container == kContainerMp4 ? kContainerMp4 : kContainerMatroska;
  std::string which;
  const std::vector<CompressorInfo> takes = CompressorsFor(output_container);
  // Joins the names as in a sentence: three give "A", "B" or "C", and a single one gets no
  // separator because i == 0 is tested first.
  for (size_t i = 0; i < takes.size(); ++i)
    which += (i == 0 ? "" : i + 1 == takes.size() ? " or " : ", ") + ("\"" + takes[i].description + "\"");
  return std::string(kFileTypes[type]) + " takes no \"" + chosen->description + "\" video: choose " +
         (which.empty() ? std::string("another compressor") : which) +
         " in Video Compression, or save as \"Matroska File (*.mkv)\" or \"AVI File (*.avi)\"";
}

std::string AudioChoiceRefusal(const Settings& s, bool save_avi) {
  const bool decode_encode = s.AC3 == kAc3DecodeEncode && IsTrackNumber(s.Track_Number);
  const bool coded_track = save_avi && s.Output_Container != kContainerAvi && s.Container_Audio >= kContainerAudioAac;
  if (!decode_encode && !coded_track) return {};
  const EncodedAudio codec = DecodeEncodeAudio(s);
  const std::string what = decode_encode ? "Audio / Dolby Digital / \"Decode/Encode\" codes the track as "
                                         : "The file's audio track is coded as ";
  // 48 kHz is tried first, so that a codec refused outright is not blamed on the 44.1 kHz
  // conversion checked next.
  if (!EncodedAudioRefusal(codec, 48000).empty())
    return what + CodecName(codec) + ", which this build's codec library cannot write: choose \"Decode\" or \"Demux\"";
  if (s.SRC_Precision != kSrcOff && !EncodedAudioRefusal(codec, 44100).empty())
    return what + CodecName(codec) + ", which takes no 44.1 kHz audio: set Audio / \"48 -> 44.1KHz\" to \"Off\"";
  if (save_avi && s.Output_Container == kContainerMp4 &&
      !ContainerAudioRefusal(ContainerKind::Mp4, ContainerAudioOf(codec)).empty())
    return std::string("\"MP4 File (*.mp4)\" takes no ") + CodecName(codec) + " audio: save as \"Matroska File (*.mkv)\"";
  return {};
}

}  // namespace tessaly
