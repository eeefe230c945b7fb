#ifndef KAVREL_DRIVER_SEGMENT_FRAMING_H_
#define KAVREL_DRIVER_SEGMENT_FRAMING_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fatal_error.h"
#include "common/frame_format.h"
#include "common/memory_account.h"
#include "transform/exe_transform.h"

namespace kavrel {

// Every block is stored as frames in the format of common/frame_format.h;
// an exe body is the output of encode_exe.

// Writes the header of a frame.
void write_frame_header(FILE* output, int type, int32_t length);

// Copies n bytes unchanged; a read at end of input is written as 0xFF.
// Returns how many bytes were really read.
int32_t copy_bytes(FILE* input, FILE* output, int32_t n);

// Writes the frames of the next n bytes of input to output and leaves the
// input after them. With plain set, the block becomes one plain frame and no
// segment detection runs. Returns how many input bytes were framed: less than
// n when the input ended first (the file shrank since it was listed); the
// frames then cover only what was there.
int32_t encode_segments(FILE* input, FILE* output, int32_t n, bool plain, MemoryAccount& memory);

// Reads frames back and returns the untransformed bytes one at a time. The
// source is the run's coder in an extract run (it decodes the archive) and a
// FileByteSource over the block's temporary file in a compress run.
class FrameDecoder {
 public:
  // damaged_archive_name: in an extract run, the archive name; a frame
  // header of length 0 (never written by encode_segments) then ends the run
  // with "<archive>: archive is corrupted". Empty in a compress run, where
  // such a header is skipped like any frame and verification simply fails.
  explicit FrameDecoder(std::string damaged_archive_name = std::string())
      : archive_name_(std::move(damaged_archive_name)) {}

  // Source has int get_byte(): 0..255, or -1 at end of input. A length read
  // with its top bit set (a damaged stream, or -1 reads at an end) counts as
  // 1, so one byte is returned and the next header read.
  template <class Source>
  int decode_segment_byte(Source& source) {
    while (remaining_ == 0) {
      type_ = source.get_byte();
      remaining_ = int32_t(read_be32(source));
      if (remaining_ < 0) remaining_ = 1;
      if (remaining_ == 0 && !archive_name_.empty()) fatal_error(archive_name_ + ": archive is corrupted");
    }
    --remaining_;
    if (type_ == kSegmentExe) return exe_.decode(source);
    return source.get_byte();
  }

  // How many of the current frame's body bytes are still to come unchanged
  // from the source: 0 at a frame boundary and inside an exe body. A caller
  // may read up to that many itself and then skip_verbatim() them.
  int32_t verbatim_remaining() const { return type_ == kSegmentExe ? 0 : remaining_; }
  void skip_verbatim(int32_t n) { remaining_ -= n; }

  // How many of the following calls of decode_segment_byte() stay inside
  // the current exe frame with its decoder in the steady state (one source
  // byte read for each byte returned; see ExeDecoder::steady_remaining);
  // 0 elsewhere. A caller may read up to that many source bytes itself and
  // decode them with decode_exe_run().
  int32_t exe_run_remaining() const {
    if (type_ != kSegmentExe) return 0;
    int32_t steady = exe_.steady_remaining();
    return steady < remaining_ ? steady : remaining_;
  }
  // n calls of decode_segment_byte() (n at most exe_run_remaining()) on
  // source bytes in memory, laid out as ExeDecoder::decode_run takes them.
  void decode_exe_run(uint8_t* bytes, int32_t n) {
    remaining_ -= n;
    exe_.decode_run(bytes, n);
  }

  // Back to a frame boundary with a fresh exe decoder.
  void reset() {
    remaining_ = 0;
    type_ = 0;
    exe_.reset();
  }

 private:
  std::string archive_name_;
  int32_t remaining_ = 0;  // bytes still to be returned from the current frame
  int type_ = 0;           // the current frame's type
  ExeDecoder exe_;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_SEGMENT_FRAMING_H_
