// A list of a million files costs a run little memory beyond the header's
// own bytes, and what it costs is in the run's memory figure: a small
// hostile archive cannot make extraction take gigabytes.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "gtest/gtest.h"
#include "kavrel/kavrel.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::TempDir;

// A level-0 archive of files with empty stored names and no bytes (each is
// refused, "unsafe stored name", and passed over).
std::string empty_name_archive(int files) {
  std::string archive = "kavrel -0\r\n";
  for (int i = 0; i < files; ++i) archive += "0\t\r\n";
  archive += '\x1a';
  return archive;
}

struct Measured {
  int64_t resident_growth = -1;  // bytes the peak resident memory grew by during the run
  int64_t memory_used = -1;      // the run's figure
};

// Extracts the archive in a child process (so that the peak resident memory
// is the run's alone) and reports both figures.
Measured extract_in_child(const std::string& archive, const std::string& directory) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    rusage before;
    getrusage(RUSAGE_SELF, &before);
    ExtractOptions options;
    options.directory = directory;
    Result r = extract(archive, options);
    rusage after;
    getrusage(RUSAGE_SELF, &after);
    Measured m;
    m.resident_growth = (int64_t(after.ru_maxrss) - int64_t(before.ru_maxrss)) * 1024;
    m.memory_used = r.kind() == Result::Kind::kIncomplete ? int64_t(r.memory_used()) : -1;
    ssize_t written = write(fds[1], &m, sizeof m);
    _exit(written == ssize_t(sizeof m) ? 0 : 1);
  }
  close(fds[1]);
  Measured m;
  ssize_t got = read(fds[0], &m, sizeof m);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (got != ssize_t(sizeof m) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return m;
}

TEST(HostileListTest, AMillionEmptyNamesCostLittleAndAllOfItIsCounted) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' own memory hides the run's";
#endif
  constexpr int kFiles = 1000000;
  TempDir dir;
  const std::string archive = empty_name_archive(kFiles);
  const std::string big = dir.write("big.kavrel", archive);
  const std::string small = dir.write("small.kavrel", empty_name_archive(1));
  Measured one = extract_in_child(small, dir / "out");
  Measured many = extract_in_child(big, dir / "out");
  ASSERT_GE(one.memory_used, 0);
  ASSERT_GE(many.memory_used, 0);
  const int64_t grown = many.resident_growth - one.resident_growth;
  const int64_t counted = many.memory_used - one.memory_used;
  RecordProperty("resident_bytes_per_file", std::to_string(grown / kFiles));
  RecordProperty("counted_bytes_per_file", std::to_string(counted / kFiles));
  // At most 64 bytes per file beyond the header's own bytes...
  EXPECT_LE(grown, int64_t(archive.size()) + 64 * int64_t(kFiles)) << grown / kFiles << " bytes per file";
  // ... and the figure holds what the run keeps (less the allocator's own
  // pages, a few percent).
  EXPECT_GE(counted, grown - grown / 10) << counted << " counted, " << grown << " resident";
}

}  // namespace
}  // namespace kavrel
