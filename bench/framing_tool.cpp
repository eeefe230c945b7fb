// kavrel with every block framed as one plain segment: no segment detection
// and no x86 transform. Takes the same command line as kavrel; its archives
// are valid kavrel archives. For measuring what detection and the transform
// cost in time and gain in size.

#include "driver/run.h"

int main(int argc, char** argv) {
  kavrel::RunOptions options;
  options.plain_framing = true;
  return kavrel::run_command_line(argc, argv, options);
}
