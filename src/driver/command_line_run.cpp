// The kavrel program: turns a command line into a library request, prints
// what the run reports, and gives the exit status.

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "common/fatal_error.h"
#include "driver/command_line.h"
#include "driver/run.h"

namespace kavrel {

namespace {

// Prints a run's texts on the program's two streams. The output stream is
// flushed before anything is written to the error stream, so that the two
// keep their order when both go to one file.
class StreamObserver final : public Observer {
 public:
  StreamObserver(FILE* out, FILE* err) : out_(out), err_(err) {}

  void message(Stream stream, std::string_view text) override {
    if (stream == Stream::kOutput) {
      std::fwrite(text.data(), 1, text.size(), out_);
      return;
    }
    std::fflush(out_);
    std::fwrite(text.data(), 1, text.size(), err_);
    std::fflush(err_);
  }

  // The counter, right-aligned in 12 columns, then 12 backspaces so that
  // the cursor returns to where it began.
  void progress(const Progress& progress) override {
    std::fprintf(out_, "%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", progress.file_bytes);
    std::fflush(out_);
  }

 private:
  FILE* out_;
  FILE* err_;
};

RunRequest make_request(const CommandLine& line) {
  RunRequest request;
  const std::vector<const char*>& names = line.names;
  request.extract = line.extract;
  request.level = line.level;
  if (line.extract) {
    request.archive = names[0];
    // Names after the target directory are ignored.
    if (names.size() > 1) request.directory = names[1];
    return request;
  }
  request.archive = std::string(names[0]) + ".kavrel";
  for (size_t i = 0; i < names.size(); ++i) {
    // The first name is also the archive's base name: when other names
    // follow, it is stored only if it exists, without a note otherwise.
    request.inputs.push_back(Input{names[i], i == 0 && names.size() > 1});
  }
  return request;
}

int exit_status(const Result& result) {
  if (result.ok()) return kExitOk;
  return result.kind() == Result::Kind::kIncomplete ? kExitIncomplete : kExitFatal;
}

}  // namespace

int run_command_line(int argc, char** argv, const RunOptions& options) {
  StreamObserver observer(options.out, options.err);
  bool pause = argc - 1 <= 1;
  int status = kExitFatal;
  try {
    CommandLine line = parse_command_line(argc, argv);
    pause = line.pause;
    if (line.show_usage) {
      print_usage(options.out);
    } else {
      status = exit_status(run_archive(make_request(line), observer, options));
    }
  } catch (const FatalError& error) {
    if (error.has_text()) std::fprintf(options.out, "%s\n", error.text().c_str());
  } catch (const std::bad_alloc&) {
    std::fprintf(options.out, "Out of memory\n");
  }
  if (pause) {
    std::fprintf(options.out, "\nClose this window or press ENTER to continue...\n");
    std::fflush(options.out);
    std::getc(options.in);
  }
  std::fflush(options.out);
  std::fflush(options.err);
  return status;
}

}  // namespace kavrel
