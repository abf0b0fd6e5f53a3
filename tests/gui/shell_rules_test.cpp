// The desktop program's rules that need no window: numbered successors of a
// dropped or added name, the dialogs' extensions, the command line.
#include <gtest/gtest.h>

#include <set>

#include "shell/command_line.h"
#include "shell/source_names.h"

namespace tessaly {
namespace {

// Each row gives a start name, the rule and the full expected list. A name comes back only if
// exists accepts it, so missing_1.vob yields an empty list rather than itself.
TEST(NumberedSeries, DropAndAddRules) {
  const std::set<std::string> files = {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB", "clip9.vob", "clip10.vob",
                                       "a_1.ts",       "a_2.ts",       "b_8.vob",      "b_9.vob",   "x.m2v"};
  // The lookup is an exact, case-sensitive match against the set above, so no row touches the
  // disk.
  auto exists = [&](const std::string& n) { return files.count(n) > 0; };
  using V = std::vector<std::string>;
  struct Case {
    const char* first;
    SuccessorRule rule;
    V names;
  } cases[] = {
      {"VTS_01_1.VOB", SuccessorRule::Drop, {"VTS_01_1.VOB", "VTS_01_2.VOB", "VTS_01_3.VOB"}},
      {"VTS_01_2.VOB", SuccessorRule::Add, {"VTS_01_2.VOB", "VTS_01_3.VOB"}},
      {"clip9.vob", SuccessorRule::Drop, {"clip9.vob"}},  // 9 is not counted on
      {"a_1.ts", SuccessorRule::Drop, {"a_1.ts"}},        // five places before the end is "_"
      {"a_1.ts", SuccessorRule::Add, {"a_1.ts", "a_2.ts"}},
      {"b_8.vob", SuccessorRule::Drop, {"b_8.vob", "b_9.vob"}},
      {"x.m2v", SuccessorRule::Drop, {"x.m2v"}},
      {"missing_1.vob", SuccessorRule::Drop, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(NumberedSeries(c.first, c.rule, exists, 256), c.names) << c.first;
  // Three names exist, so a size of 2 can come only from the limit, and the first name counts
  // towards it.
  EXPECT_EQ(NumberedSeries("VTS_01_1.VOB", SuccessorRule::Drop, exists, 2).size(), 2u);  // the list's limit
  // Short names look at nothing outside them.
  EXPECT_EQ(NumberedSeries("1", SuccessorRule::Add, [](const std::string&) { return true; }, 256).size(), 1u);
}

TEST(Extensions, DialogsAndDrops) {
  EXPECT_TRUE(HasExtension("/a/b.TPJ", ".tpj"));
  EXPECT_TRUE(HasExtension("b.tsnx", ".tsn"));  // four characters are compared
  // From the dot on there are only three characters, too few to match four.
  EXPECT_FALSE(HasExtension("b.ts", ".tsn"));
  // A dot inside a directory name is no extension.
  EXPECT_FALSE(HasExtension("/a.tsn/b", ".tsn"));
  EXPECT_EQ(WithoutExtension("/out/movie.AVI", ".avi"), "/out/movie");
  EXPECT_EQ(WithoutExtension("/out/movie", ".avi"), "/out/movie");
  // Only an extension at the very end is cut, so an inner .avi stays.
  EXPECT_EQ(WithoutExtension("/out/movie.avi.tpj", ".avi"), "/out/movie.avi.tpj");
}

TEST(CommandLine, TwoWordsAndAnExactSwitch) {
  struct Case {
    std::vector<const char*> args;
    // Rows that expect None also expect an empty session: a rejected switch must not leave its
    // file name behind.
    CommandLineSwitch action;
    const char* session;
  } cases[] = {
      {{"tessaly"}, CommandLineSwitch::None, ""},
      {{"tessaly", "/saveavi"}, CommandLineSwitch::None, ""},  // one word
      {{"tessaly", "/SAVEAVI", "job.tsn"}, CommandLineSwitch::None, ""},
      {{"tessaly", "/saveavix", "job.tsn"}, CommandLineSwitch::None, ""},
      {{"tessaly", "/preview", "job.tsn"}, CommandLineSwitch::Preview, "job.tsn"},
      {{"tessaly", "--open", "a.vob"}, CommandLineSwitch::Open, "a.vob"},
      {{"tessaly", "/saveavi", "/tmp/my job.tsn", "more"}, CommandLineSwitch::SaveAvi, "/tmp/my job.tsn"},
  };
  for (const Case& c : cases) {
    std::vector<char*> argv;
    // The cast only fits the char* array that the parser takes; these are string literals and must
    // not be written to. No null pointer follows the last word, so the parser has to go by the
    // count.
    for (const char* a : c.args) argv.push_back(const_cast<char*>(a));
    const CommandLine l = ParseCommandLine(int(argv.size()), argv.data());
    EXPECT_EQ(l.action, c.action) << c.args.size();
    EXPECT_EQ(l.session, c.session);
  }
}

}  // namespace
}  // namespace tessaly
