// kavrel with every block framed as one plain segment: no segment detection
// and no x86 transform. Takes the same command line as kavrel; its archives
// are valid kavrel archives. For measuring what detection and the transform
// cost in time and gain in size.

#include "driver/run.h"
#include "programs/command_line_run.h"
#include "support/internal_calls.h"

int main(int argc, char** argv) {
  kavrel::RunOptions options;
  options.plain_framing = true;
  const kavrel::test::InternalCalls calls(options);
  return kavrel::cli::run_command_line(argc, argv, kavrel::cli::Streams(), &calls);
}
