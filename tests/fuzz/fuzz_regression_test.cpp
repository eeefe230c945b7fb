// Runs the fuzz harnesses on a fixed set of inputs, so that every test run
// exercises the damaged-input paths the coverage-guided targets explore.

#include <dirent.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "fuzz/fuzz_harness.h"
#include "gtest/gtest.h"
#include "model/image/jpeg_drive.h"
#include "support/test_support.h"

namespace kavrel {
namespace {

using Bytes = std::vector<uint8_t>;

// Bytes that look like 32-bit code: many E8/E9 with near operands.
Bytes code_like(std::mt19937& rng, size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t r = rng();
    if (r % 7 == 0 && i + 5 <= n) {
      b[i] = (r & 8) ? 0xE8 : 0xE9;
      b[i + 1] = uint8_t(r >> 8);
      b[i + 2] = uint8_t(r >> 16);
      b[i + 3] = (r & 16) ? 0x00 : 0xFF;
      b[i + 4] = (r & 32) ? 0x00 : 0xFF;
      i += 4;
    } else {
      b[i] = uint8_t(r >> 24);
    }
  }
  return b;
}

TEST(FuzzRegressionTest, ExeTransformOnCodeLikeAndRandomBytes) {
  std::mt19937 rng(7);
  for (size_t n : {0u, 3u, 4u, 5u, 9u, 64u, 1000u, 70000u}) {
    Bytes b = code_like(rng, n);
    fuzz::exe_transform(b.data(), b.size());
    for (auto& x : b) x = uint8_t(rng());
    fuzz::exe_transform(b.data(), b.size());
  }
  // Headers of size 0 and negative sizes, as a damaged stream gives.
  Bytes zeros(64, 0), ones(64, 0xFF);
  fuzz::exe_transform(zeros.data(), zeros.size());
  fuzz::exe_transform(ones.data(), ones.size());
}

TEST(FuzzRegressionTest, RoundTripsAtEveryLevel) {
  std::mt19937 rng(11);
  for (int level = 0; level < 10; ++level) {
    for (size_t n : {0u, 1u, 300u, level < 4 ? 5000u : 2000u}) {
      Bytes b = code_like(rng, n + 1);
      b[0] = uint8_t(level);
      fuzz::round_trip(b.data(), b.size());
    }
  }
}

// A valid archive of one small file, made through the round-trip harness's
// own path would hide the bytes, so build it here from the level-0 layout.
Bytes level0_archive(const std::string& name, const Bytes& body) {
  std::string header = "kavrel -0\r\n" + std::to_string(body.size()) + "\t" + name + "\r\n\x1a";
  Bytes a(header.begin(), header.end());
  a.push_back(0);
  for (int shift = 24; shift >= 0; shift -= 8) a.push_back(uint8_t(body.size() >> shift));
  a.insert(a.end(), body.begin(), body.end());
  return a;
}

TEST(FuzzRegressionTest, DamagedArchivesEndCleanly) {
  std::mt19937 rng(13);
  Bytes body = code_like(rng, 2000);
  Bytes valid = level0_archive("dir/file", body);
  fuzz::extract_archive(valid.data(), valid.size());
  for (int round = 0; round < 60; ++round) {
    Bytes a = valid;
    switch (round % 4) {
      case 0:  // flip a few bits anywhere
        for (int k = 0; k < 3; ++k) a[rng() % a.size()] ^= uint8_t(1u << (rng() % 8));
        break;
      case 1:  // cut it short
        a.resize(rng() % a.size());
        break;
      case 2:  // damage the frame header
        a[a.size() - body.size() - 1 - rng() % 5] = uint8_t(rng());
        break;
      case 3:  // hostile names
        a = level0_archive(round % 8 == 3 ? "../escape" : "/abs/path", body);
        break;
    }
    fuzz::extract_archive(a.data(), a.size());
  }
}

TEST(FuzzRegressionTest, DamagedCodedStreamsEndCleanly) {
  std::mt19937 rng(17);
  Bytes body = code_like(rng, 3000);
  for (int level : {1, 4, 9}) {
    Bytes valid = fuzz::archive_of(body.data(), body.size(), level);
    size_t stream_start = 0;
    while (valid[stream_start] != 0x1A) ++stream_start;
    ++stream_start;
    ASSERT_LT(stream_start, valid.size());
    for (int round = 0; round < 12; ++round) {
      Bytes a = valid;
      size_t at = stream_start + rng() % (a.size() - stream_start);
      if (round % 3 == 0) {
        a.resize(at);  // truncated coded stream
      } else {
        a[at] ^= uint8_t(1u << (rng() % 8));  // one flipped bit
      }
      fuzz::extract_archive(a.data(), a.size());
    }
  }
}

// The JPEG fixtures whole and damaged: bits flipped in headers and scans,
// cuts, bytes spliced out, and random bytes after a valid header.
TEST(FuzzRegressionTest, JpegModelOnDamagedImages) {
  std::mt19937 rng(19);
  for (const char* name : {"c420_odd.jpg", "c422_restart_row.jpg", "grey_odd.jpg", "two_images.jpg", "progressive.jpg",
                           "exif_thumbnail.jpg"}) {
    const Bytes good = jpeg_fixture(name);
    ASSERT_FALSE(good.empty()) << name;
    fuzz::jpeg_model(good.data(), good.size());
    for (int round = 0; round < 24; ++round) {
      Bytes b = good;
      const size_t at = rng() % b.size();
      switch (round % 4) {
        case 0:  // a few flipped bits, anywhere
          for (int k = 0; k < 4; ++k) b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8));
          break;
        case 1:  // cut, then the image again
          b.resize(at);
          b.insert(b.end(), good.begin(), good.end());
          break;
        case 2:  // a stretch spliced out
          b.erase(b.begin() + long(at), b.begin() + long(std::min(b.size(), at + 1 + rng() % 40)));
          break;
        case 3:  // random bytes after the first part
          b.resize(at);
          for (int k = 0; k < 3000; ++k) b.push_back(uint8_t(rng() >> 24));
          break;
      }
      fuzz::jpeg_model(b.data(), b.size());
    }
  }
  Bytes noise(20000);
  for (auto& x : noise) x = uint8_t(rng() >> 24);
  fuzz::jpeg_model(noise.data(), noise.size());
}

