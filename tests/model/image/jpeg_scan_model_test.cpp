// The JPEG model as the model combination sees it: which bits it predicts,
// with how many inputs and which result, and the coefficient features it
// keeps while a scan is followed.

#include "model/image/jpeg_scan_model.h"

#include <climits>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "model/core/probability.h"
#include "model/image/jpeg_coefficient_features.h"
#include "model/image/jpeg_drive.h"
#include "model/image/jpeg_tables.h"
#include "support/byte_feed.h"

namespace kavrel {
namespace {

using Bytes = JpegBytes;

// One call of contribute: its result and the inputs it added.
struct Call {
  int result;
  int inputs;
  int first_input;
};

// Drives a JpegScanModel bit by bit with a main Blender of its own.
class ScanModelDrive {
 public:
  ScanModelDrive() : main_(memory, ctx.kernels, 8, 1, 1, 0), model(ctx) {}

  // after(call) runs after every call.
  template <class After>
  void feed(const Bytes& bytes, After&& after) {
    test::ByteFeed feed(ctx.mutable_bits());
    for (uint8_t byte : bytes) {
      feed.push(byte, [&] {
        main_.learn(ctx.bits().last_bit);
        const int result = model.contribute(main_);
        const int inputs = main_.input_used();
        after(Call{result, inputs, inputs > 0 ? main_.input(0) : 0});
        main_.select(0, 1);
        main_.output();
      });
    }
  }
  std::vector<Call> feed(const Bytes& bytes) {
    std::vector<Call> calls;
    feed(bytes, [&](const Call& c) { calls.push_back(c); });
    return calls;
  }

  MemoryAccount memory;
  ModelContext ctx{memory, 0};

 private:
  Blender main_;

 public:
  JpegScanModel model;
};

size_t find_pair(const Bytes& b, uint8_t first, uint8_t second, size_t from) {
  for (size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] == first && b[i + 1] == second) return i;
  }
  return b.size();
}

size_t scan_start(const Bytes& b) {
  const size_t sos = find_pair(b, 0xFF, 0xDA, 0);
  return sos + 2 + (size_t(b[sos + 2]) << 8 | b[sos + 3]);
}

TEST(JpegScanModelTest, OutsideScansNothingIsAddedAndNoStateIsMade) {
  ScanModelDrive d;
  const uint64_t before = d.memory.total();
  const Bytes text = {'p', 'l', 'a', 'i', 'n', 0xFF, 0xD8, 0xFF, 0xDB, 't', 'e', 'x', 't'};
  for (const Call& c : d.feed(text)) {
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.inputs, 0);
  }
  EXPECT_FALSE(d.model.coefficients().created());
  EXPECT_EQ(d.memory.total(), before);

  // The first predicted bit creates the prediction state.
  d.feed(jpeg_fixture("grey_odd.jpg"));
  EXPECT_TRUE(d.model.coefficients().created());
  EXPECT_GT(d.memory.total(), before + 9 * uint64_t(d.ctx.mem_unit));
}

TEST(JpegScanModelTest, StuffedPairGetsTheSingleInputAfterItsFirstBit) {
  const Bytes jpeg = jpeg_fixture("golden.jpg");
  const size_t ff = find_pair(jpeg, 0xFF, 0x00, scan_start(jpeg));
  ASSERT_LT(ff, jpeg.size());
  ScanModelDrive d;
  const std::vector<Call> calls = d.feed(jpeg);
  // Call n runs after n bits and predicts bit n + 1; the 00 holds bits
  // 8 * (ff + 1) + 1 .. 8 * (ff + 2).
  const size_t zero_first = 8 * (ff + 1) + 1;
  auto call_before_bit = [&](size_t bit) { return calls[bit - 2]; };
  EXPECT_EQ(call_before_bit(zero_first).inputs, 2);  // the full model
  EXPECT_GE(call_before_bit(zero_first).result, 2);
  for (size_t bit = zero_first + 1; bit <= zero_first + 8; ++bit) {  // bits 2..8 and the next byte's first
    EXPECT_EQ(call_before_bit(bit).result, 1) << bit;
    EXPECT_EQ(call_before_bit(bit).inputs, 1) << bit;
    EXPECT_EQ(call_before_bit(bit).first_input, 128) << bit;
  }
  EXPECT_EQ(call_before_bit(zero_first + 9).inputs, 2);
}

