// The library's entry points: each call is one run of the driver.

#include <string>
#include <vector>

#include "driver/caller_streams.h"
#include "driver/result_builder.h"
#include "driver/run.h"
#include "kavrel/kavrel.h"

namespace kavrel {

namespace {

// Observers are optional for callers, but a run takes a reference: null is replaced by a plain
// Observer that lives until the run has returned.
Result run_with(const RunRequest& request, Observer* observer) {
  Observer silent;
  return run_archive(request, observer != nullptr ? *observer : silent);
}

}  // namespace

Observer::~Observer() = default;
Source::~Source() = default;
Sink::~Sink() = default;
FileSink::~FileSink() = default;
SourceError::~SourceError() = default;
SinkError::~SinkError() = default;

std::string_view version() { return KAVREL_VERSION_STRING; }

// The result is 0 when there is no figure to give: for a level out of range, and for a trial run
// that failed.
uint64_t estimate_memory(int level) {
  if (level < kMinLevel || level > kMaxLevel) return 0;
  // The figure is what the run's tables add up to, and nothing states it
  // better than a run: one byte of plain data, coded in memory. The large
  // tables are mapped and never touched by so small an input, so this costs
  // milliseconds and little resident memory at every level.
  std::string archive;
  CompressOptions options;
  options.level = level;
  // The archive made here is thrown away; only the peak of the run's memory account matters.
  Result result = compress_to_bytes(archive, {Input::from_bytes("x", "x")}, options);
  return result.ok() ? result.memory_used() : 0;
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
  // Reached only by a value that is none of the cases above. Without a default label, a compiler
  // that checks switches over enums can point out an outcome added later and not named here.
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

// The level is passed on unchecked: Run::execute() answers one outside kMinLevel..kMaxLevel with a
// kUsage result before it looks at the inputs. With no archive_sink set, the run writes beside
// archive_path and commits the output only at its end.
Result compress(const std::string& archive_path, const std::vector<Input>& inputs, const CompressOptions& options) {
  RunRequest request;
  request.level = options.level;
  request.archive = archive_path;
  request.inputs = inputs;
  request.clean_up_on_signal = options.clean_up_on_signal;
  return run_with(request, options.observer);
}

// A sink has no commit step as a path has: what it received before a failure stays with it, so the
// caller must look at the Result before using those bytes.
Result compress(Sink& archive, const std::vector<Input>& inputs, const CompressOptions& options) {
  RunRequest request;
  request.level = options.level;
  request.archive_sink = &archive;
  request.inputs = inputs;
  request.clean_up_on_signal = options.clean_up_on_signal;
  return run_with(request, options.observer);
}

Result compress_to_bytes(std::string& archive, const std::vector<Input>& inputs, const CompressOptions& options) {
  // Cleared before the run starts, so the old contents are gone even when the run fails.
  archive.clear();
  StringSink sink(archive);
  return compress(sink, inputs, options);
}

namespace {

RunRequest extract_request(const ExtractOptions& options, bool test) {
  RunRequest request;
  request.extract = true;
  request.test = test;
  request.directory = options.directory;
  request.chosen = options.chosen;
  // A run hands decoded files to any file_sink it is given, test or not, so a test must drop the
  // caller's sink here.
  request.file_sink = test ? nullptr : options.sink;
  request.clean_up_on_signal = options.clean_up_on_signal;
  return request;
}

// A source that is not null takes precedence over path. A length of -1 means the caller has none
// to give: the run then measures a regular file at path itself, while for a source it counts 0
// bytes in.
Result extract_from(const std::string& path, Source* source, int64_t length, const ExtractOptions& options, bool test) {
  RunRequest request = extract_request(options, test);
  request.archive = path;
  request.archive_source = source;
  Result result = run_with(request, options.observer);
  // Applied to failed runs too. For an archive of 1200 bytes in memory the run reports 0 bytes in,
  // and this makes it 1200; a length of 0 is a real length and passes the test.
  if (length >= 0) ResultBuilder::set_bytes_in(result, length);
  return result;
}

// Listing is an extract run that stops after the header, since only that path looks at
// request.listing. The listing is filled once the header proved sound; before that, a failure
// leaves its old entries in place.
Result list_from(const std::string& path, Source* source, Listing& listing) {
  RunRequest request;
  request.extract = true;
  request.archive = path;
  request.archive_source = source;
  request.listing = &listing;
  // A listing creates no files, so there is nothing for a signal to clean up.
  request.clean_up_on_signal = false;
  return run_with(request, nullptr);
}

}  // namespace

Result extract(const std::string& archive_path, const ExtractOptions& options) {
  return extract_from(archive_path, nullptr, -1, options, false);
}

// With neither a directory nor a sink in options the run ends as kUsage, because a stream has no
// location to extract beside.
Result extract(Source& archive, const ExtractOptions& options) {
  return extract_from("", &archive, -1, options, false);
}

Result extract_bytes(std::string_view archive, const ExtractOptions& options) {
  BytesSource source(archive);
  return extract_from("", &source, int64_t(archive.size()), options, false);
}

Result test_archive(const std::string& archive_path, const ExtractOptions& options) {
  return extract_from(archive_path, nullptr, -1, options, true);
}

Result test_archive(Source& archive, const ExtractOptions& options) {
  return extract_from("", &archive, -1, options, true);
}

Result test_archive_bytes(std::string_view archive, const ExtractOptions& options) {
  BytesSource source(archive);
  return extract_from("", &source, int64_t(archive.size()), options, true);
}

Result list(const std::string& archive_path, Listing& listing) { return list_from(archive_path, nullptr, listing); }

Result list(Source& archive, Listing& listing) { return list_from("", &archive, listing); }

Result list_bytes(std::string_view archive, Listing& listing) {
  BytesSource source(archive);
  return list_from("", &source, listing);
}

}  // namespace kavrel
