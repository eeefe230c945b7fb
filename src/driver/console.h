#ifndef KAVREL_DRIVER_CONSOLE_H_
#define KAVREL_DRIVER_CONSOLE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/memory_account.h"
#include "driver/file_list_builder.h"
#include "kavrel/kavrel.h"
#include "model/core/model_messages.h"

namespace kavrel {

// Every message that shows a name shows it through shown_name (declared in
// kavrel/kavrel.h, so that callers printing names themselves escape them
// the same way).

// A message text as it may be shown: as shown_name, but line feeds stay.
std::string shown_text(std::string_view text);

// Everything a run reports, handed to the caller's Observer: the texts the
// program prints (messages on the output stream; system error texts and
// notes about skipped inputs on the error stream), the progress counter and
// the files begun and done. It also keeps what the run's Result is made of:
// every file's outcome and the last text reported.
class Console final : public MessageReceiver {
 public:
  // The outcomes kept for the Result are charged to memory.
  Console(Observer& observer, MemoryAccount& memory) : observer_(observer), files_(memory) {}

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...);
  [[gnu::format(printf, 2, 3)]] void error(const char* format, ...);
  // The text of an error that ends the run, on the output stream.
  [[gnu::format(printf, 2, 3)]] void fatal(const char* format, ...);

  // "name: <system error text for error_number>" and a line feed on the
  // error stream, as perror does for the current errno; the name as
  // shown_name gives it.
  void system_error(const char* name, int error_number);

  // Model messages go to the output stream, unless the run shows no
  // per-file lines (they belong to a file's line).
  void receive(const char* text) override;
  void drop_model_messages() { drop_model_messages_ = true; }

  // The running byte count of the current file: at positive multiples of
  // 4096 the observer's progress (which the program draws as n right-aligned
  // in 12 columns and then 12 backspaces). Otherwise nothing (and no call).
  void show_progress(int64_t n) {
    if (n > 0 && (n & 4095) == 0) report_progress(n);
  }

  // The sum of the listed sizes of the run's files.
  void set_total(int64_t total) { total_ = total; }
  // A file is about to be read or decoded.
  void begin_file(const FileResult& file);
  // The file begun last is done: it becomes one of files(), and a progress
  // call counts the whole of it (file_bytes 0).
  void end_file(const FileResult& file);
  // A stored file decoded but not chosen: its bytes count as done, without
  // a file of its own.
  void pass_over(int64_t size);
  // A chosen name that matched no stored file (no begin_file).
  void not_in_archive(const FileResult& file);
  // An input left out of a compress run (no begin_file): path, and why.
  void skipped_input(const char* path, const std::string& reason);

  const FileList& files() const { return files_.list(); }
  FileListBuilder& file_list() { return files_; }
  // The last text reported on either stream, without its line feed.
  const std::string& last_text() const { return last_text_; }
  // The last error-stream text, without "<shown name>: " when it began so
  // and without its line feed: the reason of a file not extracted.
  std::string last_error_reason(const char* path) const;

 private:
  void emit(Observer::Stream stream, std::string text);
  void report_progress(int64_t n);

  Observer& observer_;
  FileListBuilder files_;
  std::string last_text_;
  std::string last_error_;
  bool drop_model_messages_ = false;
  int64_t total_ = 0;
  int64_t done_before_ = 0;  // listed bytes of the files done
  int64_t file_size_ = 0;    // listed bytes of the current file
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_CONSOLE_H_