TEST(FuzzRegressionTest, ArchivesDamagedByRecipeEndCleanly) {
  std::mt19937 rng(19);
  Bytes content = code_like(rng, 1500);
  for (int level = 0; level < 10; ++level) {
    for (int changes = 0; changes < 4; ++changes) {
      Bytes input = {uint8_t(level), uint8_t(changes)};
      for (int k = 0; k < changes; ++k) {
        input.push_back(uint8_t(level + k));  // kind
        input.push_back(0);
        input.push_back(uint8_t(rng() % 64));  // near the end
        input.push_back(uint8_t(rng()));
      }
      input.insert(input.end(), content.begin(), content.end());
      fuzz::extract_archive(input.data(), input.size());
    }
  }
}

TEST(FuzzRegressionTest, HeaderParserOnDamagedHeaders) {
  const std::string sound =
      "kavrel -3\r\n12\tdir/a\r\n0\tb\tc\r\n007\tz\r\n\x1a"
      "coded";
  std::mt19937 rng(23);
  for (int round = 0; round < 400; ++round) {
    std::string h = sound;
    if (round > 0) {
      size_t at = rng() % h.size();
      switch (round % 3) {
        case 0:
          h[at] = char(rng());
          break;
        case 1:
          h.erase(at, 1);
          break;
        case 2:
          h.resize(at);
          break;
      }
    }
    fuzz::archive_header(reinterpret_cast<const uint8_t*>(h.data()), h.size());
  }
}

// Inputs that once made a fuzz target fail, kept in tests/fuzz/regressions as
// <target>-<anything>: each runs through its target's harness again.
TEST(FuzzRegressionTest, InputsThatOnceFailed) {
  DIR* listing = opendir(KAVREL_FUZZ_REGRESSIONS);
  if (listing == nullptr) GTEST_SKIP() << "no kept inputs";
  int ran = 0;
  while (dirent* entry = readdir(listing)) {
    std::string name = entry->d_name;
    std::string bytes = test::read_file(std::string(KAVREL_FUZZ_REGRESSIONS) + "/" + name);
    const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
    auto starts = [&](const char* target) { return name.rfind(target, 0) == 0; };
    if (starts("round_trip-")) {
      fuzz::round_trip(data, bytes.size());
    } else if (starts("extract_archive-")) {
      fuzz::extract_archive(data, bytes.size());
    } else if (starts("archive_header-")) {
      fuzz::archive_header(data, bytes.size());
    } else if (starts("exe_transform-")) {
      fuzz::exe_transform(data, bytes.size());
    } else if (starts("jpeg_model-")) {
      fuzz::jpeg_model(data, bytes.size());
    } else {
      continue;
    }
    ++ran;
  }
  closedir(listing);
  if (ran == 0) GTEST_SKIP() << "no kept inputs";
}

}  // namespace
}  // namespace kavrel
