#include "transform/segment_detect.h"

// Stand-in until detection lands: no typed segment is ever found.
namespace kavrel {

int detect_segment(FILE* input, int32_t n, int type) {
  for (int32_t i = 0; i < n; ++i) {
    if (getc_unlocked(input) == EOF) return -1;
  }
  return type;
}

}  // namespace kavrel
