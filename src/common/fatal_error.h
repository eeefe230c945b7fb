#ifndef KAVREL_COMMON_FATAL_ERROR_H_
#define KAVREL_COMMON_FATAL_ERROR_H_

#include <exception>
#include <string>

namespace kavrel {

// What ended a run early; the library's result kinds are named after these.
enum class FailureKind {
  kIoError,       // a file or the archive could not be opened, read or written
  kNotAnArchive,  // the archive does not begin with a kavrel header line
  kCorrupted,     // the header or the coded stream does not make sense
  kTruncated,     // the archive ends before the data it announces
  kOutOfMemory,
  kUsage,  // the request itself is not valid
};

// Ends the current run. It unwinds (as a FatalError) to the run entry, which
// prints the text when there is one, followed by a line feed, skips the rest
// of the run and reports exit status 2. Nothing below the run entry stops it
// (a caller may only add to its text and throw it on), so the library never
// calls exit().
class FatalError : public std::exception {
 public:
  explicit FatalError(FailureKind kind = FailureKind::kIoError) : kind_(kind) {}
  explicit FatalError(std::string text, FailureKind kind = FailureKind::kIoError)
      : text_(std::move(text)), has_text_(true), kind_(kind) {}

  bool has_text() const { return has_text_; }
  const std::string& text() const { return text_; }
  FailureKind kind() const { return kind_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
  bool has_text_ = false;
  FailureKind kind_;
};

// Without text: the cause has already been reported (for example the system's
// error text for a file name on the error stream).
[[noreturn]] void fatal_error(FailureKind kind = FailureKind::kIoError);
[[noreturn]] void fatal_error(const std::string& text, FailureKind kind = FailureKind::kIoError);

}  // namespace kavrel

#endif  // KAVREL_COMMON_FATAL_ERROR_H_
