/*
 * Gives streams page-aligned buffers and turns write failures, even ones left by earlier writes,
 * into a system error message and a fatal end.
 */
#include "driver/stream_util.h"

#include <cerrno>
#include <new>

#include "common/fatal_error.h"

namespace kavrel {

namespace {
constexpr size_t kPageBytes = 4096;
}  // namespace

void StreamBuffer::attach(FILE* stream) {
  if (bytes_ == nullptr) {
    // aligned_alloc needs a multiple of the alignment, so 5000 bytes become 8192.
    bytes_.reset(
        static_cast<char*>(std::aligned_alloc(kPageBytes, (size_ + kPageBytes - 1) / kPageBytes * kPageBytes)));
    if (bytes_ == nullptr) throw std::bad_alloc();
  }
  std::setvbuf(stream, bytes_.get(), _IOFBF, size_);
}

void check_written(FILE* stream, const char* name, Console& console) {
  // The error flag of an earlier write can outlast its errno; a zero here is then reported as EIO.
  errno = 0;
  if (std::fflush(stream) != 0 || std::ferror(stream)) {
    console.system_error(name, errno != 0 ? errno : EIO);
    fatal_error();
  }
}

void close_written(FileHandle& handle, const char* name, Console& console) {
  FILE* stream = handle.release();
  errno = 0;
  bool failed = std::fflush(stream) != 0 || std::ferror(stream);
  // Saved because fclose, which runs even after a failed flush, can overwrite errno.
  int error_number = errno;
  if (std::fclose(stream) != 0 && !failed) {
    failed = true;
    error_number = errno;
  }
  if (failed) {
    console.system_error(name, error_number != 0 ? error_number : EIO);
    fatal_error();
  }
}

}  // namespace kavrel
