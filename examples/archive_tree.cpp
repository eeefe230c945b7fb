// Archives a directory tree with the kavrel library, lists the archive,
// extracts it into a second directory and checks that every file came back
// byte for byte; then makes the same archive in memory from (name, bytes)
// pairs, tests it and extracts it into a sink. Run as:
// archive_tree <scratch directory> [level]
// The scratch directory is created when missing; the program prints what it
// did and exits with 0 only when everything matched.

#include <kavrel/kavrel.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Prints each file as the run finishes it, and counts them.
class Counter : public kavrel::Observer {
 public:
  void file_done(const kavrel::FileResult& file) override {
    ++files;
    std::printf("  %s: %s\n", file.name.c_str(), kavrel::outcome_name(file.outcome));
  }
  int files = 0;
};

// Keeps the files an extraction hands over, by stored name.
class MemorySink : public kavrel::FileSink {
 public:
  void begin_file(const kavrel::Entry& entry) override { current = &files[entry.name]; }
  void write(const char* data, size_t size) override { current->append(data, size); }
  std::map<std::string, std::string> files;
  std::string* current = nullptr;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

int fail(const char* what, const kavrel::Result& result) {
  std::fprintf(stderr, "%s: %s: %s\n", what, kavrel::Result::kind_name(result.kind()), result.message().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: archive_tree <scratch directory> [level]\n");
    return 2;
  }
  const fs::path scratch = argv[1];
  const int level = argc > 2 ? std::atoi(argv[2]) : 1;
  const fs::path tree = scratch / "tree";
  const fs::path out = scratch / "out";
  fs::remove_all(tree);
  fs::remove_all(out);

  // A small tree: text, repeated text and binary bytes, one file a level
  // down and an empty file.
  std::map<std::string, std::string> files;
  std::string text;
  for (int i = 0; i < 200; ++i) text += "line " + std::to_string(i) + " of the example tree\n";
  std::string binary;
  for (int i = 0; i < 5000; ++i) binary.push_back(char(i * 7 % 251));
  files["tree/notes.txt"] = text;
  files["tree/data/bytes.bin"] = binary;
  files["tree/data/empty"] = "";
  for (const auto& [name, bytes] : files) write_file(scratch / name, bytes);

  const std::string archive = (scratch / "tree.kavrel").string();
  kavrel::CompressOptions compress_options;
  compress_options.level = level;
  Counter compressed;
  compress_options.observer = &compressed;
  std::printf("compressing %s at level %d\n", tree.string().c_str(), level);
  kavrel::Result result = kavrel::compress(archive, {kavrel::Input{tree.string()}}, compress_options);
  if (!result.ok()) return fail("compress", result);
  std::printf("%lld -> %lld bytes, %llu bytes of memory\n", static_cast<long long>(result.bytes_in()),
              static_cast<long long>(result.bytes_out()), static_cast<unsigned long long>(result.memory_used()));

  kavrel::Listing listing;
  result = kavrel::list(archive, listing);
  if (!result.ok()) return fail("list", result);
  std::printf("level %d, %zu file(s):\n", listing.level, listing.entries.size());
  for (const kavrel::Entry& entry : listing.entries) {
    std::printf("  %10lld %s\n", static_cast<long long>(entry.size), entry.name.c_str());
    auto it = files.find(entry.name);
    if (it == files.end() || int64_t(it->second.size()) != entry.size) {
      std::fprintf(stderr, "list: unexpected entry %s\n", entry.name.c_str());
      return 1;
    }
  }
  if (listing.level != level || listing.entries.size() != files.size()) {
    std::fprintf(stderr, "list: level or count differs\n");
    return 1;
  }

  kavrel::ExtractOptions extract_options;
  extract_options.directory = out.string();
  Counter extracted;
  extract_options.observer = &extracted;
  result = kavrel::extract(archive, extract_options);
  if (!result.ok()) return fail("extract", result);
  for (const auto& [name, bytes] : files) {
    if (read_file(out / name) != bytes) {
      std::fprintf(stderr, "extract: %s differs\n", name.c_str());
      return 1;
    }
  }
  if (compressed.files != int(files.size()) || extracted.files != int(files.size())) {
    std::fprintf(stderr, "observer: %d files compressed, %d extracted\n", compressed.files, extracted.files);
    return 1;
  }
  std::printf("all %zu file(s) extracted intact\n", files.size());

  // The same in memory: the files as (name, bytes), the archive as a
  // string, tested, then extracted into a sink.
  std::vector<kavrel::Input> inputs;
  for (const auto& [name, bytes] : files) inputs.push_back(kavrel::Input::from_bytes(name, bytes));
  std::string in_memory;
  result = kavrel::compress_to_bytes(in_memory, inputs, compress_options);
  if (!result.ok()) return fail("compress to bytes", result);
  if (in_memory != read_file(archive)) {
    std::fprintf(stderr, "compress to bytes: not the archive the files gave\n");
    return 1;
  }
  result = kavrel::test_archive_bytes(in_memory);
  if (!result.ok()) return fail("test", result);
  MemorySink sink;
  kavrel::ExtractOptions to_sink;
  to_sink.sink = &sink;
  result = kavrel::extract_bytes(in_memory, to_sink);
  if (!result.ok()) return fail("extract to a sink", result);
  if (sink.files != files) {
    std::fprintf(stderr, "extract to a sink: the files differ\n");
    return 1;
  }
  std::printf("in memory: the same %zu-byte archive, tested and extracted intact (kavrel %s)\n", in_memory.size(),
              std::string(kavrel::version()).c_str());
  return 0;
}
