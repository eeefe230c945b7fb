#include "predictor/model_combiner.h"

#include "model/core/probability.h"
#include "predictor/general_selectors.h"

namespace kavrel {

namespace {

constexpr int kBlenderInputs = 800;
constexpr int kBlenderWeightSets = 3088;
constexpr int kBlenderSelectors = 7;
constexpr int kBlenderInitialWeight = 128;
constexpr int kBias = 256;
constexpr int kOrderContexts = 9;

}  // namespace

ModelCombiner::ModelCombiner(ModelContext& context)
    : ctx_(context),
      order_map_(context, 32 * context.mem_unit, kOrderContexts),
      order7_run_(context, context.mem_unit / 4),
      order10_run_(context, context.mem_unit / 4),
      order12_run_(context, context.mem_unit / 4),
      blender_(context.memory, context.kernels, kBlenderInputs, kBlenderWeightSets, kBlenderSelectors,
               kBlenderInitialWeight) {
  if (context.model_enabled(ModelId::kLongMatch)) match_.emplace(context);
}

ModelCombiner::~ModelCombiner() = default;

int ModelCombiner::combine() {
  const BitContext& b = ctx_.bits();
  if (b.bit_pos == 0) segments_.on_byte(b.last4);

  blender_.learn(b.last_bit);
  blender_.add(kBias);

  // The models that run on every bit, in their fixed order; each adds its
  // inputs whatever path is taken. A model inside its kind of data returns
  // non-zero (deciding so only at byte boundaries) and takes the byte off
  // the general path. A switched-off model is not called and counts as 0.
  if (!jpeg_ && ctx_.model_enabled(ModelId::kJpegScan)) jpeg_ = std::make_unique<JpegScanModel>(ctx_);
  const int jpeg = jpeg_ ? jpeg_->contribute(blender_) : 0;  // 1..257 inside scan data
  const int match_len = match_ ? match_->contribute(blender_) : 0;
  match_log_ = log_table[uint32_t(match_len) & 0xFFFF];
  // Image models: bytes per row inside pixel data.
  const int image24_row = ctx_.model_enabled(ModelId::kImage24) ? image24().contribute(blender_) : 0;
  const int image8_row = ctx_.model_enabled(ModelId::kGrayImage) ? gray_image().contribute(blender_) : 0;

  if (jpeg != 0) {
    select_jpeg(jpeg);
  } else if (image24_row > 0) {
    select_image24(image24_row);
  } else if (image8_row > 0) {
    select_image8(image8_row);
  } else {
    general_path();
  }
  return blender_.output();
}

Image24Model& ModelCombiner::image24() {
  if (!image24_) image24_ = std::make_unique<Image24Model>(ctx_);
  return *image24_;
}

GrayImageModel& ModelCombiner::gray_image() {
  if (!gray_image_) gray_image_ = std::make_unique<GrayImageModel>(ctx_);
  return *gray_image_;
}

void ModelCombiner::select_jpeg(int jpeg) {
  const BitContext& b = ctx_.bits();
  blender_.select(1, 8);
  blender_.select(jpeg - 1, 257);
  blender_.select(b.recent_byte(1), 256);
}

void ModelCombiner::select_image24(int row_bytes) {
  const BitContext& b = ctx_.bits();
  if (++image24_phase_ == 24) image24_phase_ = 0;
  blender_.select(2, 8);
  blender_.select(image24_phase_, 24);
  blender_.select((b.recent_byte(uint32_t(row_bytes)) + b.recent_byte(3)) >> 4, 32);
  blender_.select(b.partial_byte, 256);
}

void ModelCombiner::select_image8(int row_bytes) {
  const BitContext& b = ctx_.bits();
  if (++image8_phase_ == 8) image8_phase_ = 0;
  blender_.select(2, 8);
  blender_.select(image8_phase_, 8);
  blender_.select((b.recent_byte(uint32_t(row_bytes)) + b.recent_byte(1)) >> 4, 32);
  blender_.select(b.partial_byte, 256);
}

// Byte boundary of the general path: order_hash_[k] becomes the hash of the
// last k bytes (each from the shorter order's value of the previous byte,
// hence the descending loop); the map takes orders 0-6, 8 and 14 as its
// contexts 0-8, the run predictors orders 7, 10 and 12, in this order.
void ModelCombiner::set_order_contexts(uint32_t c1) {
  for (int k = 15; k >= 1; --k) order_hash_[k] = order_hash_[k - 1] * 257u + c1 + 1u;
  for (int k = 0; k <= 6; ++k) order_map_.set_context(order_hash_[k]);
  order7_run_.set_context(order_hash_[7]);
  order_map_.set_context(order_hash_[8]);
  order10_run_.set_context(order_hash_[10]);
  order12_run_.set_context(order_hash_[12]);
  order_map_.set_context(order_hash_[14]);
}

// At bit_pos 7 of a general-path byte the next byte is one of two values, so
// the order contexts of the next byte boundary are one of two sets: starts
// loading the byte-start slots and run buckets of both, a bit ahead of their
// lookups (orders 8 and up live in tables far larger than the caches).
void ModelCombiner::prefetch_next_order_contexts(uint32_t partial_byte) {
  for (uint32_t bit = 0; bit < 2; ++bit) {
    const uint32_t c1 = ((partial_byte << 1) | bit) & 0xFF;
    uint32_t next[15];
    for (int k = 1; k <= 14; ++k) next[k] = order_hash_[k - 1] * 257u + c1 + 1u;
    for (int k = 1; k <= 6; ++k) order_map_.prefetch_context(k, next[k]);
    order7_run_.prefetch(next[7]);
    order_map_.prefetch_context(7, next[8]);
    order10_run_.prefetch(next[10]);
    order12_run_.prefetch(next[12]);
    order_map_.prefetch_context(8, next[14]);
  }
}

void ModelCombiner::general_path() {
  const BitContext& b = ctx_.bits();
  const uint32_t c1 = b.recent_byte(1);
  if (b.bit_pos == 0) set_order_contexts(c1);
  if (b.bit_pos == 7) prefetch_next_order_contexts(uint32_t(b.partial_byte));

  order_found_ = order_map_.contribute(blender_);
  order7_run_.contribute(blender_);
  order10_run_.contribute(blender_);
  order12_run_.contribute(blender_);

  if (ctx_.level > 3) {
    if (!general_) general_ = std::make_unique<GeneralModels>(ctx_);
    general_->contribute(blender_, match_log_, order_found_, segments_.type());
  }

  const uint32_t c2 = b.recent_byte(2);
  const uint32_t c3 = b.recent_byte(3);
  blender_.select(int(c1) + 8, 264);
  blender_.select(b.partial_byte, 256);
  blender_.select(order_selector(order_found_, c1, c2, segments_.type()), 256);
  blender_.select(int(c2), 256);
  blender_.select(int(c3), 256);
  blender_.select(match_log_, 256);
  blender_.select(bit_selector(b), 1536);
}

}  // namespace kavrel
