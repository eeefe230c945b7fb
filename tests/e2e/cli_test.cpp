// The kavrel executable as a user meets it: messages, the closing pause,
// exit statuses, write errors and round trips of real sample files.

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/generated_data.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::ProcessOptions;
using test::read_file;
using test::run_kavrel;
using test::RunResult;
using test::strip_progress;
using test::TempDir;

const char kPrompt[] = "\nClose this window or press ENTER to continue...\n";

// Standard input on a terminal where ENTER is pressed: the closing pause waits.
ProcessOptions at_terminal() {
  ProcessOptions options;
  options.terminal_in = true;
  options.terminal_input = "\n";
  return options;
}

TEST(CliTest, NoArgumentsPrintsUsageThenPauses) {
  RunResult r = run_kavrel({}, at_terminal());
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out.rfind("kavrel v2 archiver\n", 0), 0u);
  const std::string tail = "To view contents: more < archive.kavrel\n\n" + std::string(kPrompt);
  EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
}

TEST(CliTest, SingleNameCompressesOrExtractsInPlaceAndPauses) {
  TempDir dir;
  dir.write("report.txt", "quarterly");
  ProcessOptions in_dir = at_terminal();
  in_dir.cwd = dir.path();
  RunResult c = run_kavrel({"report.txt"}, in_dir);
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(read_file(dir / "report.txt.kavrel").substr(0, 11), "kavrel -5\r\n");
  EXPECT_EQ(c.out.substr(c.out.size() - std::string(kPrompt).size()), kPrompt);

  ASSERT_EQ(rename((dir / "report.txt.kavrel").c_str(), (dir / "REPORT.KAVREL").c_str()), 0);
  ASSERT_EQ(unlink((dir / "report.txt").c_str()), 0);
  RunResult x = run_kavrel({"REPORT.KAVREL"}, in_dir);
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_NE(strip_progress(x.out).find("Extracting ./report.txt 9 -> done        \n"), std::string::npos) << x.out;
  EXPECT_EQ(read_file(dir / "report.txt"), "quarterly");
  EXPECT_EQ(x.out.substr(x.out.size() - std::string(kPrompt).size()), kPrompt);

  // With an option there is no pause.
  RunResult again = run_kavrel({"-d", "REPORT.KAVREL"}, in_dir);
  EXPECT_EQ(again.status, 0);
  EXPECT_EQ(again.out.find("Close this window"), std::string::npos);
}

TEST(CliTest, TheClosingPauseWaitsOnlyForATerminal) {
  TempDir dir;
  dir.write("a", "alpha");
  RunResult r = run_kavrel({dir / "a"});  // standard input is /dev/null
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.find("Close this window"), std::string::npos) << r.out;

  // A loop reading names from a list: no run eats the rest of the list.
  dir.write("b", "beta");
  dir.write("c", "gamma");
  dir.write("list", (dir / "a") + "\n" + (dir / "b") + "\n" + (dir / "c") + "\n");
  RunResult loop = test::run_program(
      {"/bin/sh", "-c", "while read f; do \"$0\" \"$f\"; done < \"$1\"", KAVREL_BINARY, dir / "list"});
  EXPECT_EQ(loop.status, 0) << loop.out << loop.err;
  for (const char* name : {"a", "b", "c"}) {
    EXPECT_TRUE(test::path_exists(dir / (std::string(name) + ".kavrel"))) << name;
  }
}

// The person at the terminal sees what the pause waits for, even when the
// messages go to a log: the prompt is also shown on standard error when that
// is a terminal and standard output is not.
TEST(CliTest, TheClosingPausesPromptIsShownWhereItsReaderIs) {
  TempDir dir;
  dir.write("a", "alpha");
  ProcessOptions typing = at_terminal();
  typing.terminal_out = true;
  typing.cwd = dir.path();
  RunResult logged = test::run_program({"/bin/sh", "-c", "exec \"$0\" a 2>&1 >log", KAVREL_BINARY}, typing);
  EXPECT_EQ(logged.status, 0);
  EXPECT_EQ(logged.out, kPrompt);
  const std::string log = read_file(dir / "log");
  EXPECT_EQ(log.substr(log.size() - std::string(kPrompt).size()), kPrompt);
  // On the terminal itself it is there once.
  RunResult shown = test::run_program({"/bin/sh", "-c", "exec \"$0\" a.kavrel 2>&1", KAVREL_BINARY}, typing);
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.out.find(kPrompt), shown.out.size() - std::string(kPrompt).size()) << shown.out;
}

