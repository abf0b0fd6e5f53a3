// The ini file (its reading in a fixed order) and session files (a lookup per key,
// the sources all or none, the run a loaded session prepares).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

#include "project/ini_file.h"
#include "project/session_file.h"
#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// Returns what dir.Write gives back, which the tests use as the path of the new file. Writing the
// same name again replaces the text.
std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  return dir.Write(name, Bytes(text.begin(), text.end()));
}

// Changes the first occurrence only. It throws when there is none, so that a case cannot pass on
// an unchanged text after kIni has been edited.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const size_t p = text.find(from);
  if (p == std::string::npos) throw std::runtime_error("no " + from);
  return text.replace(p, from.size(), to);
}

// Every field away from its default.
const std::string kIni =
    "INI_Version=1\nWindow_Position=40,60\niDCT_Algorithm=3\nYUVRGB_Scale=0\nField_Operation=1\n"
    "Track_Number=2\nChannel_Format=1\nAC3=1\nDR_Control=3\nDS_Downmix=1\nMPA=0\nSRC_Precision=4\n"
    "Norm_Ratio=150\nMPEG2_Transport_PID=100,101\nProcess_Priority=3\nStore_Flag=1\nOutput_Container=2\n"
    "Container_Audio=1\n";
// An ini of before the container keys: its sixteen lines.
const std::string kOlderIni = kIni.substr(0, kIni.find("Output_Container"));

