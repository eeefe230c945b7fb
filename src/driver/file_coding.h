#ifndef KAVREL_DRIVER_FILE_CODING_H_
#define KAVREL_DRIVER_FILE_CODING_H_

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "common/fatal_error.h"
#include "common/memory_account.h"
#include "driver/console.h"
#include "driver/stream_util.h"
#include "framing/segment_framing.h"
#include "kavrel/kavrel.h"
#include "predictor/bit_coder_types.h"

namespace kavrel {

// Block size of a level: 0x400000 << level bytes; level 9 uses level 8's
// 1 GiB so that a block's length fits a signed 32-bit count.
int32_t block_size_of_level(int level);

// How extract_file left one stored file.
enum class ExtractOutcome {
  kExtracted,  // a new file holds the decoded bytes
  kIdentical,  // an existing file equals them
  kDiffers,    // an existing file differs or is longer
  kSkipped,    // nothing written: bytes decoded and discarded
};

// Carries stored files between the file system and the run's coder. One per
// run; the frame decoder it holds keeps its state from file to file.
class FileCoding {
 public:
  struct Settings {
    int32_t block_size = 0;
    bool plain_framing = false;  // never call segment detection
    // Called with a block's temporary file after framing, before
    // verification, and the run-wide block index (0 for the run's first).
    std::function<void(FILE*, int)> after_framing;
    const char* archive_name = "";  // for write-error messages
  };

  FileCoding(MemoryAccount& memory, Console& console, FILE* archive, FrameDecoder& frames, Settings settings);

  // Codes the input at path, size bytes as listed, in blocks: each block is
  // framed into a temporary file, decoded again and compared with the input;
  // a block that verifies is coded in its framed form, any other block as one
  // plain frame of its input bytes (0xFF for bytes missing at the end). An
  // input that cannot be opened, or a write error on the archive, ends the
  // run. Returns false, after the note "<path>: changed while being read" on
  // the error stream, when the input ended before its listed size or held
  // more bytes than that (only the listed size is stored).
  bool compress_file(const char* path, int32_t size, BitCoder& coder);
  // The same for an input already open (read from its current position,
  // which must be seekable), shown under path.
  bool compress_stream(FILE* input, const char* path, int32_t size, BitCoder& coder);

  // Decodes size bytes for path, which is the output prefix (the target
  // directory the user named, followed even when it is a link) and then
  // stored_name. A new file is written under a temporary name in its
  // directory (missing directories on its path are made first) and takes
  // its name only when complete, never replacing a file that appeared
  // meanwhile; an existing regular file is compared and never changed. A
  // name that is unsafe (empty, absolute, with a ".." component), that is a
  // symbolic link or leads through one below the prefix, or that cannot be
  // created is skipped; nothing is read through a link. In every case
  // exactly size bytes are decoded. A write error on the new file, or a
  // damaged stream, ends the run (its temporary file is removed).
  //
  // Damage to a file's bytes may show only in what the stream holds after
  // them, so the check that follows them passes before the file takes its
  // name, its line says "done" or a comparison's verdict is shown: the first
  // frame header of the next file with bytes, whose listed size is
  // next_size, or, with next_size == kStreamEnds, the end of the coded
  // stream. When it fails the run ends: the file is not kept, its line is
  // closed without a verdict ("not extracted", "not compared") and the
  // message names it as a file that may be damaged. A check that passed
  // also covers the files of size 0 that follow it. Calls follow the list:
  // next_size is the size given with that next file's call.
  static constexpr int32_t kStreamEnds = -1;
  ExtractOutcome extract_file(const char* path, const char* stored_name, int32_t size, BitCoder& coder,
                              int32_t next_size);

  // Decodes size bytes of the next stored file with every check extraction
  // makes (the one that follows the file's bytes included, see
  // extract_file) and hands them to sink in pieces, or drops them when sink
  // is null: test runs, runs into a caller's FileSink, and files decoded
  // but not chosen. Prints no line; a failed check ends the run naming
  // stored_name. The sink's exceptions pass out.
  void decode_file(const char* stored_name, int32_t size, BitCoder& coder, int32_t next_size, FileSink* sink);

  // For a list without files: ends the run with "<archive>: archive is
  // corrupted at its end" unless the coded stream ended exactly where the
  // encoder's output did. (extract_file makes this check after the last
  // file with bytes.)
  void check_end_of_stream(BitCoder& coder);

  // After extract_file gave kDiffers: the offset of the first byte that
  // differs, or the stored size when the existing file is longer.
  int64_t differs_at() const { return differs_at_; }

 private:
  // Where verification stopped: at == count when every pair matched; the
  // last pair compared (-1 for a read past an end).
  struct Comparison {
    int32_t at = 0;
    int input_byte = -1;
    int decoded = -1;
  };

  // What the line of the file being extracted shows when the check that
  // follows its bytes is made.
  enum class LineState {
    kExtracting,  // "Extracting ... -> ": the verdict "done" is to come
    kComparing,   // "Comparing ... -> ": no verdict shown yet
    kDiffers,     // "differ at ..." shown: a verdict that the check may void
    kSkipping,    // "Skipping ... -> ": "not extracted" is to come
    kNoLine,      // decode_file: the file has no line
  };

  void code_block(FILE* input, int64_t offset, int32_t count, BitCoder& coder);
  Comparison verify_block(FILE* temporary, FILE* input, int32_t count);
  void store_framed(FILE* temporary, int64_t offset);
  // Calls frames_.start_file() for a file with bytes, unless the check after
  // the file before already did (and read its first frame header).
  void start_file(int32_t size);
  ExtractOutcome compare_file(FILE* file, const char* path, int32_t size, BitCoder& coder, int32_t next_size);
  void skip_file(const char* path, int32_t size, BitCoder& coder, int32_t next_size);
  // The check that follows the current file's bytes (see extract_file);
  // ends the run when it fails, naming path.
  void check_following(BitCoder& coder, int32_t next_size, const char* path, LineState line);
  // Ends the run with text and kind after a failed check: closes the line
  // without a verdict and adds that the file at path (named_as tells which
  // file it is) may be damaged, and, when the line shows a difference, that
  // the comparison is unreliable.
  [[noreturn]] void file_damaged(const std::string& text, FailureKind kind, const char* named_as, const char* path,
                                 LineState line);

  MemoryAccount& memory_;
  Console& console_;
  FILE* archive_;
  FrameDecoder& frames_;
  Settings settings_;
  int block_index_ = 0;
  int64_t differs_at_ = -1;
  bool input_short_ = false;  // the input being coded ended before its listed size
  // Extraction: the check that follows the bytes decoded so far has passed
  // (it is due again once a file with bytes starts), and it started the
  // next file with bytes in frames_ and read its first frame header.
  bool following_checked_ = false;
  bool next_file_started_ = false;
  // Buffers of the streams this object opens, one stream each at a time:
  // the file read (an input, or an existing file compared), a block's
  // temporary file, and a file extracted.
  StreamBuffer read_buffer_;
  StreamBuffer temporary_buffer_;
  StreamBuffer write_buffer_;
};

// True when a stored name may be written below the output prefix: not
// empty, not beginning with '/' or '\', and with no ".." component (split at
// both '/' and '\').
bool is_safe_stored_name(const char* name);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_FILE_CODING_H_
