/*
 * Checks that a staged file is written under a temporary name in a directory given by descriptor
 * and takes its final name only at commit. Each test fills a file through the fixture's helper,
 * ends it by commit, discard, finish or destruction, then lists the directory to see that no
 * temporary name stays behind.
 */
#include "driver/staged_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::list_names;
using test::read_file;
using test::TempDir;

class StagedFileTest : public ::testing::Test {
 protected:
  StagedFileTest() : dir_fd_(open(dir_.path().c_str(), O_RDONLY | O_DIRECTORY)) {}
  ~StagedFileTest() override { close(dir_fd_); }

  void write(StagedFile& file, const char* text) {
    // A failed assertion here returns only from this helper; the calling test goes on.
    ASSERT_EQ(file.create(dir_fd_), 0);
    std::fputs(text, file.stream());
  }

  // Declared before the descriptor, so the directory exists when the constructor opens it.
  TempDir dir_;
  int dir_fd_;
};

TEST_F(StagedFileTest, TheNameAppearsOnlyAtCommitAndOnlyWhenFree) {
  StagedFile file;
  write(file, "whole");
  // Until the commit the file exists only under its temporary name.
  std::vector<std::string> names = list_names(dir_.path());
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(names[0].rfind(".kavrel-", 0), 0u) << names[0];
  EXPECT_EQ(file.commit_new("f"), 0);
  EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>{"f"});
  EXPECT_EQ(read_file(dir_ / "f"), "whole");

  // A name taken meanwhile, by a file or by a link to nothing, is never replaced.
  ASSERT_EQ(symlink("nowhere", (dir_ / "link").c_str()), 0);
  // "link" points to nothing, so a check that follows links would take the name for free.
  for (const char* taken : {"f", "link"}) {
    StagedFile second;
    write(second, "other");
    EXPECT_EQ(second.commit_new(taken), EEXIST) << taken;
    EXPECT_FALSE(second.pending());
  }
  EXPECT_EQ(read_file(dir_ / "f"), "whole");
  EXPECT_FALSE(test::path_exists(dir_ / "nowhere"));
  EXPECT_EQ(list_names(dir_.path()), (std::vector<std::string>{"f", "link"}));
}

TEST_F(StagedFileTest, ReplaceCommitsOverTheOldFileWithItsOwnBytes) {
  dir_.write("a", "old contents, longer");
  StagedFile file;
  write(file, "new");
  EXPECT_EQ(read_file(dir_ / "a"), "old contents, longer");
  EXPECT_EQ(file.commit_replace("a"), 0);
  // Writing in place without truncating would leave "new contents, longer".
  EXPECT_EQ(read_file(dir_ / "a"), "new");
  EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>{"a"});
}

TEST_F(StagedFileTest, DiscardDestructionAndFailedCommitsLeaveNothing) {
  {
    StagedFile dropped;
    write(dropped, "x");
  }
  StagedFile discarded;
  write(discarded, "x");
  discarded.discard();
  EXPECT_FALSE(discarded.pending());
  StagedFile misnamed;
  write(misnamed, "x");
  EXPECT_EQ(misnamed.commit_new("no/such/dir"), ENOENT);
  // The other two objects are still alive here, so the discard and the failed commit themselves
  // must have removed their files.
  EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>{});
}

TEST_F(StagedFileTest, AWriteErrorIsReportedByFinishAndRemovesTheFile) {
  StagedFile file;
  write(file, "x");
  // A stream whose descriptor no longer takes writes.
  int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  // The "x" is still in the stream's buffer, so the error first shows when that is flushed.
  ASSERT_GE(dup2(full, fileno(file.stream())), 0);
  close(full);
  EXPECT_EQ(file.finish(), ENOSPC);
  EXPECT_FALSE(file.pending());
  EXPECT_EQ(list_names(dir_.path()), std::vector<std::string>{});
}

}  // namespace
}  // namespace kavrel
