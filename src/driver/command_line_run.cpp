// The kavrel program: turns a command line into a library request, prints
// what the run reports, and gives the exit status.

#include <cinttypes>
#include <cstdio>
#include <new>
#include <string>

#include "common/fatal_error.h"
#include "driver/command_line.h"
#include "driver/platform.h"
#include "driver/run.h"

namespace kavrel {

namespace {

// Prints a run's texts on the program's two streams. The output stream is
// flushed before anything is written to the error stream, so that the two
// keep their order when both go to one file.
//
// What goes where depends on whether out is a terminal: the progress counter
// is drawn only on one (a log would fill with counter bytes), and the text of
// an error that ends the run also goes to err when out is not a terminal
// (kavrel -d x.kavrel >/dev/null still says why it failed), unless out and
// err are the same file.
class StreamObserver final : public Observer {
 public:
  StreamObserver(FILE* out, FILE* err)
      : out_(out), err_(err), progress_(is_terminal(out)), fatal_to_err_(!progress_ && !same_file(out, err)) {}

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
    if (!progress_) return;
    std::fprintf(out_, "%12" PRId64 "\b\b\b\b\b\b\b\b\b\b\b\b", progress.file_bytes);
    std::fflush(out_);
  }

  void fatal_text(std::string_view text) {
    if (fatal_to_err_) message(Stream::kError, text);
  }

 private:
  FILE* out_;
  FILE* err_;
  bool progress_;      // out is a terminal
  bool fatal_to_err_;  // out is not a terminal, and err is another file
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
      RunOptions run_options = options;
      run_options.fatal_text = [&observer](std::string_view text) { observer.fatal_text(text); };
      status = exit_status(run_archive(make_request(line), observer, run_options));
    }
  } catch (const FatalError& error) {
    // A bad option: the one error before a run.
    if (error.has_text()) {
      std::string text = error.text() + "\n";
      observer.message(Observer::Stream::kOutput, text);
      observer.fatal_text(text);
    }
  } catch (const std::bad_alloc&) {
    observer.message(Observer::Stream::kOutput, "Out of memory\n");
    observer.fatal_text("Out of memory\n");
  }
  // Only a person at a terminal can answer; a script's standard input (a
  // list read by a loop, for example) is not consumed.
  if (pause && is_terminal(options.in)) {
    std::fprintf(options.out, "\nClose this window or press ENTER to continue...\n");
    std::fflush(options.out);
    std::getc(options.in);
  }
  std::fflush(options.out);
  std::fflush(options.err);
  return status;
}

}  // namespace kavrel
