#ifndef KAVREL_PREDICTOR_MODEL_COMBINER_H_
#define KAVREL_PREDICTOR_MODEL_COMBINER_H_

#include <cstdint>
#include <memory>
#include <optional>

#include "framing/segment_tracker.h"
#include "model/core/blender.h"
#include "model/core/history_hash_map.h"
#include "model/core/model_context.h"
#include "model/general/general_models.h"
#include "model/general/long_match_model.h"
#include "model/image/gray_image_model.h"
#include "model/image/image24_model.h"
#include "model/image/jpeg_scan_model.h"

namespace kavrel {

// The per-bit model combination. Follows the framing of the coded bytes,
// trains the main Blender on the bit just coded, calls the models that run
// on every bit (JPEG, long match, 24-bit and 8-bit image) and, from their
// results, takes one of four paths:
//  - JPEG scan data, 24-bit image, 8-bit image: the model's own selectors;
//  - general: the order-0..14 context hashes feed a HistoryHashMap (orders
//    0-6, 8 and 14) and three RunPredictors (orders 7, 10, 12), then, above
//    level 3, the general models; seven selectors.
// Each byte is coded wholly on one path, because the models switch paths only
// at byte boundaries. Bytes of the JPEG and image paths do not enter the
// order hashes.
//
// The order of model calls, of Blender inputs and of table draws is part of
// the archive format.
class ModelCombiner {
 public:
  // Creates the order-n map, the three run predictors and the main Blender,
  // in this order, and the long match model (unless switched off).
  explicit ModelCombiner(ModelContext& context);
  ~ModelCombiner();

  // Once per coded bit, after the bit context has advanced; returns the
  // mixed 12-bit probability that the next bit is 1.
  int combine();

  // State, for tests.
  const SegmentTracker& segments() const { return segments_; }
  uint32_t order_hash(int k) const { return order_hash_[k]; }
  int order_found() const { return order_found_; }
  int match_log() const { return match_log_; }
  const Blender& blender() const { return blender_; }
  const LongMatchModel* match_model() const { return match_ ? &*match_ : nullptr; }
  // nullptr before the model's first call (or when it is switched off).
  const JpegScanModel* jpeg_model() const { return jpeg_.get(); }
  const Image24Model* image24_model() const { return image24_.get(); }
  const GrayImageModel* gray_image_model() const { return gray_image_.get(); }

 private:
  // The image models, created at their first call.
  Image24Model& image24();
  GrayImageModel& gray_image();
  void set_order_contexts(uint32_t c1);
  void prefetch_next_order_contexts(uint32_t partial_byte);
  void general_path();
  void select_jpeg(int jpeg);
  void select_image24(int row_bytes);
  void select_image8(int row_bytes);

  ModelContext& ctx_;
  SegmentTracker segments_;
  uint32_t order_hash_[16] = {};  // order_hash_[k]: hash of the last k bytes
  HistoryHashMap order_map_;
  RunPredictor order7_run_;
  RunPredictor order10_run_;
  RunPredictor order12_run_;
  Blender blender_;
  std::optional<LongMatchModel> match_;
  // Created at its first call (unless switched off).
  std::unique_ptr<JpegScanModel> jpeg_;
  std::unique_ptr<GeneralModels> general_;  // created at its first call (levels 4-9)
  std::unique_ptr<Image24Model> image24_;
  std::unique_ptr<GrayImageModel> gray_image_;
  int image24_phase_ = 0;  // 0..23, bit counter on the 24-bit image path
  int image8_phase_ = 0;   // 0..7, bit counter on the 8-bit image path
  int match_log_ = 0;      // log_table of the match length of this bit
  int order_found_ = 0;    // order_map_ contexts with a known state at this bit
};

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_MODEL_COMBINER_H_
