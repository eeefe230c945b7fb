#include "driver/file_coding.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstring>

#include "common/byte_string.h"
#include "common/fatal_error.h"
#include "driver/output_place.h"
#include "driver/platform.h"
#include "driver/staged_file.h"
#include "driver/stream_util.h"
#include "framing/frame_format.h"

namespace kavrel {

int32_t block_size_of_level(int level) {
  int shift = level < 8 ? level : 8;
  return int32_t(0x400000) << shift;
}

bool is_safe_stored_name(const char* name) {
  if (name[0] == '\0' || name[0] == '/' || name[0] == '\\') return false;
  const char* component = name;
  for (const char* p = name;; ++p) {
    if (*p == '/' || *p == '\\' || *p == '\0') {
      if (p - component == 2 && component[0] == '.' && component[1] == '.') return false;
      if (*p == '\0') return true;
      component = p + 1;
    }
  }
}

FileCoding::FileCoding(MemoryAccount& memory, Console& console, FILE* archive, FrameDecoder& frames, Settings settings)
    : memory_(memory), console_(console), archive_(archive), frames_(frames), settings_(std::move(settings)) {}

bool FileCoding::compress_file(const char* path, int32_t size, BitCoder& coder) {
  FileHandle input_file(open_for_reading(path));
  if (input_file == nullptr) {
    console_.system_error(path, errno);
    fatal_error();
  }
  read_buffer_.attach(input_file.get());
  return compress_stream(input_file.get(), path, size, coder);
}

bool FileCoding::compress_stream(FILE* input, const char* path, int32_t size, BitCoder& coder) {
  off_t start = ftello(archive_);
  console_.print("%s %" PRId32 " -> ", shown_name(path).c_str(), size);
  int32_t remaining = size;
  int64_t offset = 0;
  input_short_ = false;
  // The first read of the input that failed (its error flag stays set), or
  // 0: the file is then stored as one that shrank, and said to be unreadable.
  int read_error = 0;
  while (remaining > 0) {
    int32_t count = remaining < settings_.block_size ? remaining : settings_.block_size;
    errno = 0;
    code_block(input, offset, count, coder);
    if (read_error == 0 && std::ferror(input)) read_error = errno != 0 ? errno : EIO;
    remaining -= count;
    offset += settings_.block_size;
  }
  // Every block leaves the input after its bytes, so a file that grew has
  // more to read here.
  const bool grew = read_error == 0 && getc_unlocked(input) != EOF;
  check_written(archive_, settings_.archive_name, console_);
  console_.print("%-12" PRId64 "\n", int64_t(ftello(archive_) - start));
  if (read_error != 0) {
    console_.system_error(path, read_error);
    return false;
  }
  if (!input_short_ && !grew) return true;
  console_.error("%s: changed while being read\n", shown_name(path).c_str());
  return false;
}

void FileCoding::code_block(FILE* input, int64_t offset, int32_t count, BitCoder& coder) {
  FileHandle temporary_file(open_temporary_file());
  if (temporary_file == nullptr) {
    console_.system_error("tmpfile", errno);
    fatal_error();
  }
  FILE* temporary = temporary_file.get();
  temporary_buffer_.attach(temporary);
  off_t mark = ftello(input);
  int32_t framed = encode_segments(input, temporary, count, settings_.plain_framing, memory_);
  if (settings_.after_framing) settings_.after_framing(temporary, block_index_);
  ++block_index_;
  std::rewind(temporary);
  fseeko(input, mark, SEEK_SET);

  // Verification: the framed block must decode to the input bytes and end
  // exactly there. The decoder starts at a frame boundary for every block so
  // that a block which failed cannot disturb the next one.
  Comparison check;
  bool verified = false;
  if (framed == count) {
    frames_.reset();
    check = verify_block(temporary, input, count);
    verified = check.at == count && getc_unlocked(temporary) == EOF && !std::ferror(temporary);
  } else {
    check.at = framed;  // the input ended here, before its listed size
  }

  if (verified) {
    std::rewind(temporary);
    if (coder.level() == 0) {
      store_framed(temporary, offset);
    } else {
      int64_t n = 0;
      for (int c; (c = getc_unlocked(temporary)) != EOF; ++n) {
        console_.show_progress(offset + n);
        coder.put_byte(c);
      }
    }
  } else {
    console_.print("Transform fails at %" PRId64 ", input=%d decoded=%d, skipping...\n", offset + check.at,
                   check.input_byte, check.decoded);
    for (uint8_t b : frame_header(kSegmentPlain, uint32_t(count))) coder.put_byte(b);
    fseeko(input, mark, SEEK_SET);
    for (int32_t j = 0; j < count; ++j) {
      console_.show_progress(offset + j);
      int c = getc_unlocked(input);
      if (c == EOF) input_short_ = true;
      coder.put_byte(c);
    }
  }
}

FileCoding::Comparison FileCoding::verify_block(FILE* temporary, FILE* input, int32_t count) {
  // Byte by byte this is: decoded = decode_segment_byte(), input = the next
  // input byte, stop at the first pair that differs. Stretches that the
  // frame decoder can run at once (bodies of unchanged bytes, and
  // transformed bodies while their decoder is in its steady state) are
  // decoded and compared a buffer at a time with the same result; a read
  // past the end of either stream counts as -1 there (a body decoder takes
  // its low 8 bits, 0xFF).
  constexpr int32_t kPiece = 1 << 15;
  constexpr int32_t kLead = FrameDecoder::kRunLead;
  unsigned char framed[kLead + kPiece];
  unsigned char original[kPiece];
  FileByteSource source{temporary};
  Comparison result;
  while (result.at < count) {
    const int32_t run = frames_.run_remaining();
    if (run <= 0) {
      result.decoded = frames_.decode_segment_byte(source);
      result.input_byte = getc_unlocked(input);
      if (result.decoded != result.input_byte) return result;
      ++result.at;
      continue;
    }
    int32_t left = count - result.at;
    int32_t want = run < left ? run : left;
    if (want > kPiece) want = kPiece;
    size_t got_framed = std::fread(framed + kLead, 1, size_t(want), temporary);
    if (!frames_.run_is_unchanged()) {
      std::memset(framed + kLead + got_framed, 0xFF, size_t(want) - got_framed);
      got_framed = size_t(want);
    }
    const unsigned char* decoded = frames_.decode_run(framed, want);
    size_t got_original = std::fread(original, 1, size_t(want), input);
    size_t common = got_framed < got_original ? got_framed : got_original;
    size_t j = 0;
    if (std::memcmp(decoded, original, common) != 0) {
      while (decoded[j] == original[j]) ++j;
    } else {
      j = common;
    }
    if (j < size_t(want) && (j < common || got_framed != got_original)) {
      result.decoded = j < got_framed ? decoded[j] : -1;
      result.input_byte = j < got_original ? original[j] : -1;
      result.at += int32_t(j);
      return result;
    }
    result.decoded = result.input_byte = common == size_t(want) ? decoded[want - 1] : -1;
    result.at += want;
  }
  return result;
}

void FileCoding::store_framed(FILE* temporary, int64_t offset) {
  // At level 0 the coder stores bytes unchanged, so the framed block goes
  // to the archive a buffer at a time; the counter shows the same counts.
  char buffer[1 << 15];
  int64_t n = 0;
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, temporary)) > 0; n += int64_t(got)) {
    int64_t first = offset + n;
    int64_t end = first + int64_t(got);
    for (int64_t p = (first + 4095) / 4096 * 4096; p < end; p += 4096) console_.show_progress(p);
    std::fwrite(buffer, 1, got, archive_);
  }
}