// A run in the background of a terminal's shell (kavrel photos &) cannot be
// answered: it ends without the pause instead of being stopped by the
// terminal when it reads.
TEST(CliTest, ABackgroundRunDoesNotPause) {
  TempDir dir;
  dir.write("a", "alpha");
  ProcessOptions typing = at_terminal();
  typing.terminal_out = true;
  typing.cwd = dir.path();
  // The terminal is the session's own, and the shell keeps the foreground.
  const char* script =
      "set -m; \"$0\" a >log 2>&1 & pid=$!; i=0; while kill -0 $pid 2>/dev/null && [ $i -lt 100 ]; do sleep 0.1; "
      "i=$((i+1)); done; if kill -0 $pid 2>/dev/null; then kill -KILL $pid; echo stopped; else wait $pid; echo ended "
      "$?; fi";
  RunResult r = test::run_program({"/usr/bin/setsid", "-c", "/bin/sh", "-c", script, KAVREL_BINARY}, typing);
  EXPECT_NE(r.out.find("ended 0"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "log").find("Close this window"), std::string::npos);
  EXPECT_TRUE(test::path_exists(dir / "a.kavrel"));
}

TEST(CliTest, FatalErrorTextsAlsoReachStandardErrorWhenOutputIsNoTerminal) {
  TempDir dir;
  dir.write("a", "alpha");
  dir.write("bad.kavrel", "not an archive");
  dir.write("cut.kavrel", "kavrel -0\r\n5\tf\n\x1a");
  dir.write("short.kavrel", "kavrel -0\r\n5\tf\r\n\x1a");
  struct Case {
    std::vector<std::string> args;
    std::string text;
  };
  const Case cases[] = {
      {{"-d", dir / "bad.kavrel"}, (dir / "bad.kavrel") + ": not a kavrel file\n"},
      {{"-d", dir / "cut.kavrel"}, (dir / "cut.kavrel") + ": header corrupted at "},
      {{"-d", dir / "short.kavrel", dir / "out"}, (dir / "short.kavrel") + ": unexpected end of archive"},
      {{"-q", dir / "a"}, "Valid options are -0 through -9 or -d\n\n"},
      {{"-0", dir / "missing"}, "Nothing to compress\n\n"},
  };
  for (const Case& c : cases) {
    RunResult to_file = run_kavrel(c.args);
    EXPECT_EQ(to_file.status, 2);
    EXPECT_NE(to_file.out.find(c.text), std::string::npos) << to_file.out;
    EXPECT_NE(to_file.err.find(c.text), std::string::npos) << to_file.err;

    ProcessOptions terminal;
    terminal.terminal_out = true;
    RunResult shown = run_kavrel(c.args, terminal);
    EXPECT_NE(shown.out.find(c.text), std::string::npos) << shown.out;
    EXPECT_EQ(shown.err.find(c.text), std::string::npos) << shown.err;

    // Both to one file: once.
    ProcessOptions merged;
    merged.merge_err = true;
    RunResult log = run_kavrel(c.args, merged);
    size_t at = log.out.find(c.text);
    EXPECT_NE(at, std::string::npos) << log.out;
    EXPECT_EQ(log.out.find(c.text, at + 1), std::string::npos) << log.out;
  }
}

TEST(CliTest, TablesCostMemoryOnlyWhereTheyAreUsed) {
  // Level 9 maps about 3 GB of tables; a run that codes one byte touches
  // almost none of their pages.
  TempDir dir;
  dir.write("a", "x");
  RunResult c = run_kavrel({"-9", dir / "a"});
  EXPECT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_LT(read_file(dir / "a.kavrel").size(), 32u);
  RunResult x = run_kavrel({"-d", dir / "a.kavrel", dir / "out"});
  EXPECT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_EQ(read_file(dir / "out/a"), "x");
  for (const RunResult& r : {c, x}) EXPECT_LT(r.max_resident_kib, 128 * 1024) << r.out;
}

TEST(CliTest, ShortArchiveNameIsCompressedNotExtracted) {
  TempDir dir;
  dir.write(".kavrel", "seven");
  ProcessOptions in_dir;
  in_dir.cwd = dir.path();
  RunResult r = run_kavrel({"-0", ".kavrel"}, in_dir);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(read_file(dir / ".kavrel.kavrel"), std::string("kavrel -0\r\n5\t.kavrel\r\n\x1a\0\0\0\0\x05seven", 33));
}

