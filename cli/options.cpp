/*
 * Turns the words of the command line into a CliOptions, or into one message saying why they
 * cannot be used. ParseCommandLine takes the command first, then walks the remaining arguments
 * once, storing values as it meets them and noting the name of each option it sees. The small
 * parsers above it check one value each and write to their target after the whole text has passed.
 * After the walk, RefusedOption holds the noted names against the command's own list, and the
 * closing tests check that the sources and outputs fit the command. An empty string means success
 * throughout.
 */
#include "cli/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/cpu.h"

namespace tessaly {

// The extern declaration in options.h gives this const array external linkage; without that
// include it would be private to this file and other users would not link.
const char kUsage[] =
    "usage: tessaly-cli info [options] SOURCE...\n"
    "       tessaly-cli project -o BASE [options] SOURCE...\n"
    "       tessaly-cli frames [--raw] -o OUT [options] SOURCE...   (-o - for stdout)\n"
    "       tessaly-cli decode [options] SOURCE...\n"
    "       tessaly-cli avi -o BASE [--codec NAME] [--keyint N] [--bitrate KBPS] [--quality Q]\n"
    "                   [--preset NAME] [--threads N] [--serial] [--timing]\n"
    "                   [--container avi|mkv|mp4] [--audio-codec pcm|flac|aac|opus|mp3]\n"
    "                   [options] SOURCE...   (BASE.01.avi, BASE.02.avi, ...; or BASE.mkv, BASE.mp4)\n"
    "       tessaly-cli avi --codec list\n"
    "       tessaly-cli prescale [options] SOURCE...   (prints the pre-scale gain and the peak)\n"
    "       tessaly-cli ac3 [--set DR_Control=N] [--set DS_Downmix=N] -o OUT.wav FILE.ac3\n"
    "       tessaly-cli serve PROJECT.tpj [--frames A-B] [--rgb] -o OUT   (-o - for stdout)\n"
    "       tessaly-cli cpu   (the instruction sets found and the tier of each kernel table)\n"
    "       tessaly-cli settings [-o INI] [options]   (the settings a run uses, as the ini holds them)\n"
    "       tessaly-cli save-session -o BASE [options] SOURCE...   (BASE.tsn)\n"
    "       tessaly-cli session FILE.tsn [--avi | --preview | --project] [--codec NAME ...] [options]\n"
    "       tessaly-cli wav [options] -o BASE [--delay MS] IN.wav [-o BASE2 [--delay MS] IN2.wav ...]\n"
    "                   (BASE 44.1KHz DELAY MSms compensated.wav, or 48KHz)\n"
    "       tessaly-cli dvd FOLDER   (the titles of a DVD folder, their chapters and streams)\n"
    "       tessaly-cli --version\n"
    "options: --ini FILE        read the settings of this ini file first\n"
    "         --set KEY=VALUE   set a setting by its ini key (values as the ini writes them)\n"
    "         --range SF,SS,EF,ES  the marked range: start file, start sector (hex),\n"
    "                              end file, end sector (hex)\n"
    "         --aspect N        Clip & Resize preset before the first frame: 0 Free,\n"
    "                           1 TV 4:3, 2 Cinema 1.85:1, 3 Cinema 2.35:1\n"
    "         --title N         a DVD folder's title N (default: the longest) for info, project,\n"
    "                           frames, avi and save-session\n"
    "         --subtitles none|all|LANG  the DVD subpicture streams kept (default all)\n"
    "         --quiet           no progress bar\n"
    "         --decode-threads N  threads that decode a picture's slices (default 0: every\n"
    "                           processor the program may use; 1: the worker alone)\n"
    "         --cpu TIER        use kernels up to plain, sse2 or avx2 (before or after the\n"
    "                           command; overrides the environment variable TESSALY_CPU)\n";

namespace {

// Empty when `text` is a range, else the message.
std::string ParseRange(const char* text, CliOptions& o) {
  // One text for all mistakes of form; a sector that is too large gets its own message below.
  static const char kForm[] = "--range needs SF,SS,EF,ES (sectors in hexadecimal)";
  // "%d,%X,%d,%X"
  const char* p = text;
  // Wider than 32 bits, so that a sector just above FFFFFFFF can be read and then refused instead
  // of wrapping.
  long long v[4];
  for (int i = 0; i < 4; ++i) {
    char* end = nullptr;
    errno = 0;
    // Fields 0 and 2 are file numbers in decimal, 1 and 3 are sectors in hexadecimal: "0,1F,1,A0"
    // gives 0, 31, 1, 160.
    v[i] = std::strtoll(p, &end, (i % 2) ? 16 : 10);
    // An empty field leaves end at p. The test for '-' also catches "-0" and a negative number
    // that overflows, which would otherwise reach the message about large sectors below.
    if (end == p || (!errno && v[i] < 0) || *p == '-') return kForm;
    // Sectors are 32-bit, as the project file's Location line holds them.
    if (i % 2 && (errno == ERANGE || v[i] > 0xFFFFFFFFll)) return "--range sectors are at most FFFFFFFF";
    // What is left here is a file number that overflowed, since an overflowing sector has already
    // returned.
    if (errno) return kForm;
    p = end;
    // The first three fields must be followed by a comma; the fourth is checked for the end of the
    // text after the loop.
    if (i < 3) {
      if (*p != ',') return kForm;
      ++p;
    }
  }
  // The bound of 255 also makes the casts to int below lossless. Whether such files were really
  // given is checked in PrepareEngine, once the sources are open.
  if (*p != '\0' || v[0] > 255 || v[2] > 255) return kForm;
  // Nothing is stored before this point, so a refused range leaves `o` as it was. The files go to
  // slots 0 and 2 of `range`, which is where PrepareEngine reads them.
  o.has_range = true;
  o.range[0] = static_cast<int>(v[0]);
  o.range_sectors[0] = v[1];
  o.range[2] = static_cast<int>(v[2]);
  o.range_sectors[1] = v[3];
  return {};
}

// Reads "A-B", both ends included: "10-20" gives 10 and 20. The first number stops at the '-'
// because a sign counts just at its start. The project's frame count is not known yet;
// RunServeCommand compares the end with it.
bool ParseFrames(const char* text, CliOptions& o) {
  char* end = nullptr;
  errno = 0;
  const long long a = std::strtoll(text, &end, 10);
  if (errno || end == text || *end != '-' || a < 0) return false;
  const char* b_text = end + 1;
  // errno is still 0 here, as the first number would have returned otherwise. With a >= 0 known, b
  // < a refuses a negative end too.
  const long long b = std::strtoll(b_text, &end, 10);
  if (errno || end == b_text || *end != '\0' || b < a) return false;
  o.has_frames = true;
  o.frames[0] = a;
  o.frames[1] = b;
  return true;
}

// The whole text must be one decimal number within lo..hi, so "12x" and "" fail. On failure *out
// keeps its value. The bounds must fit an int, or the cast would cut the number; the largest one
// passed below, 2073600000, does.
bool ParseInt(const char* text, long long lo, long long hi, int* out) {
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno || end == text || *end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Shared by the two places that accept --cpu, before and after the command.
constexpr const char* kCpuError = "--cpu needs plain, sse2 or avx2";

// Parses the tier just to validate it and keeps the text in `o`. A later --cpu replaces an earlier
// one.
bool ParseCpu(const char* text, CliOptions& o) {
  CpuTier t;
  if (!ParseCpuTier(text, &t)) return false;
  o.cpu = text;
  return true;
}

// The options each command takes; the others are refused with this list.
struct CommandOptions {
  const char* command;
  // Views of string literals, which live as long as the program, so copying these lists is cheap
  // and leaves nothing dangling.
  std::vector<std::string_view> options;
};

// These lists are filled during static initialisation and copied into the table on its first use.
// Calling ParseCommandLine from a static initialiser elsewhere could copy them while still empty.
const std::vector<std::string_view> kRunOptions = {"--ini",       "--set",            "--range", "--aspect", "--title",
                                                   "--subtitles", "--decode-threads", "--quiet", "--cpu"};
const std::vector<std::string_view> kOutput = {"-o", "--output"};
const std::vector<std::string_view> kAviOptions = {"--codec",  "--keyint", "--bitrate",     "--quality",   "--preset",
                                                   "--threads", "--serial", "--timing",      "--container", "--audio-codec",
                                                   "--split-bytes"};

// Takes `a` by value, so the shared lists stay unchanged and calls can be nested.
std::vector<std::string_view> Join(std::vector<std::string_view> a, const std::vector<std::string_view>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<CommandOptions>& OptionsOfCommands() {
  // An option needs an entry here besides its branch in ParseCommandLine; with the branch alone it
  // is parsed and then refused. A command without a row would have none of its options checked.
  static const std::vector<CommandOptions> table = {
      {"info", kRunOptions},
      {"project", Join(kOutput, kRunOptions)},
      {"frames", Join(Join(kOutput, kRunOptions), {"--raw"})},
      {"decode", kRunOptions},
      {"avi", Join(Join(kOutput, kRunOptions), kAviOptions)},
      {"prescale", kRunOptions},
      {"save-session", Join(kOutput, kRunOptions)},
      {"session", Join(Join(kRunOptions, kAviOptions), {"--avi", "--preview", "--project"})},
      {"ac3", {"-o", "--output", "--set", "--quiet", "--cpu"}},
      {"wav", {"-o", "--output", "--ini", "--set", "--delay", "--quiet", "--cpu"}},
      {"serve", {"-o", "--output", "--frames", "--rgb", "--decode-threads", "--quiet", "--cpu"}},
      {"settings", {"-o", "--output", "--ini", "--set", "--quiet", "--cpu"}},
      {"cpu", {"--cpu"}},
      {"dvd", {"--quiet", "--cpu"}},
  };
  return table;
}

// "--codec is not an option of info (its options: ...)", or empty.
std::string RefusedOption(const std::string& command, const std::vector<std::string>& given) {
  // Reports the first misplaced option in the order given. Names are compared exactly, so both
  // spellings of an option, such as -o and --output, must be listed.
  for (const CommandOptions& c : OptionsOfCommands()) {
    if (command != c.command) continue;
    for (const std::string& option : given) {
      if (std::find(c.options.begin(), c.options.end(), option) != c.options.end()) continue;
      std::string list;
      for (std::string_view name : c.options) list.append(list.empty() ? "" : " ").append(name);
      return option + " is not an option of " + command + " (its options: " + list + ")";
    }
  }
  return {};
}

}  // namespace

// Expects `o` with its default values, since several tests below take an empty field to mean "not
// given". Values are stored as they are met, so after an error `o` may be partly filled.
std::string ParseCommandLine(int argc, char** argv, CliOptions& o) {
  int first = 1;
  // Takes leading --cpu pairs, so "--cpu sse2 info" finds its command at argv[3]. A pair with
  // nothing after it ends in "missing command".
  while (first + 1 < argc && !std::strcmp(argv[first], "--cpu")) {
    if (!ParseCpu(argv[first + 1], o)) return kCpuError;
    first += 2;
  }
  if (first >= argc) return "missing command";
  o.command = argv[first];
  // Keep this list in step with OptionsOfCommands, which accepts a name it does not know.
  if (o.command != "info" && o.command != "project" && o.command != "frames" && o.command != "decode" &&
      o.command != "avi" && o.command != "prescale" && o.command != "ac3" && o.command != "cpu" &&
      o.command != "settings" && o.command != "save-session" && o.command != "session" && o.command != "wav" &&
      o.command != "serve" && o.command != "dvd")
    return "unknown command '" + o.command + "'";
  // Set by "--"; from then on each argument is a source, even one that looks like an option.
  bool options_done = false;
  std::vector<std::string> given;  // the options named, for the check of the command's own
  for (int i = first + 1; i < argc; ++i) {
    const std::string a = argv[i];
    // A lone "-" is not taken as an option. Values are not noted either, because the branches
    // below step over them with ++i: in "-o -x", "-x" is the output name.
    if (!options_done && a.size() > 1 && a[0] == '-' && a != "--") given.push_back(a);
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "-o" || a == "--output")) {
      if (++i >= argc) return "-o needs a base name";
      o.output_base = argv[i];
    } else if (!options_done && a == "--set") {
      if (++i >= argc) return "--set needs KEY=VALUE";
      // Splits at the first '=', so "A=B=C" gives key A and value "B=C". An empty value is
      // allowed, an empty key is not.
      const char* eq = std::strchr(argv[i], '=');
      if (!eq || eq == argv[i]) return std::string("--set needs KEY=VALUE, got '") + argv[i] + "'";
      o.settings.emplace_back(std::string(argv[i], static_cast<size_t>(eq - argv[i])), std::string(eq + 1));
    } else if (!options_done && a == "--range") {
      if (++i >= argc) return "--range needs SF,SS,EF,ES (sectors in hexadecimal)";
      if (std::string error = ParseRange(argv[i], o); !error.empty()) return error;
    } else if (!options_done && a == "--raw") {
      o.raw = true;
    } else if (!options_done && a == "--aspect") {
      // The || stops before argv[i] is read when the value is missing. The numeric options below
      // rely on the same order.
      if (++i >= argc || !ParseInt(argv[i], kAspectFree, kAspectCinema235, &o.aspect_preset)) return "--aspect needs 0, 1, 2 or 3";
    } else if (!options_done && a == "--codec") {
      if (++i >= argc) return "--codec needs a name (--codec list shows them)";
      o.codec = argv[i];
    } else if (!options_done && a == "--keyint") {
      if (++i >= argc || !ParseInt(argv[i], 0, 100000, &o.keyint)) return "--keyint needs a frame count 0..100000";
    } else if (!options_done && a == "--bitrate") {
      if (++i >= argc || !ParseInt(argv[i], 0, 1000000, &o.bitrate)) return "--bitrate needs kilobytes per second 0..1000000";
    } else if (!options_done && a == "--quality") {
      // The default of -1 lies outside the accepted range, so a given 0 can be told from no
      // --quality at all.
      if (++i >= argc || !ParseInt(argv[i], 0, 10000, &o.quality)) return "--quality needs 0..10000";
    } else if (!options_done && a == "--preset") {
      if (++i >= argc) return "--preset needs a name (ultrafast ... placebo)";
      o.preset = argv[i];
    } else if (!options_done && a == "--threads") {
      if (++i >= argc || !ParseInt(argv[i], 0, 256, &o.threads)) return "--threads needs 0..256 (0: the machine)";
    } else if (!options_done && a == "--decode-threads") {
      // 0 is a real choice here. Without the option the field stays -1, and ApplySetOptions then
      // leaves the setting alone.
      if (++i >= argc || !ParseInt(argv[i], 0, 256, &o.decode_threads))
        return "--decode-threads needs 0..256 (0: every processor)";
    } else if (!options_done && a == "--serial") {
      o.serial = true;
    } else if (!options_done && a == "--timing") {
      o.timing = true;
    } else if (!options_done && a == "--split-bytes") {
      // ParseInt writes an int while split_bytes is a long long, hence the local. The number is
      // stored unscaled.
      int mb = 0;
      if (++i >= argc || !ParseInt(argv[i], 1, 2073600000, &mb)) return "--split-bytes needs 1..2073600000";
      o.split_bytes = mb;
    } else if (!options_done && a == "--container") {
      // strcmp gives 0 on a match, so the chain is true when the value equals none of the names.
      if (++i >= argc || (std::strcmp(argv[i], "avi") && std::strcmp(argv[i], "mkv") && std::strcmp(argv[i], "mp4")))
        return "--container needs avi, mkv or mp4";
      o.container = argv[i];
    } else if (!options_done && a == "--audio-codec") {
      if (++i >= argc || (std::strcmp(argv[i], "pcm") && std::strcmp(argv[i], "flac") && std::strcmp(argv[i], "aac") &&
                          std::strcmp(argv[i], "opus") && std::strcmp(argv[i], "mp3")))
        return "--audio-codec needs pcm, flac, aac, opus or mp3";
      o.audio_codec = argv[i];
    } else if (!options_done && a == "--frames") {
      if (++i >= argc || !ParseFrames(argv[i], o)) return "--frames needs A-B (frame numbers from 0, A <= B)";
    } else if (!options_done && a == "--rgb") {
      o.rgb = true;
    } else if (!options_done && a == "--ini") {
      if (++i >= argc) return "--ini needs a file";
      // Under any other command these three fall through to "unknown option".
      o.ini = argv[i];
    } else if (!options_done && o.command == "session" && (a == "--avi" || a == "--preview" || a == "--project")) {
      if (!o.session_run.empty()) return "session takes one of --avi, --preview and --project";
      // Drops the two dashes: "--preview" becomes "preview", the form StartSession compares with.
      o.session_run = a.substr(2);
    } else if (!options_done && a == "--cpu") {
      if (++i >= argc || !ParseCpu(argv[i], o)) return kCpuError;
    } else if (!options_done && o.command == "wav" && a == "--delay") {
      if (++i >= argc || !ParseInt(argv[i], -10000000, 10000000, &o.delay_ms))
        return "--delay needs milliseconds -10000000..10000000";
    } else if (!options_done && a == "--title") {
      if (++i >= argc || !ParseInt(argv[i], 1, 99, &o.title)) return "--title needs a title number 1..99";
    } else if (!options_done && a == "--subtitles") {
      // A missing value becomes "", which passes none of the tests below and so gets the same
      // message.
      const std::string v = ++i < argc ? argv[i] : "";
      // Any two or three letters pass. The cast matters because isalpha is undefined for negative
      // char values.
      const bool code = (v.size() == 2 || v.size() == 3) &&
                        std::all_of(v.begin(), v.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); });
      if (v != "none" && v != "all" && !code) return "--subtitles needs none, all or a language code (en, eng)";
      o.subtitles = v;
    } else if (!options_done && a == "--quiet") {
      o.quiet = true;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      return "unknown option '" + a + "'";
    } else {
      o.sources.push_back(a);
      // Copies the -o and --delay in force now, and both carry on to later inputs: "-o A --delay
      // 20 x.wav -o B y.wav" gives x.wav A and 20, y.wav B and 20.
      if (o.command == "wav") o.wav_inputs.push_back({a, o.output_base, o.delay_ms});
    }
  }
  // Comes before the early returns below, so that "cpu --quiet" is refused as well.
  if (std::string refused = RefusedOption(o.command, given); !refused.empty()) return refused;
  if ((o.command == "avi" && o.codec == "list") || o.command == "cpu") return {};
  if (o.command == "settings") return o.sources.empty() ? std::string() : "settings takes no source files";
  if (o.command == "session" && o.sources.size() != 1) return "session needs one session file";
  // --range is in the list that session shares with the other runs, so it has to be refused here.
  if (o.command == "session" && (o.has_range || !o.output_base.empty()))
    return "session takes its range and its output name from the session file";
  // Past this line there is at least one source.
  if (o.sources.empty()) return o.command == "dvd" ? "dvd needs a DVD folder" : "no source files given";
  if (o.command == "dvd" && o.sources.size() != 1) return "dvd takes one DVD folder";
  if (o.command == "save-session" && o.output_base.empty()) return "save-session needs -o BASE";
  if (o.command == "avi" && o.output_base.empty()) return "avi needs -o BASE";
  if (o.command == "project" && o.output_base.empty()) return "project needs -o BASE";
  if (o.command == "ac3" && (o.output_base.empty() || o.sources.size() != 1)) return "ac3 needs -o OUT.wav and one FILE.ac3";
  // For wav both lists grow together, so front() exists once sources is known not to be empty.
  if (o.command == "wav" && o.wav_inputs.front().output_base.empty()) return "wav needs -o BASE before its first input";
  if (o.command == "wav" && o.wav_inputs.size() > 256) return "wav takes at most 256 inputs";
  if (o.command == "frames" && o.output_base.empty()) return "frames needs -o OUT (- for standard output)";
  if (o.command == "serve" && (o.output_base.empty() || o.sources.size() != 1))
    return "serve needs one PROJECT.tpj and -o OUT (- for standard output)";
  return {};
}

}  // namespace tessaly
