#ifndef KAVREL_DRIVER_DECODED_OUTPUT_H_
#define KAVREL_DRIVER_DECODED_OUTPUT_H_

#include <cstdint>

#include "driver/console.h"
#include "framing/segment_framing.h"
#include "kavrel/kavrel.h"
#include "predictor/bit_coder_types.h"

namespace kavrel {

// Decodes the next stored file, size bytes, through the frame decoder (which
// checks every frame against its block and file) and gives them to sink in
// pieces, or drops them when sink is null: what test runs, runs into a
// caller's FileSink and files passed over do. Shows the progress as
// extraction does. A damaged stream ends the run; the sink's exceptions
// pass out.
void decode_stored_file(FrameDecoder& frames, BitCoder& coder, Console& console, int32_t size, FileSink* sink);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_DECODED_OUTPUT_H_
