/*
 * Formats the run's texts, makes names printable, and passes texts, file events and byte counts to
 * the observer. The print, error and fatal methods format first and then go through emit, which
 * also remembers the last text of the run and of the error stream. Byte progress rests on shared
 * counters: begin_file sets the current file's size, report_progress adds the running count to the
 * bytes already done, and end_file or pass_over then adds the whole size to them.
 */
#include "driver/console.h"

#include <cstdarg>
#include <cstring>

namespace kavrel {

namespace {

// Writes three digits whatever the value, so a digit that follows in the name is not taken for
// part of the escape: 0x1B becomes \033.
void append_octal(std::string& text, unsigned char byte) {
  text.push_back('\\');
  text.push_back(char('0' + (byte >> 6)));
  text.push_back(char('0' + (byte >> 3 & 7)));
  text.push_back(char('0' + (byte & 7)));
}

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at text[i],
// else 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  size_t length = byte(i) >= 0xC2 && byte(i) <= 0xDF   ? 2
                  : byte(i) >= 0xE0 && byte(i) <= 0xEF ? 3
                  : byte(i) >= 0xF0 && byte(i) <= 0xF4 ? 4
                                                       : 0;
  if (i + length > text.size()) return 0;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string format_text(const char* format, va_list args) {
  // The first vsnprintf uses up args, so a second pass over a longer text needs its own copy.
  va_list again;
  va_copy(again, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, args);
  std::string text;
  if (n < 0) {
    va_end(again);
    return text;
  }
  // n leaves out the terminating null: 255 characters still fit in small, 256 need the second
  // pass.
  if (size_t(n) < sizeof small) {
    text.assign(small, size_t(n));
  } else {
    // One byte more for the null that vsnprintf writes, cut off again afterwards.
    text.resize(size_t(n) + 1);
    std::vsnprintf(text.data(), text.size(), format, again);
    text.resize(size_t(n));
  }
  va_end(again);
  return text;
}

std::string without_line_feed(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

std::string shown(std::string_view name, bool keep_line_feeds) {
  std::string text;
  for (size_t i = 0; i < name.size();) {
    const auto first = static_cast<unsigned char>(name[i]);
    size_t length = utf8_sequence_length(name, i);
    if (length > 0) {
      // U+0080..U+009F are the C1 controls.
      bool control = first == 0xC2 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
      for (size_t k = 0; k < length; ++k) {
        if (control) {
          append_octal(text, static_cast<unsigned char>(name[i + k]));
        } else {
          text.push_back(name[i + k]);
        }
      }
      i += length;
      continue;
    }
    // Bytes outside a sequence: a stray 0x9F is escaped, a stray 0xA0 passes unchanged. A
    // backslash in the name is not escaped either.
    if ((first < 0x20 && !(keep_line_feeds && first == '\n')) || (first >= 0x7F && first <= 0x9F)) {
      append_octal(text, first);
    } else {
      text.push_back(char(first));
    }
    ++i;
  }
  return text;
}

}  // namespace

std::string shown_name(std::string_view name) { return shown(name, false); }

std::string shown_text(std::string_view text) { return shown(text, true); }

void Console::emit(Observer::Stream stream, std::string text) {
  observer_.message(stream, text);
  // A line's closing piece ("done", the compressed size) is not what a run
  // that ends early or a skipped file has to say: only whole texts count.
  std::string line = without_line_feed(std::move(text));
  // A text of line feeds alone leaves both remembered texts as they were.
  if (line.empty()) return;
  if (stream == Observer::Stream::kError) last_error_ = line;
  last_text_ = std::move(line);
}

void Console::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  emit(Observer::Stream::kOutput, std::move(text));
}

void Console::error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  emit(Observer::Stream::kError, std::move(text));
}

void Console::fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  emit(Observer::Stream::kOutput, std::move(text));
}

void Console::system_error(const char* name, int error_number) {
  error("%s: %s\n", shown_name(name).c_str(), std::strerror(error_number));
}

// Goes past emit, so a model message does not become last_text_.
void Console::receive(const char* text) {
  if (!drop_model_messages_) observer_.message(Observer::Stream::kOutput, text);
}

void Console::report_progress(int64_t n) {
  Progress progress;
  progress.file_bytes = n;
  // A running count above the listed size is capped: with 10000 bytes done and a file of 5000, n =
  // 8192 gives 15000.
  progress.done = done_before_ + (n < file_size_ ? n : file_size_);
  progress.total = total_;
  observer_.progress(progress);
}

void Console::begin_file(const FileResult& file) {
  file_size_ = file.size;
  observer_.file_started(file);
}

// The observer hears file_done before the progress call that counts the file's bytes.
void Console::end_file(const FileResult& file) {
  files_.append(file);
  observer_.file_done(file);
  pass_over(file.size);
}

void Console::pass_over(int64_t size) {
  done_before_ += size;
  file_size_ = 0;
  Progress progress;
  progress.done = done_before_;
  progress.total = total_;
  observer_.progress(progress);
}

void Console::not_in_archive(const FileResult& file) {
  files_.append(file);
  observer_.file_done(file);
}

void Console::skipped_input(const char* path, const std::string& reason) {
  FileResult file;
  file.path = path;
  file.outcome = FileOutcome::kSkipped;
  file.reason = reason;
  files_.append(file);
  observer_.file_done(file);
}

std::string Console::last_error_reason(const char* path) const {
  // last_error_ holds the name as escaped, so the prefix must be escaped too before they are
  // compared.
  std::string prefix = shown_name(path) + ": ";
  if (last_error_.compare(0, prefix.size(), prefix) == 0) return last_error_.substr(prefix.size());
  return last_error_;
}

}  // namespace kavrel
