// The commands beyond compressing and extracting, as a user runs them: list,
// help and version, and what the program does with its own output streams
// (a terminal's status line, a log flushed line by line, failed writes).

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kavrel/version.h"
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

ProcessOptions on_terminal(int columns = 80) {
  ProcessOptions options;
  options.terminal_out = true;
  options.terminal_columns = columns;
  return options;
}

// Runs a shell command line with $0 the kavrel executable.
RunResult run_shell(const std::string& script, const std::string& cwd) {
  ProcessOptions options;
  options.cwd = cwd;
  return test::run_program({"/bin/sh", "-c", script, KAVREL_BINARY}, options);
}

TEST(CommandsTest, HelpAndVersion) {
  RunResult version = run_kavrel({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, std::string("kavrel ") + KAVREL_VERSION_STRING + "\n");

  // At a terminal neither pauses, unlike a single name.
  ProcessOptions typing;
  typing.terminal_in = true;
  typing.terminal_input = "\n";
  RunResult help = run_kavrel({"--help"}, typing);
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out.rfind("kavrel v2 archiver\n", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("See kavrel(1)"), std::string::npos) << help.out;
  EXPECT_EQ(help.out.find("Close this window"), std::string::npos) << help.out;

  // A file called --help is still reachable.
  TempDir dir;
  dir.write("--help", "help me");
  ProcessOptions in_dir;
  in_dir.cwd = dir.path();
  EXPECT_EQ(run_kavrel({"-0", "./--help"}, in_dir).status, 0);
  EXPECT_EQ(read_file(dir / "--help.kavrel"), std::string("kavrel -0\r\n7\t--help\r\n\x1a\0\0\0\0\x07help me", 34));
  // Other unknown two-character options still end the run as before.
  RunResult bad = run_kavrel({"-x", "x"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.out, "Valid options are -0 through -9 or -d\n\n");
}

TEST(CommandsTest, ListPlainForScriptsAndATableOnATerminal) {
  TempDir dir;
  dir.write("t/a.txt", "alpha");
  dir.write("t/sub/b", std::string(1000, 'b'));
  dir.write("t/\033[31mred", "c");
  ASSERT_EQ(run_kavrel({"-1", dir / "x", dir / "t"}).status, 0);

  RunResult plain = run_kavrel({"-l", dir / "x.kavrel"});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out, "1\tt/\\033[31mred\n5\tt/a.txt\n1000\tt/sub/b\n");
  EXPECT_EQ(plain.err, "");

  RunResult table = run_kavrel({"-l", dir / "x.kavrel"}, on_terminal());
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(table.out, (dir / "x.kavrel") +
                           ": level 1\n           1  t/\\033[31mred\n           5  t/a.txt\n"
                           "        1000  t/sub/b\n3 file(s), 1006 bytes\n");

  dir.write("cut.kavrel", "kavrel -1\r\n5\ta\n\x1a");
  dir.write("text.kavrel", "just text");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"-l", dir / "cut.kavrel"}, (dir / "cut.kavrel") + ": header corrupted at "},
      {{"-l", dir / "text.kavrel"}, (dir / "text.kavrel") + ": not a kavrel file\n"},
      {{"-l", dir / "gone.kavrel"}, (dir / "gone.kavrel") + ": No such file or directory\n"},
      {{"-l", dir / "x.kavrel", "more"}, "-l takes one archive name\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_kavrel(c.args);
    EXPECT_EQ(r.status, 2) << c.args[1];
    EXPECT_EQ(r.out, "") << c.args[1];
    EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
  }
}

