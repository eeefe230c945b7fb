#ifndef KAVREL_DRIVER_RESULT_BUILDER_H_
#define KAVREL_DRIVER_RESULT_BUILDER_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kavrel/kavrel.h"

namespace kavrel {

// Fills in the Result a run returns; the only code that writes one.
class ResultBuilder {
 public:
  void set_kind(Result::Kind kind, std::string message) {
    result_.kind_ = kind;
    result_.message_ = std::move(message);
  }
  void set_files(FileList files) { result_.files_ = std::move(files); }
  void set_bytes(int64_t in, int64_t out) {
    result_.bytes_in_ = in;
    result_.bytes_out_ = out;
  }
  void set_memory_used(uint64_t bytes) { result_.memory_used_ = bytes; }
  void set_level(int level) { result_.level_ = level; }

  Result take() { return std::move(result_); }

  // Corrects the archive length of a finished result (known to the caller
  // of a run from bytes, not to the run).
  static void set_bytes_in(Result& result, int64_t bytes) { result.bytes_in_ = bytes; }

 private:
  Result result_;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_RESULT_BUILDER_H_
