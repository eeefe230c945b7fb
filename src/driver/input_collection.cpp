#include "driver/input_collection.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "driver/archive_header.h"
#include "driver/file_coding.h"

namespace kavrel {

namespace {

// Sizes are stored as 32-bit signed counts.
constexpr int64_t kMaxStoredSize = INT32_MAX;

// The header ends its lines with CR LF and its list with 0x1A. A path
// holding LF is refused too, as it always was (a line of a log could not
// show it).
bool storable_name(const char* path, const char* stored) {
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '\n') return false;
    if (p >= stored && (*p == '\r' || *p == 0x1A)) return false;
  }
  return true;
}

constexpr const char* kNameNotStorable = "name cannot be stored (CR, LF or 0x1A)";
constexpr const char* kNameTooLong = "name too long to be stored (a list line holds 64 KiB)";
constexpr const char* kListFull = "the file list is full (a header holds 1 GiB)";
constexpr const char* kTooLarge = "2 GiB or more";

// The header line "kavrel -N\r\n" and the end marker.
constexpr int64_t kHeaderFrameBytes = 11 + 1;

}  // namespace

const char* strip_leading_parents(const char* name) {
  for (;;) {
    if (name[0] == '/') {
      ++name;
    } else if (name[0] == '.' && name[1] == '.' && name[2] == '/') {
      name += 3;
    } else {
      return name;
    }
  }
}

InputCollector::InputCollector(MemoryAccount& memory, Console& console, const FileInfo& archive,
                               const HeaderLimits& limits)
    : memory_(memory),
      console_(console),
      archive_(archive),
      limits_(limits),
      header_bytes_(kHeaderFrameBytes),
      entries_(memory, 0),
      texts_(memory, 0) {}

const char* InputCollector::take_list_line(const char* stored, int64_t size) {
  // The size's digits, the TAB and the name, then CR LF: extraction holds
  // the bytes before CR LF to line_bytes - 2 and the whole header to
  // header_bytes. A longer line or header would make the whole archive
  // unreadable, not just this file.
  int64_t digits = 1;
  for (int64_t rest = size; rest >= 10; rest /= 10) ++digits;
  const int64_t line = digits + 1 + int64_t(std::strlen(stored));
  if (line > int64_t(limits_.line_bytes) - 2) return kNameTooLong;
  if (header_bytes_ + line + 2 > limits_.header_bytes) return kListFull;
  header_bytes_ += line + 2;
  return nullptr;
}

FILE* InputCollector::stream(int32_t i) const {
  int32_t index = entries_[size_t(i)].stream;
  return index < 0 ? nullptr : streams_[size_t(index)].get();
}

int32_t InputCollector::walk_path(const char* path, int32_t prefix_len) {
  ByteString root(memory_, path);
  walk_root_ = path;
  stripped_ = false;
  FileInfo info = query_file(path);
  if (info.kind == FileKind::kMissing) {
    // A name that does not exist is the caller's to report.
    if (errno != ENOENT && errno != ENOTDIR) {
      report_error(path, errno);
    }
    return 0;
  }
  if (info.kind == FileKind::kFifo) return add_pipe(path, prefix_len);
  return walk(root, prefix_len, info, kNoDirectory, path);
}

int32_t InputCollector::walk(ByteString& path, int32_t prefix_len, const FileInfo& info, int dir_fd, const char* name) {
  if (info.kind == FileKind::kRegular) {
    if (info.same_object(archive_)) return 0;
    return add_input_file(path.c_str(), prefix_len, dir_fd, name);
  }
  if (info.kind != FileKind::kDirectory) {
    skip(path.c_str(), "not a regular file");
    return 0;
  }
  for (const FileInfo& open : open_directories_) {
    if (open.same_object(info)) {
      skip(path.c_str(), "directory loop");
      return 0;
    }
  }
  // The walk holds each directory on its path open and resolves one name at
  // a time below it, so trees deeper than the system's path limit are walked
  // as any other.
  DirectoryHandle directory(dir_fd == kNoDirectory ? open_directory(path.c_str()) : open_directory_at(dir_fd, name));
  std::vector<std::string> names;
  if (!directory.is_open() || !list_directory(directory.fd(), names)) {
    report_error(path.c_str(), errno);
    return 0;
  }
  open_directories_.push_back(info);
  int32_t count = 0;
  for (const std::string& entry_name : names) {
    ByteString entry(memory_, path.c_str());
    entry.append("/");
    entry.append(entry_name.c_str());
    // Links met inside a tree are not followed: the archive holds what is
    // in the tree, not what its links point to.
    FileInfo entry_info = query_entry_at(directory.fd(), entry_name.c_str());
    if (entry_info.kind == FileKind::kMissing) {
      // An entry removed since the listing.
      report_error(entry.c_str(), errno);
      continue;
    }
    if (entry_info.kind == FileKind::kSymbolicLink) {
      skip(entry.c_str(), "symbolic link");
      continue;
    }
    count += walk(entry, prefix_len, entry_info, directory.fd(), entry_name.c_str());
  }
  open_directories_.pop_back();
  return count;
}

