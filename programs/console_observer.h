#ifndef KAVREL_PROGRAMS_CONSOLE_OBSERVER_H_
#define KAVREL_PROGRAMS_CONSOLE_OBSERVER_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "kavrel/kavrel.h"

namespace kavrel::cli {

// Prints a run's texts on the program's streams: messages on the message
// stream (standard output, or standard error when standard output carries
// data), system error texts on the error stream. The message stream is
// flushed before anything is written to the error stream, so that the two
// keep their order when both go to one file.
//
// When the message stream is a terminal, the per-file counter is drawn as
// the library reports it, and below the line being written one status line
// for the whole run (status_text), redrawn at most four times a second and
// removed before any other text is written, so that the per-file lines stay
// as they are. Otherwise there is no counter and no status line, and every
// text holding a line feed is flushed at once, so that a log shows each
// finished line while the run goes on.
class ConsoleObserver final : public Observer {
 public:
  ConsoleObserver(FILE* messages, FILE* err);

  void message(Stream stream, std::string_view text) override;
  void progress(const Progress& progress) override;
  // Test runs, whose files the library reports without lines: "Testing
  // <name> <size> -> " when a file begins and "ok" (12 columns, covering the
  // counter) when it passed. In every run a chosen name that is not in the
  // archive is said on the error stream ("<name>: not in archive").
  void file_started(const FileResult& file) override;
  void file_done(const FileResult& file) override;

  // Composes the test run's file lines (see file_started).
  void compose_test_lines() { test_lines_ = true; }
  // No per-file counter (-c, whose messages have no file lines for the
  // counter to stand in); the status line stays.
  void without_counter() { counter_ = false; }
  // No status line either (-c with its data on a terminal: the line would
  // be drawn among the data's lines and left there).
  void without_status_line() { status_line_ = false; }

  // A text of the program's own on the message stream.
  void print(std::string_view text) { message(Stream::kOutput, text); }
  // A text of the program's own on the error stream.
  void print_error(std::string_view text) { message(Stream::kError, text); }

  // After a run that ended early: when the message stream is no terminal
  // and the error stream is another file, the text that ended the run is
  // also written to the error stream (kavrel -d x.kavrel >/dev/null still
  // says why it failed). The text is the last one on the message stream
  // when it says what result.message() says; an early end reported by a
  // system error text is on the error stream already.
  void copy_early_end(const Result& result);
  // The program's own text of an early end (a bad option): on the message
  // stream, and copied as copy_early_end does.
  void early_end(std::string_view text);

  // Removes the status line; called once the run is over.
  void finish();

  // From now on every text is dropped (standard output was closed by its
  // reader, and nothing more is to be said).
  void silence() { silent_ = true; }

  bool on_terminal() const { return terminal_; }
  // The system error number of the first write or flush of the message
  // stream that failed; 0 when none did.
  int write_error() const { return write_error_; }

 private:
  void write(FILE* stream, std::string_view text);
  // fflush of the message stream, keeping the error number of a failure.
  void flush_messages();
  void draw_status(const std::string& text);
  void erase_status();
  int columns() const;

  FILE* messages_;
  FILE* err_;
  bool terminal_;     // the message stream is a terminal
  bool copy_to_err_;  // messages is no terminal, and err is another file
  bool silent_ = false;
  bool test_lines_ = false;
  bool counter_ = true;
  bool status_line_ = true;
  int write_error_ = 0;
  std::string last_output_;  // the last text on the message stream
  bool last_was_output_ = false;
  // The status line.
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_once_ = false;
  bool status_shown_ = false;
  std::string status_;
  int column_ = 0;  // the cursor's column on the terminal, as far as the texts tell
};

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_CONSOLE_OBSERVER_H_
