#include "fuzz/fuzz_harness.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/frame_format.h"
#include "common/memory_account.h"
#include "driver/run.h"
#include "driver/stream_util.h"
#include "support/test_support.h"
#include "transform/exe_transform.h"

namespace kavrel {
namespace fuzz {

namespace {

void check(bool condition, const char* what) {
  if (!condition) {
    std::fprintf(stderr, "fuzz invariant broken: %s\n", what);
    std::abort();
  }
}

// Reads a byte array; -1 past its end.
struct ArraySource {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  int get_byte() { return pos < size ? data[pos++] : -1; }
};

// Runs one kavrel command line in this process, its messages captured and
// thrown away; returns the exit status.
int run_quietly(const std::vector<std::string>& args) { return test::run_kavrel_in_process(args).status; }

std::string as_text(const uint8_t* data, size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

// "-0".."-9".
std::string level_flag(int level) { return std::string(1, '-') + char('0' + level); }

// Sum of the sizes a header's file list claims; huge when unparsable.
uint64_t claimed_bytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t i = 0;
  while (i < size && data[i] != '\n') ++i;  // header line
  ++i;
  while (i < size && data[i] != 0x1A) {
    uint64_t value = 0;
    while (i < size && data[i] >= '0' && data[i] <= '9') {
      value = value * 10 + (data[i] - '0');
      if (value > (uint64_t(1) << 40)) return value;
      ++i;
    }
    total += value;
    while (i < size && data[i] != '\n' && data[i] != 0x1A) ++i;
    if (i < size && data[i] == '\n') ++i;
  }
  return total;
}

}  // namespace

void exe_transform(const uint8_t* data, size_t size) {
  if (size < 4) return;
  int32_t begin = int32_t(get_be32(data));
  const uint8_t* body = data + 4;
  size_t length = size - 4;

  FILE* input = std::tmpfile();
  FILE* encoded = std::tmpfile();
  check(input != nullptr && encoded != nullptr, "tmpfile");
  if (length > 0) std::fwrite(body, 1, length, input);
  std::rewind(input);
  MemoryAccount memory;
  encode_exe(input, encoded, int32_t(length), begin, memory);
  std::rewind(encoded);
  ExeDecoder decoder;
  FileByteSource source{encoded};
  for (size_t i = 0; i < length; ++i) check(decoder.decode(source) == body[i], "exe round trip");
  if (length > 0) check(std::getc(encoded) == EOF, "exe body length");
  std::fclose(input);
  std::fclose(encoded);

  // The same bytes as a damaged stream: one byte per call, and a bounded
  // number of reads per call (at most one header and five window bytes).
  ExeDecoder damaged;
  ArraySource raw{data, size};
  for (size_t i = 0; i < size + 16; ++i) {
    size_t before = raw.pos;
    int b = damaged.decode(raw);
    check(b >= 0 && b <= 255, "exe decoder byte range");
    check(raw.pos - before <= 13, "exe decoder reads per call");
  }
}

void round_trip(const uint8_t* data, size_t size) {
  if (size < 1) return;
  int level = data[0] & 3;
  test::TempDir dir;
  std::string input = dir / "in";
  check(test::write_file(input, as_text(data + 1, size - 1)), "write input file");
  std::string level_option = level_flag(level);
  check(run_quietly({level_option, input}) == kExitOk, "compress");
  std::string out_dir = dir / "out";
  check(mkdir(out_dir.c_str(), 0700) == 0, "mkdir");
  check(run_quietly({"-d", input + ".kavrel", out_dir}) == kExitOk, "extract");
  check(test::read_file(out_dir + "/in") == as_text(data + 1, size - 1), "restored bytes");
}

std::vector<uint8_t> archive_of(const uint8_t* data, size_t size, int level) {
  test::TempDir dir;
  std::string input = dir / "f";
  check(test::write_file(input, as_text(data, size)), "write input file");
  check(run_quietly({level_flag(level), input}) == kExitOk, "compress");
  std::string archive = test::read_file(input + ".kavrel");
  return std::vector<uint8_t>(archive.begin(), archive.end());
}

void extract_archive(const uint8_t* data, size_t size) {
  if (claimed_bytes(data, size) > (uint64_t(4) << 20)) return;
  test::TempDir dir;
  std::string archive = dir / "a.kavrel";
  check(test::write_file(archive, as_text(data, size)), "write archive");
  std::string out_dir = dir / "out";
  check(mkdir(out_dir.c_str(), 0700) == 0, "mkdir");
  int status = run_quietly({"-d", archive, out_dir});
  check(status == kExitOk || status == kExitIncomplete || status == kExitFatal, "exit status");
  // Nothing may appear beside the archive and the output directory.
  DIR* listing = opendir(dir.path().c_str());
  check(listing != nullptr, "opendir");
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    check(name == "." || name == ".." || name == "a.kavrel" || name == "out", "file outside the output");
  }
  closedir(listing);
}

}  // namespace fuzz
}  // namespace kavrel