// The reader expects the keys in the order of kIni. Each case breaks one thing and then checks
// both sides of the break: what was read before it stays, and what comes after it keeps its
// default. A reading that ends early still returns Read; only the version decides otherwise here.
TEST(IniFile, OrderedReadingEdgeCases) {
  const Settings defaults = DefaultSettings(DetectProcessor());
  struct Case {
    const char* what;
    std::string text;
    // Whether the window reports a screen, which is what lets a position be judged as off it.
    bool screen;
    std::function<void(const Settings&, const WindowState&)> check;
    IniReading reading = IniReading::Read;
  };
  const Case cases[] = {
      {"every line", kIni, false,
       [](const Settings& s, const WindowState& w) {
         EXPECT_EQ(w.Window_Position[0], 40);
         EXPECT_EQ(w.Window_Position[1], 60);
         EXPECT_EQ(s.iDCT_Algorithm, 3);
         EXPECT_EQ(s.Track_Number, 2);
         // PIDs are written in hexadecimal without a prefix, so "100" is 256.
         EXPECT_EQ(s.MPEG2_Transport_PID[0], 0x100);
         EXPECT_EQ(s.MPEG2_Transport_PID[1], 0x101);
         EXPECT_EQ(s.Process_Priority, 3);
         EXPECT_EQ(s.Store_Flag, 1);
         EXPECT_EQ(s.Output_Container, 2);
         EXPECT_EQ(s.Container_Audio, 1);
       }},
      {"an older ini without the container keys: AVI files", kOlderIni, false,
       [&](const Settings& s, const WindowState&) {
         // Store_Flag is the last line of the older text, so it is still taken when the text ends
         // right after it.
         EXPECT_EQ(s.Store_Flag, 1);
         EXPECT_EQ(s.Output_Container, 0);
         EXPECT_EQ(s.Container_Audio, 0);
       }},
      {"Norm_Ratio 150: enabled at 50", kIni, false,
       [](const Settings& s, const WindowState&) {
         // One number carries both the switch and the volume: above 100 the volume is enabled and
         // 100 is taken off, so 150 gives 50.
         EXPECT_TRUE(s.norm_enabled);
         EXPECT_EQ(s.norm_volume, 50);
       }},
      {"Norm_Ratio 100: disabled at 100", Replace(kIni, "Norm_Ratio=150", "Norm_Ratio=100"), false,
       [](const Settings& s, const WindowState&) {
         // At exactly 100 nothing is taken off.
         EXPECT_FALSE(s.norm_enabled);
         EXPECT_EQ(s.norm_volume, 100);
       }},
      {"two lines swapped: read up to the first", Replace(kIni, "Field_Operation=1\nTrack_Number=2", "Track_Number=2\nField_Operation=1"),
       false,
       [&](const Settings& s, const WindowState&) {
         // YUVRGB_Scale comes before the swapped pair and is taken. The reader then wants
         // Field_Operation, finds Track_Number and stops, so neither line of the pair counts,
         // though both are well formed.
         EXPECT_EQ(s.YUVRGB_Scale, 0);
         EXPECT_EQ(s.Field_Operation, defaults.Field_Operation);
         EXPECT_EQ(s.Track_Number, defaults.Track_Number);
         EXPECT_EQ(s.Store_Flag, defaults.Store_Flag);
         EXPECT_FALSE(s.norm_enabled);
       }},
      {"INI_Version 2: defaults", Replace(kIni, "INI_Version=1", "INI_Version=2"), false,
       [&](const Settings& s, const WindowState& w) {
         // No line after the version is used, not even the window position, which stays at 100.
         EXPECT_EQ(s, defaults);
         EXPECT_EQ(w.Window_Position[0], 100);
       },
       IniReading::OtherVersion},
      {"Window_Position -5,10 with a screen", Replace(kIni, "40,60", "-5,10"), true,
       [](const Settings& s, const WindowState& w) {
         // One bad coordinate resets both: the 10 would fit on the screen but is dropped along
         // with the -5.
         EXPECT_EQ(w.Window_Position[0], 100);
         EXPECT_EQ(w.Window_Position[1], 100);
         EXPECT_EQ(s.Store_Flag, 1);  // the rest is read on
       }},
      {"Window_Position beyond the right edge", Replace(kIni, "40,60", "1821,10"), true,
       [](const Settings&, const WindowState& w) { EXPECT_EQ(w.Window_Position[0], 100); }},
      {"Window_Position -5,10 without a screen: kept", Replace(kIni, "40,60", "-5,10"), false,
       [](const Settings&, const WindowState& w) {
         // Without a known screen there is nothing to check against, so even a negative position
         // stands.
         EXPECT_EQ(w.Window_Position[0], -5);
         EXPECT_EQ(w.Window_Position[1], 10);
       }},
      {"a value that cannot be read ends the reading", Replace(kIni, "Track_Number=2", "Track_Number=two"), false,
       [&](const Settings& s, const WindowState&) {
         // The line before the bad value is kept, and AC3 after it is no longer reached.
         EXPECT_EQ(s.Field_Operation, 1);
         EXPECT_EQ(s.Track_Number, defaults.Track_Number);
         EXPECT_EQ(s.AC3, defaults.AC3);
       }},
      {"half a position is kept as far as it was read", Replace(kIni, "40,60", "40,y"), false,
       [&](const Settings& s, const WindowState& w) {
         // The two numbers are stored one by one, so the 40 is already in place when the "y" ends
         // the reading.
         EXPECT_EQ(w.Window_Position[0], 40);
         EXPECT_EQ(w.Window_Position[1], 100);
         EXPECT_EQ(s.iDCT_Algorithm, defaults.iDCT_Algorithm);
       }},
      {"text after a value: taken, then the reading ends", Replace(kIni, "Norm_Ratio=150", "Norm_Ratio=150%"), false,
       [&](const Settings& s, const WindowState&) {
         // The 150 is stored before the "%" is noticed; the PID line that follows is not read.
         EXPECT_TRUE(s.norm_enabled);
         EXPECT_EQ(s.MPEG2_Transport_PID[0], defaults.MPEG2_Transport_PID[0]);
       }},
      {"a value out of range is not taken; the reading goes on", Replace(kIni, "Track_Number=2", "Track_Number=9"),
       false,
       [&](const Settings& s, const WindowState&) {
         // Unlike a value that is no number at all, one that is merely out of range costs only its
         // own field.
         EXPECT_EQ(s.Track_Number, defaults.Track_Number);
         EXPECT_EQ(s.Channel_Format, 1);
         EXPECT_EQ(s.Store_Flag, 1);
       }},
      {"a PID beyond 13 bits ends the reading", Replace(kIni, "100,101", "100,2000"), false,
       [&](const Settings& s, const WindowState&) {
         // 0x2000 is one more than 0x1FFF, the largest 13-bit number. Here, unlike with
         // Track_Number, a value out of range ends the reading, as Store_Flag shows.
         EXPECT_EQ(s.MPEG2_Transport_PID[1], defaults.MPEG2_Transport_PID[1]);
         EXPECT_EQ(s.Store_Flag, defaults.Store_Flag);
       }},
      {"blank lines, leading blanks and CRLF are passed over",
       Replace(Replace(kIni, "\nAC3=1\n", "\n\n   AC3=1\r\n\n"), "Store_Flag=1\n", "Store_Flag=1\r\n"), false,
       [](const Settings& s, const WindowState&) {
         // AC3 and Store_Flag both sit on lines with a carriage return. It must not count as text
         // after the value, or the reading would end at AC3 and never get to Store_Flag.
         EXPECT_EQ(s.AC3, 1);
         EXPECT_EQ(s.Store_Flag, 1);
       }},
      {"a number beyond 32 bits", Replace(kIni, "40,60", "99999999999,60"), false,
       [](const Settings& s, const WindowState& w) {
         // The number is neither cut to 32 bits nor clamped. The position keeps its default and
         // the reading ends there, so the 3 of the next line is not taken.
         EXPECT_EQ(w.Window_Position[0], 100);
         EXPECT_NE(s.iDCT_Algorithm, 3);
       }},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each case, so that a field left unread shows its default and not the
    // value of the case before.
    TestEngine t;
    // On this screen a left edge of 1821 leaves 99 pixels visible, which already counts as beyond
    // the right edge.
    if (c.screen) t.window.screen = std::pair{1920, 1080};
    EXPECT_EQ(LoadIni(t.e, WriteText(dir, "Tessaly.ini", c.text)), c.reading);
    c.check(t.e.settings, t.e.window_state);
  }
}

