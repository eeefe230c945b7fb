// What a run leaves on disk when it fails, is interrupted or meets another
// run: archives and extracted files appear whole or not at all, and nothing
// is written through symbolic links below the target directory.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "support/frames.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::ChildProcess;
using test::kavrel_argv;
using test::list_names;
using test::ProcessOptions;
using test::read_file;
using test::run_kavrel;
using test::run_kavrel_in_process;
using test::RunResult;
using test::strip_progress;
using test::TempDir;

using Names = std::vector<std::string>;

const std::string kMarker("\x1a", 1);

// A level-0 archive made by hand from (stored name, contents) pairs.
std::string level0_archive(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string lines, stream;
  for (const auto& [name, contents] : files) {
    lines += std::to_string(contents.size()) + "\t" + name + "\r\n";
    stream += test::frame(kSegmentPlain, contents);
  }
  return "kavrel -0\r\n" + lines + kMarker + stream;
}

// Text that takes the coder a while: words and numbers in no simple order.
std::string slow_text(size_t bytes) {
  static const char* const kWords[] = {"alpha", "beta", "gamma", "delta", "kappa", "omega", "sigma", "zeta"};
  std::string text;
  uint32_t state = 7;
  while (text.size() < bytes) {
    state = state * 1103515245u + 12345u;
    text += kWords[state >> 29];
    text += std::to_string(state >> 8 & 1023) + " ";
  }
  return text;
}

// Runs kavrel in a forked copy of this process, where a signal is raised
// from the framing seam when the block with the given index has been framed.
// Returns the wait status.
int run_forked_with_signal_at_block(const std::vector<std::string>& args, int signal_number, int block) {
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    RunOptions options;
    options.after_framing = [signal_number, block](FILE*, int index) {
      if (index == block) raise(signal_number);
    };
    _exit(run_kavrel_in_process(args, options).status);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  return status;
}

// Signals whose default action ends the process without a core dump; the
// ones that dump core take the same path (and are left out so that the test
// writes no core files).
std::vector<int> terminating_signals() {
  std::vector<int> signals = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF};
#ifdef SIGSTKFLT
  signals.push_back(SIGSTKFLT);
#endif
#ifdef SIGIO
  signals.push_back(SIGIO);
#endif
#ifdef SIGPWR
  signals.push_back(SIGPWR);
#endif
#ifdef SIGRTMIN
  for (int signal_number : {SIGRTMIN, SIGRTMIN + 1, SIGRTMAX}) signals.push_back(signal_number);
#endif
  return signals;
}

TEST(SafeWritingTest, AnInterruptedCompressionLeavesTheOldArchiveOrNothing) {
  for (int signal_number : terminating_signals()) {
    for (bool had_archive : {true, false}) {
      TempDir dir;
      dir.write("a", "first input");
      dir.write("b", "second input");
      if (had_archive) dir.write("a.kavrel", "the archive made before");
      // Block 1 is b's: a is already in the archive being written.
      int status = run_forked_with_signal_at_block({"-0", dir / "a", dir / "b"}, signal_number, 1);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal_number);
      if (had_archive) {
        EXPECT_EQ(read_file(dir / "a.kavrel"), "the archive made before") << signal_number;
        EXPECT_EQ(list_names(dir.path()), (Names{"a", "a.kavrel", "b"})) << signal_number;
      } else {
        EXPECT_EQ(list_names(dir.path()), (Names{"a", "b"})) << signal_number;
      }
    }
  }
}

TEST(SafeWritingTest, AFailedCompressionLeavesTheOldArchive) {
  TempDir dir;
  dir.write("a", "first input");
  dir.write("b", "second input");
  dir.write("a.kavrel", "the archive made before");
  RunOptions options;
  std::string b = dir / "b";
  // b vanishes after it was listed, so the run fails when it comes to b.
  options.after_framing = [b](FILE*, int block) {
    if (block == 0) unlink(b.c_str());
  };
  RunResult r = run_kavrel_in_process({"-0", dir / "a", b}, options);
  EXPECT_EQ(r.status, kExitFatal);
  EXPECT_EQ(r.err, b + ": No such file or directory\n");
  EXPECT_EQ(read_file(dir / "a.kavrel"), "the archive made before");
  EXPECT_EQ(list_names(dir.path()), (Names{"a", "a.kavrel"}));
}

