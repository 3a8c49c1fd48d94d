// The HTTP response reader (status line, head, and a body sized by
// Content-Length, the chunked coding or the end of the connection) and
// loopback URLs.
#include "orv/http_parse.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <optional>

#include "orv/text.h"

namespace orv::http {

namespace {

constexpr size_t kMaxChunkLine = 1024;  // a chunk-size line with its extensions
constexpr uint64_t kMaxLength = uint64_t{1} << 62;

// Folds ASCII letters only, so the result does not depend on the locale. The size check first
// keeps b[i] in range.
bool equalsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// One line of `buf` ending in "\n" (a "\r" before it dropped); nullopt while
// incomplete.
std::optional<std::string_view> line(std::string_view buf, size_t& used) {
  // `used` is set only when a line is found and counts its newline; the returned view points into
  // buf, so buf must not change while it is in use.
  size_t nl = buf.find('\n');
  if (nl == std::string_view::npos) return std::nullopt;
  used = nl + 1;
  std::string_view l = buf.substr(0, nl);
  if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
  return l;
}

std::optional<uint64_t> decimal(std::string_view s) {
  // Eighteen digits stay below 10^18, so the sum cannot overflow. Signs and spaces are refused,
  // and leading zeros count towards the limit.
  if (s.empty() || s.size() > 18) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  return v;
}

std::optional<uint64_t> hex(std::string_view s) {
  // Fifteen hex digits stay below 2^60, so the shift by 16 cannot overflow.
  if (s.empty() || s.size() > 15) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    int d = c >= '0' && c <= '9' ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
  }
  return v;
}

}  // namespace

// A non-empty err_ is what marks failure, so e must not be empty. feed and finish test it before
// the phase, which makes a failure permanent even though the phase is Done.
ResponseReader::State ResponseReader::fail(std::string e) {
  err_ = std::move(e);
  phase_ = Phase::Done;
  return State::Failed;
}

// Accepts pieces cut at any byte and keeps what it cannot use yet in buf_. Once the response is
// done, further data is ignored.
ResponseReader::State ResponseReader::feed(std::string_view data) {
  if (!err_.empty()) return State::Failed;
  if (phase_ == Phase::Done) return State::Done;
  buf_.append(data);
  if (phase_ == Phase::Head) {
    State s = parseHead();
    // Still in Head means the head is incomplete. Otherwise the bytes after it are already in buf_
    // and go on to body in the same call.
    if (s != State::More || phase_ == Phase::Head) return s;
  }
  return body();
}

ResponseReader::State ResponseReader::finish() {
  if (!err_.empty()) return State::Failed;
  // Only a body without a stated length may end with the connection; closing inside the head, a
  // sized body or a chunk is an error.
  if (phase_ == Phase::UntilClose || phase_ == Phase::Done) {
    phase_ = Phase::Done;
    return State::Done;
  }
  return fail("connection closed early");
}

