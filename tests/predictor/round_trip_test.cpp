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

TEST(PredictorRoundTripTest, EveryLevel) {
  struct Case {
    int level;
    std::string data;
  };
  // Levels 8 and 9 reserve gigabytes of (lazily touched) tables: tiny input.
  const std::string small = mixed_stream(3000, 2000, 2000);
  const std::string tiny = mixed_stream(300, 100, 100);
  const Case cases[] = {{1, small}, {2, small}, {3, small}, {4, small}, {5, small},
                        {6, small}, {7, small}, {8, tiny},  {9, tiny}};
  for (const Case& c : cases) {
    const std::string archive = compress_bytes(c.data, c.level);
    EXPECT_LT(archive.size(), c.data.size() / 2) << "level " << c.level;
    EXPECT_EQ(decompress_bytes(archive, c.data.size(), c.level), c.data) << "level " << c.level;
  }
}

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
