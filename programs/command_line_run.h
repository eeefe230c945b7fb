#ifndef KAVREL_PROGRAMS_COMMAND_LINE_RUN_H_
#define KAVREL_PROGRAMS_COMMAND_LINE_RUN_H_

#include <cstdio>

#include "programs/library_calls.h"

namespace kavrel::cli {

// The program's exit statuses.
enum ExitStatus : int {
  kExitOk = 0,          // everything asked was done
  kExitIncomplete = 1,  // the run completed but something was left undone
  kExitFatal = 2,       // the run ended early
};

// The streams a command line runs on.
struct Streams {
  FILE* out = stdout;  // messages; the counter and status line when a terminal
  FILE* err = stderr;  // system error texts; early-end texts when out is no terminal
  FILE* in = stdin;    // the closing pause, when a terminal, reads one character from here
  // Standard output was closed when the program started (its descriptor is
  // now on /dev/null, so that no file of the run takes it): reported at the
  // end as a failed write.
  bool out_was_closed = false;
  // Standard input was closed when the program started (its descriptor is
  // now on /dev/null): reading it, as "-" or as the archive "-", fails as
  // a read of a closed descriptor does, rather than giving no bytes.
  bool in_was_closed = false;
};

// Runs kavrel on a command line (argv[0] is the program name) and returns
// the exit status. Many runs may be made in one process, one after another;
// they share nothing. A run that ends early prints its text on out, and also
// on err when out is not a terminal (and err is another file), still does
// the closing pause when asked, and returns kExitFatal. A write to out that
// failed (or out closed from the start) is reported on err at the end and
// makes the status at least kExitIncomplete. Nothing is thrown out of it.
// calls, when given, makes the library calls in place of the library's own
// (tests and benchmark tools); it is not part of the program's interface.
int run_command_line(int argc, char** argv, const Streams& streams = Streams(), const LibraryCalls* calls = nullptr);

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_COMMAND_LINE_RUN_H_
