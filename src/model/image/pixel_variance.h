#ifndef KAVREL_MODEL_IMAGE_PIXEL_VARIANCE_H_
#define KAVREL_MODEL_IMAGE_PIXEL_VARIANCE_H_

#include <cstdint>

#include "model/core/probability.h"

namespace kavrel {

// The spread of the four neighbours W, NE, N and NW (bytes 0..255) of the
// pixel about to be coded: s4 their sum and var_log the byte log of
// (sum of squares - s4^2 / 4) / 4, a value below 65536 (never negative: four
// times the sum of squares is at least s4^2).
struct PixelVariance {
  int32_t s4;
  int32_t var_log;
};

inline PixelVariance pixel_variance(int32_t w, int32_t ne, int32_t n, int32_t nw) {
  const int32_t s4 = w + ne + n + nw;
  const int32_t v = ((w * w + ne * ne + n * n + nw * nw) - s4 * s4 / 4) >> 2;
  return {s4, log_table[uint32_t(v)]};
}

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_PIXEL_VARIANCE_H_
