/*
 * Moves data through read(2) on input and buffered stdio on output, turning failures into
 * SourceError or SinkError.
 */
#include "programs/standard_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kavrel::cli {

size_t StandardInput::read(char* buffer, size_t capacity) {
  if (was_closed_) throw SourceError(std::string("standard input: ") + std::strerror(EBADF));
  for (;;) {
    ssize_t got = ::read(STDIN_FILENO, buffer, capacity);
    if (got >= 0) return size_t(got);
    // A read interrupted by a signal before any data arrived is tried again.
    if (errno != EINTR) throw SourceError(std::string("standard input: ") + std::strerror(errno));
  }
}

void StandardOutput::fail(int error) {
  if (error == EPIPE) {
    closed_ = true;
    if (on_closed_) on_closed_();
    throw SinkError("standard output: closed by its reader");
  }
  throw SinkError(std::string("standard output: ") + std::strerror(error != 0 ? error : EIO));
}

void StandardOutput::write(const char* data, size_t size) {
  if (out_was_closed_) fail(EBADF);
  // Cleared so that a failure that sets no errno is reported as EIO, not under an older error's
  // number.
  errno = 0;
  if (std::fwrite(data, 1, size, out_) != size) fail(errno);
}

void StandardOutput::end_file() {
  errno = 0;
  // fwrite may only have filled the buffer, so a write error can first surface here.
  if (std::fflush(out_) != 0) fail(errno);
}

}  // namespace kavrel::cli
