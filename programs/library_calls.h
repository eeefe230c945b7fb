#ifndef KAVREL_PROGRAMS_LIBRARY_CALLS_H_
#define KAVREL_PROGRAMS_LIBRARY_CALLS_H_

#include <string>
#include <vector>

#include "kavrel/kavrel.h"

namespace kavrel::cli {

// The library calls the command line makes, in one place, so that a test
// or a benchmark tool can run the same command line over runs of its own
// (with models switched off, say). The defaults are the library's calls.
class LibraryCalls {
 public:
  virtual ~LibraryCalls() = default;

  virtual Result compress(const std::string& archive, const std::vector<Input>& inputs,
                          const CompressOptions& options) const {
    return kavrel::compress(archive, inputs, options);
  }
  virtual Result extract(const std::string& archive, const ExtractOptions& options) const {
    return kavrel::extract(archive, options);
  }
  virtual Result test(const std::string& archive, const ExtractOptions& options) const {
    return kavrel::test_archive(archive, options);
  }
  virtual Result list(const std::string& archive, Listing& listing) const { return kavrel::list(archive, listing); }
  // The same with the archive read from a source (standard input).
  virtual Result extract_from(Source& archive, const ExtractOptions& options) const {
    return kavrel::extract(archive, options);
  }
  virtual Result test_from(Source& archive, const ExtractOptions& options) const {
    return kavrel::test_archive(archive, options);
  }
  virtual Result list_from(Source& archive, Listing& listing) const { return kavrel::list(archive, listing); }
};

}  // namespace kavrel::cli

#endif  // KAVREL_PROGRAMS_LIBRARY_CALLS_H_