TEST(JpegScanModelTest, ScanWithoutSof0PredictsEveryBitWithAnEmptyCode) {
  const Bytes jpeg = jpeg_fixture("progressive.jpg");
  const size_t scan = scan_start(jpeg);
  const size_t end = find_pair(jpeg, 0xFF, 0xC4, scan);  // the next DHT ends the mode
  ScanModelDrive d;
  std::vector<Call> calls;
  std::vector<int> phases;
  d.feed(jpeg, [&](const Call& c) {
    calls.push_back(c);
    phases.push_back(d.model.coefficients().bit_phase());
  });
  // The call of the first scan bit only finds the header uninterpreted.
  EXPECT_EQ(calls[8 * scan].result, 1);
  EXPECT_EQ(calls[8 * scan].inputs, 0);
  for (size_t n = 8 * scan + 2; n <= 8 * end; ++n) {
    const Call& c = calls[n - 1];
    const uint8_t before = n % 8 == 0 ? jpeg[n / 8 - 2] : jpeg[n / 8 - 1];
    if (before == 0xFF) continue;  // the single input after a 0xFF byte
    EXPECT_EQ(c.result, 3) << n;   // hc = 1: (1 & 255) + 2
    EXPECT_EQ(c.inputs, 2) << n;
    EXPECT_EQ(phases[n - 1], 0) << n;  // a lookup at every bit
  }
  // The bits of the byte after the DHT code return the flag, then 0.
  EXPECT_EQ(calls[8 * (end + 3) - 2].result, 1);
  EXPECT_EQ(calls[8 * (end + 3) - 2].inputs, 0);
  EXPECT_EQ(calls[8 * (end + 3) - 1].result, 0);
}

TEST(JpegScanModelTest, EoiLeavesOneByteOfFlagWithoutInputs) {
  const Bytes jpeg = jpeg_fixture("c444.jpg");
  ScanModelDrive d;
  d.feed(jpeg);
  const std::vector<Call> after = d.feed({0x55, 0x66});
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(after[size_t(i)].result, i < 7 ? 1 : 0) << i;
    EXPECT_EQ(after[size_t(i)].inputs, 0) << i;
  }
}

TEST(JpegScanModelTest, EdgeAndNeighbourPredictionsAtTheImageEdges) {
  ScanModelDrive d;
  const JpegStreamReader& r = d.model.reader();
  const JpegCoefficientFeatures& f = d.model.features();
  int updates = 0, interior_nonzero = 0;
  d.feed(jpeg_fixture("c420_odd.jpg"), [&](const Call&) {
    if (!r.coefficient_completed()) return;
    ++updates;
    // The position of the next coefficient, as the features see it.
    const int x = r.mcu_x(), y = r.mcu_y();
    if (x == 0 && y == 0) {
      for (int l = 0; l < 3; ++l) EXPECT_EQ(f.edge_prediction(l), 0) << updates;
    } else if (y == 0) {
      EXPECT_EQ(f.edge_prediction(2), 0) << updates;
      EXPECT_EQ(f.edge_prediction(1), f.edge_prediction(0)) << updates;
    } else if (x == 0) {
      EXPECT_EQ(f.edge_prediction(0), 0) << updates;
      EXPECT_EQ(f.edge_prediction(1), f.edge_prediction(2)) << updates;
    } else {
      interior_nonzero += f.edge_prediction(0) != 0 || f.edge_prediction(2) != 0;
    }
    const int zz = r.mcu_coef_index() & 63;
    const int col = jpeg_zigzag_col[zz], row = jpeg_zigzag_row[zz];
    const int coordinate[4] = {col, row, col, row};
    for (int l = 0; l < 4; ++l) {
      const bool outside = coordinate[l] < (l >= 2 ? 2 : 1);
      EXPECT_EQ(f.neighbour_prediction(l) == 255, outside) << "zz " << zz << " l " << l;
    }
  });
  EXPECT_GT(updates, 500);
  EXPECT_GT(interior_nonzero, 0);
}

TEST(JpegScanModelTest, SignedLogWrapsWithoutOverflow) {
  struct Case {
    int32_t v;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0},
      {1, log_table[9] >> 3},
      {-1, -(log_table[9] >> 3)},
      {100, log_table[801] >> 3},
      {8191, log_table[65529] >> 3},
      {8192, 0},  // 8 * 8192 + 1 wraps to 1
      {-8193, -(log_table[9] >> 3)},
      {INT_MAX, log_table[65529] >> 3},
      {INT_MIN, 0},  // |v| = 2^31, 8 * |v| wraps to 0
  };
  for (const Case& c : cases) EXPECT_EQ(jpeg_signed_log(c.v), c.expected) << c.v;
}

}  // namespace
}  // namespace kavrel
