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

// Archives the bytes after the first as one file at the level the first byte
// chooses (its value modulo 10), extracts the archive into a fresh directory
// and compares.
void round_trip(const uint8_t* data, size_t size);

// Extracts an archive into a fresh directory. Bytes that begin with
// "kavrel -" are the archive itself. Any other bytes make a damaged archive:
// byte 0 chooses the level (modulo 10), byte 1 the number of changes (modulo
// 4), each change takes the next 4 bytes (its kind, then a position counted
// back from the archive's end, so that the coded stream is hit), and the rest
// is the content of the one file archived at that level before the changes.
// Any outcome but a crash, a hang, a file written outside that directory or
// (without changes) a failure to restore the content is acceptable. Archives
// whose file list claims more than a few megabytes are skipped, since
// decoding them would only take time.
void extract_archive(const uint8_t* data, size_t size);

// Reads the bytes as an archive header. A header that reads as sound must
// hold exactly its file list: written again from the sizes and names read,
// it gives the same bytes (up to leading zeros of sizes), and the stream
// starts after its end marker.
void archive_header(const uint8_t* data, size_t size);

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
