/*
 * Formats byte counts and durations and joins them into one status text. The rate is the average
 * since the start, so the time left derived from it reacts slowly to a change of speed.
 */
#include "programs/status_line.h"

#include <cinttypes>
#include <cstdio>

namespace kavrel::cli {

std::string human_bytes(int64_t bytes) {
  char text[32];
  if (bytes < 1024) {
    std::snprintf(text, sizeof text, "%" PRId64 " B", bytes);
    return text;
  }
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
  double value = double(bytes) / 1024;
  int unit = 0;
  // 1023.96 KiB would print as "1024.0 KiB": the next unit takes it.
  while (value >= 1023.95 && unit < 3) {
    value /= 1024;
    ++unit;
  }
  std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
  return text;
}

std::string clock_time(double seconds) {
  // Fractions are dropped and negative times count as 0: 3725.9 gives "1:02:05".
  int64_t whole = seconds > 0 ? int64_t(seconds) : 0;
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%" PRId64 ":%02d:%02d", whole / 3600, int(whole / 60 % 60), int(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%d:%02d", int(whole / 60), int(whole % 60));
  }
  return text;
}

std::string status_text(int64_t done, int64_t total, double elapsed_seconds) {
  // A run without input bytes counts as complete, which also avoids a division by zero. The
  // division truncates, so 999 of 1000 shows 99%.
  int percent = total > 0 ? int(done * 100 / total) : 100;
  char head[16];
  std::snprintf(head, sizeof head, "%3d%%", percent);
  std::string text = std::string(head) + "  " + human_bytes(done) + " of " + human_bytes(total);
  if (done > 0 && elapsed_seconds > 0) {
    double rate = double(done) / elapsed_seconds;
    text += "  " + human_bytes(int64_t(rate)) + "/s";
    text += "  " + clock_time(elapsed_seconds) + " elapsed";
    // Left out when done has passed total, where the remainder would be negative. With 300 of 900
    // bytes after 10 s, the rate is 30 and 20 s are left.
    if (total >= done) text += "  " + clock_time(double(total - done) / rate) + " left";
  } else {
    text += "  " + clock_time(elapsed_seconds) + " elapsed";
  }
  return text;
}

}  // namespace kavrel::cli
