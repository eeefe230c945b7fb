// The kavrel program: turns a command line into library requests, prints
// what the runs report, and gives the exit status.

#include "programs/command_line_run.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <new>
#include <string>

#include "kavrel/kavrel.h"
#include "programs/command_line.h"
#include "programs/console_observer.h"
#include "programs/standard_io.h"

namespace kavrel::cli {

namespace {

int exit_status(const Result& result) {
  if (result.ok()) return kExitOk;
  return result.kind() == Result::Kind::kIncomplete ? kExitIncomplete : kExitFatal;
}

std::string format(const char* format, int64_t value, const std::string& text) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer + text;
}

// One command line's work, once parsed.
class CommandRun {
 public:
  CommandRun(const CommandLine& line, const Streams& streams, const LibraryCalls& calls, ConsoleObserver& observer)
      : line_(line), streams_(streams), calls_(calls), observer_(observer), standard_input_(streams.in_was_closed) {}

  // -c: the reader closed standard output before the end (SIGPIPE ignored).
  bool reader_closed() const { return reader_closed_; }

  int execute() {
    const bool reads_archive = line_.command != Command::kArchive || line_.extract;
    if (reads_archive && !line_.names.empty() && archive_is_standard_input() && isatty(fileno(streams_.in)) == 1) {
      observer_.print_error("standard input is a terminal, not an archive\n");
      return kExitFatal;
    }
    switch (line_.command) {
      case Command::kArchive:
        return line_.extract ? extract() : compress();
      case Command::kList:
        return list();
      case Command::kTest:
        return test();
      case Command::kToOutput:
        return to_output();
      case Command::kHelp:
      case Command::kVersion:
        break;
    }
    return kExitFatal;
  }

 private:
  int compress() {
    const std::vector<const char*>& names = line_.names;
    std::vector<Input> inputs;
    for (size_t i = 0; i < names.size(); ++i) {
      if (i > 0 && is_standard_input(names[i])) {
        inputs.push_back(Input::from_source("stdin", standard_input_));
        continue;
      }
      // The first name is also the archive's base name: when other names
      // follow, it is stored only if it exists, without a note otherwise.
      inputs.emplace_back(names[i], i == 0 && names.size() > 1);
    }
    CompressOptions options;
    options.level = line_.level;
    options.observer = &observer_;
    options.clean_up_on_signal = true;
    return finish(calls_.compress(std::string(names[0]) + ".kavrel", inputs, options));
  }

  int extract() {
    const std::vector<const char*>& names = line_.names;
    if (line_.level_given) {
      std::string note = "note: the level option -";
      note += std::to_string(line_.level);
      note += " is ignored: " + shown_name(names[0]) + " is an archive, extracted at its own level\n";
      observer_.print_error(note);
    }
    ExtractOptions options = chosen_from(2);
    if (names.size() > 1) options.directory = names[1];
    options.clean_up_on_signal = true;
    if (archive_is_standard_input()) {
      // No archive directory to default to: the current one.
      if (!options.directory) options.directory = "";
      return finish(calls_.extract_from(standard_input_, options));
    }
    return finish(calls_.extract(names[0], options));
  }

  // Every file (or the chosen ones) decoded and checked, nothing written:
  // a line per file, then the count and the time.
  int test() {
    observer_.compose_test_lines();
    auto start = std::chrono::steady_clock::now();
    Result result = archive_is_standard_input() ? calls_.test_from(standard_input_, chosen_from(1))
                                                : calls_.test(line_.names[0], chosen_from(1));
    int status = finish(result);
    if (!result.completed()) return status;
    int64_t tested = 0, bytes = 0;
    for (const FileResult& file : result.files()) {
      if (file.outcome != FileOutcome::kTested) continue;
      ++tested;
      bytes += file.size;
    }
    std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    char text[160];
    std::snprintf(text, sizeof text, "%" PRId64 " file(s), %" PRId64 " bytes tested%s\n", tested, bytes,
                  result.ok() ? ", no errors" : "");
    observer_.print(text);
    std::snprintf(text, sizeof text, "Time %1.2f sec, used %" PRIu64 " bytes of memory\n", elapsed.count(),
                  result.memory_used());
    observer_.print(text);
    return status;
  }

  // The stored bytes on standard output; messages on standard error.
  int to_output() {
    observer_.without_counter();
    if (isatty(fileno(streams_.out)) == 1) observer_.without_status_line();
    StandardOutput sink(streams_.out, streams_.out_was_closed, [this] { observer_.silence(); });
    ExtractOptions options = chosen_from(1);
    options.sink = &sink;
    Result result = archive_is_standard_input() ? calls_.extract_from(standard_input_, options)
                                                : calls_.extract(line_.names[0], options);
    if (sink.closed()) {
      reader_closed_ = true;
      return kExitOk;
    }
    return finish(result);
  }

  ExtractOptions chosen_from(size_t first) {
    ExtractOptions options;
    options.observer = &observer_;
    for (size_t i = first; i < line_.names.size(); ++i) options.chosen.emplace_back(line_.names[i]);
    return options;
  }

  // "-" is standard input where no file of that name exists.
  static bool is_standard_input(const char* name) {
    return std::strcmp(name, "-") == 0 && access(name, F_OK) != 0 && errno == ENOENT;
  }
  // -d, -l, -t and -c read the archive "-" from standard input.
  bool archive_is_standard_input() const { return is_standard_input(line_.names[0]); }

