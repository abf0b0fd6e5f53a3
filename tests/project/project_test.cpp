// Project header, Load Project and the settings it restores.
#include <gtest/gtest.h>

#include <fstream>

#include "tests/test_support.h"

namespace tessaly::test {
namespace {

// Each source is written as its name's length, a space and the name, so a path that holds spaces
// has a known end. Only the sources, the iDCT code and the location line vary; the other settings
// are fixed, and the tests below check against these literals. An empty location leaves a blank
// line in its place.
std::string ProjectText(const std::vector<std::string>& sources, int idct, const std::string& location) {
  std::string s = "TessalyProjectFile\n" + std::to_string(sources.size()) + "\n";
  for (const std::string& p : sources) s += std::to_string(p.size()) + " " + p + "\n";
  s += "\nStream_Type=1,0,0\niDCT_Algorithm=" + std::to_string(idct) +
       "\nYUVRGB_Scale=0\nLuminance=140,-8\nPicture_Size=8,8,16,16,0,0\nField_Operation=1\nFrame_Rate=23976\n" +
       location + "\n7 0 0 2 2\n 9\n\nFINISHED";
  return s;
}

std::string WriteText(const TempDir& dir, const std::string& name, const std::string& text) {
  return dir.Write(name, Bytes(text.begin(), text.end()));
}

// Loads the same project once for each iDCT code from 1 to 5. Codes 3 and 4 are kept as stored,
// while 1, 2 and 5 become whatever BestIntegerIdct picks for the running processor, so the
// expectation is computed rather than written as a number.
TEST(LoadProject, IntegerIdctCodesFollowThisProcessor) {
  TempDir dir;
  // The 100 spare bytes give b a partial sector at its end, so its last whole sector boundary and
  // its real size differ.
  const std::string a = dir.Write("a.vob", Bytes(5 * kSectorSize, 0)), b = dir.Write("b.vob", Bytes(3 * kSectorSize + 100, 0));
  for (int idct = 1; idct <= 5; ++idct) {
    TestEngine t;
    const LoadProjectResult r =
        LoadProject(t.e, WriteText(dir, "p.tpj", ProjectText({a, b}, idct, "Location=0,1,1,3")));
    ASSERT_TRUE(r.sources_opened) << r.error;
    const int best = BestIntegerIdct(t.e.cpu);
    EXPECT_EQ(t.e.settings.iDCT_Algorithm, (idct == 3 || idct == 4) ? idct : best) << idct;
    EXPECT_EQ(t.e.sources.count(), 2);
    EXPECT_EQ(t.e.stream_type, kProgram);
    EXPECT_EQ(t.e.settings.YUVRGB_Scale, 0);
    EXPECT_EQ(t.e.settings.Luminance.gain, 140);
    EXPECT_EQ(t.e.settings.Luminance.offset, -8);
    EXPECT_EQ(t.e.settings.Picture_Size.ClipLeft, 16);
    EXPECT_EQ(t.e.settings.Field_Operation, 1);
    EXPECT_EQ(t.e.run.run_mode, kFirstPicture);
    EXPECT_EQ(t.e.range.start.file, 0);
    // Location=0,1,1,3 runs from file 0, sector 1 to file 1, sector 3, and a sector becomes a byte
    // offset by multiplying by kSectorSize.
    EXPECT_EQ(t.e.range.start.offset, kSectorSize);
    EXPECT_EQ(t.e.range.end.file, 1);
    EXPECT_EQ(t.e.range.end.offset, kToTheEnd);  // sector 3 is the last whole one: to the end
    const int64_t total = 8 * kSectorSize + 100;
    // Marks are positions on a scale of 500 over the joined length of both files, with the
    // division rounding down. The start lies one sector in. The end counts the five sectors of a
    // plus two of b, one fewer than the end sector in the Location line.
    EXPECT_EQ(t.e.range.mark_start, kSectorSize * 500 / total);
    EXPECT_EQ(t.e.range.mark_end, (5 * kSectorSize + 2 * kSectorSize) * 500 / total);
  }
}

TEST(LoadProject, BadMagicMissingSourcesAndOutOfRangeLocations) {
  TempDir dir;
  const std::string a = dir.Write("a.vob", Bytes(5 * kSectorSize, 0));
  {
    // Each block has its own engine, so a source count of 0 can't be affected by an earlier load.
    TestEngine t;
    std::string text = ProjectText({a}, 3, "Location=0,0,0,5");
    text[0] = 'X';
    EXPECT_FALSE(LoadProject(t.e, WriteText(dir, "bad.tpj", text)).sources_opened);
    EXPECT_EQ(t.e.sources.count(), 0);
  }
  {
    TestEngine t;
    // The first source exists and only the second is absent, yet the count must be 0: a failed
    // load leaves no partial list behind.
    EXPECT_FALSE(LoadProject(t.e, WriteText(dir, "gone.tpj", ProjectText({a, dir.path("gone.vob")}, 3, ""))).sources_opened);
    EXPECT_EQ(t.e.sources.count(), 0);
  }
  {
    TestEngine t;
    // An unreadable path is reported through opened, while the two cases above check
    // sources_opened.
    EXPECT_FALSE(LoadProject(t.e, dir.path("no-such.tpj")).opened);
  }
  {
    // A Location naming a file the project does not list covers the whole list.
    TestEngine t;
    // Files 7 and 9 don't exist in a list of one, so the range becomes file 0 up to sector 5,
    // which is the length of a in whole sectors.
    ASSERT_TRUE(LoadProject(t.e, WriteText(dir, "far.tpj", ProjectText({a}, 4, "Location=7,0,9,5"))).sources_opened);
    EXPECT_EQ(t.e.range.location.start_file, 0);
    EXPECT_EQ(t.e.range.location.end_file, 0);
    EXPECT_EQ(t.e.range.location.end_sector, 5);
  }
}

TEST(LoadProject, ReadsBackWhatSaveProjectWrote) {
  TempDir dir;
  TestEngine t({FixturePath("ts_mpeg2.ts")});
  t.e.settings.MPEG2_Transport_PID[0] = 0x100;
  t.e.settings.MPEG2_Transport_PID[1] = 0x101;
  t.e.settings.iDCT_Algorithm = 4;
  // The negative last value offsets the two clips: 24 + 24 = 48 against -48. It must survive the
  // round trip with its sign.
  t.e.settings.Picture_Size = {24, 24, 0, 0, 0, -48};  // as autosizing a square-pixel source leaves it
  const std::string saved = t.SaveProject(dir);
  // The transport PID line sits between the stream type and the iDCT lines.
  EXPECT_NE(saved.find("\nStream_Type=2,0,0\nMPEG2_Transport_PID=100,101\niDCT_Algorithm=4\n"), std::string::npos);
  EXPECT_FALSE(GroupLines(saved).empty());

  // A second engine is used so that the values checked below come from the file and not from the
  // settings made on t.
  TestEngine back;
  ASSERT_TRUE(LoadProject(back.e, dir.path("p.tpj")).sources_opened);
  EXPECT_EQ(back.e.stream_type, kTransport);
  // Transport PIDs are hexadecimal in the project text: the 100 in the saved line reads back as
  // 0x100, not as decimal 100.
  EXPECT_EQ(back.e.settings.MPEG2_Transport_PID[0], 0x100);
  EXPECT_EQ(back.e.settings.iDCT_Algorithm, 4);
  EXPECT_EQ(back.e.settings.Picture_Size.ClipTop, 24);
  EXPECT_EQ(back.e.settings.Picture_Size.HeightReduction, -48);
  EXPECT_EQ(back.e.sources.names[0], FixturePath("ts_mpeg2.ts"));
  back.Run();  // FirstPicture: shows the first picture and ends
  EXPECT_EQ(back.window.titles.size(), 1u);
  EXPECT_EQ(back.window.titles[0], "Tessaly - [1 / 1] ts_mpeg2.ts 352 x 240 [32X][16X] [Bilinear]");
}

// A number too large for 32 bits in any numeric field of a project is refused as a
// malformed number is (a lone sign, which the reading takes and then refuses): the
// same sources, settings, range and group lines, never a value made of its digits.
TEST(LoadProject, OverflowingNumbersReadAsMalformedOnes) {
  TempDir dir;
  const std::string a = dir.Write("a.vob", Bytes(5 * kSectorSize, 0));
  // '#' stands for a number, in this order.
  const std::string layout =
      "TessalyProjectFile\n#\n# " + a + "\n\nStream_Type=#,#,#\nMPEG2_Transport_PID=#,#\niDCT_Algorithm=#\n"
      "YUVRGB_Scale=#\nLuminance=#,#\nPicture_Size=#,#,#,#,#,#\nField_Operation=#\nFrame_Rate=#\n"
      "Location=#,#,#,#\n7 0 0 2 2\n 9\n\nFINISHED\nDVD_Title=#\n";
  // One entry for each '#' in the layout, in the same order. Index 0 is the source count, 1 the
  // name length, 7 the iDCT code, 19 to 22 the Location numbers and 23 the DVD title. A field
  // added to the layout needs its entry at the matching place here.
  const std::vector<std::string> numbers = {"1", std::to_string(a.size()), "2", "0", "0", "100", "101", "4", "0",
                                            "140", "-8", "8", "8", "16", "16", "0", "0", "1", "23976",
                                            "0", "1", "0", "3", "1"};
  // Fills the layout, putting value at the given field and the valid number everywhere else. k has
  // already moved on when numbers is read, hence k - 1. A field equal to numbers.size() matches no
  // '#', so the text stays fully valid.
  auto text = [&](size_t field, const std::string& value) {
    std::string t;
    size_t k = 0;
    for (char c : layout) t += c != '#' ? std::string(1, c) : k++ == field ? value : numbers[k - 1];
    return t;
  };
  // Loads the text into a fresh engine and flattens the result flags, errors, range, groups and
  // settings into one string, so a single comparison covers them all and a failure prints both
  // states.
  auto loaded = [&](const std::string& content) {
    TestEngine t;
    ProjectGroups groups;
    const LoadProjectResult r = LoadProject(t.e, WriteText(dir, "p.tpj", content), &groups);
    const Location& l = t.e.range.location;
    std::string state = std::to_string(r.opened) + std::to_string(r.is_project) + std::to_string(r.sources_opened) +
                        std::to_string(r.location_read) + " [" + r.error + "] [" + r.missing_source + "] sources " +
                        std::to_string(t.e.sources.count()) + " type " + std::to_string(t.e.stream_type) +
                        " location " + std::to_string(l.start_file) + "," + std::to_string(l.start_sector) + "," +
                        std::to_string(l.end_file) + "," + std::to_string(l.end_sector) + " groups " +
                        std::to_string(groups.lines.size()) + " [" + groups.error + "]";
    for (const char* key : {"MPEG2_Transport_PID", "iDCT_Algorithm", "YUVRGB_Scale", "Luminance", "Picture_Size",
                            "Field_Operation"})
      state += std::string(" ") + key + "=" + SettingText(t.e.settings, key);
    return state;
  };
  const std::string valid = loaded(text(numbers.size(), ""));
  // Pins the valid state first; without it the loop below could pass merely because every load
  // failed alike. 1111 is the four result flags, and 0,1,0,3 comes from entries 19 to 22.
  EXPECT_NE(valid.find("1111 [] [] sources 1 type 2 location 0,1,0,3 groups 1 []"), std::string::npos) << valid;
  // The values go past 64 bits in both directions, then just past the unsigned and signed 32-bit
  // limits: 4294967296 is 2^32, 2147483648 is 2^31. Each must give the same state as a lone "-" in
  // that field.
  for (size_t field = 0; field < numbers.size(); ++field)
    for (const char* overflow : {"99999999999999999999", "-99999999999999999999", "4294967296", "2147483648", "-2147483649"})
      EXPECT_EQ(loaded(text(field, overflow)), loaded(text(field, "-"))) << "field " << field << " " << overflow;
  // The largest numbers that fit still read: a sector as 32 bits unsigned.
  const std::string widest = loaded(text(20, "FFFFFFFF"));
  // Field 20 is the start sector, read as hexadecimal, so FFFFFFFF prints as 4294967295. It is
  // kept in the location although the source has only five sectors.
  EXPECT_NE(widest.find("location 0,4294967295,0,3"), std::string::npos) << widest;
}

TEST(Project, HeaderOfTwoSources) {
  TempDir dir;
  TestEngine t({SamplePath("VTS_01_1.VOB"), SamplePath("VTS_01_2.VOB")});
  const std::string p = t.SaveProject(dir);
  const std::string n1 = SamplePath("VTS_01_1.VOB"), n2 = SamplePath("VTS_01_2.VOB");
  // The default range ends at the size of the last file in whole sectors, and the header writes it
  // in hexadecimal, hence %X below.
  const int64_t last_sector = t.e.sources.sizes[1] / kSectorSize;
  char location[64];
  std::snprintf(location, sizeof location, "Location=0,0,1,%X\n", static_cast<unsigned>(last_sector));
  const std::string head = "TessalyProjectFile\n2\n" + std::to_string(n1.size()) + " " + n1 + "\n" +
                           std::to_string(n2.size()) + " " + n2 + "\n\nStream_Type=1,0,0\niDCT_Algorithm=" +
                           std::to_string(t.e.settings.iDCT_Algorithm) +
                           "\nYUVRGB_Scale=1\nLuminance=128,0\nPicture_Size=0,0,0,0,0,0\nField_Operation=0\n"
                           "Frame_Rate=29970\n" + location + "\n7 0 0 ";
  // Only the prefix is compared; it stops inside the first group line, after its three leading
  // numbers.
  EXPECT_EQ(p.substr(0, head.size()), head);
}

// A stored ratio above 100 means enabled with a volume of the ratio less 100, so 150 gives 50 and
// 200 gives 100. From 0 to 100 it is the volume itself, disabled. Encoding must return the stored
// number in each case.
TEST(Settings, NormRatioAndKeys) {
  Settings s = DefaultSettings(ProcessorFlags{});
  EXPECT_EQ(s.iDCT_Algorithm, 1);
  struct Case { int stored; bool enabled; int volume; };
  for (const Case& c : {Case{150, true, 50}, Case{100, false, 100}, Case{0, false, 0}, Case{200, true, 100}}) {
    DecodeNormRatio(s, c.stored);
    EXPECT_EQ(s.norm_enabled, c.enabled) << c.stored;
    EXPECT_EQ(s.norm_volume, c.volume) << c.stored;
    EXPECT_EQ(EncodeNormRatio(s), c.stored);
  }
  // SetSettingByKey returns an empty string on success and a message otherwise.
  EXPECT_EQ(SetSettingByKey(s, "MPEG2_Transport_PID", "100,1FF"), "");
  EXPECT_EQ(s.MPEG2_Transport_PID[1], 0x1FF);
  EXPECT_EQ(SetSettingByKey(s, "Track_Number", "0"), "");
  EXPECT_EQ(s.Track_Number, 0);
  EXPECT_EQ(SetSettingByKey(s, "Norm_Ratio", "150"), "");
  EXPECT_TRUE(s.norm_enabled);
  EXPECT_EQ(SetSettingByKey(s, "Picture_Size", "8,8,0,0,0,0"), "");
  EXPECT_EQ(s.Picture_Size.ClipBottom, 8);
  EXPECT_EQ(SetSettingByKey(s, "Picture_Size", "56,56,0,0,0,-112"), "");  // scaled up
  EXPECT_EQ(s.Picture_Size.HeightReduction, -112);
  // Refused in turn: a value out of range, an unknown key, a non-number, one value where two are
  // needed, a PID of hexadecimal 2000, just past the 13-bit limit of 1FFF, a track above the
  // range, and a negative clip, though a negative HeightReduction was accepted above.
  for (const auto& [key, value] : {std::pair{"Field_Operation", "3"}, std::pair{"No_Such_Key", "1"},
                                   std::pair{"Track_Number", "x"}, std::pair{"Luminance", "128"},
                                   std::pair{"MPEG2_Transport_PID", "2000,14"},
                                   std::pair{"Track_Number", "8"}, std::pair{"Picture_Size", "-8,0,0,0,0,0"}}) {
    EXPECT_NE(SetSettingByKey(s, key, value), "") << key << "=" << value;
  }
}

TEST(Processor, FlagsFromCpuidWords) {
  struct Case { uint32_t edx, ext; bool sse_integer, sse_float, sse2, now; int idct; };
  const uint32_t mmx = 1u << 23, sse = 1u << 25, sse2 = 1u << 26;
  // SSE2 counts only when SSE is also present, and the integer SSE flag can come from either SSE
  // or the AMD extension bit. The iDCT choice follows: 5 with SSE2, 2 with integer SSE, otherwise
  // 1.
  for (const Case& c : {Case{mmx | sse | sse2, 0, true, true, true, false, 5},
                        Case{mmx | sse2, 0, false, false, false, false, 1},  // SSE2 without SSE
                        Case{mmx, 1u << 22, true, false, false, false, 2},   // AMD MMX extensions
                        Case{mmx, 1u << 31, false, false, false, true, 1},
                        Case{mmx | sse, 0, true, true, false, false, 2}}) {
    CpuidWords w;
    w.std1_edx = c.edx;
    w.ext1_edx = c.ext;
    const ProcessorFlags f = FlagsFromCpuid(w);
    EXPECT_TRUE(f.mmx);
    EXPECT_EQ(f.sse_integer, c.sse_integer);
    EXPECT_EQ(f.sse_float, c.sse_float);
    EXPECT_EQ(f.sse2, c.sse2);
    EXPECT_EQ(f.amd_3dnow, c.now);
    EXPECT_EQ(BestIntegerIdct(f), c.idct);
  }
  Settings s;
  ProcessorFlags no_sse2;
  no_sse2.sse_integer = true;
  // Code 5 needs SSE2, so on a processor with only integer SSE it drops to 2, the best that one
  // can run.
  s.iDCT_Algorithm = 5;
  NormaliseIdct(s, no_sse2);
  EXPECT_EQ(s.iDCT_Algorithm, 2);
}

TEST(Processor, KernelChoiceAndCap) {
  ProcessorFlags avx2, sse2;
  sse2.mmx = sse2.sse_integer = sse2.sse_float = sse2.sse2 = true;
  avx2 = sse2;
  avx2.avx2 = true;
  struct Case { const ProcessorFlags* cpu; const char* option; const char* env; CpuTier want; bool note; };
  // A null option or env means none was given. A request the processor can't meet, or avx512, ends
  // at the best available tier with a note; a request that can be met leaves the note empty.
  for (const Case& c : {Case{&avx2, nullptr, nullptr, CpuTier::kAvx2, false},
                        Case{&avx2, nullptr, "plain", CpuTier::kPlain, false},
                        Case{&avx2, "sse2", "plain", CpuTier::kSse2, false},  // the option wins
                        Case{&sse2, "avx2", nullptr, CpuTier::kSse2, true},   // falls back, says so
                        Case{&sse2, nullptr, "avx2", CpuTier::kSse2, true},
                        Case{&avx2, nullptr, "avx512", CpuTier::kAvx2, true}}) {
    std::string note;
    const ProcessorFlags f = ChooseKernelCpu(*c.cpu, c.option, c.env, &note);
    EXPECT_EQ(BestTier(f), c.want) << (c.option ? c.option : "-") << " " << (c.env ? c.env : "-");
    EXPECT_EQ(!note.empty(), c.note) << note;
    EXPECT_EQ(note.find('\n'), std::string::npos);
  }
  // Capping to plain clears the lower flags too, not just avx2.
  EXPECT_FALSE(CapFlags(avx2, CpuTier::kPlain).sse_integer);
}

}  // namespace
}  // namespace tessaly::test
