/*
 * Guesses a record length from evenly spaced repeats of a byte and builds the record model's
 * contexts from it. At each byte, update() measures the gap, votes, adopts a winner, forms the
 * contexts and only then stores the new positions.
 */
#include "model/general/record_contexts.h"

#include <algorithm>

#include "model/core/probability.h"

namespace kavrel {

RecordContexts::RecordContexts(MemoryAccount& memory) : pair_pos_(memory, 65536) {
  for (auto& table : last_pos_) table.create(memory, 256);
}

// A gap matching neither candidate replaces the one with fewer votes, or cand1 on a tie.
void RecordLengthVotes::vote(uint32_t d) {
  if (d == cand1) {
    ++votes1;
  } else if (d == cand2) {
    ++votes2;
  } else if (votes1 > votes2) {
    cand2 = d;
    votes2 = 1;
  } else {
    cand1 = d;
    votes1 = 1;
  }
}

// Adoption takes 16 votes and restarts both counts, so at most one candidate is adopted per call.
void RecordLengthVotes::adopt() {
  if (votes1 > 15 && cand1 != record_len) {
    record_len = cand1;
    votes1 = votes2 = 0;
  }
  if (votes2 > 15 && cand2 != record_len) {
    record_len = cand2;
    votes1 = votes2 = 0;
  }
}

void RecordContexts::update(const BitContext& bits, Values& out) {
  const uint32_t pos = bits.hist_pos;
  const uint32_t b = bits.recent_byte(1);
  const uint32_t b2 = bits.recent_byte(2);
  const uint32_t pair = b2 << 8 | b;
  const uint32_t p1 = last_pos_[0][b], p2 = last_pos_[1][b], p3 = last_pos_[2][b], p4 = last_pos_[3][b];

  // All differences are unsigned 32-bit, so wrapped positions still compare.
  const uint32_t d = pos - p1;
  // Four equal gaps are needed: b at 100, 120, 140, 160 and now 180 votes for 20. Gaps up to 15
  // also need b five and six gaps back.
  if (d > 1 && d == p1 - p2 && d == p2 - p3 && d == p3 - p4 &&
      (d > 15 || (bits.recent_byte(5 * d + 1) == b && bits.recent_byte(6 * d + 1) == b))) {
    votes_.vote(d);
  }
  votes_.adopt();

  const uint32_t len = votes_.record_len;
  const uint32_t col = pos % len;
  const uint32_t g = uint32_t(wide_log(pos - pair_pos_[pair]));
  const uint32_t d8 = std::min<uint32_t>(d, 255);
  const uint32_t above1 = bits.recent_byte(len);
  const uint32_t above2 = bits.recent_byte(2 * len);

  out = {// RecordLengthModel::map_a_
         b << 8 | d8 >> 2, pair << 9 | g >> 2, len | above1 << 10 | above2 << 18,
         // map_b_
         len << 8 | pair, len << 16 | b2, len << 8 | b,
         // map_c_
         b << 8 | d8, b << 17 | b2 << 9 | g >> 2, b << 8 | above1,
         // map_d_
         len | above1 << 10 | col << 18, b << 10 | len | col << 18, col | len << 12};

  // Stored last: with pair_pos_ already at pos, g would always be 0.
  last_pos_[3][b] = p3;
  last_pos_[2][b] = p2;
  last_pos_[1][b] = p1;
  last_pos_[0][b] = pos;
  pair_pos_[pair] = pos;
}

}  // namespace kavrel
