#ifndef KAVREL_DRIVER_OUTPUT_PLACE_H_
#define KAVREL_DRIVER_OUTPUT_PLACE_H_

#include <cstdint>
#include <string>

#include "driver/console.h"

namespace kavrel {

// The directory an extracted file goes into, opened, and the file's name in
// it. Every later step (comparing, creating, naming) works relative to the
// open directory, so a component cannot be swapped for a link behind the
// run's back and paths deeper than the system's path limit still work.
class OutputPlace {
 public:
  enum class Problem {
    kNone,
    kSymbolicLink,  // link_path is a symbolic link below the target directory
    kSystemError,   // error is the errno that stopped the way
  };

  OutputPlace() = default;
  ~OutputPlace();
  OutputPlace(const OutputPlace&) = delete;
  OutputPlace& operator=(const OutputPlace&) = delete;

  // Opens the directory of path, creating each missing directory on the way
  // and printing "Created directory %s\n" for it. The first prefix_len
  // characters of path are the target directory the user named: they are
  // followed even through symbolic links. Below it, no component may be a
  // symbolic link. Components are separated by '/'; empty and "."
  // components are passed over. False when the way is blocked (problem()
  // tells why; nothing is printed for it).
  bool open(const char* path, int32_t prefix_len, Console& console);

  int dir_fd() const { return dir_fd_; }
  // The last component of path.
  const char* leaf() const { return leaf_; }
  Problem problem() const { return problem_; }
  int error() const { return error_; }
  const std::string& link_path() const { return link_path_; }

 private:
  bool fail(int error);
  bool enter(const char* path, size_t begin, size_t end, bool follow, Console& console);

  int dir_fd_ = -1;
  const char* leaf_ = "";
  Problem problem_ = Problem::kNone;
  int error_ = 0;
  std::string link_path_;
};

}  // namespace kavrel

#endif  // KAVREL_DRIVER_OUTPUT_PLACE_H_
