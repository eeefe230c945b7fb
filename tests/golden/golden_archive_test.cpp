// Golden archives: the exact bytes kavrel writes for a fixed input at
// several levels. Any change to a constant, a rounding term, the order of
// model calls or inputs, or a hash-table draw shows up here, so a change
// that is meant to keep the archive format (a speed-up, a refactoring) is
// proved to keep it. A deliberate format change regenerates the files with
// tools/regenerate_golden.sh and says so in its commit.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "gtest/gtest.h"
#include "support/test_support.h"

#ifndef KAVREL_GOLDEN_DIR
#error "KAVREL_GOLDEN_DIR must name tests/golden"
#endif

namespace kavrel {
namespace {

using test::read_file;
using test::TempDir;

// About 12 KB that reach every general model: prose with repeated words and
// lines, fixed-length binary records, a stretch of 32-bit code with calls
// (framed as an exe segment) and every byte value.
std::string golden_input() {
  std::string s;
  const char* words[] = {"the", "whale", "sea", "ship", "Captain", "white", "deep", "harpoon"};
  uint32_t r = 12345;
  auto next = [&r] { return r = r * 1103515245u + 12345u; };
  for (int line = 0; line < 60; ++line) {
    for (int w = 0; w < 9; ++w) {
      s += words[(next() >> 16) % 8];
      s += (w == 8) ? ".\r\n" : " ";
    }
  }
  for (int rec = 0; rec < 300; ++rec) {  // 8-byte records
    s += char(rec & 255);
    s += char(rec >> 8);
    s += "\x01\x02";
    s += char((next() >> 24) & 15);
    s += "\x00\x00\xFF";
  }
  for (int call = 0; call < 400; ++call) {  // code with recurring call targets
    s += "\x55\x89\xE5";
    s += '\xE8';
    uint32_t target = 0x1000 - uint32_t(call) * 9 + (call % 5) * 64;
    for (int k = 0; k < 4; ++k) s += char((target >> (8 * k)) & 255);
    s += "\x5D\xC3";
  }
  for (int b = 0; b < 256; ++b) s += char(b);
  return s;
}

class GoldenArchiveTest : public testing::TestWithParam<int> {};

TEST_P(GoldenArchiveTest, ArchiveBytesAreUnchanged) {
  int level = GetParam();
  TempDir dir;
  std::string input = dir.write("golden.bin", golden_input());
  std::string option(1, '-');
  option += char('0' + level);
  test::RunResult run = test::run_kavrel_in_process({option, input});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  bool ok = false;
  std::string archive = read_file(input + ".kavrel", &ok);
  ASSERT_TRUE(ok);
  std::string golden_path = std::string(KAVREL_GOLDEN_DIR) + "/golden-" + option.substr(1) + ".kavrel";
  if (std::getenv("KAVREL_REGENERATE_GOLDEN") != nullptr) {
    ASSERT_TRUE(test::write_file(golden_path, archive));
    GTEST_SKIP() << "rewrote " << golden_path;
  }
  std::string golden = read_file(golden_path, &ok);
  ASSERT_TRUE(ok) << "missing " << golden_path << " (tools/regenerate_golden.sh)";
  ASSERT_EQ(archive.size(), golden.size()) << "level " << level;
  size_t first = 0;
  while (first < archive.size() && archive[first] == golden[first]) ++first;
  EXPECT_EQ(first, archive.size()) << "level " << level << ": first differing byte at " << first;
}

INSTANTIATE_TEST_SUITE_P(Levels, GoldenArchiveTest, testing::Values(0, 1, 3, 4, 5, 9),
                         [](const testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace kavrel
