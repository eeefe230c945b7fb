#ifndef KAVREL_MODEL_IMAGE_JPEG_COEFFICIENT_FEATURES_H_
#define KAVREL_MODEL_IMAGE_JPEG_COEFFICIENT_FEATURES_H_

#include <cstdint>

#include "model/image/jpeg_stream_reader.h"

namespace kavrel {

// The sign of v applied to log_table[(8 * |v| + 1) mod 65536] >> 3, for any
// 32-bit v (|v| taken modulo 2^32, so the most negative value is safe).
int32_t jpeg_signed_log(int32_t v);

// Features of the next coefficient of a followed JPEG scan, derived from
// the coefficients already decoded. Updated after every completed
// coefficient; never reset (not between images nor files).
//
// The edge sums compare, frequency by frequency, the transform of the
// neighbouring block along the shared edge (block above: one MCU row back;
// block to the left: the previous block of the same component) with the
// part of the current block known so far. Weights follow the DCT
// normalisation scaled by 256 (181 = 256 / sqrt(2) for frequency 0); the
// neighbour's terms alternate in sign, the current block's do not. All sums
// and products wrap at 32 bits.
class JpegCoefficientFeatures {
 public:
  // Reads the reader's position (already on the next coefficient), rings,
  // quantisers and per-block tables.
  void update(const JpegStreamReader& reader);

  int32_t above_edge_sum(int column) const { return above_edge_sum_[column]; }
  int32_t left_edge_sum(int row) const { return left_edge_sum_[row]; }
  // From the left edge (0), both edges (1) and the above edge (2): the
  // log-scaled prediction of the next coefficient, plus, when one of the
  // seven after it is predicted clearly larger, its distance and sign.
  int32_t edge_prediction(int l) const { return edge_prediction_[l]; }
  // From the coefficient 1 column left (0), 1 row above (1), 2 columns left
  // (2) and 2 rows above (3) in the same block; 255 where there is none.
  int32_t neighbour_prediction(int l) const { return neighbour_prediction_[l]; }

 private:
  int32_t above_edge_sum_[8] = {};
  int32_t left_edge_sum_[8] = {};
  int32_t edge_prediction_[3] = {};
  int32_t neighbour_prediction_[4] = {};
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_JPEG_COEFFICIENT_FEATURES_H_
