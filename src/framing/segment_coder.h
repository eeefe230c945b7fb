#ifndef KAVREL_FRAMING_SEGMENT_CODER_H_
#define KAVREL_FRAMING_SEGMENT_CODER_H_

// The interface of a coder that transforms the bytes of a segment into its
// frame's body and back. A row of segment_types.h names one, or none for a
// body that holds the bytes unchanged; the framing of a block and its
// decoder (segment_framing.*) reach the transform only through it.

#include <cstdint>
#include <cstdio>
#include <memory>

#include "common/memory_account.h"

namespace kavrel {

// A byte source of any type with int get_byte() (0..255, or -1 at end of
// input), behind one indirect call, so that a body decoder's interface
// needs no template. Refers to the source; holds nothing of its own.
class ByteSourceRef {
 public:
  template <class Source>
  explicit ByteSourceRef(Source& source) : object_(&source), get_(&get_from<Source>) {}

  int get_byte() { return get_(object_); }

 private:
  template <class Source>
  static int get_from(void* object) {
    return static_cast<Source*>(object)->get_byte();
  }

  void* object_;
  int (*get_)(void*);
};

// Turns frame bodies of one type back into segment bytes, one byte per
// call. Its state carries over between frames, blocks and files: after the
// last byte of a body the next call starts on the next body of the type.
class SegmentBodyDecoder {
 public:
  SegmentBodyDecoder() = default;
  SegmentBodyDecoder(const SegmentBodyDecoder&) = delete;
  SegmentBodyDecoder& operator=(const SegmentBodyDecoder&) = delete;
  virtual ~SegmentBodyDecoder() = default;

  // The next segment byte, 0..255, after a bounded number of reads from
  // source, whatever the source holds.
  virtual int decode(ByteSourceRef source) = 0;

  // How many of the following calls of decode() each read exactly one
  // source byte and could be made at once by decode_run(); may be more than
  // is left of the current frame.
  virtual int32_t run_remaining() const = 0;

  // The same as n calls of decode() (n at most run_remaining()) on bytes
  // in memory: bytes has room for kRunLead + n bytes and bytes[kRunLead ..
  // kRunLead + n) hold what the n calls would read, each as the low 8 bits
  // of get_byte(). Returns where the n decoded bytes now lie within bytes
  // (in place, possibly moved back by up to kRunLead), and leaves the
  // decoder in the state those calls would.
  static constexpr int32_t kRunLead = 4;
  virtual const uint8_t* decode_run(uint8_t* bytes, int32_t n) = 0;

  // Whether the body the last call of decode() started on belongs to a
  // frame of length input bytes at file position begin, as far as its body
  // header tells; checked once after the first byte of each frame when
  // extracting.
  virtual bool body_fits(int32_t length, int32_t begin) const = 0;

  // Back to the start state (before any body).
  virtual void reset() = 0;
};

struct SegmentCoder {
  // Writes the body of a frame for the next length bytes of input, which
  // lie at file position begin, and leaves the input after them. Anything
  // it allocates is charged to memory for the duration of the call.
  void (*encode)(FILE* input, FILE* output, int32_t length, int32_t begin, MemoryAccount& memory);

  // A decoder of such bodies in its start state; made once per decoder of
  // frames, not per frame.
  std::unique_ptr<SegmentBodyDecoder> (*make_decoder)();
};

}  // namespace kavrel

#endif  // KAVREL_FRAMING_SEGMENT_CODER_H_
