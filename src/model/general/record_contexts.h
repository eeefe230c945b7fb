#ifndef KAVREL_MODEL_GENERAL_RECORD_CONTEXTS_H_
#define KAVREL_MODEL_GENERAL_RECORD_CONTEXTS_H_

#include <array>
#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/bit_context.h"

namespace kavrel {

// The two candidate record lengths and their votes. vote(d) counts a vote
// for spacing d; adopt(), called at every byte boundary after the vote,
// switches the record length to a candidate with more than 15 votes that
// is not the record length already, and then restarts both counts. A
// spacing that matches neither candidate replaces the one with fewer votes
// (cand1 on a tie), starting it at one vote.
struct RecordLengthVotes {
  void vote(uint32_t d);
  void adopt();

  uint32_t record_len = 2;  // always at least 2
  uint32_t cand1 = 3, cand2 = 4;
  uint32_t votes1 = 0, votes2 = 0;
};

// The byte-boundary state of RecordLengthModel: a detector of fixed-length
// records and the positions it needs. Kept apart from the hash maps so that
// the detector and the contexts can be checked on their own.
//
// Detection: when the byte just coded completes five equally spaced
// occurrences of its value (seven for spacings up to 15), that spacing is a
// vote for RecordLengthVotes; a spacing of 1 (a run) never votes.
//
// Positions are hist_pos values, "just after" an occurrence; the zeroed
// tables act as an occurrence just before position 0.
class RecordContexts {
 public:
  // Three contexts for each of the four maps, map by map.
  static constexpr int kCount = 12;
  using Values = std::array<uint32_t, kCount>;

  explicit RecordContexts(MemoryAccount& memory);

  // At bit_pos 0: takes B(1) into the detector and writes the contexts to
  // out, those of RecordLengthModel::map_a_ first (three each).
  void update(const BitContext& bits, Values& out);

  const RecordLengthVotes& votes() const { return votes_; }

 private:
  // last_pos_[0][v] is just after the latest occurrence of v, [1] the one
  // before, up to [3].
  ZeroedArray<uint32_t> last_pos_[4];
  ZeroedArray<uint32_t> pair_pos_;  // 65536, by B(2) * 256 + B(1)
  RecordLengthVotes votes_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_GENERAL_RECORD_CONTEXTS_H_