TEST(IniFile, MissingUnreadableAndGarbage) {
  TempDir dir;
  const Settings defaults = DefaultSettings(DetectProcessor());
  // Opening a FIFO to read normally waits for a writer. There is none here, so a loader that did
  // not guard against that would hang the test.
  ASSERT_EQ(mkfifo(dir.path("fifo").c_str(), 0600), 0);
  Bytes garbage(70000);
  // A fixed pattern rather than random bytes, so a failure can be repeated.
  for (size_t i = 0; i < garbage.size(); ++i) garbage[i] = uint8_t(i * 37 + (i >> 7));
  struct Case { std::string path; IniReading want; };
  // Unreadable covers what is missing or is no regular file: a directory, a FIFO, a device that
  // never ends. Garbage and an empty file can be read but lack the version line, so they count as
  // another version.
  for (const Case& c : {Case{dir.path("none.ini"), IniReading::Unreadable}, Case{dir.path(""), IniReading::Unreadable},
                        Case{dir.path("fifo"), IniReading::Unreadable}, Case{"/dev/zero", IniReading::Unreadable},
                        Case{dir.Write("garbage.ini", garbage), IniReading::OtherVersion},
                        Case{WriteText(dir, "empty.ini", ""), IniReading::OtherVersion}}) {
    TestEngine t;
    t.e.settings.Luminance.gain = 140;  // not an ini field: left alone
    // Planted to show that a failed load does not keep the old value: the ini fields go back to
    // their defaults, here 255.
    t.e.settings.Track_Number = 3;
    EXPECT_EQ(LoadIni(t.e, c.path), c.want) << c.path;
    EXPECT_EQ(t.e.settings.Track_Number, 255) << c.path;
    EXPECT_EQ(t.e.settings.Luminance.gain, 140);
    // Luminance was changed on purpose above, so it is put back before the whole record is
    // compared.
    t.e.settings.Luminance = defaults.Luminance;
    EXPECT_EQ(t.e.settings, defaults);
  }
}

