#include "store/store.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <orv/fsx.h>

#include "audit/audit.h"
#include "sysrand/sysrand.h"

namespace orvapi::store {

namespace {

constexpr const char* kStateFile = "state.json";
constexpr const char* kStateTemp = ".state.json.tmp";
constexpr const char* kLockFile = ".lock";
constexpr const char* kSecretFile = "secret";
constexpr const char* kSecretAside = "secret.bad";
constexpr const char* kStateAside = "state.json.corrupt";
constexpr size_t kSecretBytes = 32;
const std::string kCorruptPrefix = "state.json corrupt: ";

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

// Writes a fresh key to a private temporary file, synced, and links it into
// place: of two processes racing here one creates the file and the other
// reads what the first wrote, and the name never shows a file that is still
// empty or half written, not even after a power cut. An existing file is
// never replaced here; *exists says it was there and did not decode.
Loaded<std::string> Store::createSecret(bool* existsBad) const {
  Loaded<std::string> out;
  std::string err;
  const std::string file = path(kSecretFile);
  unsigned char key[kSecretBytes];
  if (!sysrand::Read(key, sizeof key, &err)) {
    out.err = err;
    return out;
  }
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
  if (::fsync(fd) != 0) {
    out.err = errnoText("sync " + tmp);
    ::close(fd);
    ::unlink(tmp.c_str());
    return out;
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
    std::string text;
    if (!orv::fsx::readFile(file, text, SIZE_MAX, &err)) {
      out.err = "bad secret file: " + err;
      return out;
    }
    out = decodeSecret(text);
    if (existsBad) *existsBad = !out.ok();
    return out;
  }
  if (!orv::fsx::syncParentDir(file, &err)) {
    out.err = err;
    return out;
  }
  out.value.assign(reinterpret_cast<const char*>(key), sizeof key);
  return out;
}

// A secret file that does not decode (empty or torn, as a power cut left it
// with older versions) never signed a token that could still be presented,
// so nothing is lost by replacing it; it is kept beside as "secret.bad" for
// whoever wants to look. Serialised on the state lock, so of two processes
// finding it only one replaces it.
Loaded<std::string> Store::replaceBadSecret(const std::string& cause) const {
  Loaded<std::string> out;
  std::string err;
  auto lock = orv::fsx::FileLock::acquire(path(kLockFile), 0600, &err);
  if (!lock) {
    out.err = cause;
    return out;
  }
  const std::string file = path(kSecretFile);
  std::string text;
  if (orv::fsx::readFile(file, text)) {
    auto again = decodeSecret(text);
    if (again.ok()) return again;  // another process replaced it meanwhile
  }
  const std::string aside = path(kSecretAside);
  if (::rename(file.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
    out.err = cause;
    return out;
  }
  audit::Logf("%s; kept as %s, new secret created", cause, aside);
  return createSecret(nullptr);
}

Loaded<std::string> Store::Secret() const {
  Loaded<std::string> out;
  std::string err;
  if (!orv::fsx::mkdirAll(Dir, 0700, &err)) {
    out.err = err;
    return out;
  }
  std::string text;
  if (orv::fsx::readFile(path(kSecretFile), text)) {
    auto key = decodeSecret(text);
    return key.ok() ? key : replaceBadSecret(*key.err);
  }
  bool existsBad = false;
  auto key = createSecret(&existsBad);
  return existsBad ? replaceBadSecret(*key.err) : key;
}

Loaded<std::vector<Device>> Store::Load() const {
  Loaded<std::vector<Device>> out;
  std::string text, err;
  bool missing = false;
  if (!orv::fsx::readFile(path(kStateFile), text, SIZE_MAX, &err, &missing)) {
    if (!missing) out.err = err;
    return out;
  }
  // An empty file is what a power cut leaves of a file whose data never
  // reached the flash: no devices.
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
  auto st = decodeState(text, &err);
  if (!st) {
    out.err = kCorruptPrefix + err;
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
  if (!loaded.ok() && loaded.err->starts_with(kCorruptPrefix)) {
    // A torn file (a power cut with older versions, a full disk) would
    // otherwise refuse every login until someone removes it. Its devices
    // cannot be read back anyway; it is kept beside for inspection and the
    // list starts empty.
    if (::rename(path(kStateFile).c_str(), path(kStateAside).c_str()) == 0) {
      audit::Logf("%s; kept as %s, starting with no devices", *loaded.err, path(kStateAside));
      loaded = {};
    }
  }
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
