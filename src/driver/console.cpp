#include "driver/console.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

#include "driver/platform.h"

namespace kavrel {

namespace {

void append_octal(std::string& text, unsigned char byte) {
  text.push_back('\\');
  text.push_back(char('0' + (byte >> 6)));
  text.push_back(char('0' + (byte >> 3 & 7)));
  text.push_back(char('0' + (byte & 7)));
}

// The length of the well-formed UTF-8 sequence of 2 to 4 bytes at p, else 0.
int utf8_sequence_length(const unsigned char* p) {
  int length = p[0] >= 0xC2 && p[0] <= 0xDF   ? 2
               : p[0] >= 0xE0 && p[0] <= 0xEF ? 3
               : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4
                                              : 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

std::string shown(const char* name, bool keep_line_feeds) {
  std::string text;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(name);
  while (*p != 0) {
    int length = utf8_sequence_length(p);
    if (length > 0) {
      // U+0080..U+009F are the C1 controls.
      bool control = p[0] == 0xC2 && p[1] <= 0x9F;
      for (int i = 0; i < length; ++i) {
        if (control) {
          append_octal(text, p[i]);
        } else {
          text.push_back(char(p[i]));
        }
      }
      p += length;
      continue;
    }
    if ((*p < 0x20 && !(keep_line_feeds && *p == '\n')) || (*p >= 0x7F && *p <= 0x9F)) {
      append_octal(text, *p);
    } else {
      text.push_back(char(*p));
    }
    ++p;
  }
  return text;
}

}  // namespace

std::string shown_name(const char* name) { return shown(name, false); }

std::string shown_text(const char* text) { return shown(text, true); }

Console::Console(FILE* out, FILE* err) : out_(out), err_(err) {
  progress_ = is_terminal(out);
  fatal_to_err_ = !progress_ && !same_file(out, err);
}

void Console::print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(out_, format, args);
  va_end(args);
}

void Console::error(const char* format, ...) {
  std::fflush(out_);
  va_list args;
  va_start(args, format);
  std::vfprintf(err_, format, args);
  va_end(args);
  std::fflush(err_);
}

void Console::fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  std::vfprintf(out_, format, args);
  if (fatal_to_err_) {
    std::fflush(out_);
    std::vfprintf(err_, format, again);
    std::fflush(err_);
  }
  va_end(again);
  va_end(args);
}

void Console::system_error(const char* name, int error_number) {
  error("%s: %s\n", shown_name(name).c_str(), std::strerror(error_number));
}

void Console::print_progress(int64_t n) {
  std::fprintf(out_, "%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", n);
  std::fflush(out_);
}

}  // namespace kavrel
