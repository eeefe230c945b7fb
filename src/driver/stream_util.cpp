#include "driver/stream_util.h"

#include <cerrno>

#include "common/fatal_error.h"

namespace kavrel {

namespace {
constexpr size_t kStreamBufferBytes = 1 << 18;
}  // namespace

void use_large_buffer(FILE* stream) { std::setvbuf(stream, nullptr, _IOFBF, kStreamBufferBytes); }

void check_written(FILE* stream, const char* name, Console& console) {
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