const char* InputCollector::checked_stored_name(const char* path, const char* stored) {
  if (!storable_name(path, stored)) {
    skip(path, kNameNotStorable);
    return nullptr;
  }
  // A name such as ".." would give stored names that leave the target
  // directory; like tar, they lose their leading "/" and "../".
  const char* relative = strip_leading_parents(stored);
  if (relative != stored && !stripped_) {
    std::string removed(stored, size_t(relative - stored));
    console_.error("%s: leading \"%s\" removed from the stored names\n", shown_name(walk_root_).c_str(),
                   shown_name(removed.c_str()).c_str());
    stripped_ = true;
  }
  if (!is_safe_stored_name(relative)) {
    skip(path, "stored name would not be extracted (empty, absolute or with ..)");
    return nullptr;
  }
  return relative;
}

int32_t InputCollector::add_input_file(const char* path, int32_t prefix_len, int dir_fd, const char* name) {
  const char* stored = checked_stored_name(path, path + prefix_len);
  if (stored == nullptr) return 0;
  FILE* file = dir_fd == kNoDirectory ? open_for_reading(path) : open_for_reading_at(dir_fd, name);
  if (file == nullptr) {
    report_error(path, errno);
    return 0;
  }
  int64_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = int64_t(ftello(file));
  std::fclose(file);
  if (size < 0) {
    skip(path, "size unknown");
    return 0;
  }
  if (size > kMaxStoredSize) {
    skip(path, kTooLarge);
    return 0;
  }
  if (const char* reason = take_list_line(stored, size)) {
    skip(path, reason);
    return 0;
  }
  add_entry(stored, path, size, nullptr);
  return 1;
}

int32_t InputCollector::add_pipe(const char* path, int32_t prefix_len) {
  const char* stored = checked_stored_name(path, path + prefix_len);
  if (stored == nullptr) return 0;
  FileHandle pipe(open_for_reading(path));
  if (pipe == nullptr) {
    report_error(path, errno);
    return 0;
  }
  Spooled spooled = spool_stream(pipe.get(), kMaxStoredSize);
  pipe.reset();
  return add_spooled(stored, path, path, spooled);
}

int32_t InputCollector::add_spooled(const char* stored, const char* path, const char* shown, Spooled& spooled) {
  switch (spooled.status) {
    case Spooled::Status::kOk:
      if (const char* reason = take_list_line(stored, spooled.size)) {
        skip(shown, reason);
        return 0;
      }
      add_entry(stored, path, spooled.size, std::move(spooled.file));
      return 1;
    case Spooled::Status::kTooLarge:
      skip(shown, kTooLarge);
      return 0;
    case Spooled::Status::kError:
      report_error(spooled.temporary_failed ? "tmpfile" : shown, spooled.error);
      return 0;
  }
  return 0;
}

int32_t InputCollector::add_caller_input(const Input& input) {
  const char* name = input.name.c_str();
  walk_root_ = name;
  stripped_ = false;
  if (input.name.find('\0') != std::string::npos || !storable_name(name, name)) {
    skip(name, kNameNotStorable);
    return 0;
  }
  if (!is_safe_stored_name(name)) {
    skip(name, "stored name would not be extracted (empty, absolute or with ..)");
    return 0;
  }
  Spooled spooled;
  if (input.source != nullptr) {
    spooled = spool_source(*input.source, kMaxStoredSize);
  } else if (int64_t(input.bytes.size()) > kMaxStoredSize) {
    spooled.status = Spooled::Status::kTooLarge;
  } else if (!input.bytes.empty()) {
    // Read in place: a stream over the caller's bytes.
    spooled.file.reset(fmemopen(const_cast<char*>(input.bytes.data()), input.bytes.size(), "rb"));
    spooled.status = spooled.file != nullptr ? Spooled::Status::kOk : Spooled::Status::kError;
    spooled.error = errno;
    spooled.temporary_failed = true;
    spooled.size = int64_t(input.bytes.size());
  } else {
    spooled.file.reset(open_temporary_file());  // an empty stream
    spooled.status = spooled.file != nullptr ? Spooled::Status::kOk : Spooled::Status::kError;
    spooled.error = errno;
    spooled.temporary_failed = true;
  }
  return add_spooled(name, "", name, spooled);
}

int64_t InputCollector::add_text(const char* text) {
  const int64_t length = int64_t(std::strlen(text)) + 1;
  if (texts_used_ + length > int64_t(texts_.size())) {
    int64_t grown = int64_t(texts_.size()) * 2;
    texts_.resize(grown > texts_used_ + length ? grown : texts_used_ + length + 4096);
  }
  std::memcpy(texts_.data() + texts_used_, text, size_t(length));
  int64_t at = texts_used_;
  texts_used_ += length;
  return at;
}

void InputCollector::add_entry(const char* stored, const char* path, int64_t size, FileHandle stream) {
  if (files_ == int32_t(entries_.size())) entries_.resize(files_ > 0 ? int64_t(files_) * 2 : 64);
  CollectedFile& entry = entries_[size_t(files_)];
  entry.name_at = add_text(stored);
  entry.path_at = add_text(path);
  entry.size = int32_t(size);
  entry.stream = -1;
  if (stream != nullptr) {
    entry.stream = int32_t(streams_.size());
    streams_.push_back(std::move(stream));
  }
  ++files_;
}

void InputCollector::skip(const char* path, const char* reason) {
  console_.error("%s: %s, skipping...\n", shown_name(path).c_str(), reason);
  console_.skipped_input(path, reason);
  incomplete_ = true;
  ++reports_;
}

void InputCollector::report_error(const char* path, int error_number) {
  console_.system_error(path, error_number);
  console_.skipped_input(path, std::strerror(error_number));
  incomplete_ = true;
  ++reports_;
}

}  // namespace kavrel
