#include "programs/console_observer.h"

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>

#include "programs/status_line.h"

namespace kavrel::cli {

namespace {

bool is_terminal(FILE* stream) {
  int fd = fileno(stream);
  return fd >= 0 && isatty(fd) == 1;
}

// True when the two streams write to one file, pipe or terminal (as with
// 2>&1), so that a text meant for both is shown once.
bool same_file(FILE* a, FILE* b) {
  int fa = fileno(a), fb = fileno(b);
  if (fa < 0 || fb < 0) return a == b;
  struct stat sa, sb;
  return fstat(fa, &sa) == 0 && fstat(fb, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string_view without_line_feeds(std::string_view text) {
  while (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  return text;
}

// Terminal controls: the status line lives on the row below the cursor.
// Index (down one row, scrolling at the bottom) and reverse index (up) keep
// the column, so together they make sure that row exists; save and restore
// bring the cursor back to the end of the line being written.
constexpr std::string_view kMakeRowBelow = "\033D\033M";
constexpr std::string_view kToRowBelow = "\0337\033D\r";
constexpr std::string_view kClearAndBack = "\033[K\0338";

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);

}  // namespace

ConsoleObserver::ConsoleObserver(FILE* messages, FILE* err)
    : messages_(messages),
      err_(err),
      terminal_(is_terminal(messages)),
      copy_to_err_(!terminal_ && !same_file(messages, err)),
      start_(std::chrono::steady_clock::now()) {}

void ConsoleObserver::flush_messages() {
  errno = 0;
  if (std::fflush(messages_) != 0 && write_error_ == 0) write_error_ = errno != 0 ? errno : EIO;
}

void ConsoleObserver::write(FILE* stream, std::string_view text) {
  errno = 0;
  if (std::fwrite(text.data(), 1, text.size(), stream) != text.size() && stream == messages_ && write_error_ == 0) {
    write_error_ = errno != 0 ? errno : EIO;
  }
  if (!terminal_) return;
  int width = columns();
  for (char c : text) {
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n' || c == '\r') {
      column_ = 0;
    } else if (c == '\b') {
      if (column_ > 0) --column_;
    } else if (byte >= 0x20 && (byte & 0xC0) != 0x80) {
      if (++column_ >= width) column_ = 0;
    }
  }
}

void ConsoleObserver::message(Stream stream, std::string_view text) {
  if (silent_ || text.empty()) return;
  bool redraw = status_shown_;
  if (redraw) erase_status();
  if (stream == Stream::kOutput) {
    write(messages_, text);
    if (!terminal_ && text.find('\n') != std::string_view::npos) flush_messages();
    last_output_.assign(text);
    last_was_output_ = true;
  } else {
    flush_messages();
    write(err_, text);
    std::fflush(err_);
    last_was_output_ = false;
  }
  if (redraw) draw_status(status_);
  if (terminal_) flush_messages();
}

void ConsoleObserver::progress(const Progress& progress) {
  if (!terminal_ || silent_) return;
  // The counter, right-aligned in 12 columns, then 12 backspaces so that
  // the cursor returns to where it began.
  // The call that ends a file (file_bytes 0) draws no counter.
  if (progress.file_bytes > 0 && counter_) {
    char counter[40];
    int n = std::snprintf(counter, sizeof counter, "%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", progress.file_bytes);
    if (n > 0) write(messages_, std::string_view(counter, size_t(n)));
  }
  auto now = std::chrono::steady_clock::now();
  // A counter that would run past the row's end leaves the row below to it.
  if (!status_line_) {
    // Nothing to draw below.
  } else if (column_ + 13 >= columns()) {
    if (status_shown_) erase_status();
  } else if (!drawn_once_ || now - last_draw_ >= kRedrawInterval) {
    std::chrono::duration<double> elapsed = now - start_;
    draw_status(status_text(progress.done, progress.total, elapsed.count()));
    last_draw_ = now;
    drawn_once_ = true;
  }
  flush_messages();
}

void ConsoleObserver::file_started(const FileResult& file) {
  if (!test_lines_) return;
  print("Testing " + shown_name(file.name) + " " + std::to_string(file.size) + " -> ");
}

void ConsoleObserver::file_done(const FileResult& file) {
  if (file.outcome == FileOutcome::kNotInArchive) {
    print_error(shown_name(file.name) + ": not in archive\n");
  } else if (test_lines_ && file.outcome == FileOutcome::kTested) {
    print("ok          \n");
  }
}

void ConsoleObserver::draw_status(const std::string& text) {
  status_ = text;
  size_t room = size_t(columns() - 1);
  std::string_view shown(text);
  if (shown.size() > room) shown = shown.substr(0, room);
  std::fwrite(kMakeRowBelow.data(), 1, kMakeRowBelow.size(), messages_);
  std::fwrite(kToRowBelow.data(), 1, kToRowBelow.size(), messages_);
  std::fwrite(shown.data(), 1, shown.size(), messages_);
  std::fwrite(kClearAndBack.data(), 1, kClearAndBack.size(), messages_);
  status_shown_ = true;
}

void ConsoleObserver::erase_status() {
  std::fwrite(kToRowBelow.data(), 1, kToRowBelow.size(), messages_);
  std::fwrite(kClearAndBack.data(), 1, kClearAndBack.size(), messages_);
  status_shown_ = false;
}

int ConsoleObserver::columns() const {
  struct winsize size {};
  if (ioctl(fileno(messages_), TIOCGWINSZ, &size) == 0 && size.ws_col >= 20) return size.ws_col;
  return 80;
}

void ConsoleObserver::copy_early_end(const Result& result) {
  if (!copy_to_err_ || silent_ || result.completed() || !last_was_output_) return;
  if (without_line_feeds(last_output_) != result.message() || result.message().empty()) return;
  flush_messages();
  std::fwrite(last_output_.data(), 1, last_output_.size(), err_);
  std::fflush(err_);
}

void ConsoleObserver::early_end(std::string_view text) {
  print(text);
  if (!copy_to_err_ || silent_) return;
  flush_messages();
  std::fwrite(text.data(), 1, text.size(), err_);
  std::fflush(err_);
}

void ConsoleObserver::finish() {
  if (status_shown_) erase_status();
  flush_messages();
}

}  // namespace kavrel::cli