TEST(CommandsTest, ALevelOptionBeforeAnArchiveNameIsNotedAndIgnored) {
  TempDir dir;
  dir.write("in/a", "alpha");
  ASSERT_EQ(run_kavrel({"-2", dir / "in/a"}).status, 0);
  RunResult r = run_kavrel({"-7", dir / "in/a.kavrel", dir / "out"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Extracting 1 file(s) from " + (dir / "in/a.kavrel") + " -2\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "note: the level option -7 is ignored: " + (dir / "in/a.kavrel") +
                       " is an archive, extracted at its own level\n");
  EXPECT_EQ(read_file(dir / "out/a"), "alpha");
}

// Standard output that cannot be written (full, or closed from the start):
// said on standard error, exit status at least 1, the files written stay.
TEST(CommandsTest, AFailedWriteToStandardOutputCounts) {
  TempDir dir;
  dir.write("text", std::string(20000, 't'));
  ASSERT_EQ(run_kavrel({"-1", dir / "text"}).status, 0);
  struct Case {
    const char* script;
    const char* made;
    const char* err;
  };
  const Case cases[] = {
      {"\"$0\" -d text.kavrel x >/dev/full", "x/text", "kavrel: standard output: No space left on device\n"},
      {"\"$0\" -1 t2 text >/dev/full", "t2.kavrel", "kavrel: standard output: No space left on device\n"},
      {"\"$0\" -1 t3 text >&-", "t3.kavrel", "kavrel: standard output: Bad file descriptor\n"},
      {"\"$0\" -l text.kavrel >&-", "", "kavrel: standard output: Bad file descriptor\n"},
      {"\"$0\" --version >/dev/full", "", "kavrel: standard output: No space left on device\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_shell(c.script, dir.path());
    EXPECT_EQ(r.status, 1) << c.script;
    EXPECT_EQ(r.err, c.err) << c.script;
    if (*c.made != '\0') {
      EXPECT_EQ(read_file(dir / c.made).substr(0, 7), c.made[0] == 'x' ? "ttttttt" : "kavrel ") << c.script;
    }
  }
  // A run that failed keeps its status 2.
  RunResult failed = run_shell("\"$0\" -d missing.kavrel >/dev/full", dir.path());
  EXPECT_EQ(failed.status, 2);
  EXPECT_NE(failed.err.find("missing.kavrel: No such file or directory\n"), std::string::npos) << failed.err;
}

// Removes the status line's drawing (from the save of the cursor to its
// restore) and the counters: what is left is what a log shows.
std::string strip_status(const std::string& text) {
  std::string result = text;
  for (size_t at; (at = result.find("\033D\033M\0337")) != std::string::npos;) {
    size_t end = result.find("\0338", at);
    if (end == std::string::npos) break;
    result.erase(at, end + 2 - at);
  }
  for (size_t at; (at = result.find("\0337\033D\r\033[K\0338")) != std::string::npos;) result.erase(at, 10);
  return strip_progress(result);
}

TEST(CommandsTest, TheRunsStatusLineIsDrawnOnATerminalAndNowhereElse) {
  TempDir dir;
  dir.write("in/small", "tiny");
  dir.write("in/big", test::text_input(400000, 7));
  RunResult shown = run_kavrel({"-0", dir / "x", dir / "in"}, on_terminal(120));
  ASSERT_EQ(shown.status, 0) << shown.out;
  // Drawn below the line being written: percent, bytes of the total, time.
  size_t at = shown.out.find("\0337\033D\r");
  ASSERT_NE(at, std::string::npos) << shown.out;
  std::string status = shown.out.substr(at + 5, shown.out.find("\033[K", at) - at - 5);
  EXPECT_NE(status.find("% "), std::string::npos) << status;
  EXPECT_NE(status.find(" of 390.6 KiB"), std::string::npos) << status;
  EXPECT_NE(status.find(" elapsed"), std::string::npos) << status;
  EXPECT_LT(status.size(), 120u);
  // Without it the per-file lines are as in a log.
  std::string lines = strip_status(shown.out);
  EXPECT_NE(lines.find("\n" + (dir / "in/big") + " 400000 -> 400005      \n"), std::string::npos) << lines;
  EXPECT_EQ(lines.find('\033'), std::string::npos) << lines;

  RunResult log = run_kavrel({"-0", dir / "y", dir / "in"});
  ASSERT_EQ(log.status, 0);
  EXPECT_EQ(log.out.find('\033'), std::string::npos);
  EXPECT_EQ(log.out.find('\b'), std::string::npos);
  EXPECT_NE(log.out.find((dir / "in/big") + " 400000 -> 400005      \n"), std::string::npos) << log.out;
}

// A log shows each finished line while the run goes on (and keeps it when
// the run is stopped).
TEST(CommandsTest, ALogShowsAFinishedFileWhileTheRunGoesOn) {
  TempDir dir;
  dir.write("in/a", "first");
  dir.write("in/b", test::text_input(8 << 20, 3));
  test::ChildProcess child({"/bin/sh", "-c", "exec \"$0\" -3 \"$1\" \"$2\" \"$3\" >\"$4\"", KAVREL_BINARY, dir / "x",
                            dir / "in/a", dir / "in/b", dir / "log"});
  const std::string line = (dir / "in/a") + " 5 -> ";
  std::string log;
  bool seen = false;
  for (int i = 0; i < 200 && !seen; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    log = read_file(dir / "log");
    size_t at = log.find(line);
    seen = at != std::string::npos && log.find('\n', at) != std::string::npos;
  }
  EXPECT_TRUE(seen) << log;
  EXPECT_EQ(kill(child.pid(), 0), 0) << "the run ended before the check";
  kill(child.pid(), SIGTERM);
  child.wait();
  EXPECT_NE(read_file(dir / "log").find(line), std::string::npos);
}

// The tree the archive tests below use: files before, in and after a
// directory, compressed at level 0 so that damage can be put where wanted.
struct Archived {
  TempDir dir;
  std::string a = "alpha\n";
  std::string b = test::text_input(100000, 5);
  std::string c = std::string(3000, 'c');
  Archived(const std::string& level = "-0") {
    dir.write("t/a.txt", a);
    dir.write("t/sub/b", b);
    dir.write("t/sub/c", c);
    EXPECT_EQ(run_kavrel({level, dir / "x", dir / "t"}).status, 0);
  }
  std::string archive() const { return read_file(dir / "x.kavrel"); }
  // The archive with its byte at offset (from the coded stream's start;
  // negative: from the end) changed by flip, or cut by cut bytes.
  std::string damaged(int64_t offset, int flip, size_t cut = 0) const {
    std::string bytes = archive();
    size_t start = bytes.find('\x1a') + 1;
    if (cut > 0) return bytes.substr(0, bytes.size() - cut);
    size_t at = offset >= 0 ? start + size_t(offset) : bytes.size() - size_t(-offset);
    bytes[at] = char(bytes[at] ^ flip);
    return bytes;
  }
};

TEST(CommandsTest, TestDecodesEverythingAndWritesNothing) {
  for (const char* level : {"-0", "-1"}) {
    Archived in(level);
    ProcessOptions in_dir;
    in_dir.cwd = in.dir / "t";  // where the files would go: compared, if at all
    RunResult sound = run_kavrel({"-t", in.dir / "x.kavrel"}, in_dir);
    EXPECT_EQ(sound.status, 0) << sound.out << sound.err;
    EXPECT_EQ(sound.out.rfind("Testing t/a.txt 6 -> ok          \nTesting t/sub/b 100000 -> ok          \n"
                              "Testing t/sub/c 3000 -> ok          \n3 file(s), 103006 bytes tested, no errors\n"
                              "Time ",
                              0),
              0u)
        << sound.out;
    RunResult chosen = run_kavrel({"-t", in.dir / "x.kavrel", "t/sub/c", "nothing"});
    EXPECT_EQ(chosen.status, 1);
    EXPECT_EQ(chosen.out.rfind("Testing t/sub/c 3000 -> ok          \n1 file(s), 3000 bytes tested\n", 0), 0u)
        << chosen.out;
    EXPECT_EQ(chosen.err, "nothing: not in archive\n");

    struct Damage {
      const char* label;
      int64_t offset;
      int flip;
      size_t cut;
    };
    // The first frame's type byte is at 0, the last file's 5 bytes before
    // its data (at level 1 the flips garble the coded stream instead).
    const Damage damages[] = {
        {"first byte", 0, 0x07, 0},
        {"the last frame's type", -3005, 0x07, 0},
        {"cut", 0, 0, 7},
    };
    for (const Damage& d : damages) {
      in.dir.write("bad.kavrel", in.damaged(d.offset, d.flip, d.cut));
      RunResult bad = run_kavrel({"-t", in.dir / "bad.kavrel"});
      EXPECT_EQ(bad.status, 2) << level << " " << d.label << "\n" << bad.out;
      EXPECT_EQ(bad.out.find("no errors"), std::string::npos) << bad.out;
    }
    // Nothing was written anywhere.
    EXPECT_EQ(test::list_names(in.dir.path()), (std::vector<std::string>{"bad.kavrel", "t", "x.kavrel"}));
    EXPECT_EQ(test::list_names(in.dir / "t"), (std::vector<std::string>{"a.txt", "sub"}));
  }
}

TEST(CommandsTest, ChosenFilesAreExtractedAndTheRestOfTheStreamIsNotRead) {
  Archived in;
  struct Case {
    std::vector<std::string> chosen;
    std::vector<std::string> made;  // below out/t/sub, or out/t
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"t/a.txt"}, {"a.txt"}, 0, ""},
      {{"t/sub/"}, {"sub"}, 0, ""},
      {{"t/sub", "t/a.txt"}, {"a.txt", "sub"}, 0, ""},
      {{"t/a.txt", "t/missing", "t/su"}, {"a.txt"}, 1, "t/missing: not in archive\nt/su: not in archive\n"},
  };
  int round = 0;
  for (const Case& c : cases) {
    std::string out = in.dir / ("out" + std::to_string(round++));
    std::vector<std::string> args = {"-d", in.dir / "x.kavrel", out};
    args.insert(args.end(), c.chosen.begin(), c.chosen.end());
    RunResult r = run_kavrel(args);
    EXPECT_EQ(r.status, c.status) << c.chosen[0] << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << c.chosen[0];
    EXPECT_EQ(test::list_names(out + "/t"), c.made) << c.chosen[0];
  }
  EXPECT_EQ(read_file(in.dir / "out1/t/sub/b"), in.b);
  // Damage after the last chosen file is never met.
  in.dir.write("bad.kavrel", in.damaged(-3005, 0x07));
  EXPECT_EQ(run_kavrel({"-d", in.dir / "bad.kavrel", in.dir / "first", "t/a.txt"}).status, 0);
  EXPECT_EQ(read_file(in.dir / "first/t/a.txt"), in.a);
  EXPECT_EQ(run_kavrel({"-d", in.dir / "bad.kavrel", in.dir / "all"}).status, 2);
}

