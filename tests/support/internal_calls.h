#ifndef KAVREL_TESTS_SUPPORT_INTERNAL_CALLS_H_
#define KAVREL_TESTS_SUPPORT_INTERNAL_CALLS_H_

// The command line over the library's internal run, with the switches of
// RunOptions (models off, plain framing, the after-framing seam): for tests
// and benchmark tools that run the whole command line with those switches.
// Compress runs and extract runs into a directory go through run_archive
// with the options; everything else is the library's own call.

#include <string>
#include <vector>

#include "driver/run.h"
#include "programs/library_calls.h"

namespace kavrel::test {

class InternalCalls final : public cli::LibraryCalls {
 public:
  explicit InternalCalls(RunOptions options) : options_(std::move(options)) {}

  Result compress(const std::string& archive, const std::vector<Input>& inputs,
                  const CompressOptions& options) const override {
    RunRequest request;
    request.level = options.level;
    request.archive = archive;
    request.inputs = inputs;
    return run(request, options.observer);
  }

  Result extract(const std::string& archive, const ExtractOptions& options) const override {
    RunRequest request;
    request.extract = true;
    request.archive = archive;
    request.directory = options.directory;
    return run(request, options.observer);
  }

 private:
  Result run(const RunRequest& request, Observer* observer) const {
    Observer silent;
    return run_archive(request, observer != nullptr ? *observer : silent, options_);
  }

  RunOptions options_;
};

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_INTERNAL_CALLS_H_
