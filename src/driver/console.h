#ifndef KAVREL_DRIVER_CONSOLE_H_
#define KAVREL_DRIVER_CONSOLE_H_

#include <cstdint>
#include <cstdio>

namespace kavrel {

// The run's two output streams. Messages go to out; system error texts and
// notes about skipped inputs go to err. out is flushed before anything is
// written to err so that the two keep their order when both are redirected
// to one file.
class Console {
 public:
  Console(FILE* out, FILE* err) : out_(out), err_(err) {}

  FILE* out() const { return out_; }

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
  [[gnu::format(printf, 2, 3)]] void error(const char* format, ...);

  // "name: <system error text for error_number>" and a line feed on err,
  // as perror does for the current errno.
  void system_error(const char* name, int error_number);

  // The running byte count: at positive multiples of 4096, n right-aligned
  // in 12 columns and then 12 backspaces, so the cursor returns to where the
  // counter began; out is flushed. Otherwise nothing (and no call).
  void show_progress(int64_t n) {
    if (n > 0 && (n & 4095) == 0) print_progress(n);
  }

 private:
  void print_progress(int64_t n);

  FILE* out_;
  FILE* err_;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_CONSOLE_H_
