/*
 * Turns the coefficients already decoded from a JPEG scan into log-scaled guesses for the next
 * one. The edge sums persist between calls: they are rebuilt from neighbouring blocks when a block
 * starts, then reduced as its coefficients arrive, so update must run once per completed
 * coefficient. The guesses are recomputed from them on every call.
 */
#include "model/image/jpeg_coefficient_features.h"

#include <algorithm>

#include "model/core/probability.h"
#include "model/image/jpeg_tables.h"

namespace kavrel {

namespace {

// DCT weight of frequency index f, scaled by 256.
constexpr uint32_t weight(int f) { return f == 0 ? 181 : 256; }

// The added 1 keeps the index odd, so entry 0 is never read; the mask makes results repeat every
// 8192 magnitudes.
inline int32_t magnitude_log(uint32_t magnitude) { return log_table[(8 * magnitude + 1) & 0xFFFF] >> 3; }

}  // namespace

int32_t jpeg_signed_log(int32_t v) {
  if (v < 0) return -magnitude_log(0u - uint32_t(v));
  return magnitude_log(uint32_t(v));
}

void JpegCoefficientFeatures::update(const JpegStreamReader& r) {
  const int zz = r.mcu_coef_index() & 63;
  const int blk = (r.mcu_coef_index() >> 6) % JpegStreamReader::kMaxBlocks;
  const int table = r.block_quant(blk);
  auto q = [&r, table](int k) { return uint32_t(r.quant(table, k)); };
  const uint32_t block_start = r.coef_count() - uint32_t(zz);
  const uint32_t row_back = uint32_t(r.mcus_per_row()) * uint32_t(r.mcu_coef_count());
  const uint32_t left_back = uint32_t(r.same_comp_distance(blk));

  // Sums wrap modulo 2^32 (unsigned), read back as signed values.
  uint32_t above[8];
  uint32_t left[8];
  for (int i = 0; i < 8; ++i) {
    above[i] = uint32_t(above_edge_sum_[i]);
    left[i] = uint32_t(left_edge_sum_[i]);
  }
  if (zz == 0) {
    std::fill(std::begin(above), std::end(above), 0u);
    std::fill(std::begin(left), std::end(left), 0u);
    for (int i = 0; i < 64; ++i) {
      const int c = jpeg_zigzag_col[i];
      const int row = jpeg_zigzag_row[i];
      // Odd vertical frequencies have opposite signs at a block's top and bottom, so alternating
      // terms evaluate the upper block at the shared edge.
      const uint32_t a = weight(row) * q(i) * uint32_t(r.coef_at(block_start + uint32_t(i) - row_back));
      above[c] = (row & 1) ? above[c] - a : above[c] + a;
      const uint32_t b = weight(c) * q(i) * uint32_t(r.coef_at(block_start + uint32_t(i) - left_back));
      left[row] = (c & 1) ? left[row] - b : left[row] + b;
    }
  } else {
    // Zeros written by a run leave the sums unchanged, so subtracting the last value is enough.
    const int k = zz - 1;
    const uint32_t v = uint32_t(r.coef_at(r.coef_count() - 1));
    const int c = jpeg_zigzag_col[k];
    const int row = jpeg_zigzag_row[k];
    above[c] -= weight(row) * q(k) * v;
    left[row] -= weight(c) * q(k) * v;
  }
  for (int i = 0; i < 8; ++i) {
    above_edge_sum_[i] = int32_t(above[i]);
    left_edge_sum_[i] = int32_t(left[i]);
  }

  for (int l = 0; l < 3; ++l) {
    for (int i = 0; i < 8; ++i) {
      const int k = std::min(zz + i, 63);
      const uint32_t mixed = uint32_t(l) * above[jpeg_zigzag_col[k]] + uint32_t(2 - l) * left[jpeg_zigzag_row[k]];
      int32_t v = int32_t(mixed) / 2;
      v /= int32_t(181 * q(k));  // at least 181
      // DC is coded as a difference from the component's previous block, so that block's DC is
      // taken off.
      if (k == 0) v = int32_t(uint32_t(v) - uint32_t(r.coef_at(block_start - left_back)));
      const int32_t h = jpeg_signed_log(v);
      if (i == 0) {
        edge_prediction_[l] = h;
      } else if (std::abs(h) > std::abs(edge_prediction_[l]) + 1) {
        // At i = 2 a positive guess adds 320, a negative one 256.
        edge_prediction_[l] += h > 0 ? (2 * i + 1) * 64 : 128 * i;
        break;
      }
    }
  }

  const int col = jpeg_zigzag_col[zz];
  const int row = jpeg_zigzag_row[zz];
  for (int l = 0; l < 4; ++l) {
    const int d = l >= 2 ? 2 : 1;
    const bool vertical = (l & 1) != 0;
    if ((vertical ? row : col) < d) {
      neighbour_prediction_[l] = 255;
      continue;
    }
    // A lower column or row comes earlier in zigzag order, so this coefficient is already decoded.
    const int j = jpeg_raster_to_zigzag[col + 8 * row - (vertical ? 8 * d : d)];
    const int32_t product = int32_t(q(j) * uint32_t(r.coef_at(block_start + uint32_t(j))));
    // Converts between quantiser steps: value 4 at step 6 becomes 24 / 8 = 3 at step 8.
    neighbour_prediction_[l] = jpeg_signed_log(product / int32_t(q(zz)));
  }

  if (r.mcu_x() == 0) {
    edge_prediction_[0] = 0;
    edge_prediction_[1] = edge_prediction_[2];
  }
  // In the first MCU both conditions hold, leaving all three at 0.
  if (r.mcu_y() == 0) {
    edge_prediction_[2] = 0;
    edge_prediction_[1] = edge_prediction_[0];
  }
}

}  // namespace kavrel