TEST(SafeWritingTest, RunningOutOfMemoryLeavesTheOldArchive) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer runtime cannot start under an address-space limit";
#endif
  TempDir dir;
  dir.write("a", "input");
  dir.write("a.kavrel", "the archive made before");
  ProcessOptions limited;
  limited.address_space_limit = int64_t(1) << 30;  // level 9 needs about 3 GB
  RunResult r = run_kavrel({"-9", dir / "a"}, limited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.out.find("Out of memory\n"), std::string::npos) << r.out;
  EXPECT_EQ(read_file(dir / "a.kavrel"), "the archive made before");
  EXPECT_EQ(list_names(dir.path()), (Names{"a", "a.kavrel"}));
}

TEST(SafeWritingTest, AnInterruptedExtractionLeavesNoPartialFile) {
  TempDir dir;
  dir.write("in/a_small", "small");
  dir.write("in/b_big", slow_text(300000));
  ASSERT_EQ(run_kavrel({"-2", dir / "in"}).status, 0);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    std::string out = dir / ("out" + std::to_string(signal_number));
    ChildProcess child(kavrel_argv({"-d", dir / "in.kavrel", out}));
    // Wait until the first file has its name and the second one is being
    // written under its temporary name, then interrupt.
    bool writing = false;
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
         !writing && std::chrono::steady_clock::now() < end;) {
      Names names = list_names(out + "/in");
      writing = names.size() == 2 && names[0].rfind(".kavrel-", 0) == 0 && names[1] == "a_small";
      if (!writing) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_TRUE(writing);
    kill(child.pid(), signal_number);
    RunResult r = child.wait();
    EXPECT_EQ(r.status, 128 + signal_number) << r.out << r.err;
    // The finished file and the directory made for it stay; nothing else.
    EXPECT_EQ(list_names(out + "/in"), Names{"a_small"});
    EXPECT_EQ(read_file(out + "/in/a_small"), "small");
  }
}

TEST(SafeWritingTest, TwoRunsWritingOneArchiveNeverLeaveABrokenOne) {
  TempDir dir;
  const std::string x = slow_text(20000), y = slow_text(30000);
  dir.write("x", x);
  dir.write("y", y);
  for (int round = 0; round < 3; ++round) {
    ChildProcess first(kavrel_argv({"-1", dir / "arch", dir / "x"}));
    ChildProcess second(kavrel_argv({"-1", dir / "arch", dir / "y"}));
    RunResult r1 = first.wait(), r2 = second.wait();
    // Each run either succeeded with a whole archive or failed outright.
    EXPECT_TRUE(r1.status == 0 || r1.status == 2) << r1.out << r1.err;
    EXPECT_TRUE(r2.status == 0 || r2.status == 2) << r2.out << r2.err;
    EXPECT_TRUE(r1.status == 0 || r2.status == 0);
    EXPECT_EQ(list_names(dir.path()), (Names{"arch.kavrel", "x", "y"}));
    std::string out = dir / ("out" + std::to_string(round));
    RunResult e = run_kavrel({"-d", dir / "arch.kavrel", out});
    ASSERT_EQ(e.status, 0) << e.out << e.err;
    Names names = list_names(out);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(read_file(out + "/" + names[0]), names[0] == "x" ? x : y);
    test::remove_tree(out);
  }
}

TEST(SafeWritingTest, TwoRunsExtractingIntoOneDirectoryLeaveWholeFiles) {
  TempDir dir;
  const std::string big = slow_text(200000);
  dir.write("in/a", big);
  dir.write("in/b", "small");
  ASSERT_EQ(run_kavrel({"-1", dir / "in"}).status, 0);
  for (int round = 0; round < 3; ++round) {
    std::string out = dir / ("out" + std::to_string(round));
    ChildProcess first(kavrel_argv({"-d", dir / "in.kavrel", out}));
    ChildProcess second(kavrel_argv({"-d", dir / "in.kavrel", out}));
    RunResult r1 = first.wait(), r2 = second.wait();
    // A file the other run named first is compared or, when it appeared
    // while this run decoded it, left alone: never replaced, never partial.
    EXPECT_TRUE(r1.status == 0 || r1.status == 1) << r1.out << r1.err;
    EXPECT_TRUE(r2.status == 0 || r2.status == 1) << r2.out << r2.err;
    EXPECT_EQ(list_names(out + "/in"), (Names{"a", "b"}));
    EXPECT_EQ(read_file(out + "/in/a"), big);
    EXPECT_EQ(read_file(out + "/in/b"), "small");
  }
}

