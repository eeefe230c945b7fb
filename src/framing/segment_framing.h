#ifndef KAVREL_FRAMING_SEGMENT_FRAMING_H_
#define KAVREL_FRAMING_SEGMENT_FRAMING_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/fatal_error.h"
#include "common/memory_account.h"
#include "framing/exe_transform.h"
#include "framing/frame_format.h"
#include "framing/segment_types.h"

namespace kavrel {

// Every block is stored as frames in the format of frame_format.h, each
// body written and read by the coder its type's row names (segment_types.h):
// verbatim bodies are the bytes themselves, an exe body is the output of
// encode_exe and is read back by an ExeDecoder.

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
  // Lenient, for the verification of a compress run: a frame header of
  // length 0 is skipped, a length with its top bit set counts as 1, and
  // whatever the frames hold is returned (verification compares it).
  FrameDecoder() = default;

  // Strict, for an extract run of the named archive with blocks of
  // block_size bytes: every frame must be one that encode_segments could
  // have written, else the run ends with "<archive>: archive is corrupted".
  // That is, its type is one of segment_types.h; its length L is at least 1
  // and at most what is left of its block and its file (so each block, and
  // each file, ends exactly at a frame's end); and an exe body header gives
  // L as the body's length and the frame's position in its file as its
  // begin. Call start_file() before the bytes of each stored file.
  FrameDecoder(std::string archive_name, int32_t block_size)
      : archive_name_(std::move(archive_name)), strict_(true), block_size_(block_size) {}

  // Strict mode: the next size calls of decode_segment_byte() return the
  // bytes of one stored file.
  void start_file(int32_t size) {
    file_size_ = size;
    next_frame_at_ = 0;
  }

  // Source has int get_byte(): 0..255, or -1 at end of input.
  template <class Source>
  int decode_segment_byte(Source& source) {
    if (remaining_ == 0) read_frame_header(source);
    --remaining_;
    switch (coder_) {
      case SegmentCoder::kVerbatim:
        break;
      case SegmentCoder::kExeTransform: {
        int b = exe_.decode(source);
        if (body_unchecked_) check_body_header();
        return b;
      }
    }
    return source.get_byte();
  }

  // Reads (and in strict mode checks) the next frame's header now, as the
  // next decode_segment_byte() would; the bytes returned stay the same. Does
  // nothing inside a frame. In strict mode, right after start_file() of a
  // file with bytes, this checks the file's first frame header before any of
  // its bytes is decoded.
  template <class Source>
  void read_frame_header(Source& source) {
    while (remaining_ == 0) {
      type_ = source.get_byte();
      const uint32_t length = read_be32(source);
      remaining_ = int32_t(length);
      coder_ = is_segment_type(type_) ? segment_kind(type_).coder : SegmentCoder::kVerbatim;
      if (strict_) {
        check_frame(length);
      } else if (remaining_ < 0) {
        remaining_ = 1;
      }
    }
  }

  // How many of the current frame's body bytes are still to come unchanged
  // from the source: 0 at a frame boundary and inside a transformed body. A
  // caller may read up to that many itself and then skip_verbatim() them.
  int32_t verbatim_remaining() const { return coder_ == SegmentCoder::kVerbatim ? remaining_ : 0; }
  void skip_verbatim(int32_t n) { remaining_ -= n; }

  // How many of the following calls of decode_segment_byte() stay inside
  // the current exe frame with its decoder in the steady state (one source
  // byte read for each byte returned; see ExeDecoder::steady_remaining);
  // 0 elsewhere. A caller may read up to that many source bytes itself and
  // decode them with decode_exe_run().
  int32_t exe_run_remaining() const {
    if (coder_ != SegmentCoder::kExeTransform) return 0;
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
    coder_ = SegmentCoder::kVerbatim;
    exe_.reset();
  }

 private:
  // Strict mode, after a frame header was read into type_ and remaining_.
  void check_frame(uint32_t length) {
    const int64_t left_in_file = int64_t(file_size_) - next_frame_at_;
    const int64_t left_in_block = block_size_ - next_frame_at_ % block_size_;
    const int64_t room = left_in_file < left_in_block ? left_in_file : left_in_block;
    if (!is_segment_type(type_) || length == 0 || int64_t(length) > room) corrupted();
    frame_at_ = int32_t(next_frame_at_);
    next_frame_at_ += length;
    body_unchecked_ = coder_ == SegmentCoder::kExeTransform;
  }

  // Strict mode, once the first byte of an exe frame read its body header.
  void check_body_header() {
    body_unchecked_ = false;
    if (exe_.body_size() != int32_t(next_frame_at_ - frame_at_) || exe_.body_begin() != frame_at_) corrupted();
  }

  [[noreturn]] void corrupted() const {
    fatal_error(archive_name_ + ": archive is corrupted", FailureKind::kCorrupted);
  }

  std::string archive_name_;
  bool strict_ = false;
  int32_t remaining_ = 0;                         // bytes still to be returned from the current frame
  int type_ = 0;                                  // the current frame's type
  SegmentCoder coder_ = SegmentCoder::kVerbatim;  // the coder of its body
  ExeDecoder exe_;
  // Strict mode only.
  int32_t block_size_ = 1;
  int32_t file_size_ = 0;
  int64_t next_frame_at_ = 0;    // file position where the next frame must start
  int32_t frame_at_ = 0;         // file position of the current frame
  bool body_unchecked_ = false;  // an exe frame whose body header is still to be checked
};

}  // namespace kavrel

#endif  // KAVREL_FRAMING_SEGMENT_FRAMING_H_
