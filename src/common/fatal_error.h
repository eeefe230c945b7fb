#ifndef KAVREL_COMMON_FATAL_ERROR_H_
#define KAVREL_COMMON_FATAL_ERROR_H_

#include <exception>
#include <string>

namespace kavrel {

// Ends the current run. It unwinds (as a FatalError) to the run entry, which
// prints the text when there is one, followed by a line feed, skips the rest
// of the run and reports exit status 2. Nothing below the run entry catches
// it, so the library never calls exit().
class FatalError : public std::exception {
 public:
  FatalError() = default;
  explicit FatalError(std::string text) : text_(std::move(text)), has_text_(true) {}

  bool has_text() const { return has_text_; }
  const std::string& text() const { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
  bool has_text_ = false;
};

// Without text: the cause has already been reported (for example the system's
// error text for a file name on the error stream).
[[noreturn]] void fatal_error();
[[noreturn]] void fatal_error(const std::string& text);

}  // namespace kavrel

#endif  // KAVREL_COMMON_FATAL_ERROR_H_
