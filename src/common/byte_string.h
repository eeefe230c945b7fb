#ifndef KAVREL_COMMON_BYTE_STRING_H_
#define KAVREL_COMMON_BYTE_STRING_H_

#include <cstdint>

#include "common/memory_account.h"
#include "common/zeroed_array.h"

namespace kavrel {

// A growable NUL-terminated text held in a ZeroedArray<char>, so its bytes
// are charged to the run's MemoryAccount. count() includes the NUL.
//
// Growth is part of the memory report: a push into a full array resizes it to
// the larger of 1 and twice the count, so the block holds a power-of-two
// multiple of the first size. A string made from a text holds exactly that
// text and its NUL.
class ByteString {
 public:
  // Empty: no block at all until the first push (c_str() is then "").
  explicit ByteString(MemoryAccount& account);
  // A copy of text with its NUL (strlen(text) + 1 bytes).
  ByteString(MemoryAccount& account, const char* text);

  ByteString(const ByteString&) = delete;
  ByteString& operator=(const ByteString&) = delete;
  ByteString(ByteString&&) noexcept = default;

  // Drops the NUL (if any), pushes each character of text, pushes a new NUL.
  // text must not point into this string (a resize would move it).
  void append(const char* text);
  // The same for one character (which may be a NUL of its own).
  void append_char(char c);

  // Makes the text empty but keeps the block for reuse.
  void clear() { count_ = 0; }

  const char* c_str() const { return count_ > 0 ? chars_.data() : ""; }
  char* data() { return chars_.data(); }
  char& operator[](int32_t i) { return chars_[size_t(i)]; }
  char operator[](int32_t i) const { return chars_[size_t(i)]; }

  // Elements held, the NUL included.
  int32_t count() const { return count_; }
  // Characters before the NUL (count() - 1, or 0 when empty).
  int32_t length() const { return count_ > 0 ? count_ - 1 : 0; }

  // Cuts the text to its first n characters (n <= length()).
  void truncate(int32_t n);

 private:
  void push(char c);

  ZeroedArray<char> chars_;
  int32_t count_ = 0;
};

}  // namespace kavrel

#endif  // KAVREL_COMMON_BYTE_STRING_H_
