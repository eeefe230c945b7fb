/*
 * Loads JPEG fixtures as bytes and replays them through the stream reader bit by bit, copying out
 * 64 coefficients whenever the reader's count reaches a new multiple of 64.
 */
#include "model/image/jpeg_drive.h"

#include "predictor/bit_predictor.h"
#include "support/test_support.h"

#ifndef KAVREL_FIXTURE_DIR
#error "KAVREL_FIXTURE_DIR must name tests/fixtures"
#endif

namespace kavrel {

JpegBytes jpeg_fixture(const std::string& name) {
  bool ok = false;
  const std::string s = test::read_file(std::string(KAVREL_FIXTURE_DIR) + "/jpeg/" + name, &ok);
  return ok ? JpegBytes(s.begin(), s.end()) : JpegBytes();
}

std::vector<FollowedBlock> followed_blocks(const JpegBytes& bytes) {
  JpegReaderDrive drive;
  std::vector<FollowedBlock> blocks;
  const JpegStreamReader& r = drive.reader;
  int mcu_x = 0, mcu_y = 0, block = 0;
  uint32_t count = 0;
  for (uint8_t byte : bytes) {
    for (int i = 7; i >= 0; --i) {
      // The position of the coefficient this bit may complete.
      mcu_x = r.mcu_x();
      mcu_y = r.mcu_y();
      // The shift divides the index within the MCU by 64, so index 130 lies in block 2.
      block = r.mcu_coef_index() >> 6;
      advance_bit_context(drive.bits, (byte >> i) & 1);
      drive.reader.step(drive.bits, drive.messages);
      // The count must also have moved, or one multiple of 64 could be stored twice; at 128 the
      // loop copies coefficients 64 to 127.
      if (r.coefficient_completed() && r.coef_count() != count && r.coef_count() % 64 == 0) {
        FollowedBlock b{mcu_x, mcu_y, block, {}};
        for (uint32_t k = 0; k < 64; ++k) b.coef[k] = r.coef_at(r.coef_count() - 64 + k);
        blocks.push_back(b);
      }
      count = r.coef_count();
    }
  }
  return blocks;
}

}  // namespace kavrel
