#include "driver/run.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

#include "common/byte_string.h"
#include "common/fatal_error.h"
#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "driver/archive_header.h"
#include "driver/archive_output.h"
#include "driver/caller_streams.h"
#include "driver/chosen_names.h"
#include "driver/console.h"
#include "driver/file_coding.h"
#include "driver/input_collection.h"
#include "driver/interrupt_cleanup.h"
#include "driver/path_names.h"
#include "driver/platform.h"
#include "driver/result_builder.h"
#include "driver/stream_util.h"
#include "framing/segment_framing.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"
#include "predictor/bit_coder_types.h"

namespace kavrel {

namespace {

// Name under which messages show an archive that is a caller's stream.
constexpr char kStreamArchiveName[] = "archive";

// One run, from start-up to its report. It owns everything the run holds:
// the memory account, the archive stream, the model context, the one coder
// and the frame decoder.
class Run {
 public:
  Run(const RunRequest& request, Observer& observer, const RunOptions& options)
      : request_(request), options_(options), console_(observer, memory_), start_(std::chrono::steady_clock::now()) {
    // The start-up log and logit tables count as memory of the run.
    memory_.add(kStartupTableBytes);
  }

  Result execute();

 private:
  void compress();
  void extract();
  // Walks every input into the collector; an input that yields nothing is
  // reported missing unless it is only_if_present.
  void collect_inputs(InputCollector& collector);
  void write_header(FILE* archive, const InputCollector& collector);
  void compress_files(FILE* archive, const char* archive_name, const InputCollector& collector);
  // Opens the archive an extract run reads (a path, or the caller's source).
  FILE* open_archive(const char* archive_name);
  // Reads and checks the whole header; anything but a sound one ends the run.
  void read_header(ArchiveHeader& header, FILE* archive, const char* archive_name, const std::string& shown_archive);
  void extract_files(const ArchiveHeader& header, FILE* archive, const char* archive_name, ChosenNames& chosen,
                     int32_t decoded_files);
  // The index after the last file to decode: every file, or up to the last
  // chosen one.
  static int32_t files_to_decode(const ArchiveHeader& header, ChosenNames& chosen);
  // Common set-up once the level is final: the model context (which sizes
  // the history ring) and the coder on the archive stream. coded_bytes is
  // the sum of the listed sizes of the files to be coded.
  void set_up_coder(CoderMode mode, FILE* archive, const char* archive_name, uint64_t coded_bytes);
  // A list run ends with the header: the stored files go to the listing.
  void list_files(const ArchiveHeader& header);
  // The file's outcome from extract_file's; what was left undone makes the
  // run incomplete.
  void note_extract_outcome(ExtractOutcome outcome, const FileCoding& coding, FileResult& file);
  void report_end();
  Result finish(Result::Kind kind, std::string message);
  // An early end whose text the run composes (a caller's stream failed).
  Result end_early(Result::Kind kind, const std::string& text);

  // Test runs and runs into a file sink print no per-file lines and no
  // opening or closing report: their callers compose their own.
  bool quiet() const { return request_.extract && (request_.test || request_.file_sink != nullptr); }

