/*
 * Turns argument lists into a CommandLine and compares its mode, level, flags and name count with
 * tables of expected values. These tests go through one helper that lays the arguments out as main
 * would receive them. Others call the name comparison and the archive name test directly, and the
 * last two print the usage and help texts to temporary files, read them back and compare the
 * characters.
 */
#include "programs/command_line.h"

#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kavrel::cli {
namespace {

// The pointers in argv refer to the strings held in args, so the program name has to be inserted
// before they are taken: inserting later could move the strings. The closing null is not counted
// in the argument count, as in main.
CommandLine parse(std::vector<std::string> args) {
  args.insert(args.begin(), "kavrel");
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return parse_command_line(int(args.size()), argv.data());
}

// One row: the arguments after the program name, then the expected result. names is how many names
// remain once options are taken out, so {"-0", "a", "b"} gives 2.
struct ParseCase {
  std::vector<std::string> args;
  int level;
  bool extract;
  bool explicit_extract;
  bool pause;
  bool usage;
  size_t names;
};

// Without an option, a lone name decides the mode by its extension and sets pause; an option or a
// second name clears pause. A -d with no name reports explicit_extract but leaves extract false
// and asks for the usage text.
TEST(CommandLineTest, OptionsModeAndPause) {
  const ParseCase cases[] = {
      {{}, 5, false, false, true, true, 0},
      {{"report.txt"}, 5, false, false, true, false, 1},
      {{"REPORT.KAVREL"}, 5, true, false, true, false, 1},
      {{"-d", "x.kavrel"}, 5, true, true, false, false, 1},
      {{"-3", "x.kavrel"}, 3, true, false, false, false, 1},  // the name decides
      {{"-0", "a", "b"}, 0, false, false, false, false, 2},
      {{"-9", "a"}, 9, false, false, false, false, 1},
      {{"-d"}, 5, false, true, false, true, 0},
      {{"-7"}, 7, false, false, false, true, 0},
      {{"-", "a"}, 5, false, false, false, false, 2},    // "-" is a name
      {{"-55", "a"}, 5, false, false, false, false, 2},  // longer: a name
      {{".kavrel"}, 5, false, false, true, false, 1},    // 7 characters
      {{"d/x.Kavrel", "out"}, 5, true, false, false, false, 2},
  };
  for (const ParseCase& c : cases) {
    // The first row has no arguments, so there is no args[0] to use as its label.
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    CommandLine line = parse(c.args);
    EXPECT_EQ(line.level, c.level) << label;
    EXPECT_EQ(line.extract, c.extract) << label;
    EXPECT_EQ(line.explicit_extract, c.explicit_extract) << label;
    EXPECT_EQ(line.pause, c.pause) << label;
    EXPECT_EQ(line.show_usage, c.usage) << label;
    EXPECT_EQ(line.names.size(), c.names) << label;
  }
}

// "-D" shows that option letters are case-sensitive, and "--" counts as a two-character option
// rather than a name. ADD_FAILURE is reached only when parse returns instead of throwing.
TEST(CommandLineTest, UnknownTwoCharacterOptionEndsTheRun) {
  for (const char* option : {"-x", "-D", "--"}) {
    try {
      parse({option, "a"});
      ADD_FAILURE() << option;
    } catch (const CommandLineError& e) {
      EXPECT_EQ(e.text(), "Valid options are -0 through -9 or -d\n") << option;
    }
  }
}

// The commands beyond the specified ones take only a dash and one letter,
// or exactly --help / --version as the first argument; they never pause.
TEST(CommandLineTest, CommandsBeyondCompressAndExtract) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    bool usage;
    size_t names;
  };
  // Help and version drop the arguments after them, hence 0 names for {"-h", "x"}, while -c
  // without a name asks for the usage text.
  const Case cases[] = {
      {{"-l", "a.kavrel"}, Command::kList, false, 1},
      {{"-t", "a.kavrel", "docs/"}, Command::kTest, false, 2},
      {{"-c", "a.kavrel", "x", "y"}, Command::kToOutput, false, 3},
      {{"-c"}, Command::kToOutput, true, 0},
      {{"--help"}, Command::kHelp, false, 0},
      {{"-h", "x"}, Command::kHelp, false, 0},
      {{"--version", "x"}, Command::kVersion, false, 0},
      {{"--helpme"}, Command::kArchive, false, 1},           // longer: a name
      {{"-5", "b", "--help"}, Command::kArchive, false, 2},  // only first
      {{"./--help"}, Command::kArchive, false, 1},
  };
  for (const Case& c : cases) {
    CommandLine line = parse(c.args);
    EXPECT_EQ(line.command, c.command) << c.args[0];
    EXPECT_EQ(line.show_usage, c.usage) << c.args[0];
    EXPECT_EQ(line.names.size(), c.names) << c.args[0];
    // Holds even for "-l a.kavrel": with a command given, the archive extension no longer selects
    // extraction.
    EXPECT_FALSE(line.extract) << c.args[0];
    // The kArchive rows are left out because a lone name such as "./--help" does pause, as checked
    // after the loop.
    if (c.command != Command::kArchive) {
      EXPECT_FALSE(line.pause) << c.args[0];
    }
  }
  EXPECT_TRUE(parse({"./--help"}).pause);
  // Both lines parse to level 5, one by request and one by default; level_given tells them apart.
  EXPECT_TRUE(parse({"-5", "x.kavrel"}).level_given);
  EXPECT_FALSE(parse({"-d", "x.kavrel"}).level_given);
}

