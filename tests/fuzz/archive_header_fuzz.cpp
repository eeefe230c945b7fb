/*
 * Hands each input libFuzzer generates to the archive header harness, which aborts on failure.
 */
#include "fuzz/fuzz_harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavrel::fuzz::archive_header(data, size);
  return 0;
}
