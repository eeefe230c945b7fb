#ifndef KAVREL_MODEL_CORE_PROBABILITY_H_
#define KAVREL_MODEL_CORE_PROBABILITY_H_

// Conversions between the two integer scales every model speaks:
//  - probability: 0..4095, the chance of a 1 in units of 1/4096;
//  - logit: -2047..2047, 256 units per natural log-odds unit.
// Plus the byte logarithm table, its 32-bit extension and the shared context
// hash. Every constant, rounding step and shift here is part of the archive
// format. The tables are immutable and built at compile time.

#include <array>
#include <cstdint>

namespace kavrel {

// Probabilities at the logits -2048, -1920, ..., 2048 (step 128):
// 4096 / (1 + e^(-x/256)) rounded down, except the middle entry (2047).
inline constexpr std::array<int32_t, 33> logistic_points = {1,    2,    3,    6,    10,   16,   27,   45,   73,
                                                            120,  194,  310,  488,  747,  1101, 1546, 2047, 2549,
                                                            2994, 3348, 3607, 3785, 3901, 3975, 4022, 4050, 4068,
                                                            4079, 4085, 4089, 4092, 4093, 4094};

// Logit to probability: 4095 above 2047, 0 below -2047, otherwise a linear
// interpolation between neighbouring points of logistic_points.
constexpr int prob_of_logit(int32_t x) {
  if (x > 2047) return 4095;
  if (x < -2047) return 0;
  int i = (x >> 7) + 16;
  int w = x & 127;
  return ((128 - w) * logistic_points[i] + w * logistic_points[i + 1] + 64) >> 7;
}

namespace internal {

constexpr std::array<int16_t, 4096> build_logit_table() {
  std::array<int16_t, 4096> table{};
  int j = 0;
  for (int x = -2047; x <= 2047; ++x) {
    int v = prob_of_logit(x);
    for (int k = j; k <= v; ++k) table[k] = static_cast<int16_t>(x);
    j = v + 1;  // prob_of_logit never decreases, so j never moves back
  }
  table[4095] = 2047;
  return table;
}

constexpr std::array<uint8_t, 65536> build_log_table() {
  std::array<uint8_t, 65536> table{};
  uint32_t b = 0xD80000;
  uint32_t a = 3;
  for (uint32_t i = 2; i < 65536; ++i) {
    b += 774541002u / a;
    table[i] = static_cast<uint8_t>(b >> 24);
    a += 2;
  }
  return table;
}

}  // namespace internal

// Entry p: the smallest logit x in -2047..2047 with prob_of_logit(x) >= p;
// entry 4095 is 2047.
inline constexpr std::array<int16_t, 4096> logit_table = internal::build_logit_table();

// Entry i is close to 16 * log2(i); entries 0 and 1 are 0.
inline constexpr std::array<uint8_t, 65536> log_table = internal::build_log_table();

// Bytes the start-up tables above stand for in the run's memory report (they
// are counted like the tables a run allocates).
inline constexpr uint64_t kStartupTableBytes = sizeof(logit_table) + sizeof(log_table);

// p must lie in 0..4095.
inline int logit_of_prob(int p) { return logit_table[p]; }

// 0..511: log_table extended to 32-bit arguments.
inline int wide_log(uint32_t x) {
  if (x > 0xFFFFFF) return log_table[x >> 16] + 256;
  if (x > 0xFFFF) return log_table[x >> 8] + 128;
  return log_table[x];
}

// The shared multiplicative hash of up to five values (omitted ones are
// 0xFFFFFFFF). Signed arguments enter as their two's-complement pattern.
constexpr uint32_t context_hash(uint32_t a, uint32_t b, uint32_t c = 0xFFFFFFFF, uint32_t d = 0xFFFFFFFF,
                                uint32_t e = 0xFFFFFFFF) {
  uint32_t h = a * 200002979u + b * 30005491u + c * 50004239u + d * 70004807u + e * 110002499u;
  return h ^ (h >> 9) ^ (a >> 2) ^ (b >> 3) ^ (c >> 4) ^ (d >> 5) ^ (e >> 6);
}

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_PROBABILITY_H_