ResponseReader::State ResponseReader::parseHead() {
  for (;;) {
    // The head ends at the first empty line.
    size_t end = std::string::npos, skip = 0;
    // Finds a newline followed by "\n" or "\r\n". `end` lies just after the last header line's
    // newline and `skip` is the length of the empty line: for "HTTP/1.1 200 OK\r\n\r\n" the
    // newline is at 16, so end is 17 and skip is 2.
    for (size_t at = buf_.find('\n'); at != std::string::npos; at = buf_.find('\n', at + 1)) {
      if (at + 1 < buf_.size() && buf_[at + 1] == '\n') {
        end = at + 1, skip = 1;
        break;
      }
      if (at + 2 < buf_.size() && buf_[at + 1] == '\r' && buf_[at + 2] == '\n') {
        end = at + 1, skip = 2;
        break;
      }
    }
    if (end == std::string::npos) {
      // Bounds the buffer while no end is in sight; the test after the search covers a large head
      // that arrives complete.
      if (buf_.size() > kMaxHeaderBytes) return fail("response header too large");
      return State::More;
    }
    if (end > kMaxHeaderBytes) return fail("response header too large");
    std::string_view head(buf_.data(), end);
    size_t used = 0;
    auto status = line(head, used);
    // Nine characters of version and space plus three digits make 12. The reason phrase is
    // optional: "HTTP/1.1 200" passes, "HTTP/1.1 2000" does not.
    if (!status || status->size() < 12 ||
        !(status->starts_with("HTTP/1.1 ") || status->starts_with("HTTP/1.0 ")) ||
        (status->size() > 12 && (*status)[12] != ' '))
      return fail("malformed status line");
    auto code = decimal(status->substr(9, 3));
    if (!code || *code < 100) return fail("malformed status line");
    resp_.status = static_cast<int>(*code);
    head.remove_prefix(used);

    std::optional<uint64_t> length;
    bool chunked = false;
    while (!head.empty()) {
      auto l = line(head, used);
      if (!l) return fail("malformed header");
      head.remove_prefix(used);
      size_t colon = l->find(':');
      if (colon == std::string_view::npos || colon == 0) return fail("malformed header");
      std::string_view name = l->substr(0, colon);
      std::string_view value = text::trimASCII(l->substr(colon + 1));
      if (equalsNoCase(name, "Content-Length")) {
        auto v = decimal(value);
        // A repeated length is accepted only if it agrees: 5 and 5 pass, 5 and 6 fail.
        if (!v || *v > kMaxLength || (length && *length != *v)) return fail("bad content length");
        length = v;
      } else if (equalsNoCase(name, "Transfer-Encoding")) {
        // Only the chunked coding is spoken; it must come last.
        std::string_view last = value.substr(value.rfind(',') == std::string_view::npos ? 0 : value.rfind(',') + 1);
        if (!equalsNoCase(text::trimASCII(last), "chunked")) return fail("unsupported transfer coding");
        chunked = true;
      }
    }
    // `head` views buf_, so this erase has to wait until every header is read. What stays is the
    // start of the body or, after an interim response, the next head.
    buf_.erase(0, end + skip);
    int s = resp_.status;
    if (s < 200 && s != 101) {  // interim: the real response follows
      resp_ = Response{};
      continue;
    }
    // The order matters: 204 and 304 end here whatever length they announce, and the chunked
    // coding takes precedence over a Content-Length.
    if (s == 204 || s == 304) phase_ = Phase::Done;
    else if (chunked) phase_ = Phase::ChunkSize;
    else if (length) {
      left_ = *length;
      // A zero length must finish now, since body would otherwise wait for bytes that never come.
      phase_ = left_ == 0 ? Phase::Done : Phase::Sized;
    } else {
      phase_ = Phase::UntilClose;
    }
    // Also returned when the phase is already Done; feed then calls body, which turns that phase
    // into State::Done.
    return State::More;
  }
}

ResponseReader::State ResponseReader::appendBody(std::string_view part) {
  // Cannot wrap, as the body never grows past maxBody_. With a limit of 10 and 8 bytes held, a
  // part of 5 adds 2 and sets capped; a body of exactly 10 is not capped. Reaching the cap counts
  // as Done, not as a failure.
  size_t room = maxBody_ - resp_.body.size();
  if (part.size() > room) {
    resp_.body.append(part.substr(0, room));
    resp_.capped = true;
    phase_ = Phase::Done;
    return State::Done;
  }
  resp_.body.append(part);
  return State::More;
}

