#include "store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <orv/fsx.h>

#include "sysrand/sysrand.h"

namespace orvapi::store {

namespace {

constexpr const char* kStateFile = "state.json";
constexpr const char* kStateTemp = ".state.json.tmp";
constexpr const char* kLockFile = ".lock";
constexpr const char* kSecretFile = "secret";
constexpr size_t kSecretBytes = 32;

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Trims blanks, tabs, CR and LF, then hex-decodes (either letter case).
Loaded<std::string> decodeSecret(std::string_view text) {
  Loaded<std::string> out;
  size_t b = text.find_first_not_of(" \t\r\n");
  size_t e = text.find_last_not_of(" \t\r\n");
  std::string_view hex = b == std::string_view::npos ? std::string_view() : text.substr(b, e - b + 1);
  if (hex.empty()) {
    out.err = "bad secret file: empty";
    return out;
  }
  if (hex.size() % 2 != 0) {
    out.err = "bad secret file: odd length hex";
    return out;
  }
  std::string key;
  for (size_t i = 0; i < hex.size(); i += 2) {
    int hi = hexDigit(hex[i]), lo = hexDigit(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      out.err = "bad secret file: invalid hex byte at offset " + std::to_string(i);
      return out;
    }
    key += static_cast<char>(hi << 4 | lo);
  }
  out.value = std::move(key);
  return out;
}

std::string errnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

}  // namespace

Device* State::Find(std::string_view id) {
  for (auto& d : Devices)
    if (d.ID == id) return &d;
  return nullptr;
}

const Device* State::Find(std::string_view id) const {
  for (const auto& d : Devices)
    if (d.ID == id) return &d;
  return nullptr;
}

std::string Store::path(std::string_view name) const {
  std::string p = Dir;
  if (!p.empty() && p.back() != '/') p += '/';
  p += name;
  return p;
}

std::string NewDeviceID() { return sysrand::Hex(8); }

Loaded<std::string> Store::Secret() const {
  Loaded<std::string> out;
  std::string err;
  if (!orv::fsx::mkdirAll(Dir, 0700, &err)) {
    out.err = err;
    return out;
  }
  const std::string file = path(kSecretFile);
  std::string text;
  if (orv::fsx::readFile(file, text) && !text.empty()) return decodeSecret(text);

  unsigned char key[kSecretBytes];
  if (!sysrand::Read(key, sizeof key, &err)) {
    out.err = err;
    return out;
  }
  // Exclusive creation: of two processes racing here one creates the file
  // and the other reads what the first wrote. The key is written to a
  // private temporary file first and linked into place, so that the name
  // never shows a file that is still empty or half written. An existing
  // file (even an empty or unreadable one) is never replaced.
  std::string hex = sysrand::toHex(key, sizeof key);
  std::string tmp = file + ".tmp." + std::to_string(::getpid()) + "." + sysrand::Hex(4);
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    out.err = errnoText("open " + tmp);
    return out;
  }
  size_t done = 0;
  while (done < hex.size()) {
    ssize_t n = ::write(fd, hex.data() + done, hex.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      out.err = errnoText("write " + tmp);
      ::close(fd);
      ::unlink(tmp.c_str());
      return out;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0) {
    out.err = errnoText("close " + tmp);
    ::unlink(tmp.c_str());
    return out;
  }
  int linked = ::link(tmp.c_str(), file.c_str());
  int linkErrno = errno;
  ::unlink(tmp.c_str());
  if (linked != 0) {
    if (linkErrno != EEXIST) {
      errno = linkErrno;
      out.err = errnoText("link " + file);
      return out;
    }
    text.clear();
    if (!orv::fsx::readFile(file, text, SIZE_MAX, &err)) {
      out.err = "bad secret file: " + err;
      return out;
    }
    return decodeSecret(text);
  }
  out.value.assign(reinterpret_cast<const char*>(key), sizeof key);
  return out;
}

Loaded<std::vector<Device>> Store::Load() const {
  Loaded<std::vector<Device>> out;
  std::string text, err;
  bool missing = false;
  if (!orv::fsx::readFile(path(kStateFile), text, SIZE_MAX, &err, &missing)) {
    if (!missing) out.err = err;
    return out;
  }
  auto st = decodeState(text, &err);
  if (!st) {
    out.err = "state.json corrupt: " + err;
    return out;
  }
  out.value = std::move(st->Devices);
  return out;
}

Loaded<std::vector<Device>> Store::Update(const Change& change) const {
  Loaded<std::vector<Device>> out;
  std::string err;
  if (!orv::fsx::mkdirAll(Dir, 0700, &err)) {
    out.err = err;
    return out;
  }
  auto lock = orv::fsx::FileLock::acquire(path(kLockFile), 0600, &err);
  if (!lock) {
    out.err = err;
    return out;
  }
  auto loaded = Load();
  if (!loaded.ok()) {
    out.err = loaded.err;
    return out;
  }
  State st{.Devices = std::move(loaded.value)};
  if (auto cerr = change(st)) {
    out.err = *cerr;
    return out;
  }
  orv::fsx::AtomicOptions opt{.mode = 0600, .tempPath = path(kStateTemp)};
  if (!orv::fsx::writeAtomic(path(kStateFile), encodeState(st), opt, &err)) {
    out.err = err;
    return out;
  }
  out.value = std::move(st.Devices);
  return out;
}

}  // namespace orvapi::store
