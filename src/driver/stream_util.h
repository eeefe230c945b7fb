#ifndef KAVREL_DRIVER_STREAM_UTIL_H_
#define KAVREL_DRIVER_STREAM_UTIL_H_

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "driver/console.h"

namespace kavrel {

// An open stream closed when the handle goes (also when a fatal error
// unwinds past it, so what was written so far reaches the file).
struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using FileHandle = std::unique_ptr<FILE, StreamCloser>;

// A byte source over a stream, read byte by byte through its buffer:
// get_byte() gives the next byte, 0..255, or -1 at its end.
struct FileByteSource {
  FILE* stream;
  int get_byte() { return getc_unlocked(stream); }
};

// Size of the buffers given to streams: large enough that a system call
// moves many bytes and that going back a little within a block (segment
// detection and verification re-read parts of it) is served from memory;
// larger buffers, up to a whole block, measured no faster.
inline constexpr size_t kStreamBufferBytes = size_t(1) << 17;

// The buffer of one open stream at a time. The C library reads and writes
// through it until the stream is closed, so it must outlive the stream:
// declare it before the handle of the stream it serves. Like the library's
// own buffers it is not memory of the run's account.
//
// It starts on a page boundary: file data lies in the kernel's pages at the
// offsets it has in the file, and copies between addresses a few bytes
// apart modulo the page size run several times slower on some processors.
class StreamBuffer {
 public:
  explicit StreamBuffer(size_t bytes = kStreamBufferBytes) : size_(bytes) {}

  // Makes this the buffer of stream (fully buffered), allocating it on the
  // first call (std::bad_alloc when that fails). Call before the first read
  // or write on the stream, and not while another stream still uses it.
  void attach(FILE* stream);

 private:
  struct Release {
    void operator()(char* bytes) const { std::free(bytes); }
  };
  std::unique_ptr<char[], Release> bytes_;
  size_t size_;
};

// Flushes a stream written so far; on a write error prints the system's
// error text for name and ends the run.
void check_written(FILE* stream, const char* name, Console& console);

// check_written, then closes the stream (a failing close is a write error
// too). The handle is empty afterwards.
void close_written(FileHandle& stream, const char* name, Console& console);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_STREAM_UTIL_H_
