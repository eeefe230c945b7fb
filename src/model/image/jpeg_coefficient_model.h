#ifndef KAVREL_MODEL_IMAGE_JPEG_COEFFICIENT_MODEL_H_
#define KAVREL_MODEL_IMAGE_JPEG_COEFFICIENT_MODEL_H_

#include <cstdint>
#include <memory>

#include "model/core/blender.h"
#include "model/core/checksum_bucket_table.h"
#include "model/core/model_context.h"
#include "model/core/prob_maps.h"
#include "model/image/jpeg_coefficient_features.h"
#include "model/image/jpeg_stream_reader.h"

namespace kavrel {

// Predicts the bits of a followed JPEG scan. From the reader's position in
// the code, block and MCU and the coefficient features it forms 19 context
// hashes at the first bit of every code and then at every third bit; each
// finds an element of a code table (9-byte elements: a checksum and seven
// bit-history states, a binary tree over three code bits) whose states are
// mixed in a Blender of its own (20 inputs, selected by the MCU column
// being the first, the coefficient position and the code bits so far),
// refined through two RefineMaps, and handed to the main Blender as two
// inputs.
//
// Memory, allocated at the first prediction: the code table (9 * mem_unit
// bytes), its Blender (32 inputs x 800 sets), 19 StateProbMaps and the
// refinement maps (1024 and 65536 contexts).
class JpegCoefficientModel {
 public:
  static constexpr int kContexts = 19;

  explicit JpegCoefficientModel(ModelContext& context);
  ~JpegCoefficientModel();

  JpegCoefficientModel(const JpegCoefficientModel&) = delete;
  JpegCoefficientModel& operator=(const JpegCoefficientModel&) = delete;

  // Once per bit that the reader hands over. Adds one input (when the byte
  // before the bit's byte is 0xFF: 128, returning 1) or two, returning
  // (code context & 255) + 2; returns 0 only when the coefficient position
  // is out of range, after turning the reader off (the caller then returns
  // the reader's scan flag).
  int predict(JpegStreamReader& reader, const JpegCoefficientFeatures& features, Blender& main);

  // State, for tests.
  uint32_t context(int n) const { return contexts_[n - 1]; }  // n = 1..19
  int bit_phase() const { return bit_phase_; }
  bool created() const { return state_ != nullptr; }

 private:
  struct State;
  void compute_contexts(const JpegStreamReader& reader, const JpegCoefficientFeatures& features, uint32_t hc);

  ModelContext& ctx_;
  std::unique_ptr<State> state_;  // created at the first prediction
  uint32_t contexts_[kContexts] = {};
  int bit_phase_ = 2;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_JPEG_COEFFICIENT_MODEL_H_