TEST(CliTest, ExitStatuses) {
  TempDir dir;
  dir.write("a", "alpha");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_has;
  };
  const Case cases[] = {
      {{"-0", dir / "a"}, 0, "5 -> 27\n"},
      {{"-0", dir / "b", dir / "a", dir / "missing"}, 1, "missing: not found, skipping...\n"},
      {{"-q", dir / "a"}, 2, "Valid options are -0 through -9 or -d\n\n"},
      {{"-0"}, 2, "kavrel v2 archiver\n"},
      {{"-0", dir / "missing"}, 2, "Nothing to compress\n\n"},
      {{"-d", dir / "a"}, 2, ": not a kavrel file\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_kavrel(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << c.args.back();
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
  }
  // An archive that cannot be read is said to be so, not to be no archive.
  test::make_dirs(dir / "sub.kavrel");
  for (const char* option : {"-d", "-t", "-l", "-c"}) {
    RunResult r = run_kavrel({option, dir / "sub.kavrel"});
    EXPECT_EQ(r.status, 2) << option;
    EXPECT_EQ(r.err, (dir / "sub.kavrel") + ": Is a directory\n") << option;
  }
}

TEST(CliTest, HostileHeadersEndTheRunWithAMessage) {
  TempDir dir;
  // 3 GiB files (sparse, so they take no space) whose first line never
  // ends, and whose list has a line of 3 GiB.
  const int64_t huge = int64_t(3) << 30;
  dir.write("line.kavrel", "kavrel -5" + std::string(1 << 17, ' '));
  ASSERT_EQ(truncate((dir / "line.kavrel").c_str(), huge), 0);
  dir.write("list.kavrel", "kavrel -5\r\n1\t");
  ASSERT_EQ(truncate((dir / "list.kavrel").c_str(), huge), 0);
  struct Case {
    std::string archive;
    const char* out_has;
  };
  const Case cases[] = {
      {"/dev/zero", "/dev/zero: not a kavrel file\n"},
      {dir / "line.kavrel", "line.kavrel: header corrupted at 65534\n"},
      {dir / "list.kavrel", "list.kavrel: header corrupted at 13\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_kavrel({"-d", c.archive, dir / "out"});
    EXPECT_EQ(r.status, 2) << c.archive;
    EXPECT_NE(r.out.find(c.out_has), std::string::npos) << r.out;
    EXPECT_FALSE(test::path_exists(dir / "out")) << c.archive;
  }
}

TEST(CliTest, ErrorTextsKeepTheirPlaceAmongMessages) {
  TempDir dir;
  dir.write("t/a", "a");
  ASSERT_EQ(mkfifo((dir / "t/p").c_str(), 0600), 0);
  ProcessOptions merged;
  merged.merge_err = true;
  RunResult r = run_kavrel({"-0", dir / "x", dir / "gone", dir / "t"}, merged);
  EXPECT_EQ(r.status, 1);
  std::string expected = (dir / "gone") + ": not found, skipping...\n" + (dir / "t/p") +
                         ": not a regular file, skipping...\nCreating archive ";
  EXPECT_EQ(r.out.rfind(expected, 0), 0u) << r.out;
}

TEST(CliTest, WriteErrorsOnTheArchiveEndTheRun) {
  TempDir dir;
  dir.write("a", std::string(100000, 'a'));
  ASSERT_EQ(symlink("/dev/full", (dir / "a.kavrel").c_str()), 0);
  RunResult full = run_kavrel({"-0", dir / "a"});
  EXPECT_EQ(full.status, 2);
  EXPECT_NE(full.err.find((dir / "a.kavrel") + ": No space left on device\n"), std::string::npos) << full.err;
  EXPECT_EQ(full.out.find("Time "), std::string::npos);

  ASSERT_EQ(unlink((dir / "a.kavrel").c_str()), 0);
  ProcessOptions limited;
  limited.file_size_limit = 50000;  // the header fits, the body does not
  RunResult big = run_kavrel({"-0", dir / "a"}, limited);
  EXPECT_EQ(big.status, 2);
  EXPECT_NE(big.err.find((dir / "a.kavrel") + ": File too large\n"), std::string::npos) << big.err;
  EXPECT_EQ(big.out.find(" -> 100000"), std::string::npos) << big.out;
}

// An archive name that is a FIFO or a device is written in place; the
// sizes reported are the bytes written there, as for a file (more than
// the stream's buffer holds, so that they are not just what is buffered).
TEST(CliTest, AnArchiveWrittenToAFifoOrADeviceReportsItsSize) {
  TempDir dir;
  dir.write("a", test::text_input(3 << 20, 4));
  RunResult file = run_kavrel({"-0", dir / "a"});
  ASSERT_EQ(file.status, 0);
  const std::string archive = read_file(dir / "a.kavrel");
  const std::string sizes = std::to_string(3 << 20) + " -> " + std::to_string(archive.size()) + "\n";
  ASSERT_NE(file.out.find(sizes), std::string::npos) << file.out;
  ASSERT_EQ(mkfifo((dir / "f.kavrel").c_str(), 0600), 0);
  ASSERT_EQ(symlink("/dev/null", (dir / "n.kavrel").c_str()), 0);
  ProcessOptions in_dir;
  in_dir.cwd = dir.path();
  const char* const scripts[] = {"cat f.kavrel >copy & \"$0\" -0 f a; s=$?; wait; exit $s", "\"$0\" -0 n a"};
  for (const char* script : scripts) {
    RunResult r = test::run_program({"/bin/sh", "-c", script, KAVREL_BINARY}, in_dir);
    EXPECT_EQ(r.status, 0) << script << r.err;
    EXPECT_NE(r.out.find(sizes), std::string::npos) << script << "\n" << r.out;
    EXPECT_EQ(r.out.find(" -> 0 "), std::string::npos) << script << "\n" << r.out;
  }
  EXPECT_TRUE(read_file(dir / "copy") == archive);
}

TEST(CliTest, WriteErrorsOnExtractedFilesEndTheRunWithoutDone) {
  TempDir dir;
  dir.write("in/a", std::string(100000, 'a'));
  ASSERT_EQ(run_kavrel({"-0", dir / "in/a"}).status, 0);
  ProcessOptions limited;
  limited.file_size_limit = 50000;
  RunResult r = run_kavrel({"-d", dir / "in/a.kavrel", dir / "out"}, limited);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, (dir / "out/a") + ": File too large\n");
  EXPECT_EQ(strip_progress(r.out).find("done"), std::string::npos) << r.out;
}

