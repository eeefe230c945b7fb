#include "programs/command_line_run.h"
#include "programs/standard_streams.h"

int main(int argc, char** argv) {
  kavrel::cli::Streams streams;
  kavrel::cli::ClosedStreams closed = kavrel::cli::open_closed_standard_streams();
  streams.in_was_closed = closed.in;
  streams.out_was_closed = closed.out;
  int status = kavrel::cli::run_command_line(argc, argv, streams);
  return kavrel::cli::close_standard_output(status);
}
