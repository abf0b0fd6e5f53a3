// libtessaly-serve on projects that do not fit their sources, damaged project
// files and bad calls: a status and a message, never a wrong frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "serve/tessaly_serve.h"
#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// Owns one serve handle for a test: the constructor opens the project and keeps the result in
// status, and the destructor closes the handle. Tests call message() after a failed open too, so s
// is passed on whatever status says. Do not copy a Served, as both copies would close the same
// handle.
struct Served {
  tessaly_serve* s = nullptr;
  int status = -1;
  explicit Served(const std::string& path, int colour = TESSALY_SERVE_YUY2) {
    status = tessaly_serve_open(path.c_str(), colour, &s);
  }
  ~Served() { tessaly_serve_close(s); }
  std::string message() const { return tessaly_serve_message(s); }
  tessaly_serve_info info() const {
    // Zeroed first, so if the call fills in nothing, frame_count is 0 and ServeAll has no frame to
    // ask for.
    tessaly_serve_info i{};
    tessaly_serve_get_info(s, &i);
    return i;
  }
  // Serves every frame; the status of the first that fails, or OK.
  int ServeAll() {
    // One buffer is reused for all frames. The loop returns at the first failure, so message()
    // still describes that frame and not a later one.
    std::vector<uint8_t> frame(info().frame_bytes);
    for (int64_t n = 0; n < info().frame_count; ++n)
      if (int r = tessaly_serve_get_frame(s, n, frame.data(), frame.size()); r != TESSALY_SERVE_OK) return r;
    return TESSALY_SERVE_OK;
  }
};

std::string ReadText(const std::string& path) {
  const Bytes b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  return dir.Write(name, Bytes(text.begin(), text.end()));
}

// A project of a copy of `fixture` in dir (so that the copy can be changed).
std::string ProjectOfCopy(const TempDir& dir, const std::string& fixture, std::string* copy) {
  *copy = dir.path(fixture);
  // copy_file throws when the target exists, so use a fixture only once per directory. The project
  // is saved from the copy and names its path, which lets a test damage the copy and leave the
  // shared fixture alone.
  std::filesystem::copy_file(FixturePath(fixture), *copy);
  TestEngine t({*copy});
  t.SaveProject(dir, "p");
  return dir.path("p.tpj");
}

TEST(Serve, ProjectsThatNoLongerFitTheirSources) {
  TempDir dir;
  std::string copy;
  const std::string project = ProjectOfCopy(dir, "es_interlaced_420.m2v", &copy);
  {
    // The inner scope closes the handle before the source is changed below. It also proves that
    // the untouched project serves, so the later failures come from the changes.
    Served ok(project);
    ASSERT_EQ(ok.status, TESSALY_SERVE_OK) << ok.message();
    EXPECT_EQ(ok.ServeAll(), TESSALY_SERVE_OK);
  }
  // Shorter than the group lines say.
  const Bytes whole = ReadAll(copy);
  std::filesystem::resize_file(copy, whole.size() / 3);
  {
    Served cut(project);
    EXPECT_EQ(cut.status, TESSALY_SERVE_ERROR_SOURCE);
    EXPECT_NE(cut.message().find(copy), std::string::npos) << cut.message();
  }
  // Another stream of the same size under the same name: its field flags differ.
  Bytes other = ReadAll(FixturePath("es_interlaced_bff.m2v"));
  // Cuts or pads with zeros to the original length, so the size gives no hint and only the content
  // can reveal the swap.
  other.resize(whole.size(), 0);
  dir.Write("es_interlaced_420.m2v", other);
  {
    Served replaced(project);
    // The mismatch may show at the open or only when frames are served, and either is accepted.
    const int r = replaced.status == TESSALY_SERVE_OK ? replaced.ServeAll() : replaced.status;
    EXPECT_EQ(r, TESSALY_SERVE_ERROR_MISMATCH) << replaced.message();
  }
  // Gone.
  std::filesystem::remove(copy);
  Served gone(project);
  EXPECT_EQ(gone.status, TESSALY_SERVE_ERROR_SOURCE);
  EXPECT_NE(gone.message().find(copy), std::string::npos) << gone.message();
}

// A failure that frame output reaches while serving (a clip the picture cannot
// hold, as only an edited project has it) is the call's status and message; the
// process goes on and the next handle serves.
TEST(Serve, AFailureInFrameOutputIsTheStatusOfTheCall) {
  TempDir dir;
  std::string copy;
  std::string text = ReadText(ProjectOfCopy(dir, "es_progressive_420.m2v", &copy));
  const size_t at = text.find("Picture_Size=0,0,0,0,0,0");
  ASSERT_NE(at, std::string::npos);
  text.replace(at, 24, "Picture_Size=0,0,4000,0,0,0");
  {
    Served s(WriteText(dir, "clipped.tpj", text));
    EXPECT_EQ(s.status, TESSALY_SERVE_ERROR_DECODE);
    EXPECT_NE(s.message().find("4000"), std::string::npos) << s.message();
  }
  Served good(dir.path("p.tpj"));
  EXPECT_EQ(good.status, TESSALY_SERVE_OK);
  EXPECT_EQ(good.ServeAll(), TESSALY_SERVE_OK);
}