TEST(CliTest, ReadOnlyArchiveExtracts) {
  TempDir dir;
  dir.write("in/a", "read only");
  ASSERT_EQ(run_kavrel({"-0", dir / "in/a"}).status, 0);
  ASSERT_EQ(chmod((dir / "in/a.kavrel").c_str(), 0444), 0);
  RunResult r = run_kavrel({"-d", dir / "in/a.kavrel", dir / "out"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_file(dir / "out/a"), "read only");
}

// The sample corpus, whole at level 0 and in small slices above it, with
// empty files and nested directories around it.
void round_trip_corpus(const std::string& level, size_t slice) {
  std::string corpus = test::corpus_dir();
  if (corpus.empty()) GTEST_SKIP() << "no sample corpus";
  TempDir dir;
  const char* names[] = {"prose.txt",  "src.h",      "page.html", "words.txt", "elf64.bin",
                         "x86-32.bin", "photo1.jpg", "rgb24.bmp", "gray8.bmp", "gray.pgm",
                         "rgb.tif",    "gray.tif",   "audio.wav", "tree.tar",  "records.dat"};
  int files = 0;
  for (int i = 0; i < 15; ++i) {
    std::string path = test::corpus_file(names[i]);
    if (path.empty()) continue;
    std::string bytes = read_file(path);
    if (slice > 0) bytes = bytes.substr(0, slice);
    dir.write(std::string("in/set/") + (i % 3 == 0 ? "" : i % 3 == 1 ? "one/" : "one/two/") + names[i], bytes);
    ++files;
  }
  dir.write("in/set/empty", "");
  dir.write("in/set/one/two/three/empty", "");
  test::make_dirs(dir / "in/set/vacant");
  RunResult c = run_kavrel({level, dir / "in/set"});
  ASSERT_EQ(c.status, 0) << c.out << c.err;
  EXPECT_EQ(strip_progress(c.out).find("Transform fails"), std::string::npos) << c.out;
  RunResult x = run_kavrel({"-d", dir / "in/set.kavrel", dir / "out"});
  ASSERT_EQ(x.status, 0) << x.out << x.err;
  EXPECT_FALSE(test::path_exists(dir / "out/set/vacant"));  // directories are not stored
  ASSERT_EQ(rmdir((dir / "in/set/vacant").c_str()), 0);
  RunResult diff = test::run_program({"/usr/bin/diff", "-r", dir / "in/set", dir / "out/set"});
  EXPECT_EQ(diff.status, 0) << diff.out;
  EXPECT_GT(files, 0);
}

TEST(CliTest, CorpusRoundTripAtLevelZero) { round_trip_corpus("-0", 0); }

TEST(CliTest, CorpusSlicesRoundTripAtLevelTwo) { round_trip_corpus("-2", 8192); }

}  // namespace
}  // namespace kavrel
