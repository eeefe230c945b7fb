#ifndef KAVREL_CODER_BIT_CODER_H_
#define KAVREL_CODER_BIT_CODER_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "common/fatal_error.h"

namespace kavrel {

enum class CoderMode { kCompress = 0, kDecompress = 1 };

// Carry-less binary arithmetic coder over a 32-bit interval. One coder
// serves a whole run: the interval and code word carry over from file to
// file. At level 0 bytes pass through unchanged and the predictor is never
// consulted.
//
// Predictor needs int probability() const (0..4095, chance of a 1) and
// void update(int bit) (called after every coded bit with that bit).
//
// get_byte() decodes; a compressing coder has nothing to read (block
// verification reads its temporary file through a FileByteSource).
//
// A decompressing coder never reads more than 3 bytes past the end of the
// archive (the normal end of stream); a further read, or an end of file met
// at level 0, ends the run with "<archive>: unexpected end of archive".
template <class Predictor>
class BasicBitCoder {
 public:
  BasicBitCoder(CoderMode mode, FILE* archive, std::string archive_name, int level, Predictor predictor)
      : predictor_(std::move(predictor)),
        mode_(mode),
        archive_(archive),
        archive_name_(std::move(archive_name)),
        level_(level) {
    if (level_ > 0 && mode_ == CoderMode::kDecompress) {
      for (int i = 0; i < 4; ++i) code_word_ = (code_word_ << 8) + read_archive_byte();
    }
  }

  // Codes one bit (compress) or decodes it (decompress, bit ignored).
  int code(int bit) {
    uint32_t p = uint32_t(predictor_.probability());
    if (p < 2048) ++p;
    uint32_t range = high_ - low_;
    uint32_t mid = low_ + (range >> 12) * p + (((range & 0xFFF) * p) >> 12);
    int y = mode_ == CoderMode::kCompress ? bit : (code_word_ <= mid ? 1 : 0);
    if (y) {
      high_ = mid;
    } else {
      low_ = mid + 1;
    }
    predictor_.update(y);
    while (((low_ ^ high_) & 0xFF000000u) == 0) {
      if (mode_ == CoderMode::kCompress) {
        putc_unlocked(int(high_ >> 24), archive_);
      } else {
        code_word_ = (code_word_ << 8) + read_archive_byte();
      }
      low_ <<= 8;
      high_ = (high_ << 8) | 255;
    }
    return y;
  }

  void put_byte(int value) {
    if (level_ == 0) {
      putc_unlocked(value & 255, archive_);
      return;
    }
    for (int i = 7; i >= 0; --i) code((value >> i) & 1);
  }

  // Decompress mode: the next byte, 0..255. In compress mode returns -1, as
  // at an end of input, and touches neither the interval nor the predictor.
  int get_byte() {
    if (mode_ == CoderMode::kCompress) return -1;
    if (level_ == 0) {
      int c = getc_unlocked(archive_);
      if (c == EOF) truncated();
      return c;
    }
    int v = 0;
    for (int i = 0; i < 8; ++i) v = v * 2 + code(0);
    return v;
  }

  // Compress mode, level > 0: writes the single closing byte low >> 24.
  void flush() {
    if (mode_ == CoderMode::kCompress && level_ > 0) putc_unlocked(int(low_ >> 24), archive_);
  }

  // Decompress mode, after the last bit of the stream was decoded: true when
  // the archive ended exactly where the encoder's output did. At level 0 no
  // byte is left. At level > 0 the decoder holds the 4 bytes that follow the
  // ones the encoder had written when it coded the same bit, so it has read
  // exactly 3 bytes past the end (each counted as 255), and the code word is
  // the closing byte the encoder wrote, low >> 24, followed by those three:
  // fewer reads past the end mean bytes after the stream, and another code
  // word a stream that was cut or changed near its end. This accepts exactly
  // the streams that the encoder writes for the bits decoded (coding them
  // again gives the same bytes); a stream cut or changed near its end can
  // still be one of those, for other final bits, and no rule can tell it
  // from a sound one. May read one byte.
  bool at_exact_end() {
    if (level_ == 0) return getc_unlocked(archive_) == EOF;
    return reads_past_end_ == 3 && code_word_ == ((low_ & 0xFF000000u) | 0x00FFFFFFu);
  }

  Predictor& predictor() { return predictor_; }
  uint32_t low() const { return low_; }
  uint32_t high() const { return high_; }
  uint32_t code_word() const { return code_word_; }
  CoderMode mode() const { return mode_; }
  int level() const { return level_; }

 private:
  // One archive byte for the code word; past the end each read counts as
  // 255, and only the 3 reads of a normal end of stream are allowed.
  uint32_t read_archive_byte() {
    int c = getc_unlocked(archive_);
    if (c != EOF) return uint32_t(c);
    if (++reads_past_end_ > 3) truncated();
    return 255;
  }

  [[noreturn]] void truncated() { fatal_error(archive_name_ + ": unexpected end of archive", FailureKind::kTruncated); }

  Predictor predictor_;
  CoderMode mode_;
  FILE* archive_;
  std::string archive_name_;
  int level_;
  uint32_t low_ = 0;
  uint32_t high_ = 0xFFFFFFFF;
  uint32_t code_word_ = 0;
  int reads_past_end_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_CODER_BIT_CODER_H_
