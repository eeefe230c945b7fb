// Compression and extraction at every level run the same model sequence:
// the coder driven by the predictor decodes what it encoded.

#include <string>

#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "predictor/coding_fixtures.h"

namespace kavrel {
namespace {

using namespace testing_fixtures;

// A stream of frames as a block produces it: text, records, x86 code.
std::string mixed_stream(size_t text, size_t records, size_t code) {
  return frame(0, text_input(text)) + frame(0, binary_input(records)) +
         frame(2, std::string(8, '\0') + x86_input(code));
}

class LevelRoundTripTest : public ::testing::TestWithParam<int> {};

TEST_P(LevelRoundTripTest, DecodesWhatItEncoded) {
  const int level = GetParam();
  // Levels 8 and 9 reserve gigabytes of (lazily touched) tables: tiny input.
  const std::string data = level < 8 ? mixed_stream(3000, 2000, 2000) : mixed_stream(300, 100, 100);
  const std::string archive = compress_bytes(data, level);
  EXPECT_LT(archive.size(), data.size() / 2);
  EXPECT_EQ(decompress_bytes(archive, data.size(), level), data);
}

INSTANTIATE_TEST_SUITE_P(AllLevels, LevelRoundTripTest, ::testing::Range(1, 10),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return "Level" + std::to_string(info.param);
                         });

TEST(PredictorRoundTripTest, WithoutTheLongMatchModel) {
  const ModelOptions no_match{1u << uint32_t(ModelId::kLongMatch), false};
  const std::string data = mixed_stream(2000, 1000, 1000);
  const std::string archive = compress_bytes(data, 2, no_match);
  EXPECT_NE(archive, compress_bytes(data, 2));
  EXPECT_EQ(decompress_bytes(archive, data.size(), 2, no_match), data);
}

// Unframed bytes (the tracker reads lengths out of arbitrary data, here
// including huge ones) and extreme inputs code as well as any.
TEST(PredictorRoundTripTest, ArbitraryAndExtremeInputs) {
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
