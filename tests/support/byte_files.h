#ifndef KAVREL_TESTS_SUPPORT_BYTE_FILES_H_
#define KAVREL_TESTS_SUPPORT_BYTE_FILES_H_

// Small helpers for tests that feed byte vectors through stdio streams.

#include <cstdint>
#include <cstdio>
#include <vector>

namespace kavrel::test {

using Bytes = std::vector<uint8_t>;

// An anonymous temporary file, closed (and so removed) with the object.
class ScratchFile {
 public:
  ScratchFile() : file_(std::tmpfile()) {}
  explicit ScratchFile(const Bytes& content) : ScratchFile() {
    std::fwrite(content.data(), 1, content.size(), file_);
    std::rewind(file_);
  }
  ~ScratchFile() {
    if (file_ != nullptr) std::fclose(file_);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  FILE* get() const { return file_; }
  operator FILE*() const { return file_; }

  // The stream position (bytes written or read so far).
  int64_t position() const { return int64_t(std::ftell(file_)); }

  // Everything in the file; leaves it positioned at its end.
  Bytes contents() const {
    std::fflush(file_);
    std::rewind(file_);
    Bytes out;
    for (int c = std::getc(file_); c != EOF; c = std::getc(file_)) out.push_back(uint8_t(c));
    return out;
  }

 private:
  FILE* file_;
};

// get_byte() over a byte vector: -1 once it is used up. Counts every call.
struct VectorSource {
  explicit VectorSource(const Bytes& b) : bytes(b) {}
  int get_byte() {
    ++reads;
    return pos < bytes.size() ? bytes[pos++] : -1;
  }
  const Bytes& bytes;
  size_t pos = 0;
  int64_t reads = 0;
};

inline void append(Bytes& to, const Bytes& more) {
  to.reserve(to.size() + more.size());
  for (uint8_t b : more) to.push_back(b);
}

// n copies of byte at the end.
inline void append(Bytes& to, size_t n, uint8_t byte) {
  to.reserve(to.size() + n);
  for (size_t i = 0; i < n; ++i) to.push_back(byte);
}

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_BYTE_FILES_H_
