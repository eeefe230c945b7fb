// The directory walk of a compress run on trees deeper than the system's
// path limit: it resolves one name at a time, so such a tree is stored in
// the same sorted order, and with the same bytes, as any other.

#include "driver/input_collection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "gtest/gtest.h"
#include "support/frames.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::TempDir;

// 24 levels of 200-character names below root: some 4.8 KB of path, made one
// level at a time. Returns the deepest directory's path.
std::string make_deep_directories(const std::string& root) {
  const std::string level(200, 'd');
  std::string deep = root;
  int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < 24 && fd >= 0; ++i) {
    EXPECT_EQ(mkdirat(fd, level.c_str(), 0755), 0);
    int next = openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    deep += "/" + level;
  }
  if (fd >= 0) close(fd);
  return deep;
}

// Opens the file at the end of path below base one component at a time
// (creating missing directories when flags create the file).
int open_below(const std::string& base, const std::string& path, int flags) {
  int fd = open(base.c_str(), O_RDONLY | O_DIRECTORY);
  size_t start = 0;
  for (size_t slash = path.find('/'); fd >= 0 && slash != std::string::npos; slash = path.find('/', start)) {
    const std::string name = path.substr(start, slash - start);
    if ((flags & O_CREAT) != 0) mkdirat(fd, name.c_str(), 0755);
    int next = openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY);
    close(fd);
    fd = next;
    start = slash + 1;
  }
  if (fd < 0) return -1;
  int file = openat(fd, path.substr(start).c_str(), flags, 0644);
  close(fd);
  return file;
}

void write_below(const std::string& base, const std::string& path, const std::string& content) {
  int fd = open_below(base, path, O_WRONLY | O_CREAT | O_TRUNC);
  ASSERT_GE(fd, 0) << path;
  ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
  close(fd);
}

std::string read_below(const std::string& base, const std::string& path) {
  int fd = open_below(base, path, O_RDONLY);
  if (fd < 0) return "(missing)";
  std::string content;
  char buffer[256];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(got));
  close(fd);
  return content;
}

TEST(InputCollectionTest, ATreeDeeperThanThePathLimitIsStoredAndExtractedAgain) {
  TempDir dir;
  dir.write("in/a", "A");
  dir.write("in/z", "Z");
  const std::string deep = make_deep_directories(dir / "in");
  ASSERT_GT(deep.size(), size_t(PATH_MAX));
  const std::string deep_below_in = deep.substr((dir / "in/").size());
  write_below(dir / "in", deep_below_in + "/f", "deep file");
  write_below(dir / "in", deep_below_in + "/sub/g", "deeper still");

  RunResult c = run_kavrel_in_process({"-0", dir / "in"});
  ASSERT_EQ(c.status, kExitOk) << c.err;
  EXPECT_EQ(c.err, "");
  // Sorted as any tree, the deep names whole in the list.
  const std::string stored = "in/" + deep_below_in;
  const std::string archive = read_file(dir / "in.kavrel");
  EXPECT_EQ(archive, "kavrel -0\r\n1\tin/a\r\n9\t" + stored + "/f\r\n12\t" + stored + "/sub/g\r\n1\tin/z\r\n\x1a" +
                         test::frame(kSegmentPlain, "A") + test::frame(kSegmentPlain, "deep file") +
                         test::frame(kSegmentPlain, "deeper still") + test::frame(kSegmentPlain, "Z"));

  RunResult x = run_kavrel_in_process({"-d", dir / "in.kavrel", dir / "out"});
  ASSERT_EQ(x.status, kExitOk) << x.err;
  EXPECT_EQ(read_below(dir / "out", stored + "/f"), "deep file");
  EXPECT_EQ(read_below(dir / "out", stored + "/sub/g"), "deeper still");
  EXPECT_EQ(read_file(dir / "out/in/a"), "A");

  // A deep name given whole is taken as well.
  RunResult one = run_kavrel_in_process({"-0", dir / "one", deep + "/f"});
  EXPECT_EQ(one.status, kExitOk) << one.err;
  EXPECT_EQ(read_file(dir / "one.kavrel"), "kavrel -0\r\n9\tf\r\n\x1a" + test::frame(kSegmentPlain, "deep file"));
}