ExtractOutcome FileCoding::extract_file(const char* path, const char* stored_name, int32_t size, BitCoder& coder,
                                        int32_t next_size) {
  start_file(size);
  if (!is_safe_stored_name(stored_name)) {
    console_.error("%s: unsafe stored name (empty, absolute or with ..)\n", shown_name(path).c_str());
    skip_file(path, size, coder, next_size);
    return ExtractOutcome::kSkipped;
  }
  OutputPlace place;
  if (!place.open(path, int32_t(std::strlen(path) - std::strlen(stored_name)), console_)) {
    if (place.problem() == OutputPlace::Problem::kSymbolicLink) {
      console_.error("%s: %s is a symbolic link, not followed\n", shown_name(path).c_str(),
                     shown_name(place.link_path().c_str()).c_str());
    } else {
      console_.system_error(path, place.error());
    }
    skip_file(path, size, coder, next_size);
    return ExtractOutcome::kSkipped;
  }

  // What is there already. A symbolic link, even one to nothing, is neither
  // followed nor replaced, as at every other component of the path.
  struct stat st;
  if (fstatat(place.dir_fd(), place.leaf(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    int error = 0;
    if (S_ISREG(st.st_mode)) {
      // O_NOFOLLOW: a link put there since fstatat is not followed either.
      int fd = openat(place.dir_fd(), place.leaf(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
      FileHandle existing(fd >= 0 ? fdopen(fd, "rb") : nullptr);
      if (existing != nullptr) return compare_file(existing.get(), path, size, coder, next_size);
      error = errno;
      if (fd >= 0) close(fd);
    }
    if (S_ISLNK(st.st_mode) || error == ELOOP) {
      console_.error("%s: %s is a symbolic link, not followed\n", shown_name(path).c_str(), shown_name(path).c_str());
    } else if (error != 0) {
      console_.system_error(path, error);
    } else if (S_ISDIR(st.st_mode)) {
      console_.system_error(path, EISDIR);
    } else {
      console_.error("%s: not a regular file\n", shown_name(path).c_str());
    }
    skip_file(path, size, coder, next_size);
    return ExtractOutcome::kSkipped;
  }
  if (errno != ENOENT) {
    console_.system_error(path, errno);
    skip_file(path, size, coder, next_size);
    return ExtractOutcome::kSkipped;
  }

  // The bytes go to a temporary name beside the file; the file appears
  // under its own name only once it is whole and the check after it passed.
  StagedFile output;
  if (int error = output.create(place.dir_fd())) {
    console_.system_error(path, error);
    skip_file(path, size, coder, next_size);
    return ExtractOutcome::kSkipped;
  }
  FILE* stream = output.stream();
  write_buffer_.attach(stream);
  console_.print("Extracting %s %" PRId32 " -> ", shown_name(path).c_str(), size);
  for (int32_t i = 0; i < size; ++i) {
    console_.show_progress(i);
    putc_unlocked(frames_.decode_segment_byte(coder) & 255, stream);
  }
  if (int error = output.finish()) {
    console_.system_error(path, error);
    fatal_error();
  }
  // When the check fails, the temporary file goes with the fatal error.
  check_following(coder, next_size, path, LineState::kExtracting);
  // Committing: the complete file takes its name, unless one appeared there
  // while it was decoded (never replaced, as any existing file).
  if (int error = output.commit_new(place.leaf())) {
    console_.print("not extracted\n");
    console_.system_error(path, error);
    return ExtractOutcome::kSkipped;
  }
  console_.print("done        \n");
  return ExtractOutcome::kExtracted;
}

void FileCoding::start_file(int32_t size) {
  // A file of size 0 has no frames: the stream stays where it is.
  if (size == 0) return;
  if (!next_file_started_) frames_.start_file(size);
  next_file_started_ = false;
  following_checked_ = false;
}

ExtractOutcome FileCoding::compare_file(FILE* file, const char* path, int32_t size, BitCoder& coder,
                                        int32_t next_size) {
  read_buffer_.attach(file);
  console_.print("Comparing %s %" PRId32 " -> ", shown_name(path).c_str(), size);
  bool differ = false;
  try {
    for (int32_t i = 0; i < size; ++i) {
      console_.show_progress(i);
      int f = -1;
      if (!differ) f = getc_unlocked(file);
      int a = frames_.decode_segment_byte(coder);
      if (a != f && !differ) {
        console_.print("differ at %" PRId32 ": file=%d archive=%d\n", i, f, a);
        differ = true;
        differs_at_ = i;
      }
    }
  } catch (const FatalError& error) {
    // Damage met inside the file's own frames: a difference already shown
    // may be the damage's.
    if (!differ || !error.has_text()) throw;
    file_damaged(error.text(), error.kind(), "the file being compared", path, LineState::kDiffers);
  }
  check_following(coder, next_size, path, differ ? LineState::kDiffers : LineState::kComparing);
  if (differ) return ExtractOutcome::kDiffers;
  if (getc_unlocked(file) != EOF) {
    console_.print("file is longer\n");
    differs_at_ = size;
    return ExtractOutcome::kDiffers;
  }
  console_.print("identical   \n");
  return ExtractOutcome::kIdentical;
}

void FileCoding::skip_file(const char* path, int32_t size, BitCoder& coder, int32_t next_size) {
  console_.print("Skipping %s %" PRId32 " -> ", shown_name(path).c_str(), size);
  for (int32_t i = 0; i < size; ++i) {
    console_.show_progress(i);
    frames_.decode_segment_byte(coder);
  }
  check_following(coder, next_size, path, LineState::kSkipping);
  console_.print("not extracted\n");
}

void FileCoding::decode_file(const char* stored_name, int32_t size, BitCoder& coder, int32_t next_size,
                             FileSink* sink) {
  start_file(size);
  constexpr int32_t kPiece = 1 << 14;
  char piece[kPiece];
  int32_t filled = 0;
  for (int32_t i = 0; i < size; ++i) {
    console_.show_progress(i);
    piece[filled++] = char(frames_.decode_segment_byte(coder) & 255);
    if (filled == kPiece) {
      if (sink != nullptr) sink->write(piece, size_t(filled));
      filled = 0;
    }
  }
  if (sink != nullptr && filled > 0) sink->write(piece, size_t(filled));
  check_following(coder, next_size, stored_name, LineState::kNoLine);
}

void FileCoding::check_following(BitCoder& coder, int32_t next_size, const char* path, LineState line) {
  if (following_checked_) return;
  if (next_size == kStreamEnds) {
    if (!coder.at_exact_end()) {
      file_damaged(std::string(settings_.archive_name) + ": archive is corrupted at its end", FailureKind::kCorrupted,
                   "the last file", path, line);
    }
  } else {
    // The next file's first frame header: the frame decoder's checks, or
    // the coder's end of input, end the run with their own text, to which
    // the file this check was for is added.
    try {
      frames_.start_file(next_size);
      frames_.read_frame_header(coder);
    } catch (const FatalError& error) {
      if (!error.has_text()) throw;
      file_damaged(error.text(), error.kind(), "the file before the damage was found", path, line);
    }
    next_file_started_ = true;
  }
  following_checked_ = true;
}

void FileCoding::file_damaged(const std::string& text, FailureKind kind, const char* named_as, const char* path,
                              LineState line) {
  // No verdict ends the line: the bytes it would rest on may be wrong.
  switch (line) {
    case LineState::kExtracting:
    case LineState::kSkipping:
      console_.print("not extracted\n");
      break;
    case LineState::kComparing:
      console_.print("not compared\n");
      break;
    case LineState::kDiffers:  // the line ended with the difference
    case LineState::kNoLine:
      break;
  }
  std::string message = text + "; " + named_as + ", " + shown_name(path) + ", may be damaged";
  if (line == LineState::kDiffers) message += "; its comparison is unreliable";
  fatal_error(message, kind);
}

void FileCoding::check_end_of_stream(BitCoder& coder) {
  if (!coder.at_exact_end()) {
    fatal_error(std::string(settings_.archive_name) + ": archive is corrupted at its end", FailureKind::kCorrupted);
  }
}

}  // namespace kavrel
