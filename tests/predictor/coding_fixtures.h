#ifndef KAVREL_TESTS_PREDICTOR_CODING_FIXTURES_H_
#define KAVREL_TESTS_PREDICTOR_CODING_FIXTURES_H_

// Coder round trips for the predictor tests (their inputs come from
// support/generated_data.h). The coder is driven directly on a temporary
// file, so no archive container is involved.

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/memory_account.h"
#include "model/core/model_context.h"
#include "predictor/bit_coder_types.h"

namespace kavrel {
namespace testing_fixtures {

// Updates the predictor with the byte's bits, most significant first.
inline void feed_byte(BitPredictor& predictor, int byte) {
  for (int i = 7; i >= 0; --i) predictor.update((byte >> i) & 1);
}

// Codes bytes with a fresh run at the given level; hist_pos may start
// anywhere (it wraps modulo 2^32).
inline std::string compress_bytes(const std::string& data, int level, ModelOptions options = {},
                                  uint32_t start_pos = 0) {
  MemoryAccount memory;
  ModelContext ctx(memory, level, options);
  ctx.mutable_bits().hist_pos = start_pos;
  FILE* file = std::tmpfile();
  {
    BitCoder coder(CoderMode::kCompress, file, "test", level, BitPredictor(ctx));
    for (unsigned char c : data) coder.put_byte(c);
    coder.flush();
  }
  std::string out(size_t(std::ftell(file)), '\0');
  std::rewind(file);
  size_t got = std::fread(out.data(), 1, out.size(), file);
  out.resize(got);
  std::fclose(file);
  return out;
}

inline std::string decompress_bytes(const std::string& archive, size_t size, int level,
                                    ModelOptions options = {}, uint32_t start_pos = 0) {
  MemoryAccount memory;
  ModelContext ctx(memory, level, options);
  ctx.mutable_bits().hist_pos = start_pos;
  FILE* file = std::tmpfile();
  std::fwrite(archive.data(), 1, archive.size(), file);
  std::rewind(file);
  std::string out;
  {
    BitCoder coder(CoderMode::kDecompress, file, "test", level, BitPredictor(ctx));
    for (size_t i = 0; i < size; ++i) out += char(coder.get_byte());
  }
  std::fclose(file);
  return out;
}

}  // namespace testing_fixtures
}  // namespace kavrel

#endif  // KAVREL_TESTS_PREDICTOR_CODING_FIXTURES_H_
