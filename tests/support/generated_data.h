#ifndef KAVREL_TESTS_SUPPORT_GENERATED_DATA_H_
#define KAVREL_TESTS_SUPPORT_GENERATED_DATA_H_

// Inputs that tests make for themselves, so that they need no sample files:
// the same bytes on every machine and in every build (a fixed linear
// congruential generator, no library distributions).

#include <cstddef>
#include <cstdint>
#include <string>

namespace kavrel::test {

// Deterministic generator for test inputs.
class InputRandom {
 public:
  explicit InputRandom(uint32_t seed) : state_(seed) {}
  uint32_t next() {
    state_ = state_ * 1664525u + 1013904223u;
    return state_ >> 8;
  }
  uint32_t below(uint32_t n) { return next() % n; }

 private:
  uint32_t state_;
};

// Sentences over a small vocabulary: repetitive the way text is.
inline std::string text_input(size_t size, uint32_t seed = 1) {
  static const char* const kWords[] = {"the",  "of",    "and",   "archive", "model", "byte",   "context", "predicts",
                                       "a",    "which", "bit",   "history", "match", "length", "is",      "table",
                                       "when", "every", "order", "hash",    "from",  "to",     "in",      "with"};
  InputRandom r(seed);
  std::string s;
  while (s.size() < size) {
    int words = 4 + int(r.below(9));
    for (int i = 0; i < words; ++i) {
      std::string w = kWords[r.below(sizeof(kWords) / sizeof(kWords[0]))];
      if (i == 0) w[0] = char(w[0] - 'a' + 'A');
      s += w;
      s += i + 1 < words ? " " : ".\n";
    }
  }
  s.resize(size);
  return s;
}

// Fixed-size records: a counter, a slowly changing field and noise.
inline std::string binary_input(size_t size, uint32_t seed = 2) {
  InputRandom r(seed);
  std::string s;
  for (uint32_t i = 0; s.size() < size; ++i) {
    uint32_t fields[4] = {i, 1000 + i / 7, r.next() & 0xFF00FF, 0xDEADBEEF};
    for (uint32_t f : fields) {
      for (int k = 0; k < 4; ++k) s += char((f >> (8 * k)) & 255);
    }
  }
  s.resize(size);
  return s;
}

// Records of record_len bytes (3 or more): a counter, a field that changes
// every few records, noise and column-dependent constants. Inputs with
// several record lengths make a record context fed the wrong length or
// column show in the archive.
inline std::string records_input(size_t size, uint32_t record_len, uint32_t seed) {
  InputRandom r(seed);
  std::string s;
  for (uint32_t i = 0; s.size() < size; ++i) {
    s += char(i & 255);
    s += char((i / 5) & 255);
    for (uint32_t col = 2; col < record_len; ++col) {
      s += col % 3 == 0 ? char(r.next() & 15) : char('A' + col + (i / 11) % 3);
    }
  }
  s.resize(size);
  return s;
}

// 32-bit x86-like code: prologues, moves, calls with relative targets,
// returns.
inline std::string x86_input(size_t size, uint32_t seed = 3) {
  InputRandom r(seed);
  std::string s;
  while (s.size() < size) {
    s += "\x55\x8B\xEC\x83\xEC";
    s += char(4 * (1 + r.below(8)));
    for (int n = 2 + int(r.below(6)); n > 0; --n) {
      switch (r.below(4)) {
        case 0:
          s += "\x8B\x45";
          s += char(8 + 4 * r.below(4));
          break;
        case 1: {
          s += '\xE8';
          uint32_t rel = uint32_t(-int32_t(s.size())) + r.below(256);
          for (int k = 0; k < 4; ++k) s += char((rel >> (8 * k)) & 255);
          break;
        }
        case 2:
          s += "\x89\x45\xFC";
          break;
        default:
          s += "\x33\xC0\x50";
          break;
      }
    }
    s += "\x8B\xE5\x5D\xC3";
  }
  s.resize(size);
  return s;
}

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_GENERATED_DATA_H_
