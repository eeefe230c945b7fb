#ifndef KAVREL_DRIVER_STREAM_UTIL_H_
#define KAVREL_DRIVER_STREAM_UTIL_H_

#include <cstdio>
#include <memory>

#include "driver/console.h"

namespace kavrel {

// An open stream closed when the handle goes (also when a fatal error
// unwinds past it, so what was written so far reaches the file).
struct StreamCloser {
  void operator()(FILE* stream) const { std::fclose(stream); }
};
using FileHandle = std::unique_ptr<FILE, StreamCloser>;

// Gives a stream a buffer large enough that byte-by-byte reads and writes
// cost few system calls. Call before the first read or write.
void use_large_buffer(FILE* stream);

// Flushes a stream written so far; on a write error prints the system's
// error text for name and ends the run.
void check_written(FILE* stream, const char* name, Console& console);

// check_written, then closes the stream (a failing close is a write error
// too). The handle is empty afterwards.
void close_written(FileHandle& stream, const char* name, Console& console);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_STREAM_UTIL_H_
