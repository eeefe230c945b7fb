/*
 * Hands each input libFuzzer generates to the JPEG model harness, which aborts on failure.
 */
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrel::fuzz::jpeg_model(data, size);
  return 0;
}
