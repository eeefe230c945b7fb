#ifndef KAVREL_DRIVER_SPOOL_H_
#define KAVREL_DRIVER_SPOOL_H_

#include <cstdint>
#include <cstdio>

#include "driver/stream_util.h"
#include "kavrel/kavrel.h"

namespace kavrel {

// Data whose size is not known before it is read to its end (a pipe, a
// caller's Source), copied into an unnamed temporary file in $TMPDIR (or
// /tmp): the file has no name from its creation on, so it disappears with
// the run however the run ends (a signal, even SIGKILL, included). Reading stops once more than
// limit bytes came: such data cannot be stored.
struct Spooled {
  enum class Status { kOk, kTooLarge, kError };
  Status status = Status::kError;
  FileHandle file;                // kOk: rewound to its start
  int64_t size = 0;               // kOk: bytes spooled
  int error = 0;                  // kError: the errno of the failing read or write
  bool temporary_failed = false;  // kError: the temporary file itself failed
};

// Reads input (a pipe or FIFO) to its end.
Spooled spool_stream(FILE* input, int64_t limit);

// Reads source to its end; its exceptions pass out (the temporary file goes).
Spooled spool_source(Source& source, int64_t limit);

}  // namespace kavrel

#endif  // KAVREL_DRIVER_SPOOL_H_