// Unequal lengths are tried in both orders, so neither argument may pass as a prefix of the other.
// '[' and '{' differ by 0x20, just as 'A' and 'a' do, so folding by that bit alone would wrongly
// match them.
TEST(CommandLineTest, NamesEqualNocaseFoldsOnlyAsciiCapitals) {
  EXPECT_TRUE(names_equal_nocase("KAVREL", "kavrel"));
  EXPECT_TRUE(names_equal_nocase("", ""));
  EXPECT_FALSE(names_equal_nocase("kavrel", "kavrels"));
  EXPECT_FALSE(names_equal_nocase("kavrels", "kavrel"));
  EXPECT_FALSE(names_equal_nocase("\xC4", "\xE4"));  // no folding beyond A-Z
  EXPECT_FALSE(names_equal_nocase("[", "{"));
}

// The extension with its dot takes seven characters, so at least one must precede it. "a_kavrel"
// is long enough but has no dot, and a trailing slash spoils the match.
TEST(CommandLineTest, ArchiveNameNeedsEightCharactersAndTheExtension) {
  EXPECT_TRUE(is_archive_name("a.kavrel"));
  EXPECT_TRUE(is_archive_name("dir/A.KaVrEl"));
  EXPECT_FALSE(is_archive_name(".kavrel"));
  EXPECT_FALSE(is_archive_name("akavrel"));
  EXPECT_FALSE(is_archive_name("a.kavrel/"));
  EXPECT_FALSE(is_archive_name("a_kavrel"));
}

// The whole usage text, byte for byte, with "%d" given as 5.
TEST(CommandLineTest, UsageTextIsExact) {
  FILE* out = std::tmpfile();
  print_usage(out);
  std::rewind(out);
  std::string text;
  // c is an int so that EOF stays distinct from any byte value.
  for (int c; (c = std::fgetc(out)) != EOF;) text.push_back(char(c));
  std::fclose(out);
  const char* const lines[] = {
      "kavrel v2 archiver",
      "",
      "To compress or extract, drop a file or folder on the kavrel icon.",
      "The output will be put in the same folder as the input.",
      "",
      "Or from a command window: To compress:",
      "  kavrel -level file               (compresses to file.kavrel)",
      "  kavrel -level archive files...   (creates archive.kavrel)",
      "  kavrel file                      (level -5, pause when done)",
      "level: -0 = store, -1 -2 -3 = faster (uses 35, 48, 59 MB)",
      "-4 -5 -6 -7 -8 = smaller (uses 133, 233, 435, 837, 1643 MB)",
      "You may also compress directories.",
      "",
      "To extract or compare:",
      "  kavrel -d dir1/archive.kavrel      (extract to dir1)",
      "  kavrel -d dir1/archive.kavrel dir2 (extract to dir2)",
      "  kavrel archive.kavrel              (extract, pause when done)",
      "",
      "To view contents: more < archive.kavrel",
      "",
  };
  std::string expected;
  // Each entry gains a newline, so the empty last entry stands for a blank line at the end of the
  // text.
  for (const char* line : lines) expected += std::string(line) + "\n";
  EXPECT_EQ(text, expected);
}

// --help is the usage text, unchanged, then one line per command beyond it.
TEST(CommandLineTest, HelpTextStartsWithTheUsageText) {
  FILE* usage = std::tmpfile();
  FILE* help = std::tmpfile();
  print_usage(usage);
  print_help(help);
  std::string texts[2];
  FILE* files[2] = {usage, help};
  for (int i = 0; i < 2; ++i) {
    std::rewind(files[i]);
    for (int c; (c = std::fgetc(files[i])) != EOF;) texts[i].push_back(char(c));
    std::fclose(files[i]);
  }
  // An assertion, because the searches below start at the length of the usage text and mean
  // nothing unless help begins with it. Starting there keeps a match inside the usage text from
  // counting.
  ASSERT_EQ(texts[1].compare(0, texts[0].size(), texts[0]), 0);
  for (const char* line : {"  kavrel -l archive.kavrel ", "  kavrel -t archive.kavrel ", "  kavrel -c archive.kavrel ",
                           "  kavrel -level archive - ", "./--help", "See kavrel(1)"}) {
    EXPECT_NE(texts[1].find(line, texts[0].size()), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace kavrel::cli
