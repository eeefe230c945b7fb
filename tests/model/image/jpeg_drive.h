#ifndef KAVREL_TESTS_MODEL_IMAGE_JPEG_DRIVE_H_
#define KAVREL_TESTS_MODEL_IMAGE_JPEG_DRIVE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "model/core/bit_context.h"
#include "model/core/model_messages.h"
#include "model/image/jpeg_stream_reader.h"
#include "support/byte_feed.h"

namespace kavrel {

using JpegBytes = std::vector<uint8_t>;

// The bytes of a fixture of tests/fixtures/jpeg; empty when it cannot be
// read.
JpegBytes jpeg_fixture(const std::string& name);

// Feeds bytes bit by bit (most significant first) to a JpegStreamReader,
// advancing the bit context as the predictor does before each call.
class JpegReaderDrive {
 public:
  explicit JpegReaderDrive(uint32_t ring_size = uint32_t(1) << 20) : reader(memory) {
    bits.ring.create(memory, ring_size);
    bits.ring_mask = ring_size - 1;
  }

  // after(predicted) runs after every step with its result.
  template <class After>
  void feed(const JpegBytes& bytes, After&& after) {
    test::ByteFeed feed(bits);
    for (uint8_t byte : bytes) feed.push(byte, [&] { after(reader.step(bits, messages)); });
  }
  void feed(const JpegBytes& bytes) {
    feed(bytes, [](bool) {});
  }

  MemoryAccount memory;
  BitContext bits;
  ModelMessages messages;
  JpegStreamReader reader;
};

// One block as the follower completed it: its MCU, its place in the MCU and
// its 64 coefficients in zigzag order (the DC absolute).
struct FollowedBlock {
  int mcu_x;
  int mcu_y;
  int block;
  int32_t coef[64];
};

// Every block the follower completes while the bytes are fed, in order.
std::vector<FollowedBlock> followed_blocks(const JpegBytes& bytes);

}  // namespace kavrel

#endif  // KAVREL_TESTS_MODEL_IMAGE_JPEG_DRIVE_H_
