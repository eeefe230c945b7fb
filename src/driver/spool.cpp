/*
 * Copies a stream or a Source of unknown length into a temporary file, counting its bytes against
 * a limit. Both entry points wrap their input in a read callback and share one loop, which flushes
 * and rewinds the file on success and closes it on failure.
 */
#include "driver/spool.h"

#include <cerrno>
#include <vector>

#include "driver/platform.h"

namespace kavrel {

namespace {

constexpr size_t kPiece = size_t(1) << 16;

// Copies what read(buffer, capacity) gives (0 at the end, -1 on an error
// with errno set) into a new temporary file.
template <class Read>
Spooled spool(int64_t limit, Read read) {
  // The status starts as kError, so the failure returns below set only the details.
  Spooled result;
  result.file.reset(open_temporary_file());
  if (result.file == nullptr) {
    result.error = errno;
    result.temporary_failed = true;
    return result;
  }
  std::vector<char> buffer(kPiece);
  for (;;) {
    int64_t got = read(buffer.data(), buffer.size());
    if (got < 0) {
      result.error = errno != 0 ? errno : EIO;
      result.file.reset();
      return result;
    }
    if (got == 0) break;
    result.size += got;
    // Checked before writing, and exactly limit bytes still pass. With a limit of 100000, the
    // first full piece (65536) is written and a second, making 131072, ends the copy.
    if (result.size > limit) {
      result.status = Spooled::Status::kTooLarge;
      result.file.reset();
      return result;
    }
    if (std::fwrite(buffer.data(), 1, size_t(got), result.file.get()) != size_t(got)) {
      result.error = errno != 0 ? errno : EIO;
      result.temporary_failed = true;
      result.file.reset();
      return result;
    }
  }
  // Buffered bytes may fail only at the flush; clearing errno keeps an older value from being
  // reported for it.
  errno = 0;
  if (std::fflush(result.file.get()) != 0 || std::ferror(result.file.get())) {
    result.error = errno != 0 ? errno : EIO;
    result.temporary_failed = true;
    result.file.reset();
    return result;
  }
  std::rewind(result.file.get());
  result.status = Spooled::Status::kOk;
  return result;
}

}  // namespace

Spooled spool_stream(FILE* input, int64_t limit) {
  return spool(limit, [input](char* buffer, size_t capacity) -> int64_t {
    errno = 0;
    size_t got = std::fread(buffer, 1, capacity, input);
    // Bytes that came before an error are handed on; only a call that got nothing reports it.
    if (got == 0 && std::ferror(input)) return -1;
    return int64_t(got);
  });
}

Spooled spool_source(Source& source, int64_t limit) {
  return spool(limit, [&source](char* buffer, size_t capacity) -> int64_t {
    size_t got = source.read(buffer, capacity);
    // Capped so that a count above capacity cannot make the loop write from beyond the buffer.
    return int64_t(got < capacity ? got : capacity);
  });
}

}  // namespace kavrel
