#ifndef KAVREL_DRIVER_FILE_LIST_BUILDER_H_
#define KAVREL_DRIVER_FILE_LIST_BUILDER_H_

#include <cstddef>
#include <string>

#include "common/memory_account.h"
#include "kavrel/kavrel.h"

namespace kavrel {

// Fills in a run's FileList, one file at a time, and charges what it holds
// to the run's memory account, so that the printed memory figure includes
// the outcomes kept for the caller. Capacity grows by doubling unless the
// run reserved it: an extract run knows its file count from the header and
// reserves exactly, so a long list costs sizeof(Record) per file and the
// texts (a reason repeated by consecutive files is kept once).
class FileListBuilder {
 public:
  explicit FileListBuilder(MemoryAccount& memory) : memory_(memory) {}
  ~FileListBuilder();
  FileListBuilder(const FileListBuilder&) = delete;
  FileListBuilder& operator=(const FileListBuilder&) = delete;

  // Paths equal to prefix + name are kept as a flag: the extracted files'.
  void set_path_prefix(const std::string& prefix) { list_.path_prefix_ = prefix; }
  // Room for files more records and text_bytes more text.
  void reserve(size_t files, size_t text_bytes);
  void append(const FileResult& file);

  const FileList& list() const { return list_; }
  // The list; the builder is empty afterwards (its bytes stay counted as
  // the run's peak).
  FileList take();

 private:
  void charge();

  MemoryAccount& memory_;
  FileList list_;
  uint64_t charged_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_FILE_LIST_BUILDER_H_
