#include "driver/console.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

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
  int length = p[0] >= 0xC2 && p[0] <= 0xDF ? 2 : p[0] >= 0xE0 && p[0] <= 0xEF ? 3 : p[0] >= 0xF0 && p[0] <= 0xF4 ? 4 : 0;
  for (int i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
  }
  return length;
}

}  // namespace

std::string shown_name(const char* name) {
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
    if (*p < 0x20 || (*p >= 0x7F && *p <= 0x9F)) {
      append_octal(text, *p);
    } else {
      text.push_back(char(*p));
    }
    ++p;
  }
  return text;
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

void Console::system_error(const char* name, int error_number) {
  error("%s: %s\n", shown_name(name).c_str(), std::strerror(error_number));
}

void Console::print_progress(int64_t n) {
  std::fprintf(out_, "%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", n);
  std::fflush(out_);
}

}  // namespace kavrel
