#include "transform/exe_transform.h"

#include "common/fatal_error.h"

namespace kavrel {

// Stand-in until the transform lands: header, then the bytes unchanged.
void encode_exe(FILE* input, FILE* output, int32_t length, int32_t begin, MemoryAccount&) {
  for (int shift = 24; shift >= 0; shift -= 8) putc_unlocked(int(uint32_t(length) >> shift) & 255, output);
  for (int shift = 24; shift >= 0; shift -= 8) putc_unlocked(int(uint32_t(begin) >> shift) & 255, output);
  for (int32_t i = 0; i < length; ++i) {
    int c = getc_unlocked(input);
    if (c == EOF) fatal_error("encode_exe read error");
    putc_unlocked(c, output);
  }
}

}  // namespace kavrel
