#ifndef KAVREL_MODEL_CORE_MODEL_MESSAGES_H_
#define KAVREL_MODEL_CORE_MODEL_MESSAGES_H_

#include <cstdarg>
#include <cstdio>

namespace kavrel {

// Takes the texts of a sink that does not write to a stream itself (the
// library hands them on to its caller's observer).
class MessageReceiver {
 public:
  virtual void receive(const char* text) = 0;

 protected:
  ~MessageReceiver() = default;
};

// Where models write their few messages (the image and JPEG models announce
// each image they recognise, without a line end, in the middle of the
// per-file line). The run hands its own console stream or receiver in; a
// model never writes to stdout itself. A sink without either drops every
// message. Messages are rare (one per recognised image), never per bit.
class ModelMessages {
 public:
  explicit ModelMessages(std::FILE* out = nullptr) : out_(out) {}
  explicit ModelMessages(MessageReceiver* receiver) : receiver_(receiver) {}

  [[gnu::format(printf, 2, 3)]] void print(const char* format, ...) const {
    if (out_ == nullptr && receiver_ == nullptr) return;
    va_list args;
    va_start(args, format);
    if (out_ != nullptr) {
      std::vfprintf(out_, format, args);
    } else {
      // A message is a short line piece ("TIFF 1024x768x24 ").
      char text[256];
      std::vsnprintf(text, sizeof text, format, args);
      receiver_->receive(text);
    }
    va_end(args);
  }

  std::FILE* stream() const { return out_; }

 private:
  std::FILE* out_ = nullptr;
  MessageReceiver* receiver_ = nullptr;
};

}  // namespace kavrel

#endif  // KAVREL_MODEL_CORE_MODEL_MESSAGES_H_
