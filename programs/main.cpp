#include "driver/run.h"

int main(int argc, char** argv) { return kavrel::run_command_line(argc, argv); }