TEST(Serve, EditedAndDamagedProjectFiles) {
  TempDir dir;
  std::string copy;
  const std::string text = ReadText(ProjectOfCopy(dir, "es_progressive_420.m2v", &copy));
  std::vector<std::string> lines = GroupLines(text);
  ASSERT_GE(lines.size(), 3u);
  lines.back().resize(lines.back().size() - 2);  // the end marker's " 9"
  const size_t groups_at = text.find("\n7 ");
  ASSERT_NE(groups_at, std::string::npos);
  const std::string header = text.substr(0, groups_at);
  auto with_lines = [&](std::vector<std::string> l) {
    std::string t = header;
    for (const std::string& x : l) t += "\n" + x;
    return t + " 9\n\nFINISHED";
  };
  std::vector<std::string> moved = lines, fewer = lines, more = lines, swapped = lines;
  // The second group's I picture said to lie halfway into the first group.
  {
    // "7 0 SECTOR v v ...": the sector ends at the next space.
    ASSERT_EQ(lines[1].rfind("7 0 ", 0), 0u);
    const size_t end = lines[1].find(' ', 4);
    const long s = std::stol(lines[1].substr(4, end - 4), nullptr, 16);
    ASSERT_GE(s, 16);
    char head[32];
    std::snprintf(head, sizeof head, "7 0 %lX", s / 2);
    moved[1] = head + lines[1].substr(end);
  }
  fewer[1] = lines[1].substr(0, lines[1].size() - 2);  // one picture less
  more[1] = lines[1] + " " + lines[1].substr(lines[1].size() - 1);
  std::swap(swapped[1], swapped[2]);

  struct Case {
    const char* what;
    std::string text;
    int open_status;  // then, when the open succeeds, the status of serving every frame
                      // (the open walks the stream: what does not fit is found there)
    int serve_status;
  };
  const Case cases[] = {
      {"a group's sector holds no I picture", with_lines(moved), TESSALY_SERVE_ERROR_MISMATCH, 0},
      {"a group lists fewer pictures than it has", with_lines(fewer), TESSALY_SERVE_ERROR_MISMATCH, 0},
      {"a group lists more pictures than it has", with_lines(more), TESSALY_SERVE_ERROR_MISMATCH, 0},
      {"group lines out of order", with_lines(swapped), TESSALY_SERVE_ERROR_FORMAT, 0},
      {"cut inside the group lines", text.substr(0, groups_at + text.size() / 3 * 2 / 3), TESSALY_SERVE_ERROR_FORMAT, 0},
      {"cut before the group lines", text.substr(0, groups_at / 2), TESSALY_SERVE_ERROR_FORMAT, 0},
      {"a field-flags value of 5", with_lines({lines[0] + " 5"}), TESSALY_SERVE_ERROR_FORMAT, 0},
      {"a group in a file the project does not name", with_lines({"7 3 0 2 2"}), TESSALY_SERVE_ERROR_FORMAT, 0},
      {"no group lines", header + " 9\n\nFINISHED", TESSALY_SERVE_ERROR_FORMAT, 0},
      {"not a project", "TessalyProjectFil\n1\n", TESSALY_SERVE_ERROR_FORMAT, 0},
      {"empty", "", TESSALY_SERVE_ERROR_FORMAT, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Served s(WriteText(dir, "edited.tpj", c.text));
    EXPECT_EQ(s.status, c.open_status) << s.message();
    if (s.status == TESSALY_SERVE_OK) {
      EXPECT_EQ(s.ServeAll(), c.serve_status) << s.message();
      EXPECT_FALSE(s.message().empty());
    } else {
      EXPECT_FALSE(s.message().empty());
    }
  }
  Served missing(dir.path("no-such.tpj"));
  EXPECT_EQ(missing.status, TESSALY_SERVE_ERROR_OPEN);
}

// Every frame of a project, back to back.
std::vector<uint8_t> AllFrames(const std::string& project) {
  Served s(project);
  // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(s.status, TESSALY_SERVE_OK) << s.message();
  const tessaly_serve_info i = s.info();
  // Frame n starts at n * frame_bytes, and callers rely on this to pick out single frames.
  std::vector<uint8_t> all(i.frame_bytes * size_t(i.frame_count));
  for (int64_t n = 0; n < i.frame_count; ++n)
    EXPECT_EQ(tessaly_serve_get_frame(s.s, n, all.data() + i.frame_bytes * size_t(n), i.frame_bytes),
              TESSALY_SERVE_OK);
  return all;
}

TEST(Serve, AGroupSectorPastItsIPictureIsFoundFromEarlier) {
  // A header whose bytes a program stream splits across packs has its sector
  // recorded where the last of them was read, after the one it starts in.
  TempDir dir;
  std::string copy;
  const std::string project = ProjectOfCopy(dir, "es_progressive_420.m2v", &copy);
  const std::string text = ReadText(project);
  // The second group line: "\n7 0 SECTOR ...".
  const size_t at = text.find("\n7 0 ", text.find("\n7 0 ") + 1) + 5;
  // When nothing is found, npos + 5 wraps around to 4, so the check has to compare with the same
  // wrapped value and not with npos.
  ASSERT_NE(at, std::string::npos + 5);
  const size_t end = text.find(' ', at);
  const long sector = std::stol(text.substr(at, end - at), nullptr, 16);
  char moved[24];
  // Moves the recorded sector two further on, in the uppercase hexadecimal that the project uses.
  std::snprintf(moved, sizeof moved, "%lX", sector + 2);
  const std::string edited = text.substr(0, at) + moved + text.substr(end);
  ASSERT_NE(edited, text);
  const std::vector<uint8_t> want = AllFrames(project);
  // The moved sector must not change a single byte of any frame compared with the unedited
  // project.
  EXPECT_EQ(AllFrames(WriteText(dir, "moved.tpj", edited)), want);
  // Frames of that group alone, on a fresh handle.
  Served s(dir.path("moved.tpj"));
  const tessaly_serve_info i = s.info();
  std::vector<uint8_t> frame(i.frame_bytes);
  // The order jumps forwards and backwards, so a frame cannot come out right merely because its
  // predecessor was served just before.
  for (int64_t n : {int64_t(14), int64_t(12), i.frame_count - 1, int64_t(13)}) {
    ASSERT_EQ(tessaly_serve_get_frame(s.s, n, frame.data(), frame.size()), TESSALY_SERVE_OK) << s.message();
    EXPECT_TRUE(std::equal(frame.begin(), frame.end(), want.begin() + i.frame_bytes * size_t(n))) << n;
  }
}

TEST(Serve, BadCallsLeaveTheHandleServing) {
  TempDir dir;
  std::string copy;
  const std::string project = ProjectOfCopy(dir, "es_progressive_420.m2v", &copy);
  Served s(project);
  ASSERT_EQ(s.status, TESSALY_SERVE_OK) << s.message();
  const tessaly_serve_info i = s.info();
  std::vector<uint8_t> frame(i.frame_bytes), again(i.frame_bytes);
  // Indices run from 0 to frame_count - 1, so frame_count is the first one out of range.
  EXPECT_EQ(tessaly_serve_get_frame(s.s, i.frame_count, frame.data(), frame.size()), TESSALY_SERVE_ERROR_RANGE);
  EXPECT_NE(s.message().find("outside"), std::string::npos) << s.message();
  EXPECT_EQ(tessaly_serve_get_frame(s.s, -1, frame.data(), frame.size()), TESSALY_SERVE_ERROR_RANGE);
  // One byte short of a frame is already refused. Together with the null buffer below, this is an
  // argument error and not a range error.
  EXPECT_EQ(tessaly_serve_get_frame(s.s, 0, frame.data(), frame.size() - 1), TESSALY_SERVE_ERROR_ARGUMENT);
  EXPECT_EQ(tessaly_serve_get_frame(s.s, 0, nullptr, frame.size()), TESSALY_SERVE_ERROR_ARGUMENT);
  ASSERT_EQ(tessaly_serve_get_frame(s.s, i.frame_count - 1, frame.data(), frame.size()), TESSALY_SERVE_OK);
  // A successful call also clears the message that the failed calls before it left.
  EXPECT_STREQ(tessaly_serve_message(s.s), "");
  // Going to frame 3 and back moves the handle away from the end. The second copy of the last
  // frame overwrites frame 3 in again and must equal the first, whatever was served in between.
  ASSERT_EQ(tessaly_serve_get_frame(s.s, 3, again.data(), again.size()), TESSALY_SERVE_OK);
  ASSERT_EQ(tessaly_serve_get_frame(s.s, i.frame_count - 1, again.data(), again.size()), TESSALY_SERVE_OK);
  EXPECT_EQ(frame, again);

  tessaly_serve* none = nullptr;
  EXPECT_EQ(tessaly_serve_open(project.c_str(), 3, &none), TESSALY_SERVE_ERROR_ARGUMENT);
  // The message is read through the pointer that the failed open was given, and that pointer is
  // then closed like any other handle.
  EXPECT_NE(std::string(tessaly_serve_message(none)).find("colour"), std::string::npos);
  tessaly_serve_close(none);
  EXPECT_EQ(tessaly_serve_open(project.c_str(), TESSALY_SERVE_YUY2, nullptr), TESSALY_SERVE_ERROR_ARGUMENT);
  EXPECT_EQ(tessaly_serve_get_info(nullptr, nullptr), TESSALY_SERVE_ERROR_ARGUMENT);
  // Closing a null handle has to be accepted, and the test passes by getting past this call.
  tessaly_serve_close(nullptr);
}

}  // namespace
}  // namespace tessaly::test
