#ifndef KAVREL_DRIVER_CONSOLE_H_
#define KAVREL_DRIVER_CONSOLE_H_

#include <cstdint>
#include <cstdio>
#include <string>

namespace kavrel {

// name as it may be shown on a terminal: control characters (0x00..0x1F,
// 0x7F and the C1 controls 0x80..0x9F, raw or UTF-8 encoded) become a
// backslash and three octal digits ("\033"), so that a name cannot move the
// cursor, set a window title or otherwise drive the terminal. Every other
// byte is kept. Every message that shows a name shows it through this.
std::string shown_name(const char* name);

// A message text as it may be shown: as shown_name, but line feeds stay.
std::string shown_text(const char* text);

// The run's two output streams. Messages go to out; system error texts and
// notes about skipped inputs go to err. out is flushed before anything is
// written to err so that the two keep their order when both are redirected
// to one file.
//
// What goes where depends on whether out is a terminal: the progress counter
// is drawn only on one (a log would fill with counter bytes), and the text of
// an error that ends the run also goes to err when out is not a terminal
// (kavrel -d x.kavrel >/dev/null still says why it failed), unless out and
// err are the same file.
class Console {
 public:
  Console(FILE* out, FILE* err);

  FILE* out() const { return out_; }

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
  [[gnu::format(printf, 2, 3)]] void error(const char* format, ...);
  // The text of an error that ends the run: on out, and on err as above.
  [[gnu::format(printf, 2, 3)]] void fatal(const char* format, ...);

  // "name: <system error text for error_number>" and a line feed on err,
  // as perror does for the current errno; the name as shown_name gives it.
  void system_error(const char* name, int error_number);

  // The running byte count, on a terminal only: at positive multiples of
  // 4096, n right-aligned in 12 columns and then 12 backspaces, so the cursor
  // returns to where the counter began; out is flushed. Otherwise nothing.
  void show_progress(int64_t n) {
    if (progress_ && n > 0 && (n & 4095) == 0) print_progress(n);
  }

 private:
  void print_progress(int64_t n);

  FILE* out_;
  FILE* err_;
  bool progress_;      // out is a terminal
  bool fatal_to_err_;  // out is not a terminal, and err is another file
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_CONSOLE_H_
