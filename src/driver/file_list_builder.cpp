/*
 * Packs per-file results into fixed-size records that point into one shared text buffer, and
 * rebuilds a full result when one is read by index. Appending writes a file's name, then its path
 * unless prefix plus name gives it, then its reason unless the last stored reason matches. Reading
 * relies on that same order and on the prefix the paths were compared with, so the prefix must
 * stay unchanged once files are appended.
 */
#include "driver/file_list_builder.h"

#include <utility>

namespace kavrel {

FileResult FileList::operator[](size_t i) const {
  const Record& record = records_[i];
  FileResult file;
  file.name.assign(text_, size_t(record.name_at), record.name_length);
  if (record.path_is_prefixed != 0) {
    file.path = path_prefix_ + file.name;
  } else {
    // No offset is stored for the path: it starts where the name ends.
    file.path.assign(text_, size_t(record.name_at + record.name_length), record.path_length);
  }
  file.size = record.size;
  file.outcome = FileOutcome(record.outcome);
  file.differs_at = record.differs_at;
  if (record.reason != 0) {
    const Reason& reason = reasons_[record.reason - 1];
    file.reason.assign(text_, size_t(reason.at), size_t(reason.length));
  }
  return file;
}

FileListBuilder::~FileListBuilder() { memory_.release(charged_); }

void FileListBuilder::charge() {
  uint64_t now = uint64_t(list_.records_.capacity()) * sizeof(FileList::Record) +
                 uint64_t(list_.reasons_.capacity()) * sizeof(FileList::Reason) + list_.text_.capacity();
  // The counts are unsigned, so growth and shrinkage are handled apart to keep the difference from
  // wrapping.
  if (now > charged_) memory_.add(now - charged_);
  if (now < charged_) memory_.release(charged_ - now);
  charged_ = now;
}

void FileListBuilder::reserve(size_t files, size_t text_bytes) {
  // A hostile list of millions of files must stay cheap.
  static_assert(sizeof(FileList::Record) == 32, "a file's record takes 32 bytes");
  list_.records_.reserve(list_.records_.size() + files);
  list_.text_.reserve(list_.text_.size() + text_bytes);
  charge();
}

void FileListBuilder::append(const FileResult& file) {
  FileList::Record record{};
  record.name_at = list_.text_.size();
  record.name_length = uint32_t(file.name.size());
  list_.text_.append(file.name);
  const std::string& prefix = list_.path_prefix_;
  // The length test comes first, so the compare at prefix.size() cannot start past the path's end
  // and throw.
  bool prefixed = !file.path.empty() && file.path.size() == prefix.size() + file.name.size() &&
                  file.path.compare(0, prefix.size(), prefix) == 0 &&
                  file.path.compare(prefix.size(), std::string::npos, file.name) == 0;
  record.path_is_prefixed = prefixed ? 1 : 0;
  if (!prefixed) {
    record.path_length = uint32_t(file.path.size());
    list_.text_.append(file.path);
  }
  if (!file.reason.empty()) {
    std::vector<FileList::Reason>& reasons = list_.reasons_;
    bool same = !reasons.empty() && reasons.back().length == file.reason.size() &&
                list_.text_.compare(size_t(reasons.back().at), size_t(reasons.back().length), file.reason) == 0;
    if (!same) {
      reasons.push_back(FileList::Reason{list_.text_.size(), file.reason.size()});
      list_.text_.append(file.reason);
    }
    // One-based, since 0 means no reason: reasons A, A, B, A give 1, 1, 2, 3.
    record.reason = uint32_t(reasons.size());
  }
  record.size = int32_t(file.size);
  record.differs_at = int32_t(file.differs_at);
  record.outcome = uint8_t(file.outcome);
  list_.records_.push_back(record);
  charge();
}

FileList FileListBuilder::take() {
  FileList list = std::move(list_);
  // The prefix is cleared too; charged_ stays until the next charge() or the destructor.
  list_ = FileList();
  return list;
}

}  // namespace kavrel
