#ifndef KAVREL_MODEL_IMAGE_PGM_HEADER_PARSER_H_
#define KAVREL_MODEL_IMAGE_PGM_HEADER_PARSER_H_

#include <cstdint>

#include "model/core/bit_context.h"

namespace kavrel {

// Whitespace of a PGM header: space, tab, line feed and carriage return.
constexpr bool is_pgm_space(uint8_t c) { return c == 0x20 || c == 0x09 || c == 0x0A || c == 0x0D; }

// The C library's decimal conversion of a token of len bytes (read as a
// NUL-terminated text): leading C whitespace, an optional sign, the decimal
// digits up to the first other character; 0 without digits. Values beyond
// the 32-bit range saturate at INT32_MAX / INT32_MIN, as the conversion does
// where long has 32 bits.
int32_t pgm_decimal_value(const uint8_t* token, int len);

// Reads the three numbers (width, height, maximum value) of a binary PGM
// header out of the history as its bytes are coded.
//
// The header rule: at every byte boundary, parse from pos_ (the start,
// then the position just after the last complete number) up to end =
// hist_pos - 1, skipping whitespace and comments (0x23 to the line end); a
// number is complete when the byte after its last character is whitespace
// (that byte may be the ring byte at hist_pos, not coded yet), and a token
// reaching 32 characters is abandoned, together with the byte after it.
// Read literally, each boundary parses again from pos_, which costs time
// quadratic in the header's length when the data after "P5" holds no
// whitespace.
//
// This parser gives the same results at every boundary but resumes instead:
// it remembers the last point of the previous pass that the restarted pass
// would reach in the same state with only final decisions behind it (bytes
// compared at positions up to end, position tests that came out "below
// end"). Such points are the heads of the scan's steps: an item start, a
// whitespace byte, a comment byte. A token is always resumed from its first
// character (it is at most 32 bytes long), and after a number completes the
// next pass starts at pos_ exactly as the rule says. Each pass therefore
// reads at most a token plus the new byte beyond what the previous one read,
// apart from the pass that follows a completed number.
//
// The two agree as long as the bytes since pos_ still lie in the history
// ring (a header shorter than the ring).
class PgmHeaderParser {
 public:
  // A PGM start was coded: numbers are read from pos (non-zero) on.
  void start(uint32_t pos);
  // pos_ != 0 and fewer than three numbers read: parse() is due at each
  // byte boundary.
  bool reading() const { return pos_ != 0 && count_ != 3; }
  // At a byte boundary while reading(): parses the bytes coded so far.
  void parse(const BitContext& bits);

  uint32_t pos() const { return pos_; }  // where each pass starts; 0 before a PGM start
  int count() const { return count_; }   // numbers read, 0..3
  int32_t value(int k) const { return values_[k]; }

 private:
  enum class Step : uint8_t {
    kItem,         // an item starts at resume_: the test of resume_ against end
    kSpace,        // skipping whitespace: the whitespace test of H[resume_]
    kCommentByte,  // inside a comment: the line-end test of H[resume_]
  };

  uint32_t pos_ = 0;
  int count_ = 0;
  int32_t values_[3] = {};
  uint32_t resume_ = 0;
  Step step_ = Step::kItem;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_PGM_HEADER_PARSER_H_
