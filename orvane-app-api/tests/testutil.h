// Helpers shared by the unit tests: a temporary directory and file access.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace orvapi::testutil {

// Owns a new directory and removes it with all its content at the end of its scope. Copying is
// disabled because two owners would each remove the same directory.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orvapi-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path(const std::string& name = "") const {
    return name.empty() ? path_ : path_ + "/" + name;
  }

 private:
  std::string path_;
};

// A file that cannot be opened reads as empty text, the same as an empty file.
inline std::string readText(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Missing parent directories are created first. An existing file is overwritten and keeps its
// mode.
inline void writeText(const std::string& p, const std::string& s) {
  std::filesystem::create_directories(std::filesystem::path(p).parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f << s;
}

inline bool exists(const std::string& p) { return std::filesystem::exists(p); }

// Gives 0 when the file is missing, so a comparison with a real mode fails.
inline unsigned modeOf(const std::string& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace orvapi::testutil
