// Reading, checking and replacing the crontab.
#include "cronfile/cronfile.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <orv/fsx.h>
#include <orv/text.h>

namespace orvapi::cronfile {

namespace env = envelope;

// A missing file is a normal result with Exists false and empty text; other read failures become
// an error.
envelope::Result<Content> Read(const std::string& path) {
  Content c;
  c.Path = path;
  std::string err;
  bool missing = false;
  if (!orv::fsx::readFile(path, c.Text, SIZE_MAX, &err, &missing)) {
    if (missing) return {Content{path, "", false}, std::nullopt};
    return {{}, env::ED(env::kDataUnavailable, "cannot read crontab", err)};
  }
  c.Exists = true;
  return {std::move(c), std::nullopt};
}

// Turns CRLF into LF, trims both ends and closes with one newline: "a\r\n\r\n" becomes "a\n".
// Blank input becomes an empty text without a newline. A lone CR inside the text stays, and
// Validate then refuses it.
std::string Normalize(std::string_view text) {
  std::string lf;
  lf.reserve(text.size() + 1);
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    lf += text[i];
  }
  std::string out(orv::text::trimSpace(lf));
  if (!out.empty()) out += '\n';
  return out;
}

std::optional<envelope::Error> Validate(std::string_view text) {
  if (text.size() > kMaxBytes) return env::E(env::kBadRequest, "crontab too large");
  std::vector<std::string_view> pieces = orv::text::split(text, '\n');
  if (pieces.size() > kMaxPieces) return env::E(env::kBadRequest, "too many crontab lines");
  // Reading the bytes as unsigned keeps those from 0x80 up out of the control range, so UTF-8 text
  // passes.
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n' && c != '\t') || c == 0x7F)
      return env::E(env::kBadRequest, "control character in crontab");
  for (auto p : pieces)
    if (p.size() > kMaxLineBytes) return env::E(env::kBadRequest, "crontab line too long");
  return std::nullopt;
}

envelope::Result<Written> Write(const std::string& path, std::string_view content) {
  // Limits apply to the normalized text, the form that gets stored, and they are checked before
  // the disk is touched.
  std::string text = Normalize(content);
  if (auto e = Validate(text)) return {{}, *e};

  std::string dir = orv::fsx::dirName(path);
  std::string base = orv::fsx::baseName(path);
  std::string err;
  if (!orv::fsx::mkdirAll(dir, 0755, &err))
    return {{}, env::ED(env::kActionFailed, "cannot create crontab dir", err)};

  // A temporary of a random name, so two writers never share one; it is
  // filled and renamed by the common atomic replace.
  std::string temp = dir + "/" + base + ".tmp-XXXXXX";
  // mkostemp creates the file and writes its random name back into temp. It lies in the target's
  // directory because a rename cannot cross file systems.
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0)
    return {{}, env::ED(env::kActionFailed, "cannot create temp crontab",
                           "open " + temp + ": " + std::strerror(errno))};
  ::close(fd);
  // The temporary is handed over by path, which is why the descriptor is closed first.
  orv::fsx::AtomicOptions opt{.mode = 0600, .tempPath = temp, .sync = true};
  if (!orv::fsx::writeAtomic(path, text, opt, &err)) {
    ::unlink(temp.c_str());  // writeAtomic removes it too, except when it cannot open it
    // The failed step is recognised by the first word of err, so these prefixes must match the
    // wording of writeAtomic; another prefix keeps the general message.
    const char* msg = "cannot replace crontab";
    if (err.starts_with("open ")) msg = "cannot create temp crontab";
    else if (err.starts_with("chmod ")) msg = "cannot chmod crontab";
    else if (err.starts_with("write ") || err.starts_with("sync ")) msg = "cannot write crontab";
    else if (err.starts_with("close ")) msg = "cannot close crontab";
    return {{}, env::ED(env::kActionFailed, msg, err)};
  }

  Written w;
  w.Bytes = static_cast<int64_t>(text.size());
  for (auto line : orv::text::split(text, '\n'))
    if (!orv::text::trimSpace(line).empty()) w.Lines++;
  return {w, std::nullopt};
}

}  // namespace orvapi::cronfile
