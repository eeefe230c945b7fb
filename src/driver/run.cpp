#include "driver/run.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstring>
#include <memory>
#include <new>

#include "common/byte_string.h"
#include "common/fatal_error.h"
#include "common/memory_account.h"
#include "common/zeroed_array.h"
#include "driver/archive_header.h"
#include "driver/archive_output.h"
#include "driver/command_line.h"
#include "driver/console.h"
#include "driver/file_coding.h"
#include "driver/input_collection.h"
#include "driver/interrupt_cleanup.h"
#include "driver/platform.h"
#include "driver/result_builder.h"
#include "driver/stream_util.h"
#include "framing/segment_framing.h"
#include "model/core/model_context.h"
#include "model/core/probability.h"
#include "predictor/bit_coder_types.h"

namespace kavrel {

namespace {

// One run, from start-up to its report. It owns everything the run holds:
// the memory account, the archive stream, the model context, the one coder
// and the frame decoder.
class Run {
 public:
  Run(const RunRequest& request, Observer& observer, const RunOptions& options)
      : request_(request),
        options_(options),
        console_(observer, options.fatal_text),
        start_(std::chrono::steady_clock::now()) {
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
  // The sizes and stored names of the header just written, read back.
  void read_back_header(FILE* archive, const std::string& shown_archive, ZeroedArray<int32_t>& sizes,
                        std::vector<std::string>& stored_names);
  // Turns the path list's LFs into NULs; paths gets each path's offset.
  static void split_path_list(ByteString& path_list, ZeroedArray<int32_t>& paths);
  void compress_files(FILE* archive, const char* archive_name, const ZeroedArray<int32_t>& sizes,
                      const ByteString& path_list, const ZeroedArray<int32_t>& paths,
                      std::vector<std::string>& stored_names);
  // Reads and checks the whole header; anything but a sound one ends the run.
  void read_header(ArchiveHeader& header, FILE* archive, const char* archive_name, const std::string& shown_archive);
  void extract_files(const ArchiveHeader& header, FILE* archive, const char* archive_name);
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
  // Terminating signals remove the run's half-written files.
  InterruptCleanup interrupt_cleanup_;
  StreamBuffer archive_buffer_;  // before the stream it serves
  FileHandle archive_;           // the archive an extract run reads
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
    level_ = request_.level;
    if (request_.extract) {
      extract();
    } else {
      if (level_ < kMinLevel || level_ > kMaxLevel) {
        fatal_error("level " + std::to_string(level_) + " is not one of 0..9", FailureKind::kUsage);
      }
      compress();
    }
    report_end();
  } catch (const FatalError& error) {
    if (error.has_text()) {
      std::string text = shown_text(error.text().c_str());
      console_.fatal("%s\n", text.c_str());
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return finish(result_kind(error.kind()), text);
    }
    return finish(result_kind(error.kind()), console_.last_text());
  } catch (const std::bad_alloc&) {
    console_.fatal("Out of memory\n");
    return finish(Result::Kind::kOutOfMemory, "Out of memory");
  }
  if (!incomplete_) return finish(Result::Kind::kOk, "");
  int64_t undone = 0;
  for (const FileResult& file : console_.files()) {
    if (file.outcome != FileOutcome::kStored && file.outcome != FileOutcome::kExtracted &&
        file.outcome != FileOutcome::kIdentical) {
      ++undone;
    }
  }
  return finish(Result::Kind::kIncomplete, std::to_string(undone) + " file(s) left undone");
}

Result Run::finish(Result::Kind kind, std::string message) {
  ResultBuilder result;
  result.set_kind(kind, std::move(message));
  result.set_files(console_.files());
  result.set_bytes(bytes_in_, bytes_out_);
  result.set_memory_used(memory_.peak());
  result.set_level(archive_level_);
  return result.take();
}

void Run::compress() {
  ByteString archive_name(memory_, request_.archive.c_str());
  // The archive, if it is already there, is never one of its own inputs.
  InputCollector collector(memory_, console_, query_file(archive_name.c_str()));
  collect_inputs(collector);
  const int32_t files = collector.files();
  if (files == 0) fatal_error("Nothing to compress\n");

  // Written beside the archive; it becomes the archive only at the end of a
  // run that succeeded.
  ArchiveOutput output;
  if (int error = output.open(archive_name.c_str())) {
    console_.system_error(archive_name.c_str(), error);
    fatal_error();
  }
  FILE* archive = output.stream();
  archive_buffer_.attach(archive);
  write_archive_header(archive, level_, collector.file_list().c_str());
  archive_level_ = level_;
  check_written(archive, archive_name.c_str(), console_);
  const std::string shown_archive = shown_name(archive_name.c_str());
  console_.print("Creating archive %s with %" PRId32 " file(s)...\n", shown_archive.c_str(), files);

  // The sizes come back from the header as written; the paths from the
  // path list, whose LFs become the NULs that end them.
  ZeroedArray<int32_t> sizes(memory_, files);
  ZeroedArray<int32_t> paths(memory_, files);
  std::vector<std::string> stored_names(static_cast<size_t>(files));
  read_back_header(archive, shown_archive, sizes, stored_names);
  split_path_list(collector.path_list(), paths);
  fseeko(archive, 0, SEEK_END);

  uint64_t coded = 0;
  for (int32_t i = 0; i < files; ++i) coded += uint64_t(sizes[size_t(i)]);
  set_up_coder(CoderMode::kCompress, archive, shown_archive.c_str(), coded);
  compress_files(archive, archive_name.c_str(), sizes, collector.path_list(), paths, stored_names);
  coder_->flush();
  check_written(archive, archive_name.c_str(), console_);
  bytes_out_ = int64_t(ftello(archive));
  console_.print("%" PRId64 " -> %" PRId64 "\n", bytes_in_, bytes_out_);
  if (int error = output.commit()) {
    console_.system_error(archive_name.c_str(), error);
    fatal_error();
  }
}

void Run::collect_inputs(InputCollector& collector) {
  ByteString copy(memory_);
  for (const Input& input : request_.inputs) {
    int32_t prefix_len = normalize_input_name(input.path.c_str(), copy);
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

void Run::read_back_header(FILE* archive, const std::string& shown_archive, ZeroedArray<int32_t>& sizes,
                           std::vector<std::string>& stored_names) {
  std::rewind(archive);
  ByteString line(memory_);
  read_text_line(archive, line);
  for (size_t i = 0; i < stored_names.size(); ++i) {
    if (!read_text_line(archive, line) || !parse_stored_size(line.c_str(), true, sizes[i])) {
      fatal_error(shown_archive + ": header corrupted at " + std::to_string(int64_t(ftello(archive))) + "\n",
                  FailureKind::kCorrupted);
    }
    stored_names[i] = std::strchr(line.c_str(), '\t') + 1;
  }
}

void Run::split_path_list(ByteString& path_list, ZeroedArray<int32_t>& paths) {
  int32_t next = 0;
  for (int32_t i = 0, c = 0; i < int32_t(paths.size()); ++i) {
    paths[size_t(i)] = next;
    while (path_list[c] != '\n') ++c;
    path_list[c] = '\0';
    next = ++c;
  }
}

void Run::compress_files(FILE* archive, const char* archive_name, const ZeroedArray<int32_t>& sizes,
                         const ByteString& path_list, const ZeroedArray<int32_t>& paths,
                         std::vector<std::string>& stored_names) {
  FileCoding::Settings settings;
  settings.block_size = block_size_of_level(level_);
  settings.plain_framing = options_.plain_framing;
  settings.after_framing = options_.after_framing;
  settings.archive_name = archive_name;
  FileCoding coding(memory_, console_, archive, frames_, std::move(settings));
  for (size_t i = 0; i < stored_names.size(); ++i) {
    FileResult file;
    file.name = std::move(stored_names[i]);
    file.path = path_list.c_str() + paths[i];
    file.size = sizes[i];
    console_.begin_file(file);
    if (!coding.compress_file(file.path.c_str(), sizes[i], *coder_)) {
      file.outcome = FileOutcome::kChangedWhileRead;
      incomplete_ = true;
    }
    bytes_in_ += file.size;
    console_.end_file(file);
  }
}

void Run::extract() {
  const char* archive_name = request_.archive.c_str();
  const std::string shown_archive = shown_name(archive_name);
  archive_.reset(std::fopen(archive_name, "rb"));
  if (archive_ == nullptr) {
    console_.system_error(archive_name, errno);
    fatal_error();
  }
  FILE* archive = archive_.get();
  archive_buffer_.attach(archive);
  struct stat st;
  if (fstat(fileno(archive), &st) == 0 && S_ISREG(st.st_mode)) bytes_in_ = int64_t(st.st_size);

  // The whole header is read and checked before any file is touched.
  ArchiveHeader header(memory_);
  read_header(header, archive, archive_name, shown_archive);
  level_ = header.level();
  archive_level_ = level_;
  const int32_t files = header.files();
  console_.print("Extracting %" PRId32 " file(s) from %s -%d\n", files, shown_archive.c_str(), level_);
  if (request_.listing != nullptr) {
    list_files(header);
    return;
  }

  uint64_t coded = 0;
  for (int32_t i = 0; i < files; ++i) coded += uint64_t(header.size(i));
  set_up_coder(CoderMode::kDecompress, archive, shown_archive.c_str(), coded);
  frames_ = FrameDecoder(shown_archive, block_size_of_level(level_));
  extract_files(header, archive, archive_name);
  archive_.reset();
}

void Run::read_header(ArchiveHeader& header, FILE* archive, const char* archive_name,
                      const std::string& shown_archive) {
  switch (header.read(archive)) {
    case ArchiveHeader::Status::kOk:
      return;
    case ArchiveHeader::Status::kNotArchive:
      console_.fatal("%s: not a %s file\n", shown_archive.c_str(), "kavrel");
      fatal_error(FailureKind::kNotAnArchive);
    case ArchiveHeader::Status::kTruncated:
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

void Run::extract_files(const ArchiveHeader& header, FILE* archive, const char* archive_name) {
  ByteString prefix(memory_);
  if (request_.directory) {
    make_output_prefix(request_.directory->c_str(), false, prefix);
  } else {
    make_output_prefix(archive_name, true, prefix);
  }
  FileCoding::Settings settings;
  settings.block_size = block_size_of_level(level_);
  settings.archive_name = archive_name;
  FileCoding coding(memory_, console_, archive, frames_, std::move(settings));
  ByteString path(memory_);
  const int32_t files = header.files();
  int32_t next = 0;  // the first file after i with bytes in the stream, or files
  for (int32_t i = 0; i < files; ++i) {
    if (next <= i) {
      for (next = i + 1; next < files && header.size(next) == 0;) ++next;
    }
    const char* stored = header.name(i);
    path.clear();
    path.append(prefix.c_str());
    path.append(stored);
    FileResult file;
    file.name = stored;
    file.path = path.c_str();
    file.size = header.size(i);
    console_.begin_file(file);
    // Each file is kept only once what the stream holds after it checks.
    ExtractOutcome outcome = coding.extract_file(path.c_str(), stored, header.size(i), *coder_,
                                                 next < files ? header.size(next) : FileCoding::kStreamEnds);
    note_extract_outcome(outcome, coding, file);
    bytes_out_ += file.size;
    console_.end_file(file);
  }
  if (files == 0) coding.check_end_of_stream(*coder_);
}

void Run::list_files(const ArchiveHeader& header) {
  Listing& listing = *request_.listing;
  listing.level = level_;
  listing.entries.clear();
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
