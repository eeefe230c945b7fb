#ifndef KAVREL_MODEL_IMAGE_JPEG_STREAM_READER_H_
#define KAVREL_MODEL_IMAGE_JPEG_STREAM_READER_H_

#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "model/core/bit_context.h"
#include "model/core/model_messages.h"

namespace kavrel {

// The codes of one Huffman code length: codes first_code .. end_code - 1
// carry the symbols at huff_values_[first_value ..] of the reader.
struct HuffLengthRange {
  uint32_t first_code;
  uint32_t end_code;
  int32_t first_value;
};

// A passive reader of baseline JPEG data inside the coded bytes. Called once
// per coded bit, it recognises markers in the history (SOI followed directly
// by APPn starts it), skips APPn and COM segments, records DQT values and
// the positions of DHT, SOF0 and SOS, interprets the scan header at the
// first bit of the entropy-coded data and then follows the Huffman-coded
// scan bit by bit: which code, coefficient, block and MCU the next bit
// belongs to and every decoded coefficient so far.
//
// It reads only bytes and bits already coded, so compression and extraction
// make the same decisions. Damaged or unsupported data never fails: any
// failed check is an abort, which turns the reader off until the next SOI
// and APPn pair. Every index into a table is checked or masked, so no input
// takes a read or write outside the reader's tables.
//
// Memory (charged to the account at construction, independent of the
// level): the coefficient ring (131072 x 4 bytes), the code ring (131072
// bytes), the Huffman symbols (2048 bytes) and ranges, and the quantisers.
class JpegStreamReader {
 public:
  // Entries of the coefficient and code rings.
  static constexpr uint32_t kRingSize = 131072;
  static constexpr int kMaxBlocks = 10;  // blocks per MCU

  // Modes of the reader.
  static constexpr int kOff = 0;
  static constexpr int kHeader = 1;  // SOI and APPn seen
  static constexpr int kScan = 2;    // a scan header seen

  explicit JpegStreamReader(MemoryAccount& memory);

  JpegStreamReader(const JpegStreamReader&) = delete;
  JpegStreamReader& operator=(const JpegStreamReader&) = delete;

  // Once per coded bit, after the bit context has advanced. Runs the marker
  // parsing at byte boundaries, the scan header's interpretation (printing
  // "JPEG %dx%d " to messages) and the bit follower. Returns true when the
  // bit is to be predicted by the coefficient model (a scan has begun and
  // the reader is still on), false when the caller returns scan_flag().
  // coefficient_completed() then tells whether this bit completed a
  // coefficient.
  bool step(const BitContext& bits, const ModelMessages& messages);

  // Turns the reader off (the coefficient model's own guard).
  void abort() { mode_ = kOff; }

  // 1 when the reader was in a scan at the start of the current byte.
  int scan_flag() const { return scan_flag_; }
  bool coefficient_completed() const { return completed_; }

  int mode() const { return mode_; }
  uint32_t sos_end() const { return sos_end_; }
  uint32_t sof_pos() const { return sof_pos_; }
  uint32_t sos_pos() const { return sos_pos_; }
  int dht_count() const { return dht_count_; }
  int skip_count() const { return skip_count_; }

  // The code being read: its bits so far, most significant first.
  uint32_t code_value() const { return code_value_; }
  int code_bit_count() const { return code_bit_count_; }
  int run_size() const { return run_size_; }

  // Position of the next coefficient: block * 64 + zigzag position.
  int mcu_coef_index() const { return mcu_coef_index_; }
  int mcu_coef_count() const { return mcu_coef_count_; }  // 0 until a scan header is interpreted
  int mcus_per_row() const { return mcus_per_row_; }
  int mcu_x() const { return mcu_x_; }
  int mcu_y() const { return mcu_y_; }
  int block_comp(int b) const { return block_comp_[b]; }
  int block_dc_table(int b) const { return block_dc_table_[b]; }
  int block_ac_table(int b) const { return block_ac_table_[b]; }
  int block_quant(int b) const { return block_quant_[b]; }
  int same_comp_distance(int b) const { return same_comp_distance_[b]; }
  int dc_predictor(int c) const { return dc_predictor_[c]; }
  int last_dc() const { return last_dc_; }
  int last_run_size() const { return last_run_size_; }
  // k = 0: the current block's total of size categories; 1..3: the last
  // three completed blocks'.
  int block_size_total(int k) const { return block_size_total_[k]; }

  // Quantiser (1..255) of zigzag position k (0..63) in table t (0..3).
  int quant(int t, int k) const { return quant_minus_one_[(t & 3) * 64 + (k & 63)] + 1; }
  const HuffLengthRange& huff_range(int table, int length) const { return huff_ranges_[table * 16 + length - 1]; }

  // Entries written to the rings so far (modulo 2^32); entry n lives at
  // n mod kRingSize. Any n is accepted (masked).
  uint32_t coef_count() const { return coef_count_; }
  int32_t coef_at(uint32_t n) const { return coef_ring_[n & (kRingSize - 1)]; }
  uint8_t code_at(uint32_t n) const { return code_ring_[n & (kRingSize - 1)]; }

 private:
  void start_image();
  bool parse_markers(const BitContext& bits);  // false: the call ends here
  bool read_scan_header(const BitContext& bits, const ModelMessages& messages);
  bool read_huffman_tables(const BitContext& bits);
  bool follow_bit(int bit);
  bool complete_coefficient();
  void write_pair(int32_t value, uint32_t code);
  void reset_code();
  bool fail() {
    mode_ = kOff;
    return false;
  }

  int mode_ = kOff;
  int scan_flag_ = 0;
  int skip_count_ = 0;
  bool completed_ = false;

  uint32_t sof_pos_ = 0;
  uint32_t sos_pos_ = 0;
  uint32_t sos_end_ = 0;
  uint32_t dht_pos_[8] = {};
  int dht_count_ = 0;
  int dqt_counter_ = -1;
  uint32_t dqt_stop_ = 0;
  int dqt_table_ = 0;

  ZeroedArray<uint8_t> quant_minus_one_;      // 4 x 64, zigzag order, quantiser - 1
  ZeroedArray<HuffLengthRange> huff_ranges_;  // 8 tables x 16 lengths
  ZeroedArray<uint8_t> huff_values_;          // 8 tables x 256 symbols

  uint32_t code_value_ = 0;
  int code_bit_count_ = 0;
  int code_length_ = 0;
  int run_size_ = -1;

  int mcu_coef_index_ = 0;
  int mcu_coef_count_ = 0;
  int block_comp_[kMaxBlocks] = {};
  int block_dc_table_[kMaxBlocks] = {};
  int block_ac_table_[kMaxBlocks] = {};
  int block_quant_[kMaxBlocks] = {};
  int same_comp_distance_[kMaxBlocks] = {};
  int mcus_per_row_ = 0;
  int mcu_x_ = 0;
  int mcu_y_ = 0;
  int32_t dc_predictor_[4] = {};
  int32_t last_dc_ = 0;

  ZeroedArray<int32_t> coef_ring_;
  ZeroedArray<uint8_t> code_ring_;
  uint32_t coef_count_ = 0;
  int last_run_size_ = 0;
  int block_size_total_[4] = {};
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_IMAGE_JPEG_STREAM_READER_H_
