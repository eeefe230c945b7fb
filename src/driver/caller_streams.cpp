#include "driver/caller_streams.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace kavrel {

namespace {

struct SourceCookie {
  Source* source;
  CallerStreamFailure* failure;
  off64_t position;
};

struct SinkCookie {
  Sink* sink;
  CallerStreamFailure* failure;
  off64_t position;
};

// Owns fd until the stream's close takes it.
struct DescriptorCookie {
  int fd;
  off64_t position;
  ~DescriptorCookie() {
    if (fd >= 0) close(fd);
  }
};

ssize_t read_source(void* cookie, char* buffer, size_t size) {
  auto* state = static_cast<SourceCookie*>(cookie);
  if (state->failure->failed) {
    errno = EIO;
    return -1;
  }
  try {
    size_t got = state->source->read(buffer, size);
    if (got > size) got = size;
    state->position += off64_t(got);
    return ssize_t(got);
  } catch (...) {
    state->failure->keep_current();
    errno = EIO;
    return -1;
  }
}

ssize_t write_sink(void* cookie, const char* data, size_t size) {
  auto* state = static_cast<SinkCookie*>(cookie);
  if (state->failure->failed) {
    errno = EIO;
    return -1;
  }
  try {
    state->sink->write(data, size);
    state->position += off64_t(size);
    return ssize_t(size);
  } catch (...) {
    state->failure->keep_current();
    errno = EIO;
    return -1;
  }
}

// Writes all of data, or fails with errno set.
ssize_t write_descriptor(void* cookie, const char* data, size_t size) {
  auto* state = static_cast<DescriptorCookie*>(cookie);
  size_t done = 0;
  while (done < size) {
    ssize_t n = ::write(state->fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return -1;
    }
    done += size_t(n);
  }
  state->position += off64_t(size);
  return ssize_t(size);
}

// Only the position may be asked for (offset 0 from the current one, or a
// seek to where the stream already is).
template <class Cookie>
int tell_only(void* cookie, off64_t* offset, int whence) {
  auto* state = static_cast<Cookie*>(cookie);
  if ((whence == SEEK_CUR && *offset == 0) || (whence == SEEK_SET && *offset == state->position)) {
    *offset = state->position;
    return 0;
  }
  errno = ESPIPE;
  return -1;
}

template <class Cookie>
int close_cookie(void* cookie) {
  delete static_cast<Cookie*>(cookie);
  return 0;
}

// The descriptor's close is the stream's: its failure is the stream's.
template <>
int close_cookie<DescriptorCookie>(void* cookie) {
  auto* state = static_cast<DescriptorCookie*>(cookie);
  const int result = close(state->fd);
  state->fd = -1;
  delete state;
  return result;
}

}  // namespace

void CallerStreamFailure::keep_current() {
  if (failed) return;
  failed = true;
  try {
    throw;
  } catch (const SourceError& error) {
    text = error.what();
  } catch (const SinkError& error) {
    text = error.what();
  } catch (...) {
    exception = std::current_exception();
  }
}

namespace {

// A stdio stream over cookie (owned by the stream from here on) that reads
// with read or writes with write, tells its position and cannot seek.
template <class Cookie>
FILE* open_cookie_stream(Cookie* cookie, const char* mode, cookie_read_function_t* read,
                         cookie_write_function_t* write) {
  cookie_io_functions_t functions;
  std::memset(&functions, 0, sizeof functions);
  functions.read = read;
  functions.write = write;
  functions.seek = tell_only<Cookie>;
  functions.close = close_cookie<Cookie>;
  FILE* stream = fopencookie(cookie, mode, functions);
  if (stream == nullptr) {
    delete cookie;
    throw std::bad_alloc();
  }
  return stream;
}

}  // namespace

FILE* open_source_stream(Source& source, CallerStreamFailure& failure) {
  return open_cookie_stream(new SourceCookie{&source, &failure, 0}, "rb", read_source, nullptr);
}

FILE* open_sink_stream(Sink& sink, CallerStreamFailure& failure) {
  return open_cookie_stream(new SinkCookie{&sink, &failure, 0}, "wb", nullptr, write_sink);
}

FILE* open_counting_stream(int fd) {
  return open_cookie_stream(new DescriptorCookie{fd, 0}, "wb", nullptr, write_descriptor);
}

size_t BytesSource::read(char* buffer, size_t capacity) {
  size_t n = bytes_.size() < capacity ? bytes_.size() : capacity;
  std::memcpy(buffer, bytes_.data(), n);
  bytes_.remove_prefix(n);
  return n;
}

}  // namespace kavrel