TEST(IniFile, SavedSettingsReadBackAndTheProgramDirectory) {
  TempDir dir;
  TestEngine t;
  ASSERT_EQ(LoadIni(t.e, WriteText(dir, "in.ini", kIni)), IniReading::Read);
  // The text written must match kIni byte for byte. The reader depends on the order of the lines,
  // so a key written out of place would cut off everything after it.
  EXPECT_EQ(IniText(t.e.settings, t.e.window_state), kIni);
  ASSERT_EQ(SaveIni(t.e, dir.path("out.ini")), "");
  TestEngine u;
  ASSERT_EQ(LoadIni(u.e, dir.path("out.ini")), IniReading::Read);
  EXPECT_EQ(u.e.settings, t.e.settings);
  EXPECT_EQ(u.e.window_state.Window_Position[1], 60);

  // The program directory: an absolute XDG_CONFIG_HOME, else ~/.config; made when
  // the ini is first written there.
  const char* old_xdg = std::getenv("XDG_CONFIG_HOME");
  // Copied into strings because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved_xdg = old_xdg ? old_xdg : "";
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  setenv("XDG_CONFIG_HOME", dir.path("config").c_str(), 1);
  EXPECT_EQ(ProgramDirectory(), dir.path("config") + "/tessaly/");
  EXPECT_EQ(IniPath(), dir.path("config") + "/tessaly/Tessaly.ini");
  // Without a path the ini goes to the program directory, which does not exist yet, as only its
  // name has been asked for so far.
  ASSERT_EQ(SaveIni(t.e), "");
  struct stat st;
  ASSERT_EQ(stat((dir.path("config") + "/tessaly").c_str(), &st), 0);
  // The new folder is open to its owner alone.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  TestEngine v;
  EXPECT_EQ(LoadIni(v.e), IniReading::Read);
  EXPECT_EQ(v.e.settings, t.e.settings);
  setenv("XDG_CONFIG_HOME", "relative/dir", 1);  // not absolute: not used
  setenv("HOME", dir.path("home").c_str(), 1);
  EXPECT_EQ(ProgramDirectory(), dir.path("home") + "/.config/tessaly/");

  // A folder that cannot be written: reported, nothing else changes.
  ASSERT_EQ(mkdir(dir.path("ro").c_str(), 0500), 0);
  // Root may write in spite of the mode bits, so the check would fail for root.
  if (geteuid() != 0) {
    EXPECT_NE(SaveIni(t.e, dir.path("ro") + "/Tessaly.ini"), "");
  }
  // With a path given, missing folders are not created; the save reports an error instead.
  EXPECT_NE(SaveIni(t.e, dir.path("none") + "/deeper/Tessaly.ini"), "");
  setenv("XDG_CONFIG_HOME", WriteText(dir, "file", "").c_str(), 1);  // a file where the folder would go
  EXPECT_NE(SaveIni(t.e), "");
  // u was loaded from the first save, so it serves as the record of t before the failed saves.
  EXPECT_EQ(t.e.settings, u.e.settings);

  // An unset variable is not the same as an empty one, so it is unset again rather than set to "".
  if (old_xdg) setenv("XDG_CONFIG_HOME", saved_xdg.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", saved_home.c_str(), 1);
}

// Two small source files and a session naming them.
struct SessionRig {
  // Must stay the first member: a and b are written into this folder by their initializers, which
  // run in the order of declaration.
  TempDir dir;
  std::string a = dir.Write("a b.vob", Bytes(5 * kSectorSize, 0));
  // The name holds a space and UTF-8 letters, and the 100 extra bytes leave a partial sector at
  // the end.
  std::string b = dir.Write("\xc3\xa9t\xc3\xa9 2.vob", Bytes(3 * kSectorSize + 100, 0));
  // Mutable so that the const Session can count. The tables build all their session files before
  // any is loaded, so each needs a name of its own.
  mutable int written = 0;
  // A session file of its own (named `name`, or numbered) with both sources and `body`.
  std::string Session(const std::string& body, const std::string& name = "") const {
    std::string file = name;
    if (file.empty()) file.append("s").append(std::to_string(++written)).append(".tsn");
    // Both sources come before the body, so an AddFile line in the body adds a third.
    return WriteText(dir, file, "TessalySessionFile\nAddFile=" + a + "\nAddFile=" + b + "\n" + body);
  }
};

// Unlike the ini, a session is searched for each key separately, so order does not matter and one
// bad value costs only its own field. The sources are all or none: one that cannot be opened
// leaves the list empty.
TEST(SessionFile, LookupEdgeCases) {
  SessionRig rig;
  // Five sectors from the first file, and three sectors and 100 bytes from the second.
  const int64_t total = 8 * kSectorSize + 100;
  struct Case {
    const char* what;
    std::string path;
    bool opened;
    std::function<void(const Engine&)> check;
    // What the list holds after a good load; a failed load is checked against 0 instead.
    int sources = 2;
  };
  const Case cases[] = {
      {"no Location line: the whole list", rig.Session("Track_Number=1\n"), true,
       [&](const Engine& e) {
         EXPECT_EQ(e.settings.Output_Container, 0);  // an older session: AVI files
         EXPECT_EQ(e.range.location.start_file, 0);
         EXPECT_EQ(e.range.location.start_sector, 0);
         EXPECT_EQ(e.range.location.end_file, 1);
         // Sectors count from 0: the second file has three whole ones, 0 to 2, so number 3 is
         // where its last 100 bytes begin.
         EXPECT_EQ(e.range.location.end_sector, 3);
         EXPECT_EQ(e.range.end.offset, kToTheEnd);  // the last whole sector: to the end
         // The mark stands at the start of sector 2 of the second file, after the five sectors of
         // the first, in 500ths of all bytes.
         EXPECT_EQ(e.range.mark_end, (5 + 2) * kSectorSize * 500 / total);
         EXPECT_EQ(e.settings.Track_Number, 1);
       }},
      {"Location gives positions and marks", rig.Session("Location=0,1,1,3\n"), true,
       [&](const Engine& e) {
         // The Location reads as start file, start sector, end file, end sector, so the range
         // begins one sector into the first file.
         EXPECT_EQ(e.range.start.offset, kSectorSize);
         EXPECT_EQ(e.range.end.file, 1);
         EXPECT_EQ(e.range.mark_start, kSectorSize * 500 / total);
       }},
      {"a Location naming a file beyond the list: the whole list", rig.Session("Location=0,1,2,3\n"), true,
       [&](const Engine& e) { EXPECT_EQ(e.range.location.start_sector, 0); }},
      {"keys anywhere in the file, each on its own; missing ones take the defaults",
       rig.Session("Process_Priority=3\nLuminance=140,-8\nPicture_Size=8,8,16,16,-8,0\nNorm_Ratio=120\n"), true,
       [&](const Engine& e) {
         const Settings& s = e.settings;
         EXPECT_EQ(s.Process_Priority, 3);
         EXPECT_EQ(s.Luminance.gain, 140);
         EXPECT_EQ(s.Luminance.offset, -8);
         EXPECT_EQ(s.Picture_Size.WidthReduction, -8);
         EXPECT_TRUE(s.norm_enabled);
         // The same coding as in the ini: 120 is enabled at 20.
         EXPECT_EQ(s.norm_volume, 20);
         EXPECT_EQ(s.Track_Number, 255);
         // The engine held AC3 = 1 before the load, so a missing key is set to its default and
         // does not keep the old value.
         EXPECT_EQ(s.AC3, 2);
         EXPECT_EQ(s.Store_Flag, 2);
         // 1, brought in line with the processor.
         EXPECT_EQ(s.iDCT_Algorithm, DetectProcessor().sse_integer ? 2 : 1);
       }},
      {"MPEG2_Transport_PID is not read back", rig.Session("MPEG2_Transport_PID=100,101\n"), true,
       [&](const Engine& e) {
         // The values planted before the load survive, neither read from the session nor set to a
         // default.
         EXPECT_EQ(e.settings.MPEG2_Transport_PID[0], 0x33);
         EXPECT_EQ(e.settings.MPEG2_Transport_PID[1], 0x34);
       }},
      {"the first line of a key counts; unreadable and out-of-range values take the default",
       rig.Session("AC3=0\nAC3=1\nTrack_Number=x\nField_Operation=7\nLuminance=130\n"), true,
       [&](const Engine& e) {
         EXPECT_EQ(e.settings.AC3, 0);
         EXPECT_EQ(e.settings.Track_Number, 255);
         EXPECT_EQ(e.settings.Field_Operation, 0);
         // Luminance needs two numbers. With one of them missing the 130 is dropped as well, where
         // the ini keeps half a position.
         EXPECT_EQ(e.settings.Luminance.gain, 128);
       }},
      {"a path holding a key's name sets nothing",
       rig.Session("AddFile=" + rig.dir.Write("AC3=0 x.vob", Bytes(kSectorSize)) + "\nAC3=1\n"), true,
       [&](const Engine& e) { EXPECT_EQ(e.settings.AC3, 1); }, 3},
      {"a first word other than TessalySessionFile", WriteText(rig.dir, "w.tsn", "TessalySessionFiles\nAddFile=" + rig.a + "\nAC3=0\n"),
       false, [&](const Engine& e) { EXPECT_EQ(e.settings.AC3, 1); }},
      {"the second source cannot be opened: an empty list",
       WriteText(rig.dir, "gone.tsn", "TessalySessionFile\nAddFile=" + rig.a + "\nAddFile=" + rig.dir.path("gone.vob") +
                                          "\nAddFile=" + rig.b + "\n"),
       false, [&](const Engine& e) { EXPECT_EQ(e.sources.count(), 0); }},
      {"a directory as a source", rig.Session("AddFile=" + rig.dir.path("") + "\n", "dir.tsn"), false, nullptr},
      {"a missing session file", rig.dir.path("none.tsn"), false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The engine starts with a source open, so the count of 0 after a failed load shows that the
    // old list was emptied too.
    TestEngine t({rig.a});
    // Neither the default, 2, nor the 0 that some cases carry, so a check can tell a field left
    // alone from one that was set. A session with the wrong first word must leave this 1 in place.
    t.e.settings.AC3 = 1;
    t.e.settings.MPEG2_Transport_PID[0] = 0x33;
    t.e.settings.MPEG2_Transport_PID[1] = 0x34;
    const LoadSessionResult r = LoadSession(t.e, c.path, false, false);
    EXPECT_EQ(r.sources_opened, c.opened);
    if (c.opened) {
      EXPECT_EQ(t.e.sources.count(), c.sources);
      EXPECT_EQ(t.window.messages.size(), 0u);
      // The settings go to the window once for each good load, not once for each key.
      EXPECT_EQ(t.window.applied_settings.size(), 1u);
    } else {
      EXPECT_EQ(t.e.sources.count(), 0);
      // Exactly one message, whatever the reason for the failure.
      EXPECT_EQ(t.window.messages, std::vector<std::string>{"Error: File not found or bad file format !"});
    }
    if (c.check) c.check(t.e);
  }
}

TEST(SessionFile, SavedSessionsLoadBackTheSameRecord) {
  SessionRig rig;
  TestEngine t({rig.a, rig.b});
  Settings& s = t.e.settings;
  ASSERT_EQ(LoadIni(t.e, WriteText(rig.dir, "in.ini", kIni)), IniReading::Read);
  s.Luminance = {150, -20};
  s.Picture_Size = {8, 8, 16, 16, -16, 40};
  s.Resize_Function = 2;
  t.e.range.location = {0, 2, 1, 1};
  const std::string path = rig.dir.path("round.tsn");
  ASSERT_EQ(SaveSession(t.e, path), "");

  TestEngine u;
  // Set by hand to the PIDs in kIni, or the comparison of the whole records below would fail.
  u.e.settings.MPEG2_Transport_PID[0] = 0x100;  // the one key a session does not set
  u.e.settings.MPEG2_Transport_PID[1] = 0x101;
  const LoadSessionResult r = LoadSession(u.e, path, false, false);
  ASSERT_TRUE(r.sources_opened);
  EXPECT_EQ(u.e.sources.names, t.e.sources.names);  // spaces and UTF-8 kept
  EXPECT_EQ(u.e.settings, s);
  // The start and end differ from the whole list, so defaults could not pass for the saved range.
  EXPECT_EQ(u.e.range.location.start_sector, 2);
  EXPECT_EQ(u.e.range.location.end_sector, 1);
  EXPECT_EQ(SessionText(u.e), SessionText(t.e));
  // What a loaded session holds is what the ini would save.
  EXPECT_EQ(IniText(u.e.settings, u.e.window_state), Replace(kIni, "40,60", "100,100"));

  // A source name that would not read back is refused, and nothing is written.
  for (const std::string& bad : {rig.dir.path("line\nTrack_Number=1.vob"), rig.dir.path(std::string(1010, 'x'))}) {
    // The names go straight into the record, as no such files exist. The first would read back as
    // two lines, the second of them setting Track_Number; the other makes the line too long to be
    // read whole.
    TestEngine v;
    v.e.sources.names = {bad};
    EXPECT_NE(SaveSession(v.e, rig.dir.path("bad.tsn")), "");
  }
  // The names are checked before the file is made, so no empty or half written session is left
  // behind.
  EXPECT_NE(access(rig.dir.path("bad.tsn").c_str(), F_OK), 0);
  EXPECT_NE(SaveSession(t.e, rig.dir.path("no/such/dir.tsn")), "");
}

TEST(SessionFile, BaseNameAndTheRunThatFollows) {
  // The extension is matched in upper or lower case, and only at the last dot of the file name. A
  // longer one that begins with it goes as well, so "job.tsnx" gives "job", while a folder called
  // "d.tsn" is not touched.
  for (const auto& [path, base] : {std::pair{"/d/job.tsn", "/d/job"}, std::pair{"/d/JOB.TSN", "/d/JOB"},
                                   std::pair{"job.tsnx", "job"}, std::pair{"/d/job.avi", "/d/job.avi"},
                                   std::pair{"/d.tsn/job", "/d.tsn/job"}, std::pair{"job", "job"},
                                   std::pair{"a.tsn.bak", "a.tsn.bak"}, std::pair{".tsn", ""}}) {
    EXPECT_EQ(SessionBaseName(path), base) << path;
  }
  SessionRig rig;
  const std::string path = rig.Session("Location=0,1,1,2\n", "Job.Tsn");
  struct Case { bool preview, avi; SessionRun run; RunMode mode; int display, avi_output; };
  // The two flags choose the run: neither shows the first picture, preview plays the full range on
  // the display, and saving an AVI runs the full range with the display off.
  for (const Case& c : {Case{false, false, SessionRun::FirstPicture, kFirstPicture, 1, 0},
                        Case{true, false, SessionRun::Preview, kFullRange, 1, 0},
                        Case{false, true, SessionRun::SaveAvi, kFullRange, 0, 1}}) {
    TestEngine t;
    // A gain left over from an earlier run; loading has to put it back to 1.
    t.e.audio.pre_scale_gain = 2.5;
    const LoadSessionResult r = LoadSession(t.e, path, c.preview, c.avi);
    ASSERT_TRUE(r.sources_opened);
    EXPECT_EQ(r.run, c.run);
    EXPECT_EQ(r.output_base, rig.dir.path("Job"));
    EXPECT_EQ(t.e.run.run_mode, c.mode);
    EXPECT_EQ(t.e.run.display, c.display);
    EXPECT_EQ(t.e.run.avi_output, c.avi_output);
    // The result names the base in all three cases, but the engine receives it only when an AVI is
    // to be written.
    EXPECT_EQ(t.e.avi.output_base, c.avi ? rig.dir.path("Job") : "");
    EXPECT_EQ(t.e.audio.pre_scale_gain, 1.0);
    EXPECT_EQ(t.e.aspect_preset, 0);
  }
  // Unattended AVI output ("/saveavi"): no message when nothing opens, and the end
  // of the run asks the program to close.
  TestEngine t;
  t.e.run.unattended = 1;
  EXPECT_EQ(LoadSession(t.e, rig.dir.path("none.tsn"), false, true).run, SessionRun::None);
  EXPECT_TRUE(t.window.messages.empty());
  // Being unattended silences the message only when an AVI was asked for; a preview still reports
  // the failure.
  EXPECT_EQ(LoadSession(t.e, rig.dir.path("none.tsn"), true, false).run, SessionRun::None);
  EXPECT_EQ(t.window.messages.size(), 1u);
  ASSERT_EQ(LoadSession(t.e, path, false, true).run, SessionRun::SaveAvi);
  // The sources hold nothing but zeros, so there is no picture to find. The run still has to come
  // to its end and ask for the exit.
  t.Run();
  EXPECT_EQ(t.e.run.auto_exit, 1);
}

TEST(SessionFile, BadInput) {
  SessionRig rig;
  ASSERT_EQ(mkfifo(rig.dir.path("fifo").c_str(), 0600), 0);
  std::string many = "TessalySessionFile\n";
  for (int i = 0; i < 300; ++i) many += "AddFile=" + rig.a + "\n";
  std::string binary;
  for (int i = 0; i < 100000; ++i) binary += char(i * 131 + (i >> 5));
  // The count of sources expected; -1 marks the case where the session itself is the FIFO and no
  // text is written.
  struct Case { const char* what; std::string text; int sources; };
  // In the case with the long lines, the cut leaves the second AddFile with a name that does not
  // exist, and all or none then drops the first source as well.
  const Case cases[] = {
      {"300 files: more than a list holds", many, 0},
      {"a FIFO as a source", "TessalySessionFile\nAddFile=" + rig.dir.path("fifo") + "\n", 0},
      {"a device as a source", "TessalySessionFile\nAddFile=/dev/zero\n", 0},
      {"a session that is a FIFO", "", -1},
      {"binary garbage", binary, 0},
      {"binary garbage after the magic word", "TessalySessionFile\n" + binary, 0},
      {"a NUL ends a path", "TessalySessionFile\nAddFile=" + rig.a + std::string(1, '\0') + "junk\n", 1},
      {"a line longer than 1023 characters is cut, its rest not read as a line",
       "TessalySessionFile\nAddFile=" + rig.a + "\nTrack_Number=" + std::string(1100, '0') + "3" + "\nAddFile=" + rig.b +
           std::string(2000, 'x') + "AddFile=" + rig.a + "\n",
       0},
      {"only the magic word", "TessalySessionFile", 0},
      {"lines without \"=\"", "TessalySessionFile\nAddFile\nLocation\n\n\nAddFile=" + rig.a + "\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestEngine t;
    const std::string path = c.sources < 0 ? rig.dir.path("fifo") : WriteText(rig.dir, "bad.tsn", c.text);
    const LoadSessionResult r = LoadSession(t.e, path, false, false);
    EXPECT_EQ(t.e.sources.count(), std::max(c.sources, 0));
    // A session that names no source at all counts as not opened, even when its first word is
    // right.
    EXPECT_EQ(r.sources_opened, c.sources > 0);
  }
}

TEST(LoadProject, FeedsTheSameRecordAndAppliesItToTheMenus) {
  SessionRig rig;
  // The path is preceded by its length in bytes, so the space in "a b.vob" does not end it.
  const std::string project = "TessalyProjectFile\n1\n" + std::to_string(rig.a.size()) + " " + rig.a +
                              "\n\nStream_Type=1,0,0\niDCT_Algorithm=4\nYUVRGB_Scale=0\nLuminance=140,-8\n"
                              "Picture_Size=8,8,16,16,0,0\nField_Operation=1\nFrame_Rate=23976\nLocation=0,1,0,3\n 9\n\nFINISHED";
  TestEngine t;
  ASSERT_TRUE(LoadProject(t.e, WriteText(rig.dir, "p.tpj", project)).sources_opened);
  // A project passes its settings to the window once, as a session does.
  ASSERT_EQ(t.window.applied_settings.size(), 1u);
  EXPECT_EQ(t.window.applied_settings[0].iDCT_Algorithm, 4);
  // A session saved after it holds the project's values.
  ASSERT_EQ(SaveSession(t.e, rig.dir.path("p.tsn")), "");
  TestEngine u;
  ASSERT_TRUE(LoadSession(u.e, rig.dir.path("p.tsn"), false, false).sources_opened);
  // The two formats meet in one record: what the project set must come through a save and a load
  // as a session unchanged.
  EXPECT_EQ(u.e.settings, t.e.settings);
  EXPECT_EQ(IniText(u.e.settings, u.e.window_state), IniText(t.e.settings, t.e.window_state));
}

}  // namespace
}  // namespace tessaly::test
