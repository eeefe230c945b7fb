#include "model/image/pgm_header_parser.h"

namespace kavrel {

namespace {

constexpr uint8_t kCommentMark = 0x23;
constexpr int kMaxToken = 32;

constexpr bool is_c_space(uint8_t c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

}  // namespace

int32_t pgm_decimal_value(const uint8_t* token, int len) {
  int k = 0;
  while (k < len && is_c_space(token[k])) ++k;
  bool negative = false;
  if (k < len && (token[k] == '+' || token[k] == '-')) negative = token[k++] == '-';
  // Accumulate the magnitude in 64 bits, stopping once it is past the range.
  int64_t magnitude = 0;
  for (; k < len && token[k] >= '0' && token[k] <= '9'; ++k) {
    if (magnitude <= INT64_C(0x80000000)) magnitude = magnitude * 10 + (token[k] - '0');
  }
  if (negative) return magnitude >= INT64_C(0x80000000) ? INT32_MIN : int32_t(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : int32_t(magnitude);
}

void PgmHeaderParser::start(uint32_t pos) {
  pos_ = pos;
  count_ = 0;
  resume_ = pos;
  step_ = Step::kItem;
}

void PgmHeaderParser::parse(const BitContext& bits) {
  const uint32_t end = bits.hist_pos - 1;
  uint32_t i = resume_;
  Step step = step_;
  // Until a number completes in this pass, every step head reached lies on
  // the path of a pass restarted from pos_; after it, the next pass
  // starts at pos_.
  bool on_restart_path = true;
  auto reached = [&](Step s) {
    if (on_restart_path) {
      resume_ = i;
      step_ = s;
    }
  };

  for (;;) {
    switch (step) {
      case Step::kItem:
        reached(Step::kItem);
        if (i >= end || count_ >= 3) return;
        step = Step::kSpace;
        break;

      case Step::kSpace: {
        reached(Step::kSpace);
        const uint8_t c = bits.at(i);
        if (is_pgm_space(c)) {
          if (i >= end) return;
          ++i;
          break;
        }
        if (c == kCommentMark) {
          ++i;
          step = Step::kCommentByte;
          break;
        }
        // A number: it ends at the first whitespace after it, which may be
        // the byte at hist_pos; or it stops, incomplete, at end or at 32
        // characters.
        uint8_t token[kMaxToken];
        int len = 0;
        for (;;) {
          token[len++] = bits.at(i);
          ++i;
          if (is_pgm_space(bits.at(i))) {
            values_[count_++] = pgm_decimal_value(token, len);
            pos_ = i;
            resume_ = i;
            step_ = Step::kItem;
            on_restart_path = false;
            break;
          }
          if (!(i < end && len < kMaxToken)) break;
        }
        // Past the byte after the token: the whitespace that completed it,
        // or the byte abandoned with an incomplete one.
        ++i;
        if (i >= end) return;
        step = Step::kItem;
        break;
      }

      case Step::kCommentByte: {
        reached(Step::kCommentByte);
        const uint8_t c = bits.at(i);
        if (c == 0x0A || c == 0x0D || i >= end) {
          ++i;  // past the comment's line end, or the last byte coded
          if (i >= end) return;
          step = Step::kItem;
        } else {
          ++i;
        }
        break;
      }
    }
  }
}

}  // namespace kavrel
