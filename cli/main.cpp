// tessaly-cli: the headless driver. See README.md for the contract.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <unistd.h>

#include "cli/audio_commands.h"
#include "cli/console_window.h"
#include "cli/dvd_command.h"
#include "cli/frame_writer.h"
#include "cli/options.h"
#include "cli/session_commands.h"
#include "cli/run_setup.h"
#include "cli/wav_command.h"
#include "cli/serve_command.h"
#include "cli/y4m_writer.h"
#include "output/codec_output.h"
#include "platform/clock.h"
#include "project/text_file.h"
#include "platform/codec_log.h"
#include "platform/cpu.h"
#include "run/engine.h"
#include "run/kernel_tiers.h"
#include "tessaly_version.h"

using namespace tessaly;

namespace {

// Prints what the finished run found out about the stream, as key: value lines. The picture counts
// are indexed by MPEG-2 coding type: 1 is I, 2 is P and 3 is B.
void PrintInfo(const Engine& e) {
  const SequenceState& s = e.seq;
  std::printf("stream_type: %d\n", e.stream_type);
  std::printf("horizontal_size: %d\n", s.horizontal_size);
  std::printf("vertical_size: %d\n", s.vertical_size);
  std::printf("aspect_ratio_information: %d\n", s.aspect_ratio_information);
  std::printf("frame_rate: %.6f\n", static_cast<double>(s.frame_rate));
  std::printf("progressive_sequence: %d\n", s.progressive_sequence);
  std::printf("chroma_format: %d\n", s.chroma_format);
  std::printf("pictures_I: %lld\n", static_cast<long long>(e.stats.pictures[1]));
  std::printf("pictures_P: %lld\n", static_cast<long long>(e.stats.pictures[2]));
  std::printf("pictures_B: %lld\n", static_cast<long long>(e.stats.pictures[3]));
  std::printf("groups: %lld\n", static_cast<long long>(e.project.groups));
  std::printf("vob_id: %d\n", e.demux.vob_id);
  std::printf("cell_id: %d\n", e.demux.cell_id);
  std::printf("end_code: %d\n", e.run.end_code);
}

}  // namespace

