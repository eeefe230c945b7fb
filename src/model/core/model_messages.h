#ifndef KAVREL_MODEL_CORE_MODEL_MESSAGES_H_
#define KAVREL_MODEL_CORE_MODEL_MESSAGES_H_

#include <cstdarg>
#include <cstdio>

namespace kavrel {

// Where models write their few messages (the image and JPEG models announce
// each image they recognise, without a line end, in the middle of the
// per-file line). The run hands its own console stream in; a model never
// writes to stdout itself. A sink without a stream drops every message.
// Messages are rare (one per recognised image), never per bit.
class ModelMessages {
 public:
  explicit ModelMessages(std::FILE* out = nullptr) : out_(out) {}

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) const {
    if (out_ == nullptr) return;
    va_list args;
    va_start(args, format);
    std::vfprintf(out_, format, args);
    va_end(args);
  }

  std::FILE* stream() const { return out_; }

 private:
  std::FILE* out_;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_MODEL_MESSAGES_H_
