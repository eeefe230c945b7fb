// Spooling data of unknown size: everything up to the limit is kept, one
// byte more is refused, and the temporary file has no name at any time.

#include "driver/spool.h"

#include <unistd.h>

#include <string>

#include "gtest/gtest.h"
#include "kavrel/kavrel.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

class StringSource : public Source {
 public:
  explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t read(char* buffer, size_t capacity) override {
    size_t n = bytes_.copy(buffer, capacity, at_);
    at_ += n;
    return n;
  }

 private:
  std::string bytes_;
  size_t at_ = 0;
};

std::string contents(FILE* file) {
  std::string bytes;
  for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(char(c));
  return bytes;
}

TEST(SpoolTest, KeepsUpToTheLimitAndRefusesMore) {
  const std::string bytes(100000, 'x');
  struct Case {
    int64_t limit;
    Spooled::Status status;
  };
  for (const Case& c : {Case{100000, Spooled::Status::kOk}, Case{99999, Spooled::Status::kTooLarge}}) {
    StringSource source(bytes);
    Spooled spooled = spool_source(source, c.limit);
    EXPECT_EQ(spooled.status, c.status) << c.limit;
    if (c.status != Spooled::Status::kOk) {
      EXPECT_EQ(spooled.file, nullptr);
      continue;
    }
    EXPECT_EQ(spooled.size, 100000);
    EXPECT_EQ(contents(spooled.file.get()), bytes);
    // An unnamed file: its descriptor leads to no name in a directory.
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fileno(spooled.file.get()));
    char target[4096];
    ssize_t n = readlink(link, target, sizeof target - 1);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(target, size_t(n)).find("(deleted)"), std::string::npos) << std::string(target, size_t(n));
  }
}

TEST(SpoolTest, ReadsAPipeToItsEnd) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  FILE* in = fdopen(fds[0], "rb");
  ASSERT_NE(in, nullptr);
  ASSERT_EQ(write(fds[1], "hello", 5), 5);
  close(fds[1]);
  Spooled spooled = spool_stream(in, 1 << 20);
  std::fclose(in);
  ASSERT_EQ(spooled.status, Spooled::Status::kOk);
  EXPECT_EQ(contents(spooled.file.get()), "hello");
}

}  // namespace
}  // namespace kavrel