// Commands with a function of their own return early. The others share one path: prepare an
// Engine, attach the outputs the command needs, let RunToEnd do the work, then print the results.
// The files written are listed before a failure is returned, so a caller learns of partial output
// too.
int main(int argc, char** argv) {
  // Past a file-size limit a write fails (and is reported like a full disk) rather
  // than killing the program with its outputs unfinished.
  std::signal(SIGXFSZ, SIG_IGN);
  UseCodecOutput();  // Save AVI, containers and coded audio, for every engine of the program
  // Help is recognised as the first argument only, and is answered before the command line is
  // parsed, so whatever follows it cannot cause an error.
  if (argc >= 2 && (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h"))) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  InstallCodecLog();
  if (argc == 2 && !std::strcmp(argv[1], "--version")) {
    std::printf("tessaly-cli %s\n", kTessalyVersion);
    return 0;
  }
  CliOptions o;
  if (std::string error = ParseCommandLine(argc, argv, o); !error.empty())
    return Fail(error + " (tessaly-cli --help for usage)");
  // The cap has to be set before KernelCpu is asked below and before an engine is prepared.
  if (!o.cpu.empty()) SetCpuCap(o.cpu);
  if (const std::string note = CpuCapNote(); !note.empty()) std::fprintf(stderr, "tessaly-cli: %s\n", note.c_str());
  if (o.command == "cpu") {
    std::printf("processor: %s\n", CpuTierName(BestTier(DetectProcessor())));
    std::printf("kernels: %s\n", CpuTierName(BestTier(KernelCpu())));
    for (const KernelTableTier& t : KernelTableTiers()) std::printf("%s: %s\n", t.name, CpuTierName(t.tier));
    return 0;
  }
  if (o.command == "ac3") return RunAc3Command(o);
  if (o.command == "dvd") return RunDvdCommand(o);
  if (o.command == "settings") return RunSettingsCommand(o);
  if (o.command == "save-session") return RunSaveSessionCommand(o);
  if (o.command == "prescale") return RunPreScaleCommand(o);
  if (o.command == "wav") return RunWavCommand(o);
  if (o.command == "serve") return RunServeCommand(o);
  // This comes before the compressor lookup below, which would take "list" for a compressor's
  // name.
  if (o.command == "avi" && o.codec == "list") {
    for (const CompressorInfo& c : ListCompressors())
      std::printf("%-13s %s\n", c.name.c_str(), c.description.c_str());
    return 0;
  }
  if (o.command == "avi" && !FindCompressor(o.codec))
    return Fail("no compressor '" + o.codec + "' (tessaly-cli avi --codec list shows the choices)");

  Engine e;
  // The bar needs a terminal on stderr; a redirected log would otherwise fill with carriage
  // returns and redrawn lines.
  ConsoleWindow window(!o.quiet && isatty(STDERR_FILENO));
  e.window = &window;
  e.subtitles.choice.keep = o.subtitles;
  if (o.command == "session") {
    // --avi, --project and --preview go on below as avi, project and decode.
    if (std::optional<int> status = StartSession(e, window, o)) return *status;
  } else if (std::string error = PrepareEngine(e, o); !error.empty()) {
    return Fail(error);
  }

  // These two commands take pictures through sinks and write no project, so they skip the project
  // writer set up below.
  const bool decoding = o.command == "frames" || o.command == "decode";
  // The sinks below capture these objects by reference, so they have to outlive RunToEnd.
  Y4mWriter y4m;
  OutputFrameWriter output_frames;
  int64_t decoded_frames = 0;
  if (o.command == "project") {
    if (std::string error = CreateProjectFile(e, o.output_base); !error.empty()) return Fail(error);
  } else if (!decoding) {
    // A fresh writer that only counts takes the place of a project file; info reads its group
    // count after the run.
    e.project = ProjectWriter{};
    e.project.count_only = true;
  }
  // Save AVI's file: --container and --audio-codec, else the settings' choice (the
  // ini's or the session's); refused before anything is opened or written.
  bool container = false;
  ContainerKind container_kind = ContainerKind::Matroska;
  if (o.command == "avi") {
    Settings& s = e.settings;
    // The option overrides the setting: mkv stores 1, mp4 stores 2 and any other value 0. Without
    // the option the setting stays.
    if (!o.container.empty()) s.Output_Container = o.container == "mkv" ? 1 : o.container == "mp4" ? 2 : 0;
    if (!o.audio_codec.empty()) {
      // The position in this list is the number stored in Container_Audio, so "aac" gives 2.
      // Reordering the names would select other codecs.
      static const char* const kCodecs[] = {"pcm", "flac", "aac", "opus", "mp3"};
      for (int i = 0; i < 5; ++i)
        if (o.audio_codec == kCodecs[i]) s.Container_Audio = i;
    }
    container = s.Output_Container != kContainerAvi;
    // Whatever is not MP4 is treated as Matroska; the value has no effect while container is
    // false.
    container_kind = s.Output_Container == kContainerMp4 ? ContainerKind::Mp4 : ContainerKind::Matroska;
    if (container) {
      if (!ContainerVideoRefusal(container_kind, FindCompressor(o.codec)->handler).empty())
        return Fail("MP4 takes H.264 and MPEG-4 video only (--codec h264 or mpeg4); Matroska takes every choice");
      // PCM asked for: MP4 refuses it (without the option, MP4 takes FLAC).
      if (o.audio_codec == "pcm" && !ContainerAudioRefusal(container_kind, ContainerAudio::Pcm).empty())
        return Fail("MP4 takes no PCM audio (--audio-codec flac, or Matroska)");
    }
  }
  // Save AVI's base name (the audio outputs are named after it too).
  std::string avi_base = e.avi.output_base;
  if (o.command == "avi") {
    window.compressor_choice = {o.codec, o.keyint, o.bitrate, o.quality, o.preset, o.threads};
    e.avi.pipelined = !o.serial;
    // "movie.avi" names the files movie.01.avi, ... as the save dialog does (and
    // "movie.mkv" the file movie.mkv).
    std::string base = o.output_base;
    const std::string own = container ? ContainerExtension(container_kind) : ".avi";
    // "Movie.AVI" becomes "Movie", since the comparison uses a lower-case copy of the last four
    // characters. A name that is nothing but ".avi" has a size of 4 and stays whole, so the base
    // never becomes empty here.
    if (base.size() > 4 && !o.keep_avi_extension) {
      std::string ext = base.substr(base.size() - 4);
      // The cast matters for bytes of 128 and up, as in UTF-8 names: tolower is undefined for
      // negative values other than EOF.
      for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (ext == own) base.resize(base.size() - 4);
    }

    avi_base = base;
    e.avi.split_bytes = o.split_bytes;
  }
  e.aspect_preset = o.aspect_preset;
  e.frame_output.autosize_at_first_frame = o.aspect_preset != kAspectFree;
  if (o.command == "frames" && o.raw) {
    if (std::string error; !y4m.Open(o.output_base, SourceIdentities(e.sources), &error)) return Fail(error);
    // The sink returns nothing, so a failed write is reported through FailRun.
    e.raw_frame_sink = [&](uint8_t* const* frame, const PictureInfo& info, int) {
      if (!y4m.Write(e, frame, info)) FailRun(e, "Cannot write " + o.output_base);
    };
    // The pictures are taken from raw_frame_sink, so the converted output is only counted.
    e.frame_output.count_only = true;
  } else if (o.command == "frames") {
    if (std::string error; !output_frames.Open(o.output_base, SourceIdentities(e.sources), &error))
      return Fail(error);
    // The store flag travels with each frame, because the writer picks YUV4MPEG2 or raw BGR by it.
    e.frame_output.sink = [&](const uint8_t* data, const OutputGeometry& g, int store_flag) {
      if (!output_frames.Write(OutputFormatOf(e), data, g.output_width, g.output_height, store_flag))
        FailRun(e, "Cannot write " + o.output_base);
    };
  } else if (o.command == "decode") {
    // Pictures are counted and not stored, which keeps file writing out of the fps figure.
    e.raw_frame_sink = [&](uint8_t* const*, const PictureInfo&, int) { ++decoded_frames; };
    e.frame_output.count_only = true;
  }
  // The request is derived from e, so this follows the changes made to e above.
  RunRequest request = CurrentRequest(e);
  request.mode = kFullRange;
  // Outputs that CurrentRequest may have selected are cleared; from here the command alone
  // decides.
  request.outputs = {};
  // This is also true for info, whose project writer was set to count only.
  request.outputs.project_writing = !decoding && o.command != "avi";
  request.outputs.avi_output = o.command == "avi";
  if (o.command == "avi") request.avi_base = request.audio_base = avi_base;
  const int64_t started = NowMilliseconds();

  RunToEnd(e, request);
  // The progress line has to go before the result lines are printed, as both may share a terminal.
  window.EndProgress();
  const double seconds = double(NowMilliseconds() - started) / 1000.0;
  if (o.command == "frames") {
    std::string error = "Cannot write " + o.output_base;
    // Close stands first in the condition so that the file is closed even after a failed run. Its
    // error is kept only when the run has none, which leaves the earlier cause as the one
    // reported. The raw writer supplies no message, so the text prepared above serves for it.
    if (!(o.raw ? y4m.Close() : output_frames.Close(&error)) && e.run.fatal_error.empty()) e.run.fatal_error = error;
  }

  // What was written, also when the run failed.
  for (const AviFileSummary& f : e.avi.files)
    std::printf("%s: %s %lld %lld\n", container ? ContainerExtension(container_kind) + 1 : "avi", f.name.c_str(),
                static_cast<long long>(f.frames), static_cast<long long>(f.bytes));
  // Without codec output the pointer is null and no track lines appear.
  if (const CodecOutput* codec = CodecOutputOf(e))
    for (const ContainerTrackSummary& t : codec->container.tracks)
    std::printf("track: %s %d %s\n", t.format.c_str(), t.delay_ms, t.title.c_str());
  if (o.command == "avi" && o.timing)
    std::fprintf(stderr, "timing: seconds %.3f compressor %.3f worker_waits %.3f\n", seconds, e.avi.compress_seconds,
                 e.avi.wait_seconds);
  for (const std::string& s : e.subtitles.outputs) std::printf("subtitles: %s\n", s.c_str());
  for (const AudioOutputSummary& a : e.audio.outputs)
    std::printf("audio: %s %s %lld\n", a.name.c_str(), a.format.c_str(), static_cast<long long>(a.size));
  // The PIDs of a transport stream, also when no video was found on the one given.
  const bool pid_lines = o.command == "info" && e.stream_type == kTransport;
  // MPEG-1 video has sequence headers but no sequence extensions, so a source with nothing else
  // counts as having no video.
  const bool no_video = !e.run.source_open || e.sequence_extensions == 0;
  // The finding is noted in the tables before DescribePids prints them, whether on the next line
  // or near the end.
  if (pid_lines && e.run.source_open) NoteVideoContent(e.ts_tables, e.demux.ts_video_pid, e.sequence_extensions > 0);
  // Both conditions lead to a return just below, so the later DescribePids call is not reached and
  // the PIDs are printed once.
  if (pid_lines && (no_video || !e.run.fatal_error.empty())) std::fputs(DescribePids(e.ts_tables).c_str(), stdout);
  // The order decides the exit status: a fatal error wins over a stop, and a stop wins over
  // missing video, since an interrupted run may not have got as far as the first sequence.
  if (!e.run.fatal_error.empty()) return Fail(e.run.fatal_error);
  const bool stopped = e.run.end_code == kStopRequested;
  if (no_video) return stopped ? StoppedStatus() : Fail("no MPEG-2 sequence header found in the sources");
  if (o.command == "info") PrintInfo(e);
  if (o.command == "info" && e.dvd.title) {
    std::printf("title: %d\n", e.dvd.title);
    for (const DvdChapterStart& c : ChapterStarts(e.dvd))
      if (c.frame >= 0) std::printf("chapter: %d %lld\n", c.number, static_cast<long long>(c.frame));
    // The title's audio and subpicture streams with their languages, as `dvd` lists them.
    const DvdStructure* dvd = e.dvd.structure.get();
    // Titles count from 1 while the vector counts from 0, so title 3 is titles[2]. The size test
    // has to come before that access, and a title without a title set prints no streams.
    if (dvd && e.dvd.title <= static_cast<int>(dvd->titles.size()))
      if (const DvdTitleSet* ts = dvd->TitleSetOf(dvd->titles[static_cast<size_t>(e.dvd.title - 1)]))
        std::fputs(DescribeDvdStreams(*ts, "").c_str(), stdout);
  }
  // The chapters of a DVD title beside its project.
  if (o.command == "project" && e.dvd.title) {
    // The suffix is added to the whole output name: "movie" gives "movie.chapters.txt".
    const std::string path = o.output_base + ".chapters.txt";
    if (std::string error = WriteTextFile(path, ChaptersText(ChapterStarts(e.dvd), e.output_frame_rate));
        !error.empty())
      return Fail(error);
  }
  if (pid_lines) std::fputs(DescribePids(e.ts_tables).c_str(), stdout);
  if (o.command == "decode") {
    std::printf("frames: %lld\n", static_cast<long long>(decoded_frames));
    std::printf("ve_markers: %lld\n", static_cast<long long>(e.stats.ve_markers));
    std::printf("seconds: %.3f\n", seconds);
    // A run shorter than the clock's millisecond step measures 0 seconds, and the test then prints
    // 0.0 in place of a division by zero.
    std::printf("fps: %.1f\n", seconds > 0 ? double(decoded_frames) / seconds : 0.0);
  }
  if (o.command == "frames" && !o.raw) {
    // On standard error when the frames go to standard output.
    std::FILE* to = o.output_base == "-" ? stderr : stdout;
    std::fprintf(to, "output_frames: %lld\n", static_cast<long long>(output_frames.frames()));
    std::fprintf(to, "film: %d\nvideo: %d\n", e.pattern.film_count, e.pattern.video_count);
  }
  // An interrupted run has printed its figures by now; only the exit status tells it from a
  // complete one.
  if (stopped) return StoppedStatus();
  if (!o.quiet && o.command == "project") std::fprintf(stderr, "%s\n", e.project.path.c_str());
  return 0;
}
