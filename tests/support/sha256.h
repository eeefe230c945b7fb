#ifndef KAVREL_TESTS_SUPPORT_SHA256_H_
#define KAVREL_TESTS_SUPPORT_SHA256_H_

// SHA-256 (FIPS 180-4) for tests that pin large outputs by digest instead
// of keeping the bytes.

#include <string>

namespace kavrel::test {

// The digest of data as 64 lower-case hexadecimal digits.
std::string sha256_hex(const std::string& data);

}  // namespace kavrel::test

#endif  // KAVREL_TESTS_SUPPORT_SHA256_H_
