/*
 * Decodes one stored file byte by byte into a local buffer and hands it to the sink piece by
 * piece.
 */
#include "driver/decoded_output.h"

namespace kavrel {

void decode_stored_file(FrameDecoder& frames, BitCoder& coder, Console& console, int32_t size, FileSink* sink) {
  constexpr int32_t kPiece = 1 << 14;
  char piece[kPiece];
  frames.start_file(size);
  int32_t filled = 0;
  for (int32_t i = 0; i < size; ++i) {
    console.show_progress(i);
    piece[filled++] = char(frames.decode_segment_byte(coder) & 255);
    if (filled == kPiece) {
      if (sink != nullptr) sink->write(piece, size_t(filled));
      filled = 0;
    }
  }
  // The remainder: 20000 bytes give one piece of 16384 and this one of 3616.
  if (sink != nullptr && filled > 0) sink->write(piece, size_t(filled));
}

}  // namespace kavrel
