// The library's entry points: each call is one run of the driver.

#include <string>
#include <vector>

#include "driver/run.h"
#include "kavrel/kavrel.h"

namespace kavrel {

namespace {

Result run_with(const RunRequest& request, Observer* observer) {
  Observer silent;
  return run_archive(request, observer != nullptr ? *observer : silent);
}

}  // namespace

const char* Result::kind_name(Kind kind) {
  switch (kind) {
    case Kind::kOk:
      return "ok";
    case Kind::kIncomplete:
      return "incomplete";
    case Kind::kNotAnArchive:
      return "not an archive";
    case Kind::kCorrupted:
      return "corrupted";
    case Kind::kTruncated:
      return "truncated";
    case Kind::kIoError:
      return "I/O error";
    case Kind::kOutOfMemory:
      return "out of memory";
    case Kind::kUsage:
      return "usage";
  }
  return "unknown";
}

Result compress(const std::string& archive_path, const std::vector<Input>& inputs, const CompressOptions& options) {
  RunRequest request;
  request.level = options.level;
  request.archive = archive_path;
  request.inputs = inputs;
  return run_with(request, options.observer);
}

Result extract(const std::string& archive_path, const ExtractOptions& options) {
  RunRequest request;
  request.extract = true;
  request.archive = archive_path;
  request.directory = options.directory;
  return run_with(request, options.observer);
}

Result list(const std::string& archive_path, Listing& listing) {
  RunRequest request;
  request.extract = true;
  request.archive = archive_path;
  request.listing = &listing;
  return run_with(request, nullptr);
}

}  // namespace kavrel
