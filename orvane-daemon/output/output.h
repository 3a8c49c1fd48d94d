// The snapshot file: readers always see a whole document.
#pragma once

#include <string>
#include <string_view>

namespace orvd::output {

// Creates the directory holding `path` and its missing parents, mode 0755.
// An existing directory is no error. On failure returns false with *err.
bool EnsureDir(const std::string& path, std::string* err);

// Replaces one target file atomically through the temporary file
// ".<name>.tmp" beside it, mode 0644.
class Writer {
 public:
  explicit Writer(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // False with *err ("open ...: reason", "rename ...") when the file could
  // not be replaced; the target is then left as it was.
  bool Write(std::string_view data, std::string* err) const;

 private:
  std::string path_;
};

}  // namespace orvd::output
