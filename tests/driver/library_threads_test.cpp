// Runs in different threads of one process share nothing: four
// compressions and four extractions at once give the archives and files
// that the same runs give one after another. The ThreadSanitizer build of
// the test script runs this test.

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "kavrel/kavrel.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;
using test::TempDir;

std::string data_of(size_t n, uint32_t seed) {
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Text-like bytes with some repeats, so the models have work to do.
    s.push_back(char(i % 97 < 60 ? "abcdefgh ,.\n"[(seed >> 20) % 12] : (seed >> 24)));
  }
  return s;
}

// prefix, i and suffix joined (a helper rather than operator+, on which
// GCC 12 gives a false -Wrestrict warning).
std::string numbered(const char* prefix, int i, const char* suffix = "") {
  std::string name = prefix;
  name += std::to_string(i);
  name += suffix;
  return name;
}

TEST(LibraryThreadsTest, FourCompressionsAndFourExtractionsAtOnce) {
  constexpr int kRuns = 4;
  TempDir dir;
  // Per run: a tree of its own to compress, and an archive of another tree
  // to extract, made beforehand.
  std::vector<std::string> expected_archives(kRuns);
  for (int i = 0; i < kRuns; ++i) {
    const std::string tree = numbered("in", i);
    dir.write(tree + "/a.txt", data_of(20000 + 1000 * size_t(i), uint32_t(i)));
    dir.write(tree + "/b/c.bin", data_of(3000, uint32_t(100 + i)));
    const std::string other = numbered("src", i);
    dir.write(other + "/x.txt", data_of(15000, uint32_t(200 + i)));
    dir.write(other + "/y", data_of(100, uint32_t(300 + i)));
    CompressOptions options;
    options.level = 1 + i % 2;
    ASSERT_TRUE(compress(dir / numbered("expected", i, ".kavrel"), {Input{dir / tree}}, options).ok());
    expected_archives[size_t(i)] = read_file(dir / numbered("expected", i, ".kavrel"));
    ASSERT_TRUE(compress(dir / (other + ".kavrel"), {Input{dir / other}}, options).ok());
  }

  std::vector<Result> compressed(kRuns), extracted(kRuns);
  std::vector<std::thread> threads;
  for (int i = 0; i < kRuns; ++i) {
    threads.emplace_back([&, i] {
      CompressOptions options;
      options.level = 1 + i % 2;
      // Half of the runs ask for the signal cleanup: runs may overlap with it.
      options.clean_up_on_signal = i % 2 == 0;
      compressed[size_t(i)] = compress(dir / numbered("out", i, ".kavrel"), {Input{dir / numbered("in", i)}}, options);
    });
    threads.emplace_back([&, i] {
      ExtractOptions options;
      options.directory = dir / numbered("x", i);
      options.clean_up_on_signal = i % 2 == 1;
      extracted[size_t(i)] = extract(dir / numbered("src", i, ".kavrel"), options);
    });
  }
  for (std::thread& thread : threads) thread.join();

  for (int i = 0; i < kRuns; ++i) {
    ASSERT_TRUE(compressed[size_t(i)].ok()) << compressed[size_t(i)].message();
    EXPECT_EQ(read_file(dir / numbered("out", i, ".kavrel")), expected_archives[size_t(i)]) << i;
    ASSERT_TRUE(extracted[size_t(i)].ok()) << extracted[size_t(i)].message();
    const std::string source = dir / numbered("src", i);
    const std::string target = dir / (numbered("x", i, "/") + numbered("src", i));
    EXPECT_EQ(read_file(target + "/x.txt"), read_file(source + "/x.txt")) << i;
    EXPECT_EQ(read_file(target + "/y"), read_file(source + "/y")) << i;
    ASSERT_EQ(extracted[size_t(i)].files().size(), 2u);
  }
}

}  // namespace
}  // namespace kavrel