// Runs the phases over buf_ until it needs more input. For "5\r\nhello\r\n0\r\n\r\n" it goes
// ChunkSize, ChunkData, ChunkEnd, ChunkSize, Trailer, Done. `pos` marks what is consumed, and it
// is erased once at the end.
ResponseReader::State ResponseReader::body() {
  size_t pos = 0;
  auto rest = [&] { return std::string_view(buf_).substr(pos); };
  State s = State::More;
  while (s == State::More && phase_ != Phase::Done) {
    switch (phase_) {
      case Phase::Sized:
      case Phase::ChunkData: {
        std::string_view avail = rest();
        if (avail.empty()) goto out;
        size_t take = static_cast<size_t>(std::min<uint64_t>(left_, avail.size()));
        pos += take;
        left_ -= take;
        s = appendBody(avail.substr(0, take));
        // If appendBody hit the cap, the phase is already Done and must not be overwritten here.
        if (left_ == 0 && s == State::More) phase_ = phase_ == Phase::Sized ? Phase::Done : Phase::ChunkEnd;
        break;
      }
      case Phase::UntilClose:
        s = appendBody(rest());
        pos = buf_.size();
        goto out;
      case Phase::ChunkSize:
      case Phase::ChunkEnd:
      case Phase::Trailer: {
        size_t used = 0;
        auto l = line(rest(), used);
        if (!l) {
          // Without this limit a peer that sends no newline could make buf_ grow without end.
          if (rest().size() > kMaxChunkLine) return fail("malformed chunk");
          goto out;
        }
        pos += used;
        if (phase_ == Phase::ChunkEnd) {
          if (!l->empty()) return fail("malformed chunk");
          phase_ = Phase::ChunkSize;
        } else if (phase_ == Phase::Trailer) {
          // Trailer fields are read and dropped until the empty line.
          if (l->empty()) phase_ = Phase::Done;
        } else {
          // Anything from ';' on is an extension and is ignored: "1a;x=1" gives 26.
          auto size = hex(text::trimASCII(l->substr(0, l->find(';'))));
          if (!size) return fail("malformed chunk");
          left_ = *size;
          phase_ = left_ == 0 ? Phase::Trailer : Phase::ChunkData;
        }
        break;
      }
      case Phase::Head:
      case Phase::Done:
        goto out;
    }
  }
out:
  buf_.erase(0, pos);
  return phase_ == Phase::Done ? State::Done : s;
}

// Accepts only http URLs whose host is a numeric loopback address. Names are not resolved, so
// "localhost" gives nullopt.
std::optional<LoopbackURL> parseLoopbackURL(std::string_view url) {
  if (url.size() < 7 || !equalsNoCase(url.substr(0, 7), "http://")) return std::nullopt;
  url.remove_prefix(7);
  size_t end = url.find_first_of("/?#");
  std::string_view authority = url.substr(0, end);
  std::string_view rest = end == std::string_view::npos ? std::string_view() : url.substr(end);
  rest = rest.substr(0, rest.find('#'));
  // get puts the target into the request line unchanged, where a space or line break would alter
  // the request.
  for (char c : rest)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  if (authority.find('@') != std::string_view::npos) return std::nullopt;

  LoopbackURL u;
  std::string_view host = authority, port;
  if (authority.starts_with('[')) {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::nullopt;
      port = after.substr(1);
      if (port.empty()) return std::nullopt;
    }
  } else if (size_t colon = authority.find(':'); colon != std::string_view::npos) {
    // Without brackets the first colon starts the port, so a bare "::1" leaves an empty host and
    // is refused.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    if (port.empty()) return std::nullopt;
  }
  u.ep.port = 80;
  if (!port.empty()) {
    auto p = decimal(port);
    if (!p || *p == 0 || *p > 65535) return std::nullopt;
    u.ep.port = static_cast<uint16_t>(*p);
  }
  u.ep.host = std::string(host);
  in_addr v4{};
  in6_addr v6{};
  if (inet_pton(AF_INET, u.ep.host.c_str(), &v4) == 1) {
    if ((ntohl(v4.s_addr) >> 24) != 127) return std::nullopt;
  } else if (inet_pton(AF_INET6, u.ep.host.c_str(), &v6) == 1) {
    if (!IN6_IS_ADDR_LOOPBACK(&v6)) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Keeps the authority as written, with brackets and port, while ep.host holds the bare address.
  u.host = std::string(authority);
  // The target has to start with a slash: "?a=1" becomes "/?a=1".
  if (rest.empty()) u.target = "/";
  else if (rest.front() == '?') u.target = "/" + std::string(rest);
  else u.target = std::string(rest);
  return u;
}

}  // namespace orv::http