TEST(SafeWritingTest, AReplacedArchiveKeepsItsPermissionsAndItsLink) {
  TempDir dir;
  dir.write("a", "input");
  dir.write("real/a.kavrel", "old");
  ASSERT_EQ(chmod((dir / "real/a.kavrel").c_str(), 0640), 0);
  ASSERT_EQ(symlink("real/a.kavrel", (dir / "a.kavrel").c_str()), 0);
  RunResult r = run_kavrel_in_process({"-0", dir / "a"});
  ASSERT_EQ(r.status, kExitOk) << r.out << r.err;
  struct stat st;
  ASSERT_EQ(lstat((dir / "a.kavrel").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat((dir / "real/a.kavrel").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(read_file(dir / "real/a.kavrel").substr(0, 11), "kavrel -0\r\n");
  EXPECT_EQ(list_names(dir / "real"), Names{"a.kavrel"});
}

TEST(SafeWritingTest, NoFileIsWrittenThroughALinkBelowTheTarget) {
  struct Case {
    const char* label;
    std::string stored;
    std::string link;  // the component that is a link, below out/
  };
  const Case cases[] = {
      {"first component", "link/f", "link"},
      {"deeper component", "real/link/f", "real/link"},
      {"link to a directory inside", "inner/f", "inner"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    test::make_dirs(dir / "outside");
    test::make_dirs(dir / "out/real/dir");
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "out/link").c_str()), 0);
    ASSERT_EQ(symlink((dir / "outside").c_str(), (dir / "out/real/link").c_str()), 0);
    ASSERT_EQ(symlink("real/dir", (dir / "out/inner").c_str()), 0);
    dir.write("x.kavrel", level0_archive({{c.stored, "planted"}, {"next", "ok"}}));
    RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
    EXPECT_EQ(r.status, kExitIncomplete) << c.label;
    std::string path = dir / ("out/" + c.stored);
    EXPECT_EQ(r.err, path + ": " + (dir / ("out/" + c.link)) + " is a symbolic link, not followed\n") << c.label;
    EXPECT_NE(r.out.find("Skipping " + path + " 7 -> not extracted\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_file(dir / "out/next"), "ok") << c.label;
    EXPECT_EQ(list_names(dir / "outside"), Names{}) << c.label;
    EXPECT_EQ(list_names(dir / "out/real/dir"), Names{}) << c.label;
  }
}

TEST(SafeWritingTest, ALinkAtTheLastComponentIsNeitherReadNorWrittenThrough) {
  struct Case {
    const char* label;
    const char* target;  // of the link out/leaf, below dir
    bool archived;       // the archive holds a file named leaf
  };
  const Case cases[] = {
      {"a link to a file outside", "outside/secret", true},
      {"a link to nothing", "outside/none", true},
      {"a link to a file inside", "out/inner", true},
      {"a link the archive does not name", "outside/secret", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("outside/secret", "the secret");
    dir.write("out/inner", "inner file");
    ASSERT_EQ(symlink((dir / c.target).c_str(), (dir / "out/leaf").c_str()), 0);
    std::vector<std::pair<std::string, std::string>> files = {{"next", "ok"}};
    if (c.archived) files.insert(files.begin(), {"leaf", "the public"});
    dir.write("x.kavrel", level0_archive(files));
    RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "out"});
    const std::string leaf = dir / "out/leaf";
    if (c.archived) {
      EXPECT_EQ(r.status, kExitIncomplete) << c.label;
      std::string expected = leaf + ": ";
      expected += leaf + " is a symbolic link, not followed\n";
      EXPECT_EQ(r.err, expected) << c.label;
      // Skipped: not compared, so no byte of the link's target is shown.
      EXPECT_NE(r.out.find("Skipping " + leaf + " 10 -> not extracted\n"), std::string::npos) << r.out;
      EXPECT_EQ(r.out.find("Comparing"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.status, kExitOk) << c.label << r.err;
    }
    EXPECT_EQ(read_file(dir / "out/next"), "ok") << c.label;
    EXPECT_EQ(list_names(dir / "outside"), Names{"secret"}) << c.label;
    EXPECT_EQ(read_file(dir / "outside/secret"), "the secret") << c.label;
    EXPECT_EQ(read_file(dir / "out/inner"), "inner file") << c.label;
    char target[256] = {};
    ASSERT_GT(readlink(leaf.c_str(), target, sizeof target - 1), 0) << c.label;
    EXPECT_EQ(std::string(target), dir / c.target) << c.label;
  }
}

TEST(SafeWritingTest, TheTargetDirectoryItselfMayBeALink) {
  TempDir dir;
  test::make_dirs(dir / "real");
  ASSERT_EQ(symlink("real", (dir / "target").c_str()), 0);
  dir.write("x.kavrel", level0_archive({{"sub/f", "through the named link"}}));
  RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", dir / "target"});
  EXPECT_EQ(r.status, kExitOk) << r.out << r.err;
  EXPECT_EQ(read_file(dir / "real/sub/f"), "through the named link");
  EXPECT_NE(r.out.find("Created directory " + (dir / "target/sub") + "\n"), std::string::npos) << r.out;
  EXPECT_EQ(list_names(dir / "real/sub"), Names{"f"});
}

TEST(SafeWritingTest, TheErrorThatStoppedTheRunIsTheOneReported) {
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  dir.write("x.kavrel", level0_archive({{"sub/f", "x"}, {"g", "y"}}));
  test::make_dirs(dir / "locked");
  ASSERT_EQ(chmod((dir / "locked").c_str(), 0555), 0);
  ProcessOptions unprivileged;
  unprivileged.unprivileged = true;  // permissions bind
  RunResult r = run_kavrel({"-d", dir / "x.kavrel", dir / "locked"}, unprivileged);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, (dir / "locked/sub/f") + ": Permission denied\n" + (dir / "locked/g") + ": Permission denied\n");

  // A read-only target below a missing directory: the directory that could
  // not be made is the cause.
  r = run_kavrel({"-d", dir / "x.kavrel", dir / "locked/new"}, unprivileged);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), (dir / "locked/new/sub/f") + ": Permission denied");
}