TEST(CommandsTest, ToStandardOutput) {
  Archived in("-1");
  struct Case {
    std::string script;
    std::string expected;  // what the reader gets
    int status;
    std::string err;
  };
  const Case cases[] = {
      {"\"$0\" -c x.kavrel | cmp - expected && echo same", in.a + in.b + in.c, 0, ""},
      {"\"$0\" -c x.kavrel t/sub/c t/a.txt | cmp - expected && echo same", in.a + in.c, 0, ""},
      {"\"$0\" -c x.kavrel t/sub/c nothing | cmp - expected && echo same", in.c, 1, "nothing: not in archive\n"},
  };
  for (const Case& c : cases) {
    in.dir.write("expected", c.expected);
    RunResult r = run_shell("(" + c.script + "; echo $? >status) 2>err", in.dir.path());
    EXPECT_EQ(r.out, "same\n") << c.script;
    EXPECT_EQ(read_file(in.dir / "err"), c.err) << c.script;
  }
  RunResult full = run_shell("\"$0\" -c x.kavrel >/dev/full", in.dir.path());
  EXPECT_EQ(full.status, 2);
  EXPECT_EQ(full.err, "standard output: No space left on device\n");
  EXPECT_EQ(full.out, "");

  // A reader that stops early: no error text; killed by SIGPIPE, or status
  // 0 when SIGPIPE is ignored.
  in.dir.write("big", test::text_input(4 << 20, 9));
  ASSERT_EQ(run_kavrel({"-0", in.dir / "big"}).status, 0);
  const char* const scripts[] = {"(\"$0\" -c big.kavrel 2>err; echo $? >status) | head -c 10 >/dev/null",
                                 "trap '' PIPE; (\"$0\" -c big.kavrel 2>err; echo $? >status) | head -c 10 >/dev/null"};
  const char* const statuses[] = {"141\n", "0\n"};
  for (int i = 0; i < 2; ++i) {
    RunResult r = run_shell(scripts[i], in.dir.path());
    EXPECT_EQ(read_file(in.dir / "status"), statuses[i]) << scripts[i];
    EXPECT_EQ(read_file(in.dir / "err"), "") << scripts[i];
  }
}