// A list line holds at most 64 KiB, CR LF included, or extraction refuses
// the whole header: a file whose stored name would make its line longer
// (a deep tree has such names) is skipped with a note, and the archive of
// the rest is read again. The bound counts the size's digits and the TAB.
TEST(InputCollectionTest, ANameTooLongForAListLineIsSkippedAndTheRestExtracts) {
  TempDir dir;
  dir.write("in/a", "A");
  std::string deep;
  for (int i = 0; i < 264; ++i) deep += std::string(250, 'd') + "/";  // some 66 KB of name
  write_below(dir / "in", deep + "f", "deep file");

  RunResult c = run_kavrel_in_process({"-0", dir / "in"});
  EXPECT_EQ(c.status, kExitIncomplete) << c.out;
  EXPECT_NE(c.err.find("name too long to be stored (a list line holds 64 KiB), skipping...\n"), std::string::npos)
      << c.err.substr(0, 200);
  EXPECT_TRUE(read_file(dir / "in.kavrel") == "kavrel -0\r\n1\tin/a\r\n\x1a" + test::frame(kSegmentPlain, "A"));
  RunResult x = run_kavrel_in_process({"-d", dir / "in.kavrel", dir / "out"});
  EXPECT_EQ(x.status, kExitOk) << x.out;
  EXPECT_EQ(read_file(dir / "out/in/a"), "A");

  // At the bound: 65534 bytes before CR LF, the size's digits and the TAB
  // among them.
  const std::string longest(65532, 'n');
  std::string archive;
  Result r = compress_to_bytes(archive,
                               {Input::from_bytes(longest, "x"), Input::from_bytes(longest + "n", "y"),
                                Input::from_bytes(longest, std::string(10, 'z'))},
                               CompressOptions());
  EXPECT_EQ(r.kind(), Result::Kind::kIncomplete);
  ASSERT_EQ(r.files().size(), 3u);
  EXPECT_EQ(r.files()[0].reason, "name too long to be stored (a list line holds 64 KiB)");
  EXPECT_EQ(r.files()[1].reason, r.files()[0].reason);
  Listing listing;
  ASSERT_TRUE(list_bytes(archive, listing).ok());
  ASSERT_EQ(listing.entries.size(), 1u);
  EXPECT_EQ(listing.entries[0].name, longest);
  EXPECT_TRUE(test_archive_bytes(archive).ok());
}

// The whole header holds at most 1 GiB (limits.header_bytes, made small
// here), or extraction refuses all of it: the files whose lines would pass
// it are skipped with a note, and the archive of the others, up to the last
// byte of the bound, extracts with the same bound.
TEST(InputCollectionTest, FilesPastTheHeadersBoundAreSkippedAndTheRestExtracts) {
  TempDir dir;
  for (const char* name : {"in/a", "in/b", "in/c", "in/d"}) dir.write(name, "x");
  RunOptions options;
  options.header_limits.header_bytes = 11 + 8 + 8 + 1;  // "kavrel -0\r\n", two lines "1\tin/a\r\n", 0x1A
  RunResult c = run_kavrel_in_process({"-0", dir / "in"}, options);
  EXPECT_EQ(c.status, kExitIncomplete) << c.out;
  EXPECT_EQ(c.err, (dir / "in/c") + ": the file list is full (a header holds 1 GiB), skipping...\n" + (dir / "in/d") +
                       ": the file list is full (a header holds 1 GiB), skipping...\n");
  const std::string archive = read_file(dir / "in.kavrel");
  EXPECT_EQ(archive.substr(0, 28), "kavrel -0\r\n1\tin/a\r\n1\tin/b\r\n\x1a");
  RunResult x = run_kavrel_in_process({"-d", dir / "in.kavrel", dir / "out"}, options);
  EXPECT_EQ(x.status, kExitOk) << x.out;
  EXPECT_EQ(test::list_names(dir / "out/in"), (std::vector<std::string>{"a", "b"}));
}

}  // namespace
}  // namespace kavrel
