#include "programs/standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "programs/command_line_run.h"

namespace kavrel::cli {

ClosedStreams open_closed_standard_streams() {
  ClosedStreams closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == 0) closed.in = true;
    if (fd == 1) closed.out = true;
    // The lowest free descriptor is fd itself.
    int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) close(opened);
  }
  return closed;
}

int close_standard_output(int status) {
  // run_command_line has flushed standard output and reported a failed
  // write; what is left is the close itself (a file system may report a
  // write error only there).
  if (close(STDOUT_FILENO) == 0 || errno == EINTR) return status;
  std::fprintf(stderr, "kavrel: standard output: %s\n", std::strerror(errno));
  return status > kExitIncomplete ? status : int(kExitIncomplete);
}

}  // namespace kavrel::cli