// The data of -c shown on a terminal is all the terminal shows: a status
// line drawn there (messages on the same terminal) would be left among the
// data's lines. Where the data goes elsewhere, the terminal keeps it.
TEST(CommandsTest, TheDataOfMinusCOnATerminalIsNotMixedWithTheStatusLine) {
  Archived in("-1");
  ProcessOptions terminal = on_terminal();
  terminal.cwd = in.dir.path();
  RunResult shown = test::run_program({"/bin/sh", "-c", "exec \"$0\" -c x.kavrel t/sub/b 2>&1", KAVREL_BINARY},
                                      terminal);
  EXPECT_EQ(shown.status, 0);
  EXPECT_TRUE(shown.out == in.b) << shown.out.substr(0, 200);

  RunResult piped = test::run_program({"/bin/sh", "-c", "exec 3>&1; \"$0\" -c x.kavrel t/sub/b 2>&3 >data",
                                       KAVREL_BINARY},
                                      terminal);
  EXPECT_EQ(piped.status, 0);
  EXPECT_NE(piped.out.find("\0337\033D\r"), std::string::npos) << piped.out;
  EXPECT_EQ(read_file(in.dir / "data"), in.b);
}

TEST(CommandsTest, StandardInputAndPipesAreStoredAsStdin) {
  TempDir dir;
  struct Case {
    std::string script;
    std::string listing;
  };
  const Case cases[] = {
      {"printf abc | \"$0\" -0 x -", "3\tstdin\n"},
      {"printf abcd | \"$0\" -0 x /dev/stdin", "4\tstdin\n"},
      {"echo file >-; printf abc | \"$0\" -0 x -; rm ./-", "5\t-\n"},  // an existing "-" is a file
      {"\"$0\" -0 x - </dev/null", "0\tstdin\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_shell(c.script + " && \"$0\" -l x.kavrel", dir.path());
    EXPECT_EQ(r.status, 0) << c.script << "\n" << r.err;
    size_t at = r.out.find("Time ");
    EXPECT_EQ(r.out.substr(r.out.find('\n', at) + 1), c.listing) << c.script;
  }
  // Through tar and back.
  dir.write("tree/a", "alpha");
  dir.write("tree/d/b", "beta");
  RunResult tar = run_shell(
      "tar -cf - tree | \"$0\" -5 backup - >/dev/null && mkdir back && cd back && \"$0\" -c ../backup.kavrel | tar -xf "
      "- "
      "&& cat tree/a tree/d/b",
      dir.path());
  EXPECT_EQ(tar.status, 0) << tar.err;
  EXPECT_EQ(tar.out, "alphabeta");
}

