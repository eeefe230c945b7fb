/*
 * Drives the library with arbitrary bytes and aborts the process as soon as a result contradicts
 * what must hold. The archive harnesses go through real files: bytes are written into a temporary
 * directory, compressed or damaged, extracted into an empty subdirectory and compared with what
 * went in. The others work in process, feeding the exe coder, the header parser or the JPEG model
 * directly and checking their state as they go. Inputs too short for a harness's own leading
 * fields return early and count as passes.
 */
#include "fuzz/fuzz_harness.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/memory_account.h"
#include "driver/archive_header.h"
#include "driver/run.h"
#include "driver/stream_util.h"
#include "framing/exe_transform.h"
#include "framing/frame_format.h"
#include "kavrel/kavrel.h"
#include "model/core/blender.h"
#include "model/core/model_context.h"
#include "model/image/jpeg_scan_model.h"
#include "support/byte_feed.h"
#include "support/test_support.h"

namespace kavrel {
namespace fuzz {

namespace {

// Stays active in builds that define NDEBUG, unlike assert. The abort is what makes libFuzzer
// record the input as a crash.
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
  // pos stops at size, so reads past the end return -1 without moving it, and a caller comparing
  // positions counts only bytes really delivered.
  int get_byte() { return pos < size ? data[pos++] : -1; }
};

// Archives the file at input as input + ".kavrel" through the library.
bool compress_quietly(const std::string& input, int level) {
  CompressOptions options;
  options.level = level;
  return compress(input + ".kavrel", {Input{input}}, options).ok();
}

Result extract_quietly(const std::string& archive, const std::string& directory) {
  ExtractOptions options;
  options.directory = directory;
  return extract(archive, options);
}

// A build with small tables must run the library on them too: the switch
// once reached the harness alone, and every input set up full-size tables.
void check_table_size() {
#ifdef KAVREL_SMALL_TABLES
  // Static, so the estimate is made once per process and not again for every input.
  static const bool small = estimate_memory(5) < (uint64_t(64) << 20);
  check(small, "the library runs on small tables");
#endif
}

std::string as_text(const uint8_t* data, size_t size) { return std::string(reinterpret_cast<const char*>(data), size); }

// Sum of the sizes a header's file list claims; huge when unparsable.
uint64_t claimed_bytes(const uint8_t* data, size_t size) {
  uint64_t total = 0;
  size_t i = 0;
  while (i < size && data[i] != '\n') ++i;  // header line
  // Steps over the newline. Without one, i is already size and the next loop does not run.
  ++i;
  while (i < size && data[i] != 0x1A) {
    uint64_t value = 0;
    while (i < size && data[i] >= '0' && data[i] <= '9') {
      value = value * 10 + (data[i] - '0');
      // Leaving here keeps the arithmetic in range: value is at most 2^40 before each
      // multiplication, so ten times it plus a digit fits easily in 64 bits.
      if (value > (uint64_t(1) << 40)) return value;
      ++i;
    }
    total += value;
    while (i < size && data[i] != '\n' && data[i] != 0x1A) ++i;
    // A marker is not stepped over, so the outer loop sees it and ends the list.
    if (i < size && data[i] == '\n') ++i;
  }
  return total;
}

}  // namespace

void exe_transform(const uint8_t* data, size_t size) {
  if (size < 4) return;
  // Big-endian and reinterpreted as signed: bytes 00 00 10 00 give position 4096, and a first byte
  // of 80 or more gives a negative one.
  int32_t begin = int32_t(get_be32(data));
  const uint8_t* body = data + 4;
  size_t length = size - 4;

  FILE* input = std::tmpfile();
  FILE* encoded = std::tmpfile();
  check(input != nullptr && encoded != nullptr, "tmpfile");
  if (length > 0) std::fwrite(body, 1, length, input);
  // A stream open for update must be repositioned between writing and reading; this also makes the
  // encoder start at the first byte.
  std::rewind(input);
  MemoryAccount memory;
  encode_exe(input, encoded, int32_t(length), begin, memory);
  std::rewind(encoded);
  ExeDecoder decoder;
  FileByteSource source{encoded};
  for (size_t i = 0; i < length; ++i) check(decoder.decode(source) == body[i], "exe round trip");
  // The decoder must have consumed the encoded form exactly; a leftover byte would mean the two
  // sides disagree on its length.
  if (length > 0) check(std::getc(encoded) == EOF, "exe body length");
  std::fclose(input);
  std::fclose(encoded);

  // The same bytes as a damaged stream: one byte per call, and a bounded
  // number of reads per call (at most one header and five window bytes).
  ExeDecoder damaged;
  ArraySource raw{data, size};
  // Sixteen calls beyond the input's size make the decoder run with an exhausted source too, where
  // it must still return byte values.
  for (size_t i = 0; i < size + 16; ++i) {
    size_t before = raw.pos;
    int b = damaged.decode(raw);
    check(b >= 0 && b <= 255, "exe decoder byte range");
    check(raw.pos - before <= 13, "exe decoder reads per call");
  }
}

void round_trip(const uint8_t* data, size_t size) {
  check_table_size();
  if (size < 1) return;
  int level = data[0] % 10;
  test::TempDir dir;
  std::string input = dir / "in";
  check(test::write_file(input, as_text(data + 1, size - 1)), "write input file");
  check(compress_quietly(input, level), "compress");
  std::string out_dir = dir / "out";
  check(mkdir(out_dir.c_str(), 0700) == 0, "mkdir");
  check(extract_quietly(input + ".kavrel", out_dir).ok(), "extract");
  check(test::read_file(out_dir + "/in") == as_text(data + 1, size - 1), "restored bytes");
}

std::vector<uint8_t> archive_of(const uint8_t* data, size_t size, int level) {
  test::TempDir dir;
  std::string input = dir / "f";
  check(test::write_file(input, as_text(data, size)), "write input file");
  check(compress_quietly(input, level), "compress");
  std::string archive = test::read_file(input + ".kavrel");
  return std::vector<uint8_t>(archive.begin(), archive.end());
}

namespace {

// Extracts the archive bytes into a fresh directory; returns the result and,
// through restored, the one file "f" when it was extracted. A run that
// completed lists the same files as the archive's list does.
Result extract_into_fresh_directory(const std::vector<uint8_t>& bytes, std::string* restored) {
  test::TempDir dir;
  std::string archive = dir / "a.kavrel";
  check(test::write_file(archive, as_text(bytes.data(), bytes.size())), "write archive");
  std::string out_dir = dir / "out";
  check(mkdir(out_dir.c_str(), 0700) == 0, "mkdir");
  Result result = extract_quietly(archive, out_dir);
  if (result.completed()) {
    Listing listing;
    check(list(archive, listing).ok(), "a completed extraction's archive lists");
    check(listing.level == result.level() && listing.entries.size() == result.files().size(), "listed files");
    for (size_t i = 0; i < listing.entries.size(); ++i) {
      check(listing.entries[i].name == result.files()[i].name && listing.entries[i].size == result.files()[i].size,
            "listed names and sizes");
    }
  }
  // Nothing may appear beside the archive and the output directory.
  DIR* listing = opendir(dir.path().c_str());
  // The scan covers only the top level, so anything under out passes, while a name such as
  // ../escape would land here and be caught.
  check(listing != nullptr, "opendir");
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    check(name == "." || name == ".." || name == "a.kavrel" || name == "out", "file outside the output");
  }
  closedir(listing);
  if (restored != nullptr) *restored = test::read_file(out_dir + "/f");
  return result;
}

}  // namespace

void extract_archive(const uint8_t* data, size_t size) {
  check_table_size();
  if (size >= 8 && std::memcmp(data, "kavrel -", 8) == 0) {
    // Claims above 4 MiB are dropped before any decoding starts.
    if (claimed_bytes(data, size) > (uint64_t(4) << 20)) return;
    extract_into_fresh_directory(std::vector<uint8_t>(data, data + size), nullptr);
    return;
  }
  if (size < 2) return;
  const int level = data[0] % 10;
  const int changes = data[1] % 4;
  // Two control bytes plus four per change: with 2 changes the content starts at byte 10. An input
  // ending exactly there archives an empty file.
  const size_t content_at = 2 + size_t(changes) * 4;
  if (size < content_at) return;
  std::vector<uint8_t> archive = archive_of(data + content_at, size - content_at, level);
  for (int k = 0; k < changes; ++k) {
    const uint8_t* change = data + 2 + 4 * k;
    // Changes apply in turn, so the position counts from the end the previous change left. Change
    // 00 00 10 03 has back = 16 and flips bit 3 of the 17th byte from the end.
    const size_t back = (size_t(change[1]) << 8 | change[2]) % archive.size();
    const size_t at = archive.size() - 1 - back;
    switch (change[0] % 4) {
      case 0:  // flip a bit
        archive[at] ^= uint8_t(1u << (change[3] & 7));
        break;
      case 1:  // change a byte
        archive[at] = change[3];
        break;
      case 2:  // cut the archive there
        // The byte at the position goes as well: back = 2 removes the last three bytes.
        archive.resize(at);
        break;
      case 3:  // bytes appended
        archive.insert(archive.end(), size_t(change[3] % 16) + 1, uint8_t(change[3]));
        break;
    }
    // A cut at position 0 leaves nothing, and the next change's modulo would then divide by zero.
    if (archive.empty()) return;
  }
  std::string restored;
  Result result = extract_into_fresh_directory(archive, &restored);
  if (changes == 0) {
    check(result.ok(), "an intact archive extracts");
    check(restored == as_text(data + content_at, size - content_at), "an intact archive restores its content");
  }
}

void archive_header(const uint8_t* data, size_t size) {
  if (size == 0) return;
  // The cast is sound because the stream is opened for reading only. Size 0 was turned away above
  // since some C libraries refuse an empty buffer.
  FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  check(stream != nullptr, "fmemopen");
  MemoryAccount memory;
  // Small bounds, chosen by the input's size, so that short inputs reach them.
  ArchiveHeader::Limits limits;
  // Lines get 12 to 108 bytes and headers 16 to 1039: an input of 100 bytes gets 15 and 44.
  limits.line_bytes = int32_t(12 + size % 97);
  limits.header_bytes = int64_t(16 + (size * 31) % 1024);
  ArchiveHeader header(memory, limits);
  ArchiveHeader::Status status = header.read(stream);
  const long end = std::ftell(stream);
  std::fclose(stream);
  if (status == ArchiveHeader::Status::kCorrupted) {
    check(header.error_offset() >= 0 && uint64_t(header.error_offset()) < size, "error offset inside the input");
  }
  if (status != ArchiveHeader::Status::kOk) return;
  check(end <= limits.header_bytes, "header within its bound");
  check(header.stream_offset() == end && uint64_t(end) <= size && data[end - 1] == 0x1A, "stream after the marker");
  // The header line, then the list written again.
  size_t line_end = 0;
  while (data[line_end] != '\n') ++line_end;
  std::string list;
  bool leading_zeros = false;
  for (size_t i = 0, start = 0; i < size_t(end); ++i) {
    if (data[i] == '\n' || data[i] == 0x1A) {
      // The length includes the terminator, be it the newline or the end marker.
      check(int64_t(i + 1 - start) <= limits.line_bytes, "lines within their bound");
      start = i + 1;
    }
  }
  for (int32_t i = 0; i < header.files(); ++i) {
    check(header.size(i) >= 0, "size not negative");
    for (const char* p = header.name(i); *p != '\0'; ++p) {
      check(*p != '\r' && *p != '\n' && *p != 0x1A, "name without line ends or marker");
    }
    list += std::to_string(header.size(i)) + "\t" + header.name(i) + "\r\n";
  }
  for (size_t i = line_end + 1; i + 1 < size_t(end); ++i) {
    // A lone 0 is a normal size; only a zero followed by another digit counts. 007 is written back
    // as 7, so such a list can only be compared by length.
    if (data[i] == '0' && data[i - 1] == '\n' && data[i + 1] >= '0' && data[i + 1] <= '9') leading_zeros = true;
  }
  // Runs from after the header line's newline up to, but not including, the end marker.
  const std::string original = as_text(data + line_end + 1, size_t(end) - line_end - 2);
  check(leading_zeros ? list.size() <= original.size() : list == original, "the list as read");
}

void jpeg_model(const uint8_t* data, size_t size) {
  MemoryAccount memory;
  ModelContext ctx(memory, 0);
  Blender main(memory, ctx.kernels, 8, 1, 1, 0);
  JpegScanModel model(ctx);
  const JpegStreamReader& r = model.reader();
  test::ByteFeed feed(ctx.mutable_bits());
  for (size_t i = 0; i < size; ++i) {
    feed.push(data[i], [&] {
      // Each callback first trains on the bit just fed, which the output() call ending the
      // previous callback came before; contribute() then adds inputs for the next bit.
      main.learn(ctx.bits().last_bit);
      const int result = model.contribute(main);
      check(result >= 0 && result <= 257, "JPEG model result in 0..257");
      check(main.input_used() <= 2, "at most two inputs per bit");
      check(result != 0 || main.input_used() == 0, "no inputs outside scans");
      if (r.mode() != JpegStreamReader::kOff) {
        // 640 is ten blocks of 64 coefficients, the most a JPEG MCU may hold.
        check(r.mcu_coef_index() >= 0 && r.mcu_coef_index() < 640, "MCU position inside the largest MCU");
        // With a count of zero no index could be below it, so the tighter bounds apply only once a
        // count is set.
        if (r.mcu_coef_count() != 0) {
          check(r.mcu_coef_index() < r.mcu_coef_count(), "MCU position inside the MCU");
          check(r.mcu_x() >= 0 && r.mcu_x() < r.mcus_per_row(), "MCU column inside the row");
        }
      }
      main.select(0, 1);
      main.output();
    });
  }
}

}  // namespace fuzz
}  // namespace kavrel
