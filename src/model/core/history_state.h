#ifndef KAVREL_MODEL_CORE_HISTORY_STATE_H_
#define KAVREL_MODEL_CORE_HISTORY_STATE_H_

#include <array>
#include <cstdint>

namespace kavrel {

// A HistoryState is one byte (0..252) summarising the bits seen in one
// context; state 0 means nothing has been seen. The table is constant data
// and part of the archive format.
using HistoryState = uint8_t;

struct HistoryStateEntry {
  uint8_t next[2];     // next state after a 0 and after a 1
  uint8_t zero_count;  // zeros the state stands for
  uint8_t one_count;   // ones the state stands for
};

inline constexpr int kHistoryStateCount = 253;

// The 253-state machine (defined in history_state.cpp), followed by three
// entries for the byte values 253..255. No transition leads there, but a
// hashed context map can hand out such a byte as a state: when the checksums
// of two contexts collide, one context's run record (a count or byte up to
// 255) is read as the other's bit history. Those bytes act like state 0: no
// counts, and the next bit starts a fresh history.
extern const std::array<HistoryStateEntry, 256> history_state_table;

inline HistoryState next_state(HistoryState s, int bit) { return history_state_table[s].next[bit]; }
inline int zero_count(HistoryState s) { return history_state_table[s].zero_count; }
inline int one_count(HistoryState s) { return history_state_table[s].one_count; }

// 16-bit probability of a 1 (0..65535) from the state's counts; a state that
// has seen only one bit value counts 64 times more certain. States 253..255
// count as having zero counts (32768).
int initial_state_probability(int s);

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_HISTORY_STATE_H_
