#ifndef KAVREL_TESTS_FUZZ_FUZZ_HARNESS_H_
#define KAVREL_TESTS_FUZZ_FUZZ_HARNESS_H_

// Harnesses shared by the libFuzzer targets (tests/fuzz/*_fuzz.cpp, built
// with -DKAVREL_FUZZ=ON under clang) and the deterministic regression test
// in kavrel_tests. Each takes arbitrary bytes and aborts on a broken
// invariant; memory errors are left to the sanitizers.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kavrel {
namespace fuzz {

// The first 4 bytes are the segment's file position, the rest its bytes:
// encode_exe followed by ExeDecoder must give the bytes back. Then the raw
// bytes are fed to a fresh ExeDecoder as a damaged body, which must return a
// byte for every call without running past its input.
void exe_transform(const uint8_t* data, size_t size);

// Archives the bytes as one file at the level chosen by the first byte
// (0..3), extracts the archive into a fresh directory and compares.
void round_trip(const uint8_t* data, size_t size);

// Treats the bytes as an archive and extracts it into a fresh directory.
// Any outcome but a crash, a hang or a file written outside that directory
// is acceptable. Archives whose file list claims more than a few megabytes
// are skipped, since decoding them would only take time.
void extract_archive(const uint8_t* data, size_t size);

// Feeds the bytes bit by bit, as if they were being coded, to the JPEG
// model (its reader, follower, coefficient features and predictor) with a
// Blender of its own, and checks the reader's position invariants and the
// model's results after every bit. No coder is involved: the model reads
// only bytes already fed. Inputs that start like a JPEG (SOI, APPn, tables,
// a scan) reach the follower; seeds from tests/fixtures/jpeg do.
void jpeg_model(const uint8_t* data, size_t size);

// The archive kavrel makes at the given level of one file named "f" holding
// the bytes (a seed for the damaged-archive cases).
std::vector<uint8_t> archive_of(const uint8_t* data, size_t size, int level);

}  // namespace fuzz
}  // namespace kavrel

#endif  // KAVREL_TESTS_FUZZ_FUZZ_HARNESS_H_