  // Declared first so that it outlives every array charged to it.
  MemoryAccount memory_;
  const RunRequest& request_;
  const RunOptions& options_;
  Console console_;
  std::chrono::steady_clock::time_point start_;
  bool incomplete_ = false;
  int level_ = kDefaultLevel;
  int archive_level_ = -1;  // the level of the archive written or read, once it is
  int64_t bytes_in_ = 0;
  int64_t bytes_out_ = 0;
  // When asked for, terminating signals remove the run's half-written files.
  std::optional<InterruptCleanup> interrupt_cleanup_;
  // What a caller's Source or Sink threw while the C library read or wrote.
  CallerStreamFailure stream_failure_;
  StreamBuffer archive_buffer_;  // before the stream it serves
  FileHandle archive_;           // the archive an extract run reads, or a compress run's sink stream
  std::unique_ptr<ModelContext> model_;
  std::unique_ptr<BitCoder> coder_;
  FrameDecoder frames_;
};

Result::Kind result_kind(FailureKind kind) {
  switch (kind) {
    case FailureKind::kIoError:
      return Result::Kind::kIoError;
    case FailureKind::kNotAnArchive:
      return Result::Kind::kNotAnArchive;
    case FailureKind::kCorrupted:
      return Result::Kind::kCorrupted;
    case FailureKind::kTruncated:
      return Result::Kind::kTruncated;
    case FailureKind::kOutOfMemory:
      return Result::Kind::kOutOfMemory;
    case FailureKind::kUsage:
      return Result::Kind::kUsage;
  }
  return Result::Kind::kIoError;
}

Result Run::execute() {
  try {
    if (request_.clean_up_on_signal) interrupt_cleanup_.emplace();
    level_ = request_.level;
    if (request_.extract) {
      extract();
    } else {
      if (level_ < kMinLevel || level_ > kMaxLevel) {
        fatal_error("level " + std::to_string(level_) + " is not one of 0..9", FailureKind::kUsage);
      }
      compress();
    }
    if (!quiet()) report_end();
  } catch (const FatalError& error) {
    // A failure of the caller's stream is the cause, whatever it led to.
    if (stream_failure_.exception) std::rethrow_exception(stream_failure_.exception);
    if (stream_failure_.failed) return end_early(Result::Kind::kIoError, stream_failure_.text);
    if (error.has_text()) {
      std::string text = shown_text(error.text().c_str());
      console_.fatal("%s\n", text.c_str());
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return finish(result_kind(error.kind()), text);
    }
    return finish(result_kind(error.kind()), console_.last_text());
  } catch (const SourceError& error) {
    return end_early(Result::Kind::kIoError, error.what());
  } catch (const SinkError& error) {
    return end_early(Result::Kind::kIoError, error.what());
  } catch (const std::bad_alloc&) {
    console_.fatal("Out of memory\n");
    return finish(Result::Kind::kOutOfMemory, "Out of memory");
  }
  if (!incomplete_) return finish(Result::Kind::kOk, "");
  int64_t undone = 0;
  for (const FileResult& file : console_.files()) {
    if (file.outcome != FileOutcome::kStored && file.outcome != FileOutcome::kExtracted &&
        file.outcome != FileOutcome::kIdentical && file.outcome != FileOutcome::kTested &&
        file.outcome != FileOutcome::kWritten) {
      ++undone;
    }
  }
  return finish(Result::Kind::kIncomplete, std::to_string(undone) + " file(s) left undone");
}

Result Run::end_early(Result::Kind kind, const std::string& text) {
  std::string shown = shown_text(text.c_str());
  console_.fatal("%s\n", shown.c_str());
  return finish(kind, shown);
}

Result Run::finish(Result::Kind kind, std::string message) {
  ResultBuilder result;
  result.set_kind(kind, std::move(message));
  result.set_files(console_.file_list().take());
  result.set_bytes(bytes_in_, bytes_out_);
  result.set_memory_used(memory_.peak());
  result.set_level(archive_level_);
  return result.take();
}

void Run::compress() {
  Sink* sink = request_.archive_sink;
  ByteString archive_name(memory_, sink != nullptr ? kStreamArchiveName : request_.archive.c_str());
  // The archive, if it is already there, is never one of its own inputs.
  InputCollector collector(memory_, console_, sink != nullptr ? FileInfo() : query_file(archive_name.c_str()),
                           options_.header_limits);
  collect_inputs(collector);
  const int32_t files = collector.files();
  if (files == 0) fatal_error("Nothing to compress\n");

  // Written beside the archive; it becomes the archive only at the end of a
  // run that succeeded.
  ArchiveOutput output;
  FILE* archive = nullptr;
  if (sink != nullptr) {
    archive_.reset(open_sink_stream(*sink, stream_failure_));
    archive = archive_.get();
  } else {
    if (int error = output.open(archive_name.c_str())) {
      console_.system_error(archive_name.c_str(), error);
      fatal_error();
    }
    archive = output.stream();
  }
  archive_buffer_.attach(archive);
  write_header(archive, collector);
  archive_level_ = level_;
  check_written(archive, archive_name.c_str(), console_);
  const std::string shown_archive = shown_name(archive_name.c_str());
  console_.print("Creating archive %s with %" PRId32 " file(s)...\n", shown_archive.c_str(), files);

  uint64_t coded = 0;
  for (int32_t i = 0; i < files; ++i) coded += uint64_t(collector.size(i));
  set_up_coder(CoderMode::kCompress, archive, shown_archive.c_str(), coded);
  compress_files(archive, archive_name.c_str(), collector);
  coder_->flush();
  check_written(archive, archive_name.c_str(), console_);
  bytes_out_ = int64_t(ftello(archive));
  console_.print("%" PRId64 " -> %" PRId64 "\n", bytes_in_, bytes_out_);
  if (sink != nullptr) {
    close_written(archive_, archive_name.c_str(), console_);
  } else if (int error = output.commit()) {
    console_.system_error(archive_name.c_str(), error);
    fatal_error();
  }
}

void Run::collect_inputs(InputCollector& collector) {
  ByteString copy(memory_);
  for (const Input& input : request_.inputs) {
    if (input.source != nullptr || !input.name.empty()) {
      collector.add_caller_input(input);
      continue;
    }
    int32_t prefix_len = copy_input_path(input.path.c_str(), copy);
    int32_t reported = collector.reports();
    // A name whose walk reported its own trouble (a system error, a skipped
    // file) is not also called missing.
    if (collector.walk_path(copy.c_str(), prefix_len) == 0 && collector.reports() == reported &&
        !input.only_if_present) {
      console_.print("%s: not found, skipping...\n", shown_name(copy.c_str()).c_str());
      console_.skipped_input(copy.c_str(), "not found");
      incomplete_ = true;
    }
  }
  if (collector.incomplete()) incomplete_ = true;
}

void Run::write_header(FILE* archive, const InputCollector& collector) {
  std::fprintf(archive, "kavrel -%d\r\n", level_);
  for (int32_t i = 0; i < collector.files(); ++i) {
    std::fprintf(archive, "%" PRId32 "\t%s\r\n", collector.size(i), collector.stored_name(i));
  }
  putc_unlocked(kEndMarker, archive);
}

void Run::compress_files(FILE* archive, const char* archive_name, const InputCollector& collector) {
  FileCoding::Settings settings;
  settings.block_size = block_size_of_level(level_);
  settings.plain_framing = options_.plain_framing;
  settings.after_framing = options_.after_framing;
  settings.archive_name = archive_name;
  FileCoding coding(memory_, console_, archive, frames_, std::move(settings));
  for (int32_t i = 0; i < collector.files(); ++i) {
    FileResult file;
    file.name = collector.stored_name(i);
    file.path = collector.path(i);
    file.size = collector.size(i);
    console_.begin_file(file);
    FILE* stream = collector.stream(i);
    bool whole = stream != nullptr
                     ? coding.compress_stream(stream, file.path.empty() ? file.name.c_str() : file.path.c_str(),
                                              collector.size(i), *coder_)
                     : coding.compress_file(file.path.c_str(), collector.size(i), *coder_);
    if (!whole) {
      file.outcome = FileOutcome::kChangedWhileRead;
      incomplete_ = true;
    }
    bytes_in_ += file.size;
    console_.end_file(file);
  }
}

FILE* Run::open_archive(const char* archive_name) {
  if (request_.archive_source != nullptr) {
    archive_.reset(open_source_stream(*request_.archive_source, stream_failure_));
  } else {
    archive_.reset(std::fopen(archive_name, "rb"));
    if (archive_ == nullptr) {
      console_.system_error(archive_name, errno);
      fatal_error();
    }
    struct stat st;
    if (fstat(fileno(archive_.get()), &st) == 0 && S_ISREG(st.st_mode)) bytes_in_ = int64_t(st.st_size);
  }
  archive_buffer_.attach(archive_.get());
  return archive_.get();
}

void Run::extract() {
  const bool from_source = request_.archive_source != nullptr;
  const char* archive_name = from_source ? kStreamArchiveName : request_.archive.c_str();
  if (from_source && !request_.directory && request_.file_sink == nullptr && !request_.test &&
      request_.listing == nullptr) {
    fatal_error("extracting an archive from a stream needs a directory or a file sink", FailureKind::kUsage);
  }
  const std::string shown_archive = shown_name(archive_name);
  FILE* archive = open_archive(archive_name);

  // The whole header is read and checked before any file is touched.
  ArchiveHeader header(memory_, options_.header_limits);
  read_header(header, archive, archive_name, shown_archive);
  level_ = header.level();
  archive_level_ = level_;
  const int32_t files = header.files();
  if (request_.listing != nullptr) {
    console_.print("Extracting %" PRId32 " file(s) from %s -%d\n", files, shown_archive.c_str(), level_);
    list_files(header);
    return;
  }
  if (quiet()) {
    console_.drop_model_messages();
  } else {
    console_.print("Extracting %" PRId32 " file(s) from %s -%d\n", files, shown_archive.c_str(), level_);
  }

  ChosenNames chosen(request_.chosen);
  const int32_t decoded = files_to_decode(header, chosen);
  uint64_t coded = 0;
  for (int32_t i = 0; i < decoded; ++i) coded += uint64_t(header.size(i));
  set_up_coder(CoderMode::kDecompress, archive, shown_archive.c_str(), coded);
  frames_ = FrameDecoder(shown_archive, block_size_of_level(level_));
  extract_files(header, archive, archive_name, chosen, decoded);
  archive_.reset();
}

void Run::read_header(ArchiveHeader& header, FILE* archive, const char* archive_name,
                      const std::string& shown_archive) {
  switch (header.read(archive)) {
    case ArchiveHeader::Status::kOk:
      return;
    case ArchiveHeader::Status::kNotArchive:
      if (stream_failure_.failed) fatal_error();
      // A read that failed (a directory, a bad medium) says why, as below.
      if (std::ferror(archive)) {
        console_.system_error(archive_name, errno != 0 ? errno : EIO);
        fatal_error();
      }
      console_.fatal("%s: not a %s file\n", shown_archive.c_str(), "kavrel");
      fatal_error(FailureKind::kNotAnArchive);
    case ArchiveHeader::Status::kTruncated:
      if (stream_failure_.failed) fatal_error();
      if (std::ferror(archive)) {
        console_.system_error(archive_name, errno != 0 ? errno : EIO);
        fatal_error();
      }
      fatal_error(shown_archive + ": unexpected end of archive", FailureKind::kTruncated);
    case ArchiveHeader::Status::kCorrupted:
      console_.fatal("%s: header corrupted at %" PRId64 "\n", shown_archive.c_str(), header.error_offset());
      fatal_error(FailureKind::kCorrupted);
  }
}

int32_t Run::files_to_decode(const ArchiveHeader& header, ChosenNames& chosen) {
  if (chosen.all()) return header.files();
  int32_t end = 0;
  for (int32_t i = 0; i < header.files(); ++i) {
    if (chosen.choose(header.name(i), false)) end = i + 1;
  }
  return end;
}

void Run::extract_files(const ArchiveHeader& header, FILE* archive, const char* archive_name, ChosenNames& chosen,
                        int32_t decoded_files) {
  ByteString prefix(memory_);
  if (request_.test || request_.file_sink != nullptr) {
    // Nothing goes to disk: no paths.
  } else if (request_.directory) {
    extraction_prefix(request_.directory->c_str(), false, prefix);
  } else {
    extraction_prefix(archive_name, true, prefix);
  }
  FileListBuilder& outcomes = console_.file_list();
  outcomes.set_path_prefix(prefix.c_str());
  // Extracted files' paths are the prefix and the name, kept as a flag; the
  // names are copies of the header's, a reason is kept once for a row of
  // files that give it: a long list costs one record per file.
  outcomes.reserve(size_t(decoded_files), size_t(header.name_bytes()));

  FileCoding::Settings settings;
  settings.block_size = block_size_of_level(level_);
  settings.archive_name = archive_name;
  FileCoding coding(memory_, console_, archive, frames_, std::move(settings));
  ByteString path(memory_);
  const int32_t files = header.files();
  int32_t next = 0;  // the first file after i with bytes in the stream, or files
  for (int32_t i = 0; i < decoded_files; ++i) {
    if (next <= i) {
      for (next = i + 1; next < files && header.size(next) == 0;) ++next;
    }
    // Each file is kept only once what the stream holds after it checks.
    const int32_t next_size = next < files ? header.size(next) : FileCoding::kStreamEnds;
    const char* stored = header.name(i);
    const int32_t size = header.size(i);
    if (!chosen.choose(stored, true)) {
      // Decoded, as every file before the last chosen one must be; not shown.
      coding.decode_file(stored, size, *coder_, next_size, nullptr);
      console_.pass_over(size);
      continue;
    }
    FileResult file;
    file.name = stored;
    file.size = size;
    if (request_.test || request_.file_sink != nullptr) {
      console_.begin_file(file);
      if (request_.file_sink != nullptr) request_.file_sink->begin_file(Entry{file.name, file.size});
      coding.decode_file(stored, size, *coder_, next_size, request_.file_sink);
      if (request_.file_sink != nullptr) request_.file_sink->end_file();
      file.outcome = request_.test ? FileOutcome::kTested : FileOutcome::kWritten;
    } else {
      path.clear();
      path.append(prefix.c_str());
      path.append(stored);
      file.path = path.c_str();
      console_.begin_file(file);
      ExtractOutcome outcome = coding.extract_file(path.c_str(), stored, size, *coder_, next_size);
      note_extract_outcome(outcome, coding, file);
    }
    bytes_out_ += file.size;
    console_.end_file(file);
  }
  if (files == 0) coding.check_end_of_stream(*coder_);
  for (const std::string& name : chosen.not_found()) {
    FileResult file;
    file.name = name;
    file.outcome = FileOutcome::kNotInArchive;
    console_.not_in_archive(file);
    incomplete_ = true;
  }
}

void Run::list_files(const ArchiveHeader& header) {
  Listing& listing = *request_.listing;
  listing.level = level_;
  listing.entries.clear();
  listing.entries.reserve(size_t(header.files()));
  for (int32_t i = 0; i < header.files(); ++i) listing.entries.push_back(Entry{header.name(i), header.size(i)});
}

void Run::note_extract_outcome(ExtractOutcome outcome, const FileCoding& coding, FileResult& file) {
  switch (outcome) {
    case ExtractOutcome::kExtracted:
      file.outcome = FileOutcome::kExtracted;
      break;
    case ExtractOutcome::kIdentical:
      file.outcome = FileOutcome::kIdentical;
      break;
    case ExtractOutcome::kDiffers:
      file.outcome = FileOutcome::kDiffers;
      file.differs_at = coding.differs_at();
      incomplete_ = true;
      break;
    case ExtractOutcome::kSkipped:
      file.outcome = FileOutcome::kNotExtracted;
      file.reason = console_.last_error_reason(file.path.c_str());
      incomplete_ = true;
      break;
  }
}

void Run::set_up_coder(CoderMode mode, FILE* archive, const char* archive_name, uint64_t coded_bytes) {
  // The tables are sized by the level; how much of them the run can touch
  // depends on how much it codes.
  memory_.set_coded_bytes(coded_bytes);
  console_.set_total(int64_t(coded_bytes));
  model_ = std::make_unique<ModelContext>(memory_, level_, options_.model, ModelMessages(&console_));
  coder_ = std::make_unique<BitCoder>(mode, archive, archive_name, level_, BitPredictor(*model_));
}

void Run::report_end() {
  std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start_;
  console_.print("Time %1.2f sec, used %" PRIu64 " bytes of memory\n", elapsed.count(), memory_.peak());
}

}  // namespace

Result run_archive(const RunRequest& request, Observer& observer, const RunOptions& options) {
  Run run(request, observer, options);
  return run.execute();
}

}  // namespace kavrel
