// Golden archives: the exact bytes kavrel writes for a fixed input at
// several levels. Any change to a constant, a rounding term, the order of
// model calls or inputs, or a hash-table draw shows up here, so a change
// that is meant to keep the archive format (a speed-up, a refactoring) is
// proved to keep it. A deliberate format change regenerates the files with
// tools/regenerate_golden.sh and says so in its commit.
//
// Both golden sets (golden_sets.h) are checked. Every stored archive is also
// decoded and compared with the input, so the extract-only code (the
// file-list parser, frame decoding) is pinned as well, and every kernel set
// the CPU offers must produce the same bytes.

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "golden/golden_sets.h"
#include "gtest/gtest.h"
#include "model/core/blender_kernels.h"
#include "support/image_writers.h"
#include "support/test_support.h"

#ifndef KAVREL_FIXTURE_DIR
#error "KAVREL_FIXTURE_DIR must name tests/fixtures"
#endif

namespace kavrel {
namespace {

using test::GoldenSet;
using test::read_file;
using test::TempDir;

// About 9 KB that reach every general model: prose with repeated words and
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
  // 5-byte records: a 16-bit count, 01 02 and a random nibble.
  for (int rec = 0; rec < 300; ++rec) {
    s += char(rec & 255);
    s += char(rec >> 8);
    s += "\x01\x02";
    s += char((next() >> 24) & 15);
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

// The same with small images around it for the image models: an 8-bit BMP
// first (its header must end within the first 1078 bytes of the run), then
// after the rest a PGM, a 24-bit BMP of odd width and a three-sample TIFF;
// and last, for the JPEG model, a small baseline JPEG in colour with two DC
// and two AC tables, restart markers and a stuffed FF 00 in its scan.
std::string golden_input_with_images() {
  std::string s = test::bmp8_file(24, 12, test::test_pixels(24, 12, 1, 1));
  s += golden_input();
  s += test::pgm_file(20, 10, test::test_pixels(20, 10, 1, 2));
  s += test::bmp24_file(13, 6, test::test_pixels(13, 6, 3, 3));
  s += test::tiff_file(12, 8, 3, test::test_pixels(12, 8, 3, 4));
  bool ok = false;
  s += read_file(std::string(KAVREL_FIXTURE_DIR) + "/jpeg/golden.jpg", &ok);
  EXPECT_TRUE(ok) << "missing tests/fixtures/jpeg/golden.jpg";
  return s;
}

// The golden input of the set.
std::string golden_input_of(const GoldenSet& set) {
  return set.images_in_input ? golden_input_with_images() : golden_input();
}

std::string golden_path(const GoldenSet& set, int level) {
  return test::golden_file(set, "golden-" + std::to_string(level) + ".kavrel");
}

// Compresses the golden input at level into dir and returns the archive.
std::string make_archive(const TempDir& dir, const GoldenSet& set, int level, const RunOptions& options) {
  std::string input = dir.write("golden.bin", golden_input_of(set));
  test::RunResult run = test::run_kavrel_in_process({test::level_option(level), input}, options);
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  bool ok = false;
  std::string archive = read_file(input + ".kavrel", &ok);
  EXPECT_TRUE(ok);
  return archive;
}

// The first byte where a and b differ, or their common length.
size_t first_difference(const std::string& a, const std::string& b) {
  size_t first = 0;
  while (first < a.size() && first < b.size() && a[first] == b[first]) ++first;
  return first;
}

class GoldenArchiveTest : public testing::TestWithParam<std::tuple<GoldenSet, int>> {};

TEST_P(GoldenArchiveTest, ArchiveBytesAreUnchanged) {
  const auto& [set, level] = GetParam();
  TempDir dir;
  std::string archive = make_archive(dir, set, level, test::golden_options(set));
  ASSERT_FALSE(archive.empty());
  std::string path = golden_path(set, level);
  if (test::regenerating_golden()) {
    ASSERT_TRUE(test::write_file(path, archive));
    GTEST_SKIP() << "rewrote " << path;
  }
  bool ok = false;
  std::string golden = read_file(path, &ok);
  ASSERT_TRUE(ok) << "missing " << path << " (tools/regenerate_golden.sh)";
  EXPECT_EQ(archive.size(), golden.size());
  EXPECT_EQ(first_difference(archive, golden), std::max(archive.size(), golden.size())) << "first differing byte";
}

// The stored archive, not a fresh one, is extracted: a reader that only
// agrees with today's writer would pass a round trip but fail here.
TEST_P(GoldenArchiveTest, StoredArchiveDecodesToTheInput) {
  const auto& [set, level] = GetParam();
  bool ok = false;
  std::string golden = read_file(golden_path(set, level), &ok);
  ASSERT_TRUE(ok) << "missing " << golden_path(set, level) << " (tools/regenerate_golden.sh)";
  TempDir dir;
  std::string archive = dir.write("golden.bin.kavrel", golden);
  test::RunResult run = test::run_kavrel_in_process({"-d", archive}, test::golden_options(set));
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  std::string decoded = read_file(dir / "golden.bin", &ok);
  ASSERT_TRUE(ok) << run.out;
  std::string input = golden_input_of(set);
  EXPECT_EQ(decoded.size(), input.size());
  EXPECT_EQ(first_difference(decoded, input), input.size()) << "first differing byte";
}

INSTANTIATE_TEST_SUITE_P(Levels, GoldenArchiveTest,
                         testing::Combine(testing::Values(test::kAllModels, test::kWithoutImageModels),
                                          testing::Values(0, 1, 3, 4, 5, 9)),
                         test::set_and_level_name);

// Every kernel set gives the bytes of the golden file, at the levels that
// code bits at all (level 0 stores without the Blender).
class GoldenKernelSetTest : public GoldenArchiveTest {};

TEST_P(GoldenKernelSetTest, EveryKernelSetGivesTheSameArchive) {
  const auto& [set, level] = GetParam();
  if (test::regenerating_golden()) GTEST_SKIP() << "regenerating";
  bool ok = false;
  std::string golden = read_file(golden_path(set, level), &ok);
  ASSERT_TRUE(ok) << "missing " << golden_path(set, level) << " (tools/regenerate_golden.sh)";
  for (const BlenderKernels* kernels : available_blender_kernels()) {
    const char* name = kernels->name;
    TempDir dir;
    std::string archive = make_archive(dir, set, level, test::golden_options(set, kernels));
    EXPECT_EQ(archive.size(), golden.size()) << name;
    EXPECT_EQ(first_difference(archive, golden), std::max(archive.size(), golden.size()))
        << name << ": first differing byte";
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, GoldenKernelSetTest,
                         testing::Combine(testing::Values(test::kAllModels, test::kWithoutImageModels),
                                          testing::Values(1, 3, 4, 5, 9)),
                         test::set_and_level_name);

}  // namespace
}  // namespace kavrel
