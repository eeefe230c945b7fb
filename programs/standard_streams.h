#ifndef KAVREL_PROGRAMS_STANDARD_STREAMS_H_
#define KAVREL_PROGRAMS_STANDARD_STREAMS_H_

namespace kavrel::cli {

// The standard descriptors that were closed when the program started.
struct ClosedStreams {
  bool in = false;   // descriptor 0
  bool out = false;  // descriptor 1
};

// Puts /dev/null on each of the descriptors 0, 1 and 2 that is closed, so
// that no file the run opens takes one of them (an archive on descriptor 1
// would receive the messages). Returns which of 0 and 1 were closed: the
// /dev/null put there stands in for a descriptor, not for its data.
ClosedStreams open_closed_standard_streams();

// Closes descriptor 1 at the end of the program (standard output flushed
// already). A failure is reported
// on standard error and makes the status at least 1; returns the status.
int close_standard_output(int status);

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_STANDARD_STREAMS_H_
