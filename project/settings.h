// The record of user choices that outlives a run, one field per stored key.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cpu.h"

namespace tessaly {

// Clipping and resize geometry, in the order the stored value lists them.
struct PictureSize {
  int ClipTop = 0;
  int ClipBottom = 0;
  int ClipLeft = 0;
  int ClipRight = 0;
  int WidthReduction = 0;
  int HeightReduction = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

struct LuminanceValues {
  int gain = 128;
  int offset = 0;
  friend bool operator==(const LuminanceValues&, const LuminanceValues&) = default;
};

// The marked range: start file index, start sector, end file index, end sector.
struct Location {
  int start_file = 0;
  int64_t start_sector = 0;
  int end_file = 0;
  int64_t end_sector = 0;
};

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

struct Settings {
  int iDCT_Algorithm = 5;
  int YUVRGB_Scale = 1;
  int Field_Operation = 0;
  int Store_Flag = 2;
  LuminanceValues Luminance;
  PictureSize Picture_Size;
  int Resize_Function = 0;
  int Track_Number = 255;
  int Channel_Format = 0;
  int AC3 = 2;
  int DR_Control = 2;
  int DS_Downmix = 0;
  int MPA = 1;
  int SRC_Precision = 0;
  int norm_volume = 100;  // Norm_Ratio: volume 0..100
  bool norm_enabled = false;  // Norm_Ratio: enable flag
  int MPEG2_Transport_PID[2] = {0x11, 0x14};
  // MPEG2_Transport_PID "auto": a run on a transport stream takes the PIDs its
  // program tables suggest (the two numbers stay as they were, for other runs).
  bool transport_pid_auto = false;
  int Process_Priority = 2;
  // Save AVI's file: 0 numbered AVI files, 1 one Matroska file, 2 one MP4 file.
  int Output_Container = 0;
  // The WAV track in that file: 0 PCM (FLAC in MP4, which takes no PCM), 1 FLAC.
  int Container_Audio = 0;
  // Threads that decode a picture's slices: 0 the processors this process may
  // use, 1 the worker alone (not kept in the ini; --decode-threads).
  int decode_threads = 0;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// What the ini holds that only the main window uses: its top-left corner in screen
// pixels. The window reads it at start-up and sets it before the ini is written.
struct WindowState {
  int Window_Position[2] = {100, 100};
};

// Defaults of a fresh program on this processor (iDCT_Algorithm from its flags).
Settings DefaultSettings(const ProcessorFlags& cpu);

// Norm_Ratio as stored: volume + 100 when enabled, volume when disabled.
int EncodeNormRatio(const Settings& s);
void DecodeNormRatio(Settings& s, int stored);

// Sets one field from "KEY" and a value written as the ini file writes it
// ("Norm_Ratio" 150, "MPEG2_Transport_PID" "100,101" or "auto", "Picture_Size"
// "8,8,0,0,0,0").
// Returns an empty string on success, otherwise a message naming the problem.
std::string SetSettingByKey(Settings& s, std::string_view key, std::string_view value);

// Reads numbers as a formatted read of "%d,%X,..." does, one per letter of `kinds`
// ('d' decimal, 'X' hexadecimal): blanks before each number, a "," between them, a
// sign, "0x" before a hexadecimal one; a value beyond 32 bits stops the reading.
// Returns how many were read; `*rest` is the text after the last one read.
int ScanValues(std::string_view text, std::string_view kinds, long long* out, std::string_view* rest = nullptr);

// MPEG2_Transport_PID as the ini, the session and --set write it ("%X,%X", or
// "auto"): every reading of the key goes through here. Takes what could be read
// (a video PID without an audio PID too) and returns true when the whole value was
// valid.
bool ReadTransportPid(Settings& s, std::string_view value);
std::string TransportPidText(const Settings& s);

// The value of a key as the ini and session files write it ("150", "11,14",
// "8,8,0,0,0,0"); empty for a key the record does not hold.
std::string SettingText(const Settings& s, std::string_view key);

// Brings iDCT_Algorithm in line with the processor: 1 becomes 2 with the SSE integer
// extensions, 2 becomes 1 without them, 5 becomes 2 (or 1) without SSE2.
void NormaliseIdct(Settings& s, const ProcessorFlags& cpu);

}  // namespace tessaly
