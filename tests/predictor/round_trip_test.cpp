// Compression and extraction at every level run the same model sequence:
// archives made by the library extract to the files they were made of.

#include <string>
#include <vector>

#include "driver/run.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/coding_fixtures.h"
#include "support/generated_data.h"
#include "support/test_support.h"
#include "support/tree_round_trip.h"

namespace kavrel {
namespace {

using namespace testing_fixtures;
using test::binary_input;
using test::TempDir;
using test::text_input;
using test::x86_input;

// Text, records and x86 code.
test::TreeFiles inputs(size_t text, size_t records, size_t code) {
  return {{"notes.txt", text_input(text)}, {"table.dat", binary_input(records)}, {"code.bin", x86_input(code)}};
}

// Round-trips the files through dir at the level; returns the archive.
std::string round_trip(const TempDir& dir, const test::TreeFiles& in, int level, const RunOptions& options = {}) {
  return test::round_trip_tree(dir, in, level, options).archive;
}

class LevelRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(LevelRoundTripTest, ExtractsWhatItCompressed) {
  const int level = GetParam();
  TempDir dir;
  // Levels 8 and 9 reserve gigabytes of (lazily touched) tables: tiny input.
  const test::TreeFiles in = level < 8 ? inputs(3000, 2000, 2000) : inputs(1000, 400, 400);
  const std::string archive = round_trip(dir, in, level);
  size_t total = 0;
  for (const auto& file : in) total += file.second.size();
  EXPECT_LT(archive.size(), total / 2);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LevelRoundTripTest, ::testing::Range(1, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

// Runs in one process share nothing: the same input gives the same archive
// before and after other runs.
TEST(PredictorRoundTripTest, RepeatedRunsGiveIdenticalArchives) {
  TempDir dir;
  const test::TreeFiles in = inputs(2000, 1000, 1000);
  const std::string first = round_trip(dir, in, 2);
  TempDir other;
  round_trip(other, inputs(1500, 700, 900), 2);
  EXPECT_EQ(round_trip(dir, in, 2), first);
  EXPECT_EQ(round_trip(dir, in, 2), first);
}

TEST(PredictorRoundTripTest, WithoutTheLongMatchModel) {
  TempDir dir;
  const test::TreeFiles in = inputs(2000, 1000, 1000);
  const std::string with_match = round_trip(dir, in, 2);
  RunOptions options;
  options.model.disabled_models = model_bit(ModelId::kLongMatch);
  EXPECT_NE(round_trip(dir, in, 2, options), with_match);
}

// Bytes that are not frames (the tracker then reads lengths out of
// arbitrary data, some of them huge) and extreme inputs code like any other.
TEST(PredictorRoundTripTest, ArbitraryAndExtremeStreams) {
  const std::string inputs[] = {
      std::string(5000, '\xFF'),
      std::string(5000, '\0'),
      std::string("\x02\xFF\xFF\xFF\xFF") + binary_input(3000),
      std::string("\x01\x80\x00\x00\x00", 5) + text_input(2000),
  };
  for (const std::string& data : inputs) {
    const std::string archive = compress_bytes(data, 3);
    EXPECT_EQ(decompress_bytes(archive, data.size(), 3), data);
  }
}

}  // namespace
}  // namespace kavrel