  // The level, then per stored file its size and name, then the count and
  // the total; where the output is no terminal, one "size<TAB>name" line per
  // file and nothing else.
  int list() {
    if (line_.names.size() > 1) {
      observer_.print_error("-l takes one archive name\n");
      return kExitFatal;
    }
    Listing listing;
    Result result = archive_is_standard_input() ? calls_.list_from(standard_input_, listing)
                                                : calls_.list(line_.names[0], listing);
    if (!result.ok()) {
      observer_.print_error(result.message() + "\n");
      return kExitFatal;
    }
    const bool table = observer_.on_terminal();
    int64_t total = 0;
    std::string text;
    if (table) {
      // The archive "-" is named as the library's messages name it.
      const std::string name = archive_is_standard_input() ? "archive" : shown_name(line_.names[0]);
      text = name + ": level " + std::to_string(listing.level) + "\n";
    }
    for (const Entry& entry : listing.entries) {
      total += entry.size;
      text += format(table ? "%12" PRId64 "  " : "%" PRId64 "\t", entry.size, shown_name(entry.name) + "\n");
      if (text.size() >= 4096) {
        observer_.print(text);
        text.clear();
      }
    }
    if (table) {
      text += format("%" PRId64 " file(s), ", int64_t(listing.entries.size()), "");
      text += format("%" PRId64 " bytes\n", total, "");
    }
    observer_.print(text);
    return kExitOk;
  }

  int finish(const Result& result) {
    observer_.copy_early_end(result);
    return exit_status(result);
  }

  const CommandLine& line_;
  const Streams& streams_;
  const LibraryCalls& calls_;
  ConsoleObserver& observer_;
  StandardInput standard_input_;
  bool reader_closed_ = false;
};

// A failed write to out, or out closed from the start, is said on err.
// error is the first failure the observer met, 0 when none. data_out: out
// carried the stored bytes of -c, whose failures the run has reported
// already; a reader that closed the pipe early is not one.
int check_output(const Streams& streams, int error, int status, bool data_out) {
  errno = 0;
  bool failed = std::fflush(streams.out) != 0;
  if (error == 0) error = errno;
  failed = failed || std::ferror(streams.out) != 0;
  if (streams.out_was_closed) {
    failed = true;
    error = EBADF;
  }
  if (!failed || (data_out && (error == EPIPE || status == kExitFatal))) return status;
  std::fprintf(streams.err, "kavrel: standard output: %s\n", std::strerror(error != 0 ? error : EIO));
  std::fflush(streams.err);
  return std::max(status, int(kExitIncomplete));
}

// The closing pause waits only where a person can answer: standard input
// is a terminal (a script's input, such as a list read by a loop, is not
// consumed), and the run is in its foreground, since the terminal stops a
// background job (kavrel photos &) that reads it. A terminal that is not
// the controlling one has no foreground to ask about.
bool can_be_answered(FILE* in) {
  const int fd = fileno(in);
  if (isatty(fd) != 1) return false;
  const pid_t foreground = tcgetpgrp(fd);
  return foreground < 0 || foreground == getpgrp();
}

}  // namespace

int run_command_line(int argc, char** argv, const Streams& streams, const LibraryCalls* calls) {
  const LibraryCalls library;
  bool pause = argc - 1 <= 1;
  int status = kExitFatal;
  int write_error = 0;
  bool reader_closed = false;
  // -c: the data alone on standard output, every message on standard error.
  const bool data_out = argc > 1 && std::strcmp(argv[1], "-c") == 0;
  {
    ConsoleObserver observer(data_out ? streams.err : streams.out, streams.err);
    try {
      CommandLine line = parse_command_line(argc, argv);
      pause = line.pause;
      if (line.command == Command::kHelp) {
        print_help(streams.out);
        status = kExitOk;
      } else if (line.command == Command::kVersion) {
        std::fprintf(streams.out, "kavrel %.*s\n", int(kavrel::version().size()), kavrel::version().data());
        status = kExitOk;
      } else if (line.show_usage) {
        print_usage(streams.out);
      } else {
        CommandRun run(line, streams, calls != nullptr ? *calls : library, observer);
        status = run.execute();
        reader_closed = run.reader_closed();
      }
    } catch (const CommandLineError& error) {
      // A bad option: the one error before a run.
      observer.early_end(error.text() + "\n");
    } catch (const std::bad_alloc&) {
      observer.early_end("Out of memory\n");
    }
    observer.finish();
    if (!data_out) write_error = observer.write_error();
  }
  if (pause && can_be_answered(streams.in)) {
    static const char kPrompt[] = "\nClose this window or press ENTER to continue...\n";
    std::fputs(kPrompt, streams.out);
    std::fflush(streams.out);
    // Messages going to a log (kavrel file >log) would leave the person who
    // is to answer waiting for nothing visible: a terminal on standard error
    // shows the prompt too.
    if (isatty(fileno(streams.out)) != 1 && isatty(fileno(streams.err)) == 1) {
      std::fputs(kPrompt, streams.err);
      std::fflush(streams.err);
    }
    std::getc(streams.in);
  }
  if (!reader_closed) status = check_output(streams, write_error, status, data_out);
  std::fflush(streams.err);
  return status;
}

}  // namespace kavrel::cli
