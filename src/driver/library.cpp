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

Result not_implemented() {
  RunRequest request;
  request.level = -1;
  return run_with(request, nullptr);
}

}  // namespace

Observer::~Observer() = default;
Source::~Source() = default;
Sink::~Sink() = default;
FileSink::~FileSink() = default;
SourceError::~SourceError() = default;
SinkError::~SinkError() = default;

std::string_view version() { return KAVREL_VERSION_STRING; }

uint64_t estimate_memory(int level) {
  (void)level;
  return 0;
}

const char* outcome_name(FileOutcome outcome) {
  switch (outcome) {
    case FileOutcome::kStored:
      return "stored";
    case FileOutcome::kChangedWhileRead:
      return "changed while read";
    case FileOutcome::kSkipped:
      return "skipped";
    case FileOutcome::kExtracted:
      return "extracted";
    case FileOutcome::kIdentical:
      return "identical";
    case FileOutcome::kDiffers:
      return "differs";
    case FileOutcome::kNotExtracted:
      return "not extracted";
    case FileOutcome::kTested:
      return "tested";
    case FileOutcome::kWritten:
      return "written";
    case FileOutcome::kNotInArchive:
      return "not in archive";
  }
  return "unknown";
}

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

Result compress(Sink& archive, const std::vector<Input>& inputs, const CompressOptions& options) {
  (void)archive;
  (void)inputs;
  (void)options;
  return not_implemented();
}

Result compress_to_bytes(std::string& archive, const std::vector<Input>& inputs, const CompressOptions& options) {
  (void)archive;
  (void)inputs;
  (void)options;
  return not_implemented();
}

Result extract(const std::string& archive_path, const ExtractOptions& options) {
  RunRequest request;
  request.extract = true;
  request.archive = archive_path;
  request.directory = options.directory;
  return run_with(request, options.observer);
}

Result extract(Source& archive, const ExtractOptions& options) {
  (void)archive;
  (void)options;
  return not_implemented();
}

Result extract_bytes(std::string_view archive, const ExtractOptions& options) {
  (void)archive;
  (void)options;
  return not_implemented();
}

Result test_archive(const std::string& archive_path, const ExtractOptions& options) {
  (void)archive_path;
  (void)options;
  return not_implemented();
}

Result test_archive(Source& archive, const ExtractOptions& options) {
  (void)archive;
  (void)options;
  return not_implemented();
}

Result test_archive_bytes(std::string_view archive, const ExtractOptions& options) {
  (void)archive;
  (void)options;
  return not_implemented();
}

Result list(const std::string& archive_path, Listing& listing) {
  RunRequest request;
  request.extract = true;
  request.archive = archive_path;
  request.listing = &listing;
  return run_with(request, nullptr);
}

Result list(Source& archive, Listing& listing) {
  (void)archive;
  (void)listing;
  return not_implemented();
}

Result list_bytes(std::string_view archive, Listing& listing) {
  (void)archive;
  (void)listing;
  return not_implemented();
}

}  // namespace kavrel
