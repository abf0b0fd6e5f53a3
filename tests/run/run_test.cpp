// The processing run: stream-type detection, positioning, StepBack, the end of a
// run, and the project lines the run writes for known coded orders.
#include <gtest/gtest.h>

#include <chrono>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// The added zero bytes contain no start code, so the padding adds data after the last picture
// without adding a picture.
Bytes Padded(Bytes b, size_t sectors = 3) {
  b.resize(b.size() + sectors * kSectorSize, 0);
  return b;
}

// A string of n characters or fewer comes back whole. Without that test, size() - n would wrap
// around for a shorter string and substr would throw instead of letting the assertion print the
// text.
std::string Tail(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

TEST(StreamType, TransportNames) {
  struct Case { const char* name; bool ts; };
  // The cases fix the rule: the extension is compared without regard to case, a dot is required
  // before it, and one closing quote after it is accepted but two are not.
  for (const Case& c : {Case{"a.ts", true}, Case{"A.TS", true}, Case{"x/y.Trp", true}, Case{"c.ts\"", true},
                        Case{"a.tsx", false}, Case{"ts", false}, Case{"a.mts", false}, Case{"a.vob", false},
                        Case{"a.trp\"\"", false}}) {
    EXPECT_EQ(IsTransportName(c.name), c.ts) << c.name;
  }
}

TEST(StreamType, ThreeSyncBytes188ApartMakeATransportStream) {
  // The examined bytes start after the 8 bytes already in the bit window.
  for (const auto& [first, ts] : {std::pair{8 + 459, true}, std::pair{8 + 460, false}, std::pair{8, true}}) {
    TempDir dir;
    Bytes data(4 * kSectorSize, 0);
    for (int k = 0; k < 3; ++k) data[static_cast<size_t>(first + 188 * k)] = 0x47;
    TestEngine t({dir.Write("capture.bin", data)});
    t.e.run.run_mode = kFullRange;
    t.Run();
    EXPECT_EQ(t.e.stream_type, ts ? kTransport : kElementary) << first;
    // A transport stream that ends without video on the video PID says so.
    if (ts)
      EXPECT_EQ(t.e.run.fatal_error.rfind("No video on PID 11", 0), 0u) << t.e.run.fatal_error;
    else
      EXPECT_EQ(t.e.run.end_code, kEndOfSources);
    EXPECT_FALSE(t.e.run.source_open);
  }
}

TEST(StreamType, PackStartCodeBeforeTheSequenceMakesAProgramStream) {
  const Bytes es = MakeStream({{'I'}, {'P'}, {'B'}, {'P'}});
  TempDir dir;
  TestEngine t({dir.Write("movie.mpg", MakeProgramStream(es, 700))});
  const std::string project = t.SaveProject(dir);
  EXPECT_EQ(t.e.stream_type, kProgram);
  EXPECT_NE(project.find("\nStream_Type=1,0,0\n"), std::string::npos);
  EXPECT_EQ(GroupLines(project).size(), 1u);
}

TEST(Run, ForcedFilmFrameRates) {
  struct Case { int code, operation, project_value; float rate; };
  // Operation 1 scales the coded rate by 4/5: 29.97 becomes 23.976 and 25 becomes 20. Operations 0
  // and 2 leave it alone. The project line holds the rate times 1000 as an integer, so 23.976 is
  // written as 23976.
  for (const Case& c : {Case{4, 1, 23976, 23.976024f}, Case{3, 1, 20000, 20.0f}, Case{4, 0, 29970, 29.97003f},
                        Case{3, 2, 25000, 25.0f}}) {
    TempDir dir;
    TestEngine t({dir.Write("es.m2v", Padded(MakeStream({{'I'}, {'P'}}, 64, 48, c.code)))});
    t.e.settings.Field_Operation = c.operation;
    const std::string project = t.SaveProject(dir);
    EXPECT_FLOAT_EQ(t.e.output_frame_rate, c.rate);
    EXPECT_NE(project.find("\nFrame_Rate=" + std::to_string(c.project_value) + "\n"), std::string::npos) << project;
  }
}

// Values written, in order: display order for frame pictures.
TEST(Project, FramePictureCodedOrderGivesDisplayOrderValues) {
  // Coded I0 P3 B1 B2 P6 B4 B5 I9 B7 B8 P12, each with its own field flags.
  const std::vector<std::pair<char, int>> coded = {{'I', 2}, {'P', 3}, {'B', 0}, {'B', 1}, {'P', 2}, {'B', 3},
                                                   {'B', 0}, {'I', 1}, {'B', 2}, {'B', 3}, {'P', 0}};
  std::vector<PictureSpec> pictures;
  for (const auto& [type, flags] : coded) pictures.push_back({type, 3, flags / 2, flags & 1, 0, 700});
  const Bytes es = Padded(MakeStream(pictures));
  TempDir dir;
  TestEngine t({dir.Write("es.m2v", es)});
  const std::string project = t.SaveProject(dir);

  // I9's header, well inside a sector: recorded as the sector before the one that
  // holds it (the position after its buffer, in sectors, minus two).
  size_t at = 0;
  for (int seen = 0; seen < 2; ++at) {
    if (es[at] == 0 && es[at + 1] == 0 && es[at + 2] == 1 && es[at + 3] == 0 && ((es[at + 5] >> 3) & 7) == 1) ++seen;
  }
  --at;
  ASSERT_GT(at % kSectorSize, 16u);
  ASSERT_LT(at % kSectorSize, kSectorSize - 16u);
  char second[64];
  // P12, held for display when the sources end, is written last.
  std::snprintf(second, sizeof second, "7 0 %X 1 0 9", static_cast<unsigned>(at / kSectorSize - 1));
  EXPECT_EQ(GroupLines(project), (std::vector<std::string>{"7 0 0 2 0 1 3 3 0 2 2 3", second}));
  EXPECT_EQ(Tail(project, 12), " 9\n\nFINISHED");
}

TEST(Project, FieldPicturePairsAreWrittenAtTheSecondFieldInCodedOrder) {
  // I0 P3 B1 B2 as field pairs; the first field of each pair has flags 2, the
  // second 3, so the value shows which field's info was written.
  std::vector<PictureSpec> pictures;
  for (char type : std::string("IPBBP")) {
    pictures.push_back({type, 1, 1, 0, 0, 300});
    pictures.push_back({type, 2, 1, 1, 0, 300});
  }
  TempDir dir;
  TestEngine t({dir.Write("fields.m2v", Padded(MakeStream(pictures)))});
  const std::string project = t.SaveProject(dir);
  // At the end the last pair, held for display, is written once more: the frame
  // the run outputs at the end of the sources (libtessaly-serve hands it off).
  EXPECT_EQ(GroupLines(project), (std::vector<std::string>{"7 0 0 2 2 3 3 2 2 9"}));
  EXPECT_EQ(t.e.dec.frame_counter, 5);
}

TEST(Project, OpenGroupLeadingBPicturesAreSkippedAndTheHeldReferenceEndsTheIndex) {
  TempDir dir;
  TestEngine t({dir.Write("a.m2v", Padded(MakeStream({{'I', 3, 1, 0}, {'B'}, {'B'}, {'P', 3, 0, 1}, {'B', 3, 1, 1}})))});
  EXPECT_EQ(GroupLines(t.SaveProject(dir)), (std::vector<std::string>{"7 0 0 2 3 1 9"}));

  // A lone I picture (its B pictures lead into it) is the one frame of the run.
  TestEngine lone({dir.Write("b.m2v", Padded(MakeStream({{'I'}, {'B'}, {'B'}})))});
  const std::string project = lone.SaveProject(dir, "lone");
  EXPECT_EQ(GroupLines(project), (std::vector<std::string>{"7 0 0 2 9"}));
  EXPECT_EQ(Tail(project, 12), " 9\n\nFINISHED");
}

// Splits `es` so that the second I picture's start code lies `into` bytes into the
// second file.
TEST(Project, IPictureReadInTheFirstSectorOfTheNextFileIsFiledUnderThePreviousFile) {
  std::vector<PictureSpec> pictures = {{'I', 3, 1, 0, 0, 3000}, {'P', 3, 1, 0, 0, 3000}, {'P', 3, 1, 0, 0, 3000},
                                       {'I', 3, 1, 0, 0, 3000}, {'P', 3, 1, 0, 0, 3000}, {'P'}};
  const Bytes es = Padded(MakeStream(pictures));
  size_t second_i = 0;
  for (size_t i = 0, seen = 0; i + 6 < es.size(); ++i) {
    if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 1 && es[i + 3] == 0 && ((es[i + 5] >> 3) & 7) == 1 && ++seen == 2) {
      second_i = i;
      break;
    }
  }
  // Puts the start code 50 bytes into the second file, with the bytes just before it at the end of
  // the first.
  const size_t cut = second_i - 50;
  ASSERT_LT(cut % kSectorSize, 1900u);  // the header comes with the completing read
  TempDir dir;
  TestEngine t({dir.Write("VTS_01_1.VOB", Bytes(es.begin(), es.begin() + static_cast<long>(cut))),
                dir.Write("VTS_01_2.VOB", Bytes(es.begin() + static_cast<long>(cut), es.end()))});
  const std::string project = t.SaveProject(dir);
  char want[32];
  // The group is expected under file 0, at the sector before the one containing the cut, in
  // hexadecimal, although the picture's own bytes lie in file 1.
  std::snprintf(want, sizeof want, "7 0 %X ", static_cast<unsigned>(cut / kSectorSize - 1));
  const auto lines = GroupLines(project);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("7 0 0 ", 0), 0u);
  EXPECT_EQ(lines[1].rfind(want, 0), 0u) << lines[1];
  // The project begins with its signature line, the number of sources, and then each path preceded
  // by its length in characters.
  const std::string list = "TessalyProjectFile\n2\n" + std::to_string(dir.path("VTS_01_1.VOB").size()) + " " +
                           dir.path("VTS_01_1.VOB") + "\n";
  EXPECT_EQ(project.rfind(list, 0), 0u);
}

