// JPEG data in archives: good images are announced and coded smaller than
// without the JPEG model; damaged and unsupported ones never hurt the
// archive, which extracts to the same bytes at every level.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "model/core/model_id.h"
#include "model/image/jpeg_drive.h"
#include "support/test_support.h"
#include "support/tree_round_trip.h"

namespace kavrel {
namespace {

using test::read_file;
using test::run_kavrel_in_process;
using test::RunResult;
using test::TempDir;

std::string text_of(const JpegBytes& b) { return std::string(b.begin(), b.end()); }

size_t scan_start(const JpegBytes& b) {
  size_t i = 2;
  while (i + 3 < b.size() && !(b[i] == 0xFF && b[i + 1] == 0xDA)) ++i;
  return i + 2 + (size_t(b[i + 2]) << 8 | b[i + 3]);
}

// Unsupported files and broken copies of good ones, each followed by
// other data in the same file where the damage leaves the reader in a scan.
test::TreeFiles damaged_inputs() {
  test::TreeFiles out;
  for (const char* f : {"progressive.jpg", "arithmetic.jpg", "twelve_bit.jpg"})
    out.push_back({f, text_of(jpeg_fixture(f))});

  const JpegBytes good = jpeg_fixture("c420_odd.jpg");
  const size_t scan = scan_start(good);
  const std::string tail = "after the image: some text, then the bytes " + std::string(300, '\x7F');

  // Cut inside the scan, followed by another file's bytes (and another
  // image) in the same stream.
  out.push_back({"cut.jpg", text_of(JpegBytes(good.begin(), good.begin() + long(scan + (good.size() - scan) / 3))) +
                                tail + text_of(jpeg_fixture("grey_odd.jpg"))});
  // Flipped bytes inside the scan.
  JpegBytes flipped = good;
  for (size_t i = scan + 5; i + 2 < flipped.size(); i += 37) flipped[i] ^= 0x5A;
  out.push_back({"flipped.jpg", text_of(flipped) + tail});
  // Absurd sizes in SOF0: 65535 x 65535, and 0 x 0.
  size_t sof = 2;
  while (!(good[sof] == 0xFF && good[sof + 1] == 0xC0)) ++sof;
  JpegBytes huge = good;
  for (size_t k = 5; k < 9; ++k) huge[sof + k] = 0xFF;
  out.push_back({"huge.jpg", text_of(huge)});
  JpegBytes zero = good;
  for (size_t k = 5; k < 9; ++k) zero[sof + k] = 0x00;
  out.push_back({"zero.jpg", text_of(zero)});
  // DHT counts that overflow the symbol table, and counts of 255 at every
  // length in a segment that claims to be short.
  size_t dht = 2;
  while (!(good[dht] == 0xFF && good[dht + 1] == 0xC4)) ++dht;
  JpegBytes counts = good;
  for (size_t k = 5; k < 21; ++k) counts[dht + k] = 0xFF;
  out.push_back({"dht_counts.jpg", text_of(counts) + tail});
  JpegBytes lengths = good;
  lengths[dht + 2] = 0x00, lengths[dht + 3] = 0x03;
  out.push_back({"dht_length.jpg", text_of(lengths) + tail});
  // A scan that runs on without EOI into an image's worth of 0xFF 0x00 pairs.
  JpegBytes endless(good.begin(), good.end() - 2);
  for (int i = 0; i < 500; ++i) endless.insert(endless.end(), {0xFF, 0x00, 0x13});
  out.push_back({"endless.jpg", text_of(endless)});
  return out;
}

class JpegDamageRoundTripTest : public testing::TestWithParam<int> {};

TEST_P(JpegDamageRoundTripTest, ExtractsWhatItCompressed) {
  TempDir dir;
  test::round_trip_tree(dir, damaged_inputs(), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Levels, JpegDamageRoundTripTest, testing::Values(1, 5, 8),
                         [](const testing::TestParamInfo<int>& info) { return "Level" + std::to_string(info.param); });

std::string compress(const TempDir& dir, const std::string& name, const std::string& content, RunOptions options,
                     std::string* out = nullptr) {
  const std::string path = dir.write(name, content);
  RunResult c = run_kavrel_in_process({"-2", path}, std::move(options));
  EXPECT_EQ(c.status, kExitOk) << c.out << c.err;
  if (out != nullptr) *out = test::strip_progress(c.out);
  return read_file(path + ".kavrel");
}

TEST(JpegRoundTripTest, ImagesAreAnnouncedWidthFirst) {
  TempDir dir;
  std::string out;
  compress(dir, "two.jpg", text_of(jpeg_fixture("two_images.jpg")), {}, &out);
  EXPECT_NE(out.find("JPEG 24x16 "), std::string::npos) << out;
  EXPECT_NE(out.find("JPEG 32x16 "), std::string::npos) << out;
  EXPECT_LT(out.find("JPEG 24x16 "), out.find("JPEG 32x16 "));
  compress(dir, "odd.jpg", text_of(jpeg_fixture("c420_odd.jpg")), {}, &out);
  EXPECT_NE(out.find("JPEG 61x37 "), std::string::npos) << out;
  // Nothing is announced for a scan without SOF0.
  compress(dir, "p.jpg", text_of(jpeg_fixture("progressive.jpg")), {}, &out);
  EXPECT_EQ(out.find("JPEG "), std::string::npos) << out;
}

TEST(JpegRoundTripTest, TheModelMakesScansSmallerAndCanBeSwitchedOff) {
  TempDir dir;
  RunOptions off;
  off.model.disabled_models = model_bit(ModelId::kJpegScan);
  for (const char* f : {"c420_optimized.jpg", "c422_restart_row.jpg", "grey_odd.jpg"}) {
    const std::string content = text_of(jpeg_fixture(f));
    std::string out_on, out_off;
    const std::string with = compress(dir, std::string("on_") + f, content, {}, &out_on);
    const std::string without = compress(dir, std::string("off_") + f, content, off, &out_off);
    EXPECT_LT(with.size(), without.size()) << f;
    EXPECT_EQ(out_off.find("JPEG "), std::string::npos) << f;
    RunResult x = run_kavrel_in_process({"-d", dir / (std::string("off_") + f + ".kavrel"), dir / "x"}, off);
    ASSERT_EQ(x.status, kExitOk) << x.out;
    EXPECT_EQ(read_file(dir / (std::string("x/off_") + f)), content) << f;
  }
}

// The corpus photo (1680x1050, 4:2:0), coded where it lies so that the
// stored name is the bare file name, gives exactly the archive sizes that an
// independent reading of the JPEG, image and general models arrives at. The
// golden archives pin this implementation; these figures check it against
// the other reading, over some 40 000 MCUs of real data.
TEST(JpegRoundTripTest, CorpusPhotoCodesToTheIndependentSizes) {
  KAVREL_CORPUS_FILE_OR_SKIP(path, "photo1.jpg");
  if (read_file(path).size() != 1021283) GTEST_SKIP() << "not the photo these sizes belong to";
  TempDir dir;
  test::ProcessOptions in_corpus;
  in_corpus.cwd = test::corpus_dir();
  const struct {
    int level;
    size_t size;
  } cases[] = {{1, 828403}, {5, 800196}};
  for (const auto& c : cases) {
    const std::string base = dir / ("photo" + std::to_string(c.level));
    RunResult run = test::run_kavrel({test::level_option(c.level), base, "photo1.jpg"}, in_corpus);
    ASSERT_EQ(run.status, kExitOk) << run.out << run.err;
    EXPECT_NE(run.out.find("JPEG 1680x1050 "), std::string::npos);
    EXPECT_EQ(read_file(base + ".kavrel").size(), c.size) << "level " << c.level;
  }
}

}  // namespace
}  // namespace kavrel
