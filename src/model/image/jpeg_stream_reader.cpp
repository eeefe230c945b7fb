#include "model/image/jpeg_stream_reader.h"

#include <algorithm>
#include <cstring>

namespace kavrel {

namespace {

// Positions are byte counts of the run, compared as signed 32-bit values
// (they wrap modulo 2^32 like hist_pos).
inline bool less(uint32_t a, uint32_t b) { return int32_t(a) < int32_t(b); }

// Wrapping 32-bit addition of signed values.
inline int32_t wrap_add(int32_t a, int32_t b) { return int32_t(uint32_t(a) + uint32_t(b)); }

constexpr uint8_t kMarker = 0xFF;

}  // namespace

JpegStreamReader::JpegStreamReader(MemoryAccount& memory)
    : quant_minus_one_(memory, 4 * 64),
      huff_ranges_(memory, 8 * 16),
      huff_values_(memory, 8 * 256),
      coef_ring_(memory, kRingSize),
      code_ring_(memory, kRingSize) {}

// SOI followed by APPn: the state of the previous image is dropped, except
// what the coefficient model reads from earlier blocks (the rings' contents,
// the MCU geometry and position, the per-block tables) and the quantisers.
void JpegStreamReader::start_image() {
  mode_ = kHeader;
  sof_pos_ = sos_pos_ = sos_end_ = 0;
  dht_count_ = 0;
  skip_count_ = 0;
  mcu_coef_count_ = 0;
  coef_count_ = 0;
  mcu_coef_index_ = 0;
  reset_code();
  std::memset(static_cast<void*>(huff_ranges_.data()), 0, sizeof(HuffLengthRange) * 8 * 16);
  std::fill(std::begin(dc_predictor_), std::end(dc_predictor_), 0);
}

void JpegStreamReader::reset_code() {
  code_value_ = 0;
  code_bit_count_ = 0;
  code_length_ = 0;
  run_size_ = -1;
}

bool JpegStreamReader::step(const BitContext& bits, const ModelMessages& messages) {
  completed_ = false;
  const uint32_t pos = bits.hist_pos;

  if (bits.bit_pos == 0) {
    scan_flag_ = mode_ == kScan ? 1 : 0;
  } else if (mode_ == kOff) {
    return false;
  }
  if (bits.bit_pos == 0 && skip_count_ > 0) --skip_count_;
  if (skip_count_ > 0) return false;

  if (bits.bit_pos == 0) {
    if (mode_ == kOff && bits.at(pos - 4) == kMarker && bits.at(pos - 3) == 0xD8 && bits.at(pos - 2) == kMarker &&
        bits.at(pos - 1) >> 4 == 0xE) {
      start_image();
    }
    if (mode_ == kOff) return false;
    if (!parse_markers(bits)) return false;
  }

  if (sos_end_ != 0 && pos == sos_end_ && bits.bit_pos == 1) {
    if (!read_scan_header(bits, messages)) return false;
  }

  if (mcu_coef_count_ != 0) {
    // The bit is a data bit unless the byte before its byte is 0xFF: the FF
    // of a stuffed pair or a marker is followed, the byte after it is not.
    const uint8_t before = bits.bit_pos == 0 ? bits.at(pos - 2) : bits.at(pos - 1);
    if (before != kMarker && !follow_bit(bits.last_bit)) return false;
  }

  return mode_ != kOff && sos_end_ != 0;
}

bool JpegStreamReader::parse_markers(const BitContext& bits) {
  const uint32_t pos = bits.hist_pos;
  auto h = [&bits, pos](uint32_t back) { return bits.at(pos - back); };

  // Inside the scan only stuffed pairs, restart markers and EOI may appear.
  if (sos_end_ != 0 && h(2) == kMarker) {
    const uint8_t m = h(1);
    if (m == 0xD9) {
      mode_ = kOff;
      return false;
    }
    if (m != 0x00 && (m & 0xF8) != 0xD0) return fail();
  }

  // APPn and COM segments are skipped whole once their code and length are
  // in; parsing resumes when the next marker's code and length have been
  // coded as well.
  if (sos_end_ == 0 && skip_count_ == 0 && h(4) == kMarker && (h(3) >> 4 == 0xE || h(3) == 0xFE)) {
    skip_count_ = int(bits.be16_at(pos - 2)) + 2;
  }

  if (h(5) == kMarker && h(4) == 0xDA) {
    const uint32_t length = bits.be16_at(pos - 3);
    const uint32_t n = h(1);
    if (length == 2 * n + 6 && n >= 1 && n <= 4) {
      sos_pos_ = pos - 5;
      sos_end_ = pos - 5 + length + 2;
      mode_ = kScan;
    }
  }

  if (h(4) == kMarker && h(3) == 0xC4 && dht_count_ <= 7) dht_pos_[dht_count_++] = pos - 4;

  if (h(4) == kMarker && h(3) == 0xC0) sof_pos_ = pos - 4;

  if (h(4) == kMarker && h(3) == 0xDB) {
    dqt_counter_ = 0;
    dqt_stop_ = pos + bits.be16_at(pos - 2) - 1;
  } else if (dqt_counter_ >= 0) {
    if (!less(pos, dqt_stop_)) {
      dqt_counter_ = -1;
    } else {
      const uint8_t b = h(1);
      const int r = dqt_counter_ % 65;
      if (r == 0) {
        dqt_table_ = b;
      } else {
        // A zero quantiser or a table byte above 3 (every 16-bit table)
        // ends the image.
        if (b == 0 || dqt_table_ > 3) return fail();
        quant_minus_one_[dqt_table_ * 64 + (r - 1)] = uint8_t(b - 1);
      }
      // The counter stops far below any overflow: DQT segments are at most
      // 65535 bytes long.
      ++dqt_counter_;
    }
  }

  if (h(2) == kMarker && (h(1) & 0xF8) == 0xD0) {
    mcu_coef_index_ = 0;
    reset_code();
    std::fill(std::begin(dc_predictor_), std::end(dc_predictor_), 0);
  }
  return true;
}

bool JpegStreamReader::read_huffman_tables(const BitContext& bits) {
  const uint32_t pos = bits.hist_pos;
  for (int d = 0; d < dht_count_; ++d) {
    const uint32_t f = dht_pos_[d];
    uint32_t p = f + 4;
    const uint32_t e = f + 2 + bits.be16_at(f + 2);
    if (less(p, e) && less(e, pos) && less(e, f + 2104)) {
      for (int tables = 0; tables < 9; ++tables) {
        const uint8_t b = bits.at(p);
        const int table_class = b >> 4;
        const int id = b & 15;
        if (table_class > 1 || id > 3) break;
        const int t = table_class * 4 + id;
        for (int i = 0; i < 256; ++i) huff_values_[t * 256 + i] = bits.at(p + 17 + uint32_t(i));
        uint32_t code = 0;
        int32_t v = t * 256;
        uint32_t counted = 0;
        for (int length = 1; length <= 16; ++length) {
          const uint32_t n = bits.at(p + uint32_t(length));
          huff_ranges_[t * 16 + length - 1] = HuffLengthRange{code, code + n, v};
          code = (code + n) * 2;
          v += int32_t(n);
          counted += n;
        }
        p = p + 17 + counted;
        if (v > 2047) return fail();
        if (!less(p, e) || !less(e, pos) || !less(e, p + 2100)) break;
      }
    }
    if (p != e) return fail();
  }
  return true;
}

bool JpegStreamReader::read_scan_header(const BitContext& bits, const ModelMessages& messages) {
  if (dht_count_ == 0) return fail();
  if (!read_huffman_tables(bits)) return false;
  reset_code();
  if (sof_pos_ == 0 && sos_pos_ != 0) return false;  // no SOF0: the scan stays uninterpreted

  const int ns = bits.at(sos_pos_ + 4);
  const int nf = bits.at(sof_pos_ + 9);
  if (ns > 4 || nf > 4) return fail();

  int max_h = 0;
  int blocks = 0;
  for (int i = 0; i < ns; ++i) {
    const uint8_t selector = bits.at(sos_pos_ + 5 + 2 * uint32_t(i));
    const uint8_t tables = bits.at(sos_pos_ + 6 + 2 * uint32_t(i));
    for (int j = 0; j < nf; ++j) {
      if (bits.at(sof_pos_ + 10 + 3 * uint32_t(j)) != selector) continue;
      const uint8_t sampling = bits.at(sof_pos_ + 11 + 3 * uint32_t(j));
      const int q = bits.at(sof_pos_ + 12 + 3 * uint32_t(j));
      const int h = sampling >> 4;
      const int v = sampling & 15;
      max_h = std::max(max_h, h);
      const int n = h * v;
      if (n == 0 || blocks + n > kMaxBlocks) return fail();
      for (int k = 0; k < n; ++k) {
        if (blocks > kMaxBlocks - 1) return fail();
        block_dc_table_[blocks] = tables >> 4;
        block_ac_table_[blocks] = tables & 15;
        if (block_dc_table_[blocks] > 3 || block_ac_table_[blocks] > 3) return fail();
        block_comp_[blocks] = i;
        if (q > 3) return fail();
        block_quant_[blocks] = q;
        ++blocks;
      }
    }
  }
  if (max_h < 1 || max_h > 10) return fail();

  // 64 times the number of blocks back to the previous block of the same
  // component, which for the component's first block in the MCU lies in the
  // previous MCU.
  for (int b = 0; b < blocks; ++b) {
    int j = 0;
    for (int k = 1; k < blocks; ++k) {
      if (block_comp_[(b + k) % blocks] == block_comp_[b]) j = k;
    }
    same_comp_distance_[b] = (blocks - j) * 64;
  }

  const int width = int(bits.be16_at(sof_pos_ + 7));
  const int height = int(bits.be16_at(sof_pos_ + 5));
  messages.print("JPEG %dx%d ", width, height);
  mcus_per_row_ = (width - 1) / (8 * max_h) + 1;
  if (mcus_per_row_ <= 0) return fail();
  mcu_coef_count_ = blocks * 64;
  mcu_x_ = 0;
  mcu_y_ = 0;
  return true;
}

void JpegStreamReader::write_pair(int32_t value, uint32_t code) {
  coef_ring_[coef_count_ & (kRingSize - 1)] = value;
  code_ring_[coef_count_ & (kRingSize - 1)] = uint8_t(code);
  ++coef_count_;
}

bool JpegStreamReader::follow_bit(int bit) {
  if (code_bit_count_ > 32) return fail();
  code_value_ = code_value_ * 2 + uint32_t(bit);
  ++code_bit_count_;

  if (run_size_ < 0) {
    if (code_bit_count_ > 16) return fail();
    const int blk = mcu_coef_index_ >> 6;
    if (mcu_coef_index_ < 0 || blk > kMaxBlocks - 1) return fail();
    const bool ac = (mcu_coef_index_ & 63) != 0;
    const int id = ac ? block_ac_table_[blk] : block_dc_table_[blk];
    if (id > 3) return fail();
    const HuffLengthRange& r = huff_ranges_[((ac ? 4 : 0) + id) * 16 + code_bit_count_ - 1];
    if (r.first_code > r.end_code || r.first_value > 2047) return fail();
    if (code_value_ >= r.end_code) return true;  // no code of this length yet
    if (code_value_ < r.first_code) return fail();
    const uint32_t k = uint32_t(r.first_value) + (code_value_ - r.first_code);
    if (k > 2047) return fail();
    run_size_ = huff_values_[k];
    code_length_ = code_bit_count_;
  }

  if (run_size_ >= 0 && code_bit_count_ == code_length_ + (run_size_ & 15)) return complete_coefficient();
  return true;
}

bool JpegStreamReader::complete_coefficient() {
  last_run_size_ = run_size_;
  auto extend = [this](int s) {
    const uint32_t x = code_value_ & ((uint32_t(1) << s) - 1);
    if (s > 0 && x < (uint32_t(1) << (s - 1))) return int32_t(x) - (int32_t(1) << s) + 1;
    return int32_t(x);
  };

  if ((mcu_coef_index_ & 63) == 0) {
    const int s = run_size_;
    if (s > 11) return fail();
    ++mcu_coef_index_;
    const int blk = mcu_coef_index_ >> 6;
    if (mcu_coef_index_ < 0 || blk > kMaxBlocks - 1) return fail();
    const int c = block_comp_[blk];
    if (c > 3) return fail();
    dc_predictor_[c] = wrap_add(dc_predictor_[c], extend(s));
    last_dc_ = dc_predictor_[c];
    if ((coef_count_ & 63) != 0) return fail();
    write_pair(last_dc_, uint32_t(wrap_add(last_dc_, 1023) >> 3));
    block_size_total_[3] = block_size_total_[2];
    block_size_total_[2] = block_size_total_[1];
    block_size_total_[1] = block_size_total_[0];
    block_size_total_[0] = run_size_;
  } else if (run_size_ == 0) {
    // End of block: zeros up to the next block.
    mcu_coef_index_ = (mcu_coef_index_ + 63) & ~63;
    if (mcu_coef_index_ < 0 || mcu_coef_index_ > mcu_coef_count_ || mcu_coef_index_ > 640) return fail();
    while ((coef_count_ & 63) != 0) write_pair(0, 0);
  } else {
    const int r = run_size_ >> 4;
    const int s = run_size_ & 15;
    if (s > 10) return fail();
    if ((mcu_coef_index_ + r) >> 6 != mcu_coef_index_ >> 6) return fail();
    mcu_coef_index_ += r + 1;
    for (int j = r; j >= 1; --j) write_pair(0, uint32_t(j << 4 | s));
    // The code byte keeps the size and the two top bits of the extra bits.
    write_pair(extend(s), uint32_t(s << 4) | (((code_value_ * 4) >> s) & 3) | 0x0C);
    block_size_total_[0] += s;
  }

  if (mcu_coef_index_ < 0 || mcu_coef_index_ > mcu_coef_count_) return fail();
  if (mcu_coef_index_ == mcu_coef_count_) {
    mcu_coef_index_ = 0;
    ++mcu_x_;
    if (mcu_x_ == mcus_per_row_) {
      mcu_x_ = 0;
      // Wraps in a stream of 2^31 MCU rows rather than overflowing; only
      // "first row or not" is ever read.
      mcu_y_ = int(uint32_t(mcu_y_) + 1);
    }
  }
  reset_code();
  completed_ = true;
  return true;
}

}  // namespace kavrel
