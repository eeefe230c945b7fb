#include "driver/console.h"

#include <cinttypes>
#include <cstdarg>
#include <cstring>

namespace kavrel {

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
  error("%s: %s\n", name, std::strerror(error_number));
}

void Console::print_progress(int64_t n) {
  std::fprintf(out_, "%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", n);
  std::fflush(out_);
}

}  // namespace kavrel
