#ifndef KAVREL_TESTS_MODEL_IMAGE_IMAGE_MODEL_DRIVE_H_
#define KAVREL_TESTS_MODEL_IMAGE_IMAGE_MODEL_DRIVE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "support/byte_feed.h"

namespace kavrel {

// The calls of an image model made while hist_pos was q: call 0 at the
// boundary before byte q (bit_pos 0; none before the run's first byte), calls
// 1..7 after its first seven bits.
struct PositionCalls {
  int returned[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  int inputs[8] = {-1, -1, -1, -1, -1, -1, -1, -1};

  // Every call made at q (inputs -1: not made, as before the run's first
  // bit) returned width and added per_call inputs.
  bool active_with(int width, int per_call) const {
    for (int k = 0; k < 8; ++k) {
      if (inputs[k] == -1) continue;
      if (returned[k] != width || inputs[k] != per_call) return false;
    }
    return true;
  }
  bool inactive() const { return active_with(0, 0); }
};

// Drives one image model bit by bit from the start of a level-1 run,
// recording what each call returned and added, and capturing the messages
// the model printed.
template <class Model>
class ImageModelHarness {
 public:
  explicit ImageModelHarness(int level = 1)
      : messages_file_(std::tmpfile()),
        ctx_(memory_, level, ModelOptions(), ModelMessages(messages_file_)),
        blender_(memory_, ctx_.kernels, 256, 1, 1, 0),
        model_(ctx_) {}
  ~ImageModelHarness() { std::fclose(messages_file_); }

  // Codes the bytes; calls()[q] then holds the calls made at position q.
  void code(const std::string& bytes) {
    test::ByteFeed feed(ctx_.mutable_bits());
    for (unsigned char c : bytes) {
      feed.push(c, [this] {
        const BitContext& b = ctx_.bits();
        blender_.learn(b.last_bit);
        const int returned = model_.contribute(blender_);
        if (calls_.size() <= b.hist_pos) calls_.resize(b.hist_pos + 1);
        PositionCalls& at = calls_[b.hist_pos];
        at.returned[b.bit_pos] = returned;
        at.inputs[b.bit_pos] = blender_.input_used();
      });
    }
  }

  // Everything printed so far.
  std::string messages() const {
    std::fflush(messages_file_);
    std::string out;
    std::rewind(messages_file_);
    for (int c = std::getc(messages_file_); c != EOF; c = std::getc(messages_file_)) out += char(c);
    return out;
  }

  const std::vector<PositionCalls>& calls() const { return calls_; }
  Model& model() { return model_; }
  const BitContext& bits() const { return ctx_.bits(); }
  MemoryAccount& memory() { return memory_; }

 private:
  MemoryAccount memory_;
  std::FILE* messages_file_;
  ModelContext ctx_;
  Blender blender_;
  Model model_;
  std::vector<PositionCalls> calls_;
};

// The positions in [from, to) at which the calls were active with width
// and per_call inputs, as a count; a range is fully active when the count is
// to - from.
inline int active_count(const std::vector<PositionCalls>& calls, size_t from, size_t to, int width, int per_call) {
  int n = 0;
  for (size_t q = from; q < to && q < calls.size(); ++q) n += calls[q].active_with(width, per_call);
  return n;
}

}  // namespace kavrel

#endif  // KAVREL_TESTS_MODEL_IMAGE_IMAGE_MODEL_DRIVE_H_
