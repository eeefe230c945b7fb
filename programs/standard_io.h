#ifndef KAVREL_PROGRAMS_STANDARD_IO_H_
#define KAVREL_PROGRAMS_STANDARD_IO_H_

#include <cstdio>
#include <functional>
#include <utility>

#include "kavrel/kavrel.h"

namespace kavrel::cli {

// Standard input as a compress run's input ("-") or the archive "-": read
// to its end with read(2). A read error throws SourceError ("standard
// input: <error>"); so does every read when standard input was closed when
// the program started (EBADF), since the /dev/null that then stands on its
// descriptor would give an empty input.
class StandardInput final : public Source {
 public:
  explicit StandardInput(bool was_closed) : was_closed_(was_closed) {}

  size_t read(char* buffer, size_t capacity) override;

 private:
  bool was_closed_;
};

// The stored files' bytes on standard output (-c), nothing else. A failed
// write throws SinkError ("standard output: <error>"), except when the
// reader has closed the pipe and SIGPIPE is ignored (with its default
// disposition the signal ends the process at that write): then closed()
// becomes true and the SinkError carries no text of its own, and the
// program ends quietly.
class StandardOutput final : public FileSink {
 public:
  // out_was_closed: standard output was closed when the program started.
  // on_closed is called when the reader has closed the pipe, before the
  // SinkError is thrown (so that nothing more is said).
  StandardOutput(FILE* out, bool out_was_closed, std::function<void()> on_closed)
      : out_(out), out_was_closed_(out_was_closed), on_closed_(std::move(on_closed)) {}

  void write(const char* data, size_t size) override;
  void end_file() override;

  bool closed() const { return closed_; }

 private:
  [[noreturn]] void fail(int error);

  FILE* out_;
  bool out_was_closed_;
  std::function<void()> on_closed_;
  bool closed_ = false;
};

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_STANDARD_IO_H_
