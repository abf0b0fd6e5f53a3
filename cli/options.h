// Command line of the headless driver.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "project/setting_codes.h"

namespace tessaly {

struct CliOptions {
  std::string command;                 // "info", "project", "frames", "decode", "prescale", "ac3", "cpu",
                                       // "settings", "save-session", "session"
  std::string output_base;             // -o BASE
  std::vector<std::pair<std::string, std::string>> settings;  // --set KEY=VALUE
  bool has_range = false;
  int range[4] = {};                   // --range SF,SS,EF,ES (sectors in hexadecimal)
  long long range_sectors[2] = {};
  bool quiet = false;
  std::string cpu;                     // --cpu TIER, empty when not given
  bool raw = false;                    // frames --raw: the decoder's frames as they are
  int aspect_preset = kAspectFree;     // --aspect: 0 Free, 1 TV 4:3, 2 Cinema 1.85:1, 3 Cinema 2.35:1
  // avi: the compressor choice
  std::string codec = "uncompressed";  // --codec NAME, or "list"
  int keyint = 0;                      // --keyint N
  int bitrate = 0;                     // --bitrate KBPS (kilobytes per second)
  int quality = -1;                    // --quality 0..10000
  std::string preset;                  // --preset NAME (x264's speed presets)
  int threads = 0;                     // --threads N, 0: the machine
  int decode_threads = -1;             // --decode-threads N (-1: the settings' value)
  bool serial = false;                 // --serial: compress on the worker, frame by frame
  bool timing = false;                 // --timing: where the time of a Save AVI run went
  long long split_bytes = 2073600000;  // --split-bytes N (for tests)
  std::string container;               // --container avi|mkv|mp4; empty: the settings' Output_Container
  std::string audio_codec;             // --audio-codec pcm|flac (the WAV track); empty: pcm, flac for mp4
  // serve: --frames A-B (inclusive) and --rgb
  bool has_frames = false;
  long long frames[2] = {};
  bool rgb = false;
  std::string ini;                     // --ini FILE: settings read from it before --set
  std::string session_run;             // session: "avi", "preview", "project" or "" (first picture)
  bool keep_avi_extension = false;     // the AVI base came from a session: no ".avi" cut
  std::vector<std::string> sources;
  // A DVD folder (or its VIDEO_TS.IFO) as the source: the title to run (0: the
  // longest) and the subpicture streams to keep ("none", "all" or a language).
  int title = 0;
  std::string subtitles = "all";
  // wav: each input with the -o and --delay given before it
  struct WavInput {
    std::string source, output_base;
    int delay_ms = 0;
  };
  std::vector<WavInput> wav_inputs;
  int delay_ms = 0;                    // --delay MS (wav)
};

// Empty string on success, otherwise the message to print.
std::string ParseCommandLine(int argc, char** argv, CliOptions& out);

extern const char kUsage[];

}  // namespace tessaly
