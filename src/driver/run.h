#ifndef KAVREL_DRIVER_RUN_H_
#define KAVREL_DRIVER_RUN_H_

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "driver/archive_header.h"
#include "kavrel/kavrel.h"
#include "model/core/model_context.h"

namespace kavrel {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitOk = 0,          // everything asked was done
  kExitIncomplete = 1,  // the run completed but something was left undone
  kExitFatal = 2,       // the run ended through fatal_error
};

// Internal settings of a run, for tests and benchmarks only: they may make
// archives that differ from the normal ones. The library's calls use the
// defaults.
struct RunOptions {
  ModelOptions model;          // model switches (ablation, scalar kernels)
  bool plain_framing = false;  // frame every block as one plain segment (no segment detection)
  // The bounds extraction holds a header to, which a compress run keeps its
  // header within (skipping the files that would pass them); tests make
  // them small.
  HeaderLimits header_limits;

  // Test seam: called with a block's temporary file after it was framed and
  // before it is verified (for example to damage it; the file is rewound
  // afterwards). The index counts the blocks of the whole run from 0, across
  // all its files.
  std::function<void(FILE* temporary, int block_index)> after_framing;
};

// One compress, extract, test or list run as the library and the command
// line ask for it.
struct RunRequest {
  bool extract = false;       // extract (or test or list) runs
  bool test = false;          // an extract run that decodes and checks, writing nothing
  int level = kDefaultLevel;  // compress runs
  // The archive's path, as given; with archive_source (extract) or
  // archive_sink (compress) set, only the name its messages show.
  std::string archive;
  Source* archive_source = nullptr;
  Sink* archive_sink = nullptr;
  std::vector<Input> inputs;  // compress runs
  // Extract runs: the directory the stored names go below; without one, the
  // directory of the archive.
  std::optional<std::string> directory;
  // Extract and test runs: the chosen names (empty: every file), and the sink
  // that takes the files' bytes instead of the disk.
  std::vector<std::string> chosen;
  FileSink* file_sink = nullptr;
  // Set for a list run: an extract run that stops once it has read the
  // header, whose stored files it puts here.
  Listing* listing = nullptr;
  // Terminating signals remove the run's half-written files. The library
  // asks for it only when its caller does; the command line always does.
  bool clean_up_on_signal = true;
};

// Makes the run; everything it reports goes to observer (the streams of
// options are not used). Nothing is thrown out of it.
Result run_archive(const RunRequest& request, Observer& observer, const RunOptions& options = RunOptions());

}  // namespace kavrel

#endif  // KAVREL_DRIVER_RUN_H_
