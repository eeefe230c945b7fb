// The JPEG reader's marker parsing, scan header and follower on the edge
// cases of real and hand-made streams. The follower's decoded coefficients
// are checked against an independent decoder in jpeg_follower_check_test.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gtest/gtest.h"
#include "model/image/jpeg_drive.h"
#include "model/image/jpeg_tables.h"
#include "predictor/bit_predictor.h"

namespace kavrel {
namespace {

using Bytes = JpegBytes;

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Offset of the first FF xx marker with code xx at or after from.
size_t find_marker(const Bytes& b, uint8_t code, size_t from = 0) {
  for (size_t i = from; i + 1 < b.size(); ++i) {
    if (b[i] == 0xFF && b[i + 1] == code) return i;
  }
  return b.size();
}

size_t segment_end(const Bytes& b, size_t marker) { return marker + 2 + (size_t(b[marker + 2]) << 8 | b[marker + 3]); }

// The reader state after the bytes, fed from the run's first byte.
struct Fed {
  explicit Fed(const Bytes& bytes) { drive.feed(bytes); }
  JpegReaderDrive drive;
  const JpegStreamReader& r() const { return drive.reader; }
};

TEST(JpegStreamReaderTest, EntersOnlyWhereSoiIsFollowedByAppn) {
  const Bytes jpeg = jpeg_fixture("c420_odd.jpg");
  ASSERT_FALSE(jpeg.empty());
  // Without its APP0 segment the file starts FF D8 FF DB: never modelled.
  Bytes no_app = jpeg;
  no_app.erase(no_app.begin() + 2, no_app.begin() + long(segment_end(jpeg, 2)));
  ASSERT_EQ(no_app[3], 0xDB);
  JpegReaderDrive drive;
  int predicted = 0, modes = 0;
  drive.feed(no_app, [&](bool p) {
    predicted += p;
    modes |= drive.reader.mode();
  });
  EXPECT_EQ(predicted, 0);
  EXPECT_EQ(modes, 0);

  // The same image after other data, at any offset, is recognised.
  Fed f(concat({Bytes(1001, 0x41), jpeg}));
  EXPECT_EQ(f.r().mode(), JpegStreamReader::kOff);  // ended by its EOI
  EXPECT_EQ(f.r().sof_pos(), 1001 + find_marker(jpeg, 0xC0));
  EXPECT_EQ(f.r().sos_pos(), 1001 + find_marker(jpeg, 0xDA));
  EXPECT_EQ(f.r().sos_end(), 1001 + segment_end(jpeg, find_marker(jpeg, 0xDA)));
  EXPECT_EQ(f.r().dht_count(), 4);
}

TEST(JpegStreamReaderTest, ScanHeaderGivesTheMcuLayout) {
  struct Case {
    const char* file;
    int mcus_per_row;
    std::vector<int> same_comp_distance;  // per block of the MCU
    std::vector<int> comp;
  };
  const Case cases[] = {
      // 4:2:0: four Y blocks, the first one's predecessor is the previous
      // MCU's last Y block; Cb and Cr one MCU back.
      {"c420_odd.jpg", (61 - 1) / 16 + 1, {192, 64, 64, 64, 384, 384}, {0, 0, 0, 0, 1, 2}},
      {"c422_odd.jpg", (50 - 1) / 16 + 1, {192, 64, 256, 256}, {0, 0, 1, 2}},
      {"c444.jpg", 40 / 8, {192, 192, 192}, {0, 1, 2}},
      {"grey_odd.jpg", (45 - 1) / 8 + 1, {64}, {0}},
  };
  for (const Case& c : cases) {
    const Bytes jpeg = jpeg_fixture(c.file);
    // Up to the first bit of the entropy-coded data.
    const size_t scan = segment_end(jpeg, find_marker(jpeg, 0xDA));
    JpegReaderDrive drive;
    drive.feed(Bytes(jpeg.begin(), jpeg.begin() + long(scan)));
    advance_bit_context(drive.bits, jpeg[scan] >> 7);
    EXPECT_TRUE(drive.reader.step(drive.bits, drive.messages)) << c.file;
    const JpegStreamReader& r = drive.reader;
    EXPECT_EQ(r.mode(), JpegStreamReader::kScan);
    EXPECT_EQ(r.mcus_per_row(), c.mcus_per_row) << c.file;
    ASSERT_EQ(r.mcu_coef_count(), 64 * int(c.comp.size())) << c.file;
    for (size_t b = 0; b < c.comp.size(); ++b) {
      EXPECT_EQ(r.same_comp_distance(int(b)), c.same_comp_distance[b]) << c.file << " block " << b;
      EXPECT_EQ(r.block_comp(int(b)), c.comp[b]) << c.file << " block " << b;
      // libjpeg's colour tables: 0 for luma, 1 for both chroma components.
      const int t = c.comp[b] == 0 ? 0 : 1;
      EXPECT_EQ(r.block_dc_table(int(b)), t);
      EXPECT_EQ(r.block_ac_table(int(b)), t);
      EXPECT_EQ(r.block_quant(int(b)), t);
    }
    EXPECT_EQ(r.mcu_x(), 0);
    EXPECT_EQ(r.mcu_y(), 0);
  }
}

TEST(JpegStreamReaderTest, DqtValuesAreReadAndSixteenBitTablesEndTheImage) {
  const Bytes jpeg = jpeg_fixture("grey_odd.jpg");
  Fed f(jpeg);
  const size_t dqt = find_marker(jpeg, 0xDB);
  ASSERT_EQ(jpeg[dqt + 4], 0x00);  // Pq 0, Tq 0
  for (int k = 0; k < 64; ++k) EXPECT_EQ(f.r().quant(0, k), jpeg[dqt + 5 + size_t(k)]) << k;

  // Pq = 1: the first quantiser byte aborts, even when it is not zero.
  const Bytes app0(jpeg.begin(), jpeg.begin() + long(segment_end(jpeg, 2)));
  Bytes dqt16 = {0xFF, 0xDB, 0x00, 0x83, 0x10};
  for (int k = 0; k < 128; ++k) dqt16.push_back(k % 2 ? 0x07 : 0x01);
  JpegReaderDrive drive;
  drive.feed(app0);
  drive.feed(Bytes(dqt16.begin(), dqt16.begin() + 5));
  EXPECT_EQ(drive.reader.mode(), JpegStreamReader::kHeader);
  drive.feed({dqt16[5]});
  EXPECT_EQ(drive.reader.mode(), JpegStreamReader::kOff);

  // A zero quantiser in an 8-bit table aborts as well.
  Bytes zero = {0xFF, 0xDB, 0x00, 0x43, 0x00, 0x05, 0x00};
  JpegReaderDrive drive2;
  drive2.feed(concat({app0, zero}));
  EXPECT_EQ(drive2.reader.mode(), JpegStreamReader::kOff);
}

TEST(JpegStreamReaderTest, AppnAndComSegmentsHideTheirMarkers) {
  // The Exif segment holds a whole JPEG thumbnail; only the main image's
  // markers count.
  const Bytes jpeg = jpeg_fixture("exif_thumbnail.jpg");
  ASSERT_EQ(jpeg[3], 0xE1);
  const size_t inner_sof = find_marker(jpeg, 0xC0);
  ASSERT_LT(inner_sof, segment_end(jpeg, 2));
  Fed f(jpeg);
  EXPECT_EQ(f.r().sof_pos(), find_marker(jpeg, 0xC0, segment_end(jpeg, 2)));
  EXPECT_EQ(f.r().sos_pos(), find_marker(jpeg, 0xDA, segment_end(jpeg, 2)));

  // A COM segment with a fake DHT inside, right after APP0.
  const Bytes grey = jpeg_fixture("grey_odd.jpg");
  const size_t app_end = segment_end(grey, 2);
  const Bytes com = {0xFF, 0xFE, 0x00, 0x08, 0xFF, 0xC4, 0x00, 0x02, 0xFF, 0xC0};
  Bytes with_com = grey;
  with_com.insert(with_com.begin() + long(app_end), com.begin(), com.end());
  Fed g(with_com);
  EXPECT_EQ(g.r().dht_count(), 2);
  EXPECT_EQ(g.r().sof_pos(), find_marker(with_com, 0xC0, app_end + com.size()));
}

TEST(JpegStreamReaderTest, OnlyTheFirstEightDhtSegmentsCount) {
  // Ten copies of the image's DHT segments before SOS: the ninth and tenth
  // would abort (class 2) if they were read.
  const Bytes jpeg = jpeg_fixture("grey_odd.jpg");
  const size_t sos = find_marker(jpeg, 0xDA);
  const size_t first = find_marker(jpeg, 0xC4);
  const Bytes tables(jpeg.begin() + long(first), jpeg.begin() + long(sos));  // two DHT segments
  const Bytes bad = {0xFF, 0xC4, 0x00, 0x13, 0x20, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes many(jpeg.begin(), jpeg.begin() + long(first));
  for (int i = 0; i < 4; ++i) many.insert(many.end(), tables.begin(), tables.end());
  many = concat({many, bad, bad, Bytes(jpeg.begin() + long(sos), jpeg.end())});
  const std::vector<FollowedBlock> blocks = followed_blocks(many);
  EXPECT_EQ(blocks.size(), followed_blocks(jpeg).size());
  EXPECT_FALSE(blocks.empty());

  // With the bad segment among the first eight the scan is never followed.
  Bytes early = concat(
      {Bytes(jpeg.begin(), jpeg.begin() + long(first)), bad, Bytes(jpeg.begin() + long(first), jpeg.end())});
  EXPECT_TRUE(followed_blocks(early).empty());
}

TEST(JpegStreamReaderTest, MalformedHuffmanTablesAbortAtTheFirstScanBit) {
  const Bytes jpeg = jpeg_fixture("grey_odd.jpg");
  const size_t dht = find_marker(jpeg, 0xC4);
  struct Case {
    const char* what;
    Bytes segment;
  };
  Bytes ten_tables = {0xFF, 0xC4, 0x00, 0x00};
  for (int t = 0; t < 10; ++t) {
    ten_tables.push_back(uint8_t(t % 2));  // DC 0, DC 1, DC 0, ...
    ten_tables.push_back(1);               // one code of length 1
    for (int l = 1; l < 16; ++l) ten_tables.push_back(0);
    ten_tables.push_back(0);  // its symbol
  }
  ten_tables[3] = uint8_t(ten_tables.size() - 2);
  Bytes overflow = {0xFF, 0xC4, 0x00, 0x13, 0x00};  // counts of 255: symbols beyond the table
  for (int l = 0; l < 16; ++l) overflow.push_back(0xFF);
  const Case cases[] = {
      {"more than nine tables", ten_tables},
      {"counts past the symbol table", overflow},
      {"length shorter than its tables", {0xFF, 0xC4, 0x00, 0x05, 0x00, 0x01, 0x00}},
  };
  for (const Case& c : cases) {
    Bytes b = jpeg;
    b.insert(b.begin() + long(dht), c.segment.begin(), c.segment.end());
    EXPECT_TRUE(followed_blocks(b).empty()) << c.what;
  }
  // An empty DHT segment (length 2) passes.
  Bytes empty = jpeg;
  const Bytes e = {0xFF, 0xC4, 0x00, 0x02};
  empty.insert(empty.begin() + long(dht), e.begin(), e.end());
  EXPECT_EQ(followed_blocks(empty).size(), followed_blocks(jpeg).size());
}

TEST(JpegStreamReaderTest, ScanWithoutSof0StaysUninterpretedUntilTheNextMarker) {
  for (const char* file : {"progressive.jpg", "twelve_bit.jpg"}) {
    const Bytes jpeg = jpeg_fixture(file);
    const size_t scan = segment_end(jpeg, find_marker(jpeg, 0xDA));
    JpegReaderDrive drive;
    size_t bit = 0, predicted = 0, first_predicted = 0;
    bool at_first_scan_bit = true;
    drive.feed(jpeg, [&](bool p) {
      ++bit;
      if (p && predicted++ == 0) first_predicted = bit;
      if (bit == scan * 8 + 1) at_first_scan_bit = p;
      EXPECT_EQ(drive.reader.mcu_coef_count(), 0) << file;
      EXPECT_EQ(drive.reader.code_bit_count(), 0) << file;
    });
    EXPECT_EQ(drive.reader.sof_pos(), 0u) << file;
    // Predicted from the SOS header's remaining bytes on, except the call of
    // the first scan bit (where the header is found uninterpreted).
    EXPECT_GT(predicted, 0u) << file;
    EXPECT_LT(first_predicted, scan * 8) << file;
    EXPECT_FALSE(at_first_scan_bit) << file;
  }
  // Nothing is followed in them, nor in an arithmetic-coded file (SOF9).
  EXPECT_TRUE(followed_blocks(jpeg_fixture("progressive.jpg")).empty());
  EXPECT_TRUE(followed_blocks(jpeg_fixture("arithmetic.jpg")).empty());
}

TEST(JpegStreamReaderTest, StuffedPairAndRestartMarker) {
  const Bytes jpeg = jpeg_fixture("c420_restart_mcu.jpg");
  const size_t scan = segment_end(jpeg, find_marker(jpeg, 0xDA));
  size_t stuffed = scan;
  while (stuffed + 1 < jpeg.size() && !(jpeg[stuffed] == 0xFF && jpeg[stuffed + 1] == 0x00)) ++stuffed;
  ASSERT_LT(stuffed + 1, jpeg.size());

  JpegReaderDrive drive;
  const JpegStreamReader& r = drive.reader;
  drive.feed(Bytes(jpeg.begin(), jpeg.begin() + long(stuffed)));
  // The FF is followed as eight one-bits (codes may complete on the way).
  uint32_t ones = 0;
  drive.feed({0xFF}, [&](bool) { ones += r.code_bit_count() > 0 ? (r.code_value() & 1) : 1; });
  EXPECT_EQ(ones, 8u);
  // The 00 is not followed at all.
  const uint32_t value = r.code_value();
  const int count = r.code_bit_count();
  drive.feed({0x00}, [&](bool p) {
    EXPECT_TRUE(p);
    EXPECT_EQ(r.code_value(), value);
    EXPECT_EQ(r.code_bit_count(), count);
  });

  // A restart marker: at the boundary after FF D0 the code state, the DC
  // predictors and the MCU position are reset; coef_count and the MCU
  // column and row continue.
  const size_t rst = find_marker(jpeg, 0xD0, scan);
  ASSERT_LT(rst, jpeg.size());
  JpegReaderDrive d2;
  d2.feed(Bytes(jpeg.begin(), jpeg.begin() + long(rst) + 1));
  const uint32_t coefs = d2.reader.coef_count();
  const int mcu_x = d2.reader.mcu_x();
  d2.feed({jpeg[rst + 1]});
  EXPECT_EQ(d2.reader.mcu_coef_index(), 0);
  EXPECT_EQ(d2.reader.code_bit_count(), 0);
  EXPECT_EQ(d2.reader.run_size(), -1);
  for (int c = 0; c < 4; ++c) EXPECT_EQ(d2.reader.dc_predictor(c), 0);
  EXPECT_EQ(d2.reader.coef_count(), coefs);
  EXPECT_EQ(d2.reader.mcu_x(), mcu_x);
  EXPECT_EQ(mcu_x, 1);  // one MCU per interval
}

TEST(JpegStreamReaderTest, EoiEndsTheModeAndTheFlagLastsOneByte) {
  const Bytes jpeg = jpeg_fixture("c444.jpg");
  ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
  JpegReaderDrive drive;
  drive.feed(Bytes(jpeg.begin(), jpeg.end() - 1));
  EXPECT_EQ(drive.reader.mode(), JpegStreamReader::kScan);
  drive.feed({0xD9});  // the call at the boundary after D9 ends the mode
  EXPECT_EQ(drive.reader.mode(), JpegStreamReader::kOff);
  EXPECT_EQ(drive.reader.scan_flag(), 1);
  std::vector<int> flags;
  drive.feed({0x12, 0x34}, [&](bool p) {
    EXPECT_FALSE(p);
    flags.push_back(drive.reader.scan_flag());
  });
  // Bits 1..7 of the first byte keep the flag of its start, then 0.
  EXPECT_EQ(flags, (std::vector<int>{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(JpegStreamReaderTest, OtherMarkersInsideTheScanAbort) {
  const Bytes jpeg = jpeg_fixture("c444.jpg");
  const size_t scan = segment_end(jpeg, find_marker(jpeg, 0xDA));
  const size_t middle = scan + (jpeg.size() - scan) / 2;
  for (uint8_t code : {0xC4, 0xDA, 0xD8, 0x01}) {
    Bytes b(jpeg.begin(), jpeg.begin() + long(middle));
    JpegReaderDrive drive;
    drive.feed(b);
    ASSERT_EQ(drive.reader.mode(), JpegStreamReader::kScan);
    drive.feed({0xFF, code});
    EXPECT_EQ(drive.reader.mode(), JpegStreamReader::kOff) << int(code);
  }
}

TEST(JpegStreamReaderTest, SofSizesAndComponentsAreChecked) {
  const Bytes jpeg = jpeg_fixture("c420_odd.jpg");
  const size_t sof = find_marker(jpeg, 0xC0);
  struct Case {
    const char* what;
    size_t offset;
    uint8_t value;
    bool followed;
  };
  const Case cases[] = {
      {"width 0 (one MCU per row)", 7, 0, true},  // the high byte; low byte 61 stays
      {"height 0", 5, 0, true},
      {"width 65535", 7, 0xFF, true},
      {"five frame components", 9, 5, false},
      {"Y sampling 0x0", 11, 0x00, false},
      {"Y sampling 4x4 (too many blocks)", 11, 0x44, false},
      {"Y sampling 11x1 (eleven blocks)", 11, 0xB1, false},
      {"quantiser table 4", 12, 4, false},
  };
  for (const Case& c : cases) {
    Bytes b = jpeg;
    b[sof + c.offset] = c.value;
    EXPECT_EQ(!followed_blocks(b).empty(), c.followed) << c.what;
  }
  // Width 0: (0 - 1) / 16 + 1 = 1 MCU per row.
  Bytes w0 = jpeg;
  w0[sof + 7] = 0, w0[sof + 8] = 0;
  const size_t scan = segment_end(w0, find_marker(w0, 0xDA));
  JpegReaderDrive drive;
  drive.feed(Bytes(w0.begin(), w0.begin() + long(scan) + 1));
  EXPECT_EQ(drive.reader.mcus_per_row(), 1);
}

TEST(JpegStreamReaderTest, ZigzagTablesWalkTheAntiDiagonals) {
  int k = 0;
  for (int d = 0; d < 15; ++d) {
    for (int i = 0; i <= d; ++i) {
      const int row = d % 2 == 0 ? d - i : i;
      const int col = d - row;
      if (row > 7 || col > 7) continue;
      EXPECT_EQ(jpeg_zigzag_col[k], col) << k;
      EXPECT_EQ(jpeg_zigzag_row[k], row) << k;
      EXPECT_EQ(jpeg_raster_to_zigzag[col + 8 * row], k);
      ++k;
    }
  }
  EXPECT_EQ(k, 64);
}

}  // namespace
}  // namespace kavrel
