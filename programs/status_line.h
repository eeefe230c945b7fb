#ifndef KAVREL_PROGRAMS_STATUS_LINE_H_
#define KAVREL_PROGRAMS_STATUS_LINE_H_

#include <cstdint>
#include <string>

namespace kavrel::cli {

// bytes in binary units with one decimal: "512 B", "4.0 KiB", "12.3 MiB",
// "1.5 GiB".
std::string human_bytes(int64_t bytes);

// seconds as "m:ss", or "h:mm:ss" from an hour on.
std::string clock_time(double seconds);

// The whole run's status as the program shows it on a terminal: percent of
// all input bytes, bytes done of the total, rate, elapsed time and the time
// left at the rate so far, for example
// " 42%  12.3 MiB of 29.1 MiB  61.2 KiB/s  3:25 elapsed  4:43 left".
// Rate and time left are left out while nothing is done or no time has
// passed.
std::string status_text(int64_t done, int64_t total, double elapsed_seconds);

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_STATUS_LINE_H_