TEST(Run, StopDuringSaveProjectEndsInterruptedWithoutBeep) {
  TempDir dir;
  TestEngine t({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  int i_pictures = 0;
  t.window.on_trackbar = [&] {
    if (++i_pictures == 4) RequestStop(t.e);
  };
  const std::string project = t.SaveProject(dir);
  EXPECT_EQ(Tail(project, 15), " 9\n\nINTERRUPTED");
  EXPECT_EQ(t.e.run.end_code, kStopRequested);
  EXPECT_EQ(t.window.beeps, 0);
  EXPECT_NE(t.window.StatText(StatItem::Remaining), "FINISH");
  EXPECT_EQ(GroupLines(project).size(), 3u);
  EXPECT_EQ(t.e.run.project_writing, 0);
  EXPECT_EQ(t.window.idle_menus, 1);

  // The same sources without a stop, as a counterpart: here the beep, the FINISH text and the
  // FINISHED ending must all appear.
  TestEngine full({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  const std::string finished = full.SaveProject(dir, "full");
  EXPECT_EQ(Tail(finished, 12), " 9\n\nFINISHED");
  EXPECT_EQ(full.window.beeps, 1);
  EXPECT_EQ(full.window.StatText(StatItem::Remaining), "FINISH");
  EXPECT_EQ(full.window.StatText(StatItem::VobId), "1");
  EXPECT_EQ(full.window.StatText(StatItem::CellId), "1");
}

TEST(Run, StopOnTheWorkerThreadEndsTheThread) {
  TempDir dir;
  TestEngine t({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  // The test prepares the run itself because it needs the worker thread. File, mode and
  // project_writing are set before StartRun, so the worker finds them in place.
  ASSERT_EQ(CreateProjectFile(t.e, dir.path("threaded")), "");
  t.e.run.run_mode = kFullRange;
  t.e.run.project_writing = 1;
  t.window.on_trackbar = [&] {
    if (t.window.trackbar.size() == 2) TogglePause(t.e);  // parks after this picture
  };
  StartRun(t.e);
  // Bounded: a worker that never parks (or ends first) fails the test instead of
  // hanging it.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Ends on the first of three events: the worker is paused, it has ended, or the 60 seconds are
  // over.
  while (!t.e.run.paused && !WorkerEnded(t.e) && std::chrono::steady_clock::now() < give_up)
    std::this_thread::yield();
  // Taken before RequestStop, which resumes the worker, so the flag can no longer be relied on
  // afterwards.
  const bool parked = t.e.run.paused != 0;
  RequestStop(t.e);  // resumes the parked worker, which then stops
  WaitForWorker(t.e);
  EXPECT_TRUE(parked) << "the worker did not park after the second picture";
  EXPECT_TRUE(WorkerEnded(t.e));
  EXPECT_EQ(t.e.run.end_code, kStopRequested);
}

// A failure reached on the worker (here from a window call at an I picture) ends
// that run with its message; the engine runs the next request as usual.
TEST(RunExit, AFailureOnTheWorkerEndsThatRunWithItsMessage) {
  TempDir dir;
  TestEngine t({FixturePath("es_progressive_420.m2v")});
  ASSERT_EQ(CreateProjectFile(t.e, dir.path("failed")), "");
  t.window.on_trackbar = [&] {
    if (t.window.trackbar.size() == 2) FailRun(t.e, "injected fault");
  };
  RunRequest request = CurrentRequest(t.e);
  request.mode = kFullRange;
  request.outputs.project_writing = true;
  StartRun(t.e, request);
  WaitForWorker(t.e);
  ASSERT_EQ(t.window.worker_ended.size(), 1u);
  EXPECT_EQ(t.window.worker_ended[0].end, RunEnd::kFailed);
  EXPECT_EQ(t.window.worker_ended[0].message, "injected fault");
  EXPECT_EQ(t.window.messages, std::vector<std::string>{"Error: injected fault"});
  EXPECT_EQ(t.window.beeps, 0);  // a failed run does not say it finished
  EXPECT_EQ(t.e.run.project_writing, 0);

  t.window.on_trackbar = nullptr;
  request.outputs = {};
  StartRun(t.e, request);
  WaitForWorker(t.e);
  ASSERT_EQ(t.window.worker_ended.size(), 2u);
  EXPECT_EQ(t.window.worker_ended[1].end, RunEnd::kFinished);
  EXPECT_EQ(t.window.worker_ended[1].message, "");
}

// The same on the window thread: a redraw whose frame output fails shows the
// message and returns; the next redraw draws.
TEST(RunExit, AFailureInARedrawEndsOnlyTheRedraw) {
  TestEngine t({FixturePath("es_progressive_420.m2v")});
  t.e.run.run_mode = kFirstPicture;
  t.e.run.display = 1;
  StartRun(t.e);
  WaitForWorker(t.e);
  ASSERT_TRUE(t.e.frames.allocated());
  int frames = 0;
  t.e.frame_output.sink = [&](const uint8_t*, const OutputGeometry&, int) { FailRun(t.e, "injected fault"); };
  const RunOutcome failed = RedrawFrame(t.e);
  EXPECT_EQ(failed.end, RunEnd::kFailed);
  EXPECT_EQ(failed.message, "injected fault");
  EXPECT_EQ(t.window.messages, std::vector<std::string>{"Error: injected fault"});
  t.e.frame_output.sink = [&](const uint8_t*, const OutputGeometry&, int) { ++frames; };
  EXPECT_EQ(RedrawFrame(t.e).end, RunEnd::kFinished);
  EXPECT_EQ(frames, 1);
}

// Settings changed on the front end while a run works reach the next run only.
TEST(RunRequest, TheRunReadsOnlyItsCopyOfTheSettings) {
  TempDir dir;
  TestEngine t({FixturePath("es_progressive_420.m2v")});
  t.e.settings.Field_Operation = kFieldOperationNone;
  const RunRequest request = CurrentRequest(t.e);
  t.window.on_trackbar = [&] { t.e.settings.Field_Operation = kForcedFilm; };
  ASSERT_EQ(CreateProjectFile(t.e, dir.path("copy")), "");
  RunRequest project = request;
  project.mode = kFullRange;
  project.outputs.project_writing = true;
  StartRun(t.e, project);
  WaitForWorker(t.e);
  EXPECT_EQ(t.e.run_settings.Field_Operation, kFieldOperationNone);
  const Bytes b = ReadAll(dir.path("copy") + ".tpj");
  const std::string text(b.begin(), b.end());
  EXPECT_NE(text.find("Field_Operation=0\n"), std::string::npos);
  // The next request takes the settings as they are now.
  EXPECT_EQ(CurrentRequest(t.e).settings.Field_Operation, kForcedFilm);
}

TEST(Run, StepBackNearTheStartOfAFileRestartsAtItsBeginning) {
  std::vector<PictureSpec> pictures;
  for (int g = 0; g < 12; ++g)
    for (char type : std::string("IPP")) pictures.push_back({type, 3, 1, 0, 0, 3000});
  const Bytes es = Padded(MakeStream(pictures));
  TempDir dir;
  const std::string a = dir.Write("a.m2v", es), b = dir.Write("b.m2v", es);
  struct Case { int file; int64_t sector; bool at_start; };
  // Sectors 18 and 3 are too close to the start for a full step back and must give offset 0 of the
  // same file, so file 1 does not fall back into file 0. Sector 40 leaves room for the full step.
  for (const Case& c : {Case{0, 18, true}, Case{1, 18, true}, Case{1, 3, true}, Case{1, 40, false}}) {
    TestEngine t({a, b});
    t.e.range.current_picture_file = c.file;
    t.e.range.current_picture_sector = c.sector;
    t.e.run.run_mode = kStepBack;
    t.Run();
    EXPECT_EQ(t.e.range.start.file, c.file) << c.sector;
    if (c.at_start) {
      EXPECT_EQ(t.e.range.start.offset, 0) << c.sector;
    } else {
      EXPECT_GT(t.e.range.start.offset, 0);
      // The restart point lies before sector 38, two less than the current one, but by no more
      // than 0x8800 bytes.
      EXPECT_LT(t.e.range.start.offset, (c.sector - 2) * kSectorSize);
      EXPECT_GE(t.e.range.start.offset, (c.sector - 2) * kSectorSize - 0x8800);
    }
    EXPECT_EQ(t.window.titles.size(), 1u);  // one picture shown
  }
}

TEST(Run, StepForwardFromTheLastGroupEndsWithoutAPicture) {
  std::vector<PictureSpec> pictures;
  for (char type : std::string("IPPIPP")) pictures.push_back({type, 3, 1, 0, 0, 3000});
  TempDir dir;
  TestEngine t({dir.Write("a.m2v", Padded(MakeStream(pictures)))});
  t.e.run.run_mode = kFirstPicture;
  // Integer division rounds the size down to whole sectors, and one more is taken off: a file of
  // 10 sectors and a bit gets the start of its tenth sector, offset 9 * kSectorSize.
  t.e.range.end = {0, t.e.sources.sizes[0] / kSectorSize * kSectorSize - kSectorSize};
  t.Run();
  ASSERT_EQ(t.window.titles.size(), 1u);
  t.e.run.run_mode = kStepForward;
  t.Run();  // to the second group
  EXPECT_EQ(t.window.titles.size(), 2u);
  t.e.run.run_mode = kStepForward;
  t.Run();
  // There is no third group, so the count of titles stays at 2 and the run ends by reaching the
  // end of the sources.
  EXPECT_EQ(t.window.titles.size(), 2u);
  EXPECT_EQ(t.e.run.end_code, kEndOfSources);
}

TEST(FieldPattern, FilmCadenceAndDroppedFrames) {
  // The state carries over from call to call, so each pattern below starts with a fresh one. A
  // result of 0 drops the frame, 1 writes it once and 2 writes it twice.
  FieldPatternState s;
  // No repeat flags: the third frame and then every fifth is dropped.
  std::vector<int> got;
  for (int n = 0; n < 13; ++n) got.push_back(FieldPatternCheck(s, n, 2));
  EXPECT_EQ(got, (std::vector<int>{1, 1, 0, 1, 1, 1, 1, 0, 1, 1, 1, 1, 0}));
  // The 3:2 cadence 3, 0, 1, 2 counts as film and keeps every frame.
  FieldPatternState f;
  got.clear();
  const int cadence[] = {3, 0, 1, 2};
  for (int n = 0; n < 12; ++n) got.push_back(FieldPatternCheck(f, n, cadence[n % 4]));
  EXPECT_EQ(got, std::vector<int>(12, 1));
  // Twelve frames in cadence make eleven steps from one frame to the next, which is the count
  // expected here.
  EXPECT_EQ(f.film_count, 11);
  EXPECT_EQ(f.video_count, 0);
  // Repeat flags only: doubled.
  FieldPatternState r;
  got.clear();
  for (int n = 0; n < 3; ++n) got.push_back(FieldPatternCheck(r, n, 3));
  // Three frames of three fields each are nine fields. The results 1 + 1 + 2 give four output
  // frames, which take eight of them and leave one over.
  EXPECT_EQ(got, (std::vector<int>{1, 1, 2}));
}

}  // namespace
}  // namespace tessaly::test
