// The image models inside the model combination: their paths, their
// switches, and the bytes on which an active image model returning 0 adds
// its inputs beside the whole general path.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "gtest/gtest.h"
#include "model/core/model_context.h"
#include "model/core/model_id.h"
#include "predictor/bit_predictor.h"
#include "predictor/coding_fixtures.h"
#include "predictor/model_combiner.h"
#include "support/frames.h"
#include "support/generated_data.h"
#include "support/image_writers.h"

namespace kavrel {
namespace {

using test::text_input;
using testing_fixtures::compress_bytes;
using testing_fixtures::decompress_bytes;

// Most inputs the main Blender held at any bit while hist_pos was in
// [from, to), and the Blender's capacity.
struct InputPeak {
  int most = 0;
  int capacity = 0;
};

InputPeak input_peak(int level, const std::string& data, uint32_t from, uint32_t to, ModelOptions options = {}) {
  MemoryAccount memory;
  ModelContext ctx(memory, level, options);
  BitPredictor predictor(ctx);
  InputPeak peak;
  for (unsigned char c : data) {
    for (int i = 7; i >= 0; --i) {
      predictor.update((c >> i) & 1);
      const uint32_t pos = ctx.bits().hist_pos;
      if (pos >= from && pos < to) peak.most = std::max(peak.most, predictor.combiner()->blender().input_used());
    }
  }
  peak.capacity = predictor.combiner()->blender().input_count();
  return peak;
}

// After "P5 " inside an active PGM the 8-bit model is active with width 0,
// and after a BMP header of negative width and height the 24-bit model is
// active with a negative row: both add their inputs (199 and 69) and return
// no row, so the bytes go the general path, whose models at level 4 and
// above add theirs as well. Together they ask for more than the Blender's
// 800 inputs; the Blender keeps the first 800 and drops the rest (the
// sanitizer build checks that nothing is written past its arrays), and the
// bytes still round-trip.
TEST(ImagePathsTest, MoreInputsThanTheBlenderHoldsRoundTrip) {
  const std::string text = text_input(3000);
  const std::string images = "P5 100 100 255\n" + std::string(50, '\x40') + "P5 " +
                             test::bmp24_file(4, 2, {}, {.width_field = -4, .height_field = -2000}).substr(0, 54);
  const std::string data = test::frame(kSegmentPlain, images + text);
  const uint32_t from = 5 + uint32_t(images.size()) + 1000;  // the general models are warmed up
  const uint32_t to = 5 + uint32_t(images.size()) + 3000;

  // The general path alone, and the image models' share.
  const InputPeak general = input_peak(4, test::frame(kSegmentPlain, std::string(images.size(), 'x') + text), from, to);
  ASSERT_EQ(general.capacity, 800);
  ASSERT_GT(general.most + 7 + 6 * kGrayContexts + 9 + 6 * kImage24Contexts, 800)
      << "the case no longer overflows: find a fuller one";
  const InputPeak both = input_peak(4, data, from, to);
  EXPECT_EQ(both.most, 800);

  for (int level : {4, 6}) {
    const std::string archive = compress_bytes(data, level);
    EXPECT_EQ(decompress_bytes(archive, data.size(), level), data) << "level " << level;
  }
}

// Switched off, a model is not created and adds nothing: on the first bit
// of a run, where both are active with no image, the 24-bit model adds its
// 9 colour-map inputs and the 8-bit model its 7 pixel-map inputs beside the
// bias, the long match model's 3 and the run predictors' 3 (the order-n map
// has no contexts yet). The Blender pads its inputs to a multiple of 8.
TEST(ImagePathsTest, EachImageModelCanBeSwitchedOff) {
  struct Case {
    uint32_t disabled;
    bool image24, gray;
    int image_inputs;
  };
  const Case cases[] = {
      {kImageAndJpegModels, false, false, 0},
      {0, true, true, 9 + 7},
      {model_bit(ModelId::kImage24), false, true, 7},
      {model_bit(ModelId::kGrayImage), true, false, 9},
  };
  for (const Case& c : cases) {
    MemoryAccount memory;
    ModelOptions options;
    options.disabled_models = c.disabled;
    ModelContext ctx(memory, 1, options);
    BitPredictor predictor(ctx);
    predictor.update(0);
    const ModelCombiner& combiner = *predictor.combiner();
    EXPECT_EQ(combiner.image24_model() != nullptr, c.image24) << c.disabled;
    EXPECT_EQ(combiner.gray_image_model() != nullptr, c.gray) << c.disabled;
    EXPECT_EQ(combiner.blender().input_used(), (1 + 3 + 3 + c.image_inputs + 7) & ~7) << c.disabled;
  }
}

// Each image takes its bytes off the general path: the order hashes do not
// move inside the pixels.
TEST(ImagePathsTest, PixelsDoNotEnterTheOrderHashes) {
  MemoryAccount memory;
  ModelContext ctx(memory, 1);
  BitPredictor predictor(ctx);
  const std::string bmp = test::bmp24_file(8, 8, test::test_pixels(8, 8, 3));
  const std::string data = test::frame(kSegmentPlain, bmp);
  uint32_t hash_at_header = 0;
  for (size_t k = 0; k < data.size(); ++k) {
    testing_fixtures::feed_byte(predictor, uint8_t(data[k]));
    if (k + 1 == 5 + 54) hash_at_header = predictor.combiner()->order_hash(1);
  }
  EXPECT_NE(hash_at_header, 0u);
  EXPECT_EQ(predictor.combiner()->order_hash(1), hash_at_header);
}

}  // namespace
}  // namespace kavrel
