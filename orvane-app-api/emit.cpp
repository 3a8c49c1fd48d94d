// Writing one reply line to standard output.
#include <unistd.h>

#include <cerrno>

#include "entry.h"

namespace orvapi {

std::string encodeReply(const envelope::Reply& r) {
  std::string out;
  // Marshal assigns its output only on success, so the fixed reply never follows half an object.
  if (!envelope::Marshal(r, out)) out = kMarshalFailed;
  out += '\n';
  return out;
}

std::string encodeValue(const Value& v) {
  std::string out;
  if (!envelope::MarshalValue(v, out)) out = kMarshalFailed;
  out += '\n';
  return out;
}

void writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write has moved no bytes, so the same offset is tried again.
    if (n < 0 && errno == EINTR) continue;
    // Giving up on zero as well keeps the loop from spinning without progress.
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void emit(const envelope::Reply& r, int fd) { writeAll(fd, encodeReply(r)); }
void emit(const Value& v, int fd) { writeAll(fd, encodeValue(v)); }

}  // namespace orvapi
