// The record of user choices that outlives a run, one field per stored key.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/cpu.h"
#include "project/setting_codes.h"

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

struct Settings {
  int iDCT_Algorithm = kIdctSse2Mmx;
  int YUVRGB_Scale = kPcScale;
  int Field_Operation = kFieldOperationNone;
  int Store_Flag = kStoreYuy2;
  LuminanceValues Luminance;
  PictureSize Picture_Size;
  int Resize_Function = 0;
  int Track_Number = kNoTrack;
  int Channel_Format = kChannelAuto;
  int AC3 = kAc3Decode;
  int DR_Control = kDrcNormal;
  int DS_Downmix = 0;
  int MPA = kMpaDemux;
  int SRC_Precision = kSrcOff;
  int norm_volume = 100;  // Norm_Ratio: volume 0..100
  bool norm_enabled = false;  // Norm_Ratio: enable flag
  int MPEG2_Transport_PID[2] = {0x11, 0x14};
  // MPEG2_Transport_PID "auto": a run on a transport stream takes the PIDs its
  // program tables suggest (the two numbers stay as they were, for other runs).
  bool transport_pid_auto = false;
  int Process_Priority = kPriorityNormal;
  // Save AVI's file: 0 numbered AVI files, 1 one Matroska file, 2 one MP4 file.
  int Output_Container = kContainerAvi;
  // The WAV track in that file: 0 PCM (FLAC in MP4, which takes no PCM), 1 FLAC.
  int Container_Audio = kContainerAudioPcm;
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