TEST(SafeWritingTest, ATargetDeeperThanThePathLimitIsUsedNotReportedMissing) {
  TempDir dir;
  // 24 levels of 200-character names: a path of about 4.8 KB, made one
  // level at a time.
  const std::string level(200, 'd');
  std::string deep = dir.path();
  int fd = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 24; ++i) {
    ASSERT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    deep += "/" + level;
  }
  ASSERT_GT(deep.size(), size_t(PATH_MAX));
  dir.write("x.kavrel", level0_archive({{"sub/f", "deep"}}));
  RunResult r = run_kavrel_in_process({"-d", dir / "x.kavrel", deep});
  EXPECT_EQ(r.status, kExitOk) << r.err;
  int sub = openat(fd, "sub", O_RDONLY | O_DIRECTORY);
  EXPECT_GE(sub, 0);
  char got[8] = {};
  int f = openat(sub, "f", O_RDONLY);
  EXPECT_EQ(read(f, got, sizeof got), 4);
  EXPECT_EQ(std::string(got), "deep");
  close(f);
  close(sub);
  close(fd);

  // A name the system cannot take whole is opened one directory at a time.
  RunResult c = run_kavrel_in_process({"-0", dir / "archive", deep + "/sub/f"});
  EXPECT_EQ(c.status, kExitOk) << c.err;
  EXPECT_EQ(read_file(dir / "archive.kavrel"), "kavrel -0\r\n4\tf\r\n" + kMarker + test::frame(kSegmentPlain, "deep"));
}

}  // namespace
}  // namespace kavrel