// "-" as the archive of -l, -t, -c and -d is standard input (a pipe), where
// no file of that name exists; each prints what it prints for the archive
// by name, but for the name itself.
TEST(CommandsTest, AnArchiveFromStandardInput) {
  Archived in("-1");
  in.dir.write("cut.kavrel", in.damaged(0, 0, 40));
  struct Case {
    std::string script;
    std::string out;
    int status;
  };
  const Case cases[] = {
      {"\"$0\" -l - <x.kavrel", "6\tt/a.txt\n100000\tt/sub/b\n3000\tt/sub/c\n", 0},
      {"cat x.kavrel | \"$0\" -c - t/sub/c t/a.txt", in.a + in.c, 0},
      {"cat x.kavrel | \"$0\" -t - | grep -c ' -> ok'", "3\n", 0},
      {"cat x.kavrel | \"$0\" -d - out t/sub >/dev/null && cat out/t/sub/b out/t/sub/c", in.b + in.c, 0},
      {"mkdir here && cd here && \"$0\" -d - <../x.kavrel >/dev/null && cat t/a.txt", in.a, 0},
      // A damaged archive through a pipe is damaged as it is by name.
      {"cat cut.kavrel | \"$0\" -t - >/dev/null", "", 2},
      {"echo junk | \"$0\" -l -", "", 2},
      // An existing file called "-" is the archive.
      {"cp x.kavrel ./- && \"$0\" -l - </dev/null; s=$?; rm ./-; exit $s",
       "6\tt/a.txt\n100000\tt/sub/b\n3000\tt/sub/c\n", 0},
  };
  for (const Case& c : cases) {
    RunResult r = run_shell(c.script, in.dir.path());
    EXPECT_EQ(r.status, c.status) << c.script << "\n" << r.err;
    EXPECT_EQ(r.out, c.out) << c.script;
  }
  // The list's head on a terminal names it as the messages do.
  ProcessOptions table = on_terminal();
  table.stdin_path = in.dir / "x.kavrel";
  RunResult listed = run_kavrel({"-l", "-"}, table);
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.rfind("archive: level 1\n", 0), 0u) << listed.out;
  // A terminal is never read as an archive.
  ProcessOptions typing;
  typing.terminal_in = true;
  typing.cwd = in.dir.path();
  RunResult terminal = run_kavrel({"-l", "-"}, typing);
  EXPECT_EQ(terminal.status, 2);
  EXPECT_EQ(terminal.err, "standard input is a terminal, not an archive\n") << terminal.out;
}

