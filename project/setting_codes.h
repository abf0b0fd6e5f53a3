// The codes of the coded settings, one enum per stored key; the numbers are the
// values the ini, sessions and project files hold. Apart from the Settings record
// so that the kernels that take one of these codes can name them.
#pragma once

namespace tessaly {

// iDCT_Algorithm
enum IdctAlgorithm : int {
  kIdctMmx = 1,        // "32-bit MMX"
  kIdctSseMmx = 2,     // "32-bit SSE MMX"
  kIdctFloat = 3,      // "64-bit Floating Point"
  kIdctReference = 4,  // "IEEE-1180 Reference"
  kIdctSse2Mmx = 5,    // "64-bit SSE2 MMX"
};
// YUVRGB_Scale
enum YuvRgbScale : int { kTvScale = 0, kPcScale = 1 };
// Track_Number: 0..7 a track, this one none ("Don't process Audio").
constexpr int kNoTrack = 255;
constexpr int kTrackCount = 8;
// A Track_Number that names a track.
constexpr bool IsTrackNumber(int track_number) { return track_number >= 0 && track_number < kTrackCount; }
// Channel_Format
enum ChannelFormat : int { kChannelAuto = 0, kChannelDolby = 1, kChannelMpeg = 2, kChannelPcm = 3 };
// AC3: what a run does with the AC-3 tracks
enum Ac3Mode : int { kAc3DemuxAll = 0, kAc3Demux = 1, kAc3Decode = 2, kAc3DecodeEncode = 3 };
// DR_Control: the dynamic range control of the AC-3 decoder
enum DynamicRange : int { kDrcOff = 0, kDrcLight = 1, kDrcNormal = 2, kDrcHeavy = 3 };
// MPA: what a run does with the MPEG audio streams
enum MpaMode : int { kMpaDemuxAll = 0, kMpaDemux = 1 };
// SRC_Precision: 48 -> 44.1 kHz conversion
enum SrcPrecision : int { kSrcOff = 0, kSrcLow = 1, kSrcMid = 2, kSrcHigh = 3, kSrcUltraHigh = 4 };
// Process_Priority
enum ProcessPriority : int { kPriorityHigh = 1, kPriorityNormal = 2, kPriorityLow = 3 };
// Output_Container: Save AVI's file
enum OutputContainer : int { kContainerAvi = 0, kContainerMatroska = 1, kContainerMp4 = 2 };
// Container_Audio: the codec of the audio track in a container file
enum ContainerAudioCodec : int {
  kContainerAudioPcm = 0,  // FLAC in MP4, which takes no PCM
  kContainerAudioFlac = 1,
  kContainerAudioAac = 2,
  kContainerAudioOpus = 3,
  kContainerAudioMp3 = 4,
};

// Field_Operation
enum FieldOperation : int { kFieldOperationNone = 0, kForcedFilm = 1, kSwapFieldOrder = 2 };
// Store_Flag: the output frames' format
enum StoreFlag : int { kStoreRgb = 1, kStoreYuy2 = 2 };
// The Clip & Resize presets; the automatic one (set when sources are opened) acts
// as "TV 4:3" at the first frame and becomes it.
enum AspectPreset : int {
  kAspectFree = 0,
  kAspectTv43 = 1,
  kAspectCinema185 = 2,
  kAspectCinema235 = 3,
  kAspectAutomatic = 4,
};

}  // namespace tessaly
