/*
 * Keeps the NUL as the last counted element: appending drops it and pushes a new one after the
 * added characters, truncating writes it earlier.
 */
#include "common/byte_string.h"

#include <cstring>

namespace kavrel {

ByteString::ByteString(MemoryAccount& account) { chars_.create(account, 0); }

ByteString::ByteString(MemoryAccount& account, const char* text) {
  int32_t n = int32_t(std::strlen(text)) + 1;
  chars_.create(account, n);
  std::memcpy(chars_.data(), text, size_t(n));
  count_ = n;
}

void ByteString::push(char c) {
  // Doubling 0 would give no room, so an empty block starts at 1; a full block of 6 grows to 12.
  if (count_ == chars_.size()) chars_.resize(count_ * 2 > 1 ? int64_t(count_) * 2 : 1);
  chars_[size_t(count_)] = c;
  ++count_;
}

void ByteString::append(const char* text) {
  if (count_ > 0) --count_;
  while (*text != '\0') push(*text++);
  push('\0');
}

void ByteString::append_char(char c) {
  if (count_ > 0) --count_;
  push(c);
  push('\0');
}

void ByteString::truncate(int32_t n) {
  // Also keeps an empty string, which may have no block, from being written to.
  if (n >= length()) return;
  chars_[size_t(n)] = '\0';
  count_ = n + 1;
}

}  // namespace kavrel