// Standard input closed from the start is a read error, as cat and xz say,
// not an empty input or an empty archive: the run ends with status 2 and
// writes nothing.
TEST(CommandsTest, AClosedStandardInputIsAReadError) {
  Archived in("-0");
  struct Case {
    const char* script;
    const char* out;  // standard output (the run's own texts)
  };
  const Case cases[] = {
      {"\"$0\" -1 made - <&-", "standard input: Bad file descriptor\n"},
      {"\"$0\" -1 made x.kavrel - <&-", "standard input: Bad file descriptor\n"},
      {"\"$0\" -t - <&-", "standard input: Bad file descriptor\n"},
      {"\"$0\" -l - <&-", ""},
      {"\"$0\" -c - <&-", ""},
      {"\"$0\" -d - out <&-", "standard input: Bad file descriptor\n"},
  };
  for (const Case& c : cases) {
    RunResult r = run_shell(c.script, in.dir.path());
    EXPECT_EQ(r.status, 2) << c.script;
    EXPECT_EQ(r.err, "standard input: Bad file descriptor\n") << c.script;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << c.script << "\n" << r.out;
  }
  EXPECT_EQ(test::list_names(in.dir.path()), (std::vector<std::string>{"t", "x.kavrel"}));
  // A file called "-" is still a file when standard input is closed.
  in.dir.write("-", "dash");
  RunResult dash = run_shell("\"$0\" -0 made - <&- >/dev/null && \"$0\" -l made.kavrel", in.dir.path());
  EXPECT_EQ(dash.status, 0) << dash.err;
  EXPECT_EQ(dash.out, "4\t-\n");
}

TEST(CommandsTest, AnInterruptedReadOfStandardInputLeavesNoFile) {
  TempDir dir;
  test::make_dirs(dir / "tmp");
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  ProcessOptions options;
  options.stdin_path = dir / "pipe";
  options.cwd = dir.path();
  test::ChildProcess child({"/usr/bin/env", "TMPDIR=" + (dir / "tmp"), KAVREL_BINARY, "-1", "x", "-"}, options);
  int writer = open((dir / "pipe").c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "abc", 3), 3);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // reading by now
  // The spool lies in TMPDIR, without a name.
  std::vector<std::string> open_files;
  const std::string fds = "/proc/" + std::to_string(child.pid()) + "/fd/";
  for (const std::string& fd : test::list_names(fds)) {
    char target[4096];
    ssize_t n = readlink((fds + fd).c_str(), target, sizeof target - 1);
    if (n > 0) open_files.emplace_back(target, size_t(n));
  }
  const std::string spool_dir = dir / "tmp/";
  EXPECT_TRUE(std::any_of(open_files.begin(), open_files.end(), [&](const std::string& f) {
    return f.rfind(spool_dir, 0) == 0;
  })) << testing::PrintToString(open_files);
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  RunResult r = child.wait();
  close(writer);
  EXPECT_EQ(r.status, 128 + SIGTERM);
  EXPECT_EQ(test::list_names(dir.path()), (std::vector<std::string>{"pipe", "tmp"}));
  EXPECT_EQ(test::list_names(dir / "tmp"), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrel
