// Writes the seed inputs of the fuzz targets, tests/fuzz/seeds/<target>/,
// from the test support's generators and image writers and the JPEG
// fixtures: inputs of a few KB that reach the image models (8-bit and
// 24-bit BMP, PGM, TIFF), the JPEG model (whole images and cut ones) and
// the x86 transform and model, laid out as each target reads its input.
//
//   kavrel_fuzz_seeds <source-dir>
//
// The seeds are committed; run it again (it rewrites them) when a target
// changes the way it reads its input. tools/fuzz.sh starts each target
// from its seeds.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "support/generated_data.h"
#include "support/image_writers.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using test::read_file;

std::string fixture(const std::string& source, const std::string& name) {
  bool ok = false;
  std::string bytes = read_file(source + "/tests/fixtures/jpeg/" + name, &ok);
  if (!ok) {
    std::fprintf(stderr, "missing tests/fixtures/jpeg/%s\n", name.c_str());
    std::exit(1);
  }
  return bytes;
}

// About 3.8 KB of every kind of data the models look for, in an order that
// puts the 8-bit BMP's header inside the first 1078 bytes of the run.
std::string mixed_content(const std::string& source, uint32_t seed) {
  std::string s = test::bmp8_file(16, 8, test::test_pixels(16, 8, 1, seed));
  s += test::text_input(200, seed);
  s += test::pgm_file(12, 8, test::test_pixels(12, 8, 1, seed + 1));
  s += test::bmp24_file(7, 5, test::test_pixels(7, 5, 3, seed + 2));
  s += test::tiff_file(12, 8, 3, test::test_pixels(12, 8, 3, seed + 3));
  s += fixture(source, "golden.jpg");
  s += test::x86_input(400, seed);
  return s;
}

std::string archive_at_level0(const std::string& content) {
  std::vector<uint8_t> archive = fuzz::archive_of(reinterpret_cast<const uint8_t*>(content.data()), content.size(), 0);
  return std::string(archive.begin(), archive.end());
}

// A damaged-archive input of extract_archive: level, number of changes, the
// changes (kind, position back from the end in two bytes, value), content.
std::string damaged(int level, const std::vector<std::string>& changes, const std::string& content) {
  std::string s(1, char(level));
  s += char(changes.size());
  for (const std::string& change : changes) s += change;
  return s + content;
}

struct Seed {
  const char* target;
  const char* name;
  std::string bytes;
};

std::vector<Seed> seeds(const std::string& source) {
  const std::string jpeg_cut = fixture(source, "two_images.jpg").substr(0, 700);
  return {
      // round_trip: the level, then the file's content.
      {"round_trip", "mixed-level1", "\x01" + mixed_content(source, 1)},
      {"round_trip", "mixed-level4", "\x04" + mixed_content(source, 2)},
      {"round_trip", "mixed-level9", "\x09" + mixed_content(source, 3)},
      {"round_trip", "jpeg-level3", "\x03" + fixture(source, "c420_restart_mcu.jpg") + jpeg_cut},
      {"round_trip", "x86-level5", "\x05" + test::x86_input(2000, 7)},
      {"round_trip", "records-level6", "\x06" + test::records_input(1500, 7, 5) + test::text_input(800, 6)},
      // extract_archive: an archive as it is, or damaged ones.
      {"extract_archive", "archive-level0", archive_at_level0(mixed_content(source, 4))},
      {"extract_archive", "intact-level1", damaged(1, {}, mixed_content(source, 5))},
      {"extract_archive", "bit-flip-level4",
       damaged(4, {std::string("\x00\x00\x10\x03", 4)}, mixed_content(source, 6))},
      {"extract_archive", "cut-and-byte-level2",
       damaged(2, {std::string("\x02\x00\x02\x00", 4), std::string("\x01\x00\x30\x5A", 4)},
               fixture(source, "c422_odd.jpg") + test::x86_input(600, 8))},
      // exe_transform: the segment's file position, then its bytes.
      {"exe_transform", "code", std::string("\x00\x00\x10\x00", 4) + test::x86_input(1500, 9)},
      // archive_header: a sound header with the start of its stream.
      {"archive_header", "level0", archive_at_level0(test::text_input(200, 10))},
      // jpeg_model: a cut image after text (tools/fuzz.sh adds the fixtures).
      {"jpeg_model", "after-text", test::text_input(200, 11) + jpeg_cut},
  };
}

}  // namespace
}  // namespace kavrel

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kavrel_fuzz_seeds <source-dir>\n");
    return 2;
  }
  const std::string source = argv[1];
  const std::string root = source + "/tests/fuzz/seeds";
  mkdir(root.c_str(), 0755);
  for (const kavrel::Seed& seed : kavrel::seeds(source)) {
    const std::string dir = root + "/" + seed.target;
    mkdir(dir.c_str(), 0755);
    if (!kavrel::test::write_file(dir + "/" + seed.name, seed.bytes)) {
      std::fprintf(stderr, "cannot write %s/%s\n", dir.c_str(), seed.name);
      return 1;
    }
    std::printf("%s/%s: %zu bytes\n", seed.target, seed.name, seed.bytes.size());
  }
  return 0;
}
