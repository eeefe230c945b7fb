#ifndef KAVREL_PREDICTOR_BIT_CODER_TYPES_H_
#define KAVREL_PREDICTOR_BIT_CODER_TYPES_H_

#include "coder/bit_coder.h"
#include "predictor/bit_predictor.h"

namespace kavrel {

// The run's coder, driven by the real predictor.
using BitCoder = BasicBitCoder<BitPredictor>;

}  // namespace kavrel

#endif  // KAVREL_PREDICTOR_BIT_CODER_TYPES_H_
