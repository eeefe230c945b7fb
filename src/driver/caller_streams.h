#ifndef KAVREL_DRIVER_CALLER_STREAMS_H_
#define KAVREL_DRIVER_CALLER_STREAMS_H_

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "kavrel/kavrel.h"

namespace kavrel {

// What went wrong inside a caller's Source or Sink while the C library was
// reading or writing through it. Exceptions cannot pass through the C
// library's frames, so the stream functions catch them, keep them here and
// report a failed read or write; the run looks here once the failure has
// ended it.
struct CallerStreamFailure {
  bool failed = false;
  std::string text;              // SourceError / SinkError: what() (kIoError)
  std::exception_ptr exception;  // any other exception: passes out of the call

  // Keeps the exception being handled (call from a catch block).
  void keep_current();
};

// A read-only stream over a caller's Source, read front to back. The
// stream's position counts the bytes read (no seeking). The stream must be
// closed before source and failure go.
FILE* open_source_stream(Source& source, CallerStreamFailure& failure);

// A write-only stream into a caller's Sink. ftello gives the count of bytes
// written; nothing else seeks.
FILE* open_sink_stream(Sink& sink, CallerStreamFailure& failure);

// A write-only stream onto the descriptor fd, which it owns (fclose closes
// it): ftello gives the count of bytes written, nothing else seeks. For a
// FIFO or a device, whose own offset tells nothing. A failed write leaves
// the stream's error flag and errno set.
FILE* open_counting_stream(int fd);

// A Source over bytes in memory.
class BytesSource final : public Source {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  size_t read(char* buffer, size_t capacity) override;

 private:
  std::string_view bytes_;
};

// A Sink that appends to a string.
class StringSink final : public Sink {
 public:
  explicit StringSink(std::string& bytes) : bytes_(bytes) {}
  void write(const char* data, size_t size) override { bytes_.append(data, size); }

 private:
  std::string& bytes_;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_CALLER_STREAMS_H_
