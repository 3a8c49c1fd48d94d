// The bus protocol, as the bus daemon speaks it on its unix socket:
//
// A message is an 8-byte header (version 0, type, sequence number as a
// big-endian u16, peer id as a big-endian u32) and one attribute holding the
// message's attributes. An attribute is a big-endian u32 (bit 31: it carries
// a name, i.e. is a typed value; bits 24..30: its id or type; bits 0..23:
// its length including these 4 bytes) followed by its payload, and is padded
// with zeros to 4 bytes before the next one. The message attributes are
// untyped (the id says what they are: status, object id, method, data...);
// the data attribute holds typed, named values: a u16 name length, the
// name, a NUL, padding to 4 bytes, then the value (tables and arrays hold
// more of them; integers and doubles big-endian, strings NUL-terminated).
//
// A call is: connect (the daemon greets with a hello), look the object up
// (data messages with its id, then a status), invoke the method on that id
// (data messages with the reply, then a status). Every wait is bounded by
// the call's one deadline.
#include "orv/ubus.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "orv/errno_text.h"

namespace orv::ubus {

namespace {

// Message types.
constexpr uint8_t kMsgHello = 0, kMsgStatus = 1, kMsgData = 2, kMsgLookup = 4, kMsgInvoke = 5;
// Message attributes.
constexpr unsigned kAttrStatus = 1, kAttrObjPath = 2, kAttrObjId = 3, kAttrMethod = 4,
                   kAttrData = 7;
// Value types.
constexpr unsigned kTypeUnspec = 0, kTypeArray = 1, kTypeTable = 2, kTypeString = 3,
                   kTypeInt64 = 4, kTypeInt32 = 5, kTypeInt16 = 6, kTypeBool = 7,
                   kTypeDouble = 8;

constexpr uint32_t kExtended = 0x80000000u;
constexpr uint32_t kLenMask = 0x00ffffffu;
constexpr size_t kMsgHeader = 8, kAttrHeader = 4;

uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t get16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
uint64_t get64(const uint8_t* p) { return uint64_t(get32(p)) << 32 | get32(p + 4); }

void put32(std::string& s, size_t at, uint32_t v) {
  s[at] = char(v >> 24);
  s[at + 1] = char(v >> 16);
  s[at + 2] = char(v >> 8);
  s[at + 3] = char(v);
}
void append32(std::string& s, uint32_t v) {
  s.append(4, '\0');
  put32(s, s.size() - 4, v);
}
void append64(std::string& s, uint64_t v) {
  append32(s, uint32_t(v >> 32));
  append32(s, uint32_t(v));
}
void pad4(std::string& s) { s.append((4 - s.size() % 4) % 4, '\0'); }
size_t padded(size_t n) { return (n + 3) & ~size_t(3); }

// ---- writing ---------------------------------------------------------------

// An attribute opened at `start` of `s`; closing it writes its length.
size_t openAttr(std::string& s) {
  size_t start = s.size();
  s.append(kAttrHeader, '\0');
  return start;
}
void closeAttr(std::string& s, size_t start, uint32_t idBits) {
  put32(s, start, idBits | uint32_t(s.size() - start));
  pad4(s);
}

void untypedString(std::string& s, unsigned id, std::string_view v) {
  size_t a = openAttr(s);
  s.append(v);
  s.push_back('\0');
  closeAttr(s, a, id << 24);
}
void untypedU32(std::string& s, unsigned id, uint32_t v) {
  size_t a = openAttr(s);
  append32(s, v);
  closeAttr(s, a, id << 24);
}

using Ordered = nlohmann::ordered_json;

// Integers go in as the command line's JSON reader takes them: 32 bits when
// they fit, else 64 (beyond the signed range: its largest value).
bool encodeValue(std::string& s, std::string_view name, const Ordered& v, int depth) {
  if (depth > 64) return false;
  size_t a = openAttr(s);
  s.push_back(char(name.size() >> 8));
  s.push_back(char(name.size()));
  s.append(name);
  s.push_back('\0');
  pad4(s);
  unsigned type = kTypeUnspec;
  switch (v.type()) {
    case Ordered::value_t::object:
      type = kTypeTable;
      for (auto it = v.begin(); it != v.end(); ++it)
        if (!encodeValue(s, it.key(), it.value(), depth + 1)) return false;
      break;
    case Ordered::value_t::array:
      type = kTypeArray;
      for (const auto& e : v)
        if (!encodeValue(s, "", e, depth + 1)) return false;
      break;
    case Ordered::value_t::string: {
      type = kTypeString;
      const auto& str = v.get_ref<const std::string&>();
      if (str.find('\0') != std::string::npos) return false;
      s.append(str);
      s.push_back('\0');
      break;
    }
    case Ordered::value_t::boolean:
      type = kTypeBool;
      s.push_back(v.get<bool>() ? 1 : 0);
      break;
    case Ordered::value_t::number_integer:
    case Ordered::value_t::number_unsigned: {
      int64_t i = v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)
                      ? INT64_MAX
                      : v.get<int64_t>();
      if (i >= INT32_MIN && i <= INT32_MAX) {
        type = kTypeInt32;
        append32(s, uint32_t(int32_t(i)));
      } else {
        type = kTypeInt64;
        append64(s, uint64_t(i));
      }
      break;
    }
    case Ordered::value_t::number_float: {
      type = kTypeDouble;
      double d = v.get<double>();
      uint64_t bits;
      std::memcpy(&bits, &d, sizeof bits);
      append64(s, bits);
      break;
    }
    default:
      break;  // null
  }
  closeAttr(s, a, kExtended | type << 24);
  return true;
}

// ---- reading ---------------------------------------------------------------

// One attribute inside a region: where its payload is and how long it is.
struct Attr {
  bool extended = false;
  unsigned id = 0;
  const uint8_t* data = nullptr;
  size_t len = 0;
};

// Walks the attributes of a region; false at the end or at one that does
// not fit (`bad` then says so).
class Walker {
 public:
  Walker(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool next(Attr& a) {
    if (n_ < kAttrHeader) {
      bad_ = n_ != 0;
      return false;
    }
    uint32_t h = get32(p_);
    size_t raw = h & kLenMask;
    if (raw < kAttrHeader || raw > n_) {
      bad_ = true;
      return false;
    }
    a.extended = h & kExtended;
    a.id = (h >> 24) & 0x7f;
    a.data = p_ + kAttrHeader;
    a.len = raw - kAttrHeader;
    size_t step = padded(raw) < n_ ? padded(raw) : n_;
    p_ += step;
    n_ -= step;
    return true;
  }
  bool bad() const { return bad_; }

 private:
  const uint8_t* p_;
  size_t n_;
  bool bad_ = false;
};

// JSON text as the command line's formatter writes it: tab indentation, a
// line per member, strings with only control characters, '"' and '\'
// escaped, doubles with six decimals.
class Formatter {
 public:
  explicit Formatter(const Limits& l) : limits_(l) {}

  Fail list(const uint8_t* p, size_t n, bool array, int level) {
    if (level > limits_.depth) return Fail::TooDeep;
    out.push_back(array ? '[' : '{');
    separator(level + 1);
    Walker w(p, n);
    Attr a;
    bool first = true;
    while (w.next(a)) {
      if (!first) {
        out.push_back(',');
        separator(level + 1);
      }
      first = false;
      if (Fail f = element(a, array, level + 1); f != Fail::None) return f;
      if (out.size() > limits_.replyBytes) return Fail::TooLarge;
    }
    if (w.bad()) return Fail::Malformed;
    separator(level);
    out.push_back(array ? ']' : '}');
    return Fail::None;
  }

  std::string out;

 private:
  void separator(int level) {
    out.push_back('\n');
    // The command line's indentation stops at 16 tabs.
    out.append(size_t(level < 16 ? level : 16), '\t');
  }

  void string(const char* s, size_t n) {
    out.push_back('"');
    for (size_t i = 0; i < n && s[i]; i++) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      switch (c) {
        case '\b': out += "\\b"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        default:
          if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
          } else {
            out.push_back(char(c));
          }
      }
    }
    out.push_back('"');
  }

  Fail element(const Attr& a, bool inArray, int level) {
    // A value carries its name header; a bare attribute has no place here.
    if (!a.extended || a.len < 2) return Fail::Malformed;
    size_t nameLen = get16(a.data);
    size_t hdr = padded(2 + nameLen + 1);
    if (hdr > a.len || a.data[2 + nameLen] != 0) return Fail::Malformed;
    const char* name = reinterpret_cast<const char*>(a.data + 2);
    const uint8_t* v = a.data + hdr;
    size_t vlen = a.len - hdr;
    auto sized = [&](size_t want) { return vlen == want; };
    if (!inArray && name[0]) {
      string(name, nameLen);
      out += ": ";
    }
    char buf[64];
    switch (a.id) {
      case kTypeUnspec:
        out += "null";
        return Fail::None;
      case kTypeArray:
      case kTypeTable:
        return list(v, vlen, a.id == kTypeArray, level);
      case kTypeString:
        if (vlen < 1 || v[vlen - 1] != 0) return Fail::Malformed;
        string(reinterpret_cast<const char*>(v), vlen);
        return Fail::None;
      case kTypeBool:
        if (!sized(1)) return Fail::Malformed;
        out += v[0] ? "true" : "false";
        return Fail::None;
      case kTypeInt16:
        if (!sized(2)) return Fail::Malformed;
        std::snprintf(buf, sizeof buf, "%d", int(int16_t(get16(v))));
        break;
      case kTypeInt32:
        if (!sized(4)) return Fail::Malformed;
        std::snprintf(buf, sizeof buf, "%ld", long(int32_t(get32(v))));
        break;
      case kTypeInt64:
        if (!sized(8)) return Fail::Malformed;
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(int64_t(get64(v))));
        break;
      case kTypeDouble: {
        if (!sized(8)) return Fail::Malformed;
        uint64_t bits = get64(v);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // A huge double prints hundreds of digits; that is what the command
        // line prints too, and the length limit still applies.
        std::string text(400, '\0');
        int n = std::snprintf(text.data(), text.size(), "%lf", d);
        text.resize(n > 0 ? size_t(n) : 0);
        out += text;
        return Fail::None;
      }
      default:
        return Fail::Malformed;
    }
    out += buf;
    return Fail::None;
  }

  const Limits& limits_;
};

int remainingMs(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return left > 1000000 ? 1000000 : int(left);
}

// Waits for `events` on `fd`; false at the deadline.
bool await(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{.fd = fd, .events = events, .revents = 0};
    int ms = remainingMs(deadline);
    int n = ::poll(&p, 1, ms);
    if (n > 0) return true;
    if (n < 0 && errno == EINTR) continue;
    if (ms == 0 || n == 0) {
      if (Clock::now() >= deadline) return false;
      continue;
    }
    return true;  // poll failed: let the read or write report it
  }
}

}  // namespace

std::string statusText(int status) {
  static constexpr const char* kText[] = {
      "Success",         "Invalid command",    "Invalid argument",
      "Method not found", "Not found",         "No response",
      "Permission denied", "Request timed out", "Operation not supported",
      "Unknown error",   "Connection failed",  "Out of memory",
      "Parsing message data failed", "System error"};
  if (status >= 0 && size_t(status) < std::size(kText)) return kText[status];
  return "Unknown error: " + std::to_string(status);
}

bool encodeMessage(std::string_view message, std::string& out) {
  Ordered v = message.empty() ? Ordered::object()
                              : Ordered::parse(message, nullptr, /*allow_exceptions=*/false);
  if (!v.is_object()) return false;
  std::string body;
  for (auto it = v.begin(); it != v.end(); ++it)
    if (!encodeValue(body, it.key(), it.value(), 1)) return false;
  out = std::move(body);
  return true;
}

Decoded formatData(const uint8_t* data, size_t len, const Limits& limits) {
  Formatter f(limits);
  Decoded d;
  d.fail = f.list(data, len, false, 0);
  if (d.fail == Fail::None) d.json = std::move(f.out);
  return d;
}

// ---- the connection ----------------------------------------------------------

struct Client::Msg {
  uint8_t type = 0;
  uint16_t seq = 0;
  uint32_t peer = 0;
  std::string body;  // the attributes inside the message's attribute

  // The first attribute of that id.
  bool find(unsigned id, Attr& out) const {
    Walker w(reinterpret_cast<const uint8_t*>(body.data()), body.size());
    Attr a;
    while (w.next(a))
      if (!a.extended && a.id == id) {
        out = a;
        return true;
      }
    return false;
  }
  bool u32(unsigned id, uint32_t& v) const {
    Attr a;
    if (!find(id, a) || a.len != 4) return false;
    v = get32(a.data);
    return true;
  }
};

Client::Client(std::string socketPath, Limits limits)
    : path_(std::move(socketPath)), limits_(limits) {}

Client::~Client() { close(); }

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  ids_.clear();  // another connection may meet other objects
}

// Whether the connection is gone (the daemon restarted since the last
// call): it then reads as end of file or fails.
bool Client::stale() {
  pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  if (p.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char c;
  ssize_t n = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
}

bool Client::connect(Clock::time_point deadline, Reply& r) {
  auto fail = [&](int err) {
    close();
    r.fail = Fail::Connect;
    r.status = kConnectionFailed;
    r.error = "Failed to connect to ubus (" + path_ + ": " + errnoWords(err) + ")";
    return false;
  };
  if (fd_ >= 0 && !stale()) return true;
  close();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path_.size() >= sizeof addr.sun_path) return fail(ENAMETOOLONG);
  std::memcpy(addr.sun_path, path_.c_str(), path_.size() + 1);
  fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd_ < 0) return fail(errno);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A full listen queue: the daemon may still take us before the deadline.
    if (errno != EAGAIN && errno != EINPROGRESS) return fail(errno);
    if (!await(fd_, POLLOUT, deadline)) return fail(ETIMEDOUT);
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err) return fail(err);
  }
  Msg hello;
  if (!receive(hello, deadline, r)) {
    if (r.fail == Fail::Lost) return fail(ECONNRESET);
    return false;
  }
  if (hello.type != kMsgHello) {
    close();
    r.fail = Fail::Malformed;
    r.status = kConnectionFailed;
    return false;
  }
  return true;
}

bool Client::send(uint8_t type, uint32_t peer, const std::string& body,
                  Clock::time_point deadline, Reply& r) {
  std::string m;
  m.reserve(kMsgHeader + kAttrHeader + body.size());
  m.push_back(0);  // version
  m.push_back(char(type));
  m.push_back(char(seq_ >> 8));
  m.push_back(char(seq_));
  append32(m, peer);
  append32(m, uint32_t(kAttrHeader + body.size()));
  m += body;
  if (!transfer(m.data(), m.size(), true, deadline, r)) {
    close();
    return false;
  }
  return true;
}

bool Client::transfer(char* p, size_t want, bool out, Clock::time_point deadline, Reply& r) {
  for (size_t done = 0; done < want;) {
    ssize_t n = out ? ::send(fd_, p + done, want - done, MSG_NOSIGNAL)
                    : ::recv(fd_, p + done, want - done, 0);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {
      if (await(fd_, out ? POLLOUT : POLLIN, deadline)) continue;
      r.fail = Fail::Timeout;
      r.status = kTimeout;
    } else {
      // A write that fails or a read at end of file: the daemon is gone.
      r.fail = Fail::Lost;
      r.status = kConnectionFailed;
    }
    return false;
  }
  return true;
}

bool Client::receive(Msg& m, Clock::time_point deadline, Reply& r) {
  uint8_t head[kMsgHeader + kAttrHeader];
  if (!transfer(reinterpret_cast<char*>(head), sizeof head, false, deadline, r)) {
    close();
    return false;
  }
  m.type = head[1];
  m.seq = get16(head + 2);
  m.peer = get32(head + 4);
  size_t raw = get32(head + kMsgHeader) & kLenMask;
  if (raw < kAttrHeader || raw > limits_.replyBytes + kAttrHeader) {
    close();
    r.fail = raw < kAttrHeader ? Fail::Malformed : Fail::TooLarge;
    r.status = raw < kAttrHeader ? kConnectionFailed : kNoMemory;
    return false;
  }
  m.body.resize(raw - kAttrHeader);
  if (!transfer(m.body.data(), m.body.size(), false, deadline, r)) {
    close();
    return false;
  }
  return true;
}

bool Client::lookup(std::string_view object, uint32_t& id, Clock::time_point deadline,
                    Reply& r) {
  std::string body;
  untypedString(body, kAttrObjPath, object);
  const uint16_t seq = ++seq_;
  if (!send(kMsgLookup, 0, body, deadline, r)) return false;
  bool found = false;
  for (Msg m;;) {
    if (!receive(m, deadline, r)) return false;
    if (m.seq != seq) continue;  // a late answer to an earlier call
    if (m.type == kMsgData) {
      Attr path;
      uint32_t v;
      if (m.u32(kAttrObjId, v) && m.find(kAttrObjPath, path) && path.len > 0 &&
          std::string_view(reinterpret_cast<const char*>(path.data), path.len - 1) == object) {
        id = v;
        found = true;
      }
    } else if (m.type == kMsgStatus) {
      uint32_t status = kUnknownError;
      m.u32(kAttrStatus, status);
      if (status == kOk && !found) status = kNotFound;
      if (status == kOk) return true;
      r.fail = Fail::Status;
      r.status = int(status);
      return false;
    }
  }
}

Reply Client::call(std::string_view object, std::string_view method, std::string_view message,
                   Clock::time_point deadline) {
  Reply r;
  const std::string what = "ubus call " + std::string(object) + " " + std::string(method);
  auto finish = [&](bool inLookup) {
    if (r.fail == Fail::None) return r;
    if (r.fail == Fail::Connect) return r;  // its text is set
    std::string cause;
    switch (r.fail) {
      case Fail::Lost: cause = "Connection lost"; break;
      case Fail::TooLarge: cause = "Reply too large"; break;
      case Fail::TooDeep: cause = "Reply too deep"; break;
      case Fail::Malformed: cause = "Malformed reply"; break;
      default: cause = statusText(r.status);
    }
    // The command line names the call only once the object was found.
    r.error = inLookup ? "Command failed: " + cause : "Command failed: " + what + " (" + cause + ")";
    return r;
  };

  std::string data;
  if (!encodeMessage(message, data)) {
    r.fail = Fail::BadArgs;
    r.status = kParseError;
    return finish(false);
  }
  if (!connect(deadline, r)) return finish(true);
  auto kept = std::find_if(ids_.begin(), ids_.end(), [&](const auto& e) { return e.first == object; });
  uint32_t id = 0;
  if (kept != ids_.end()) {
    id = kept->second;
    invoke(id, method, data, deadline, r);
    // Not found from a kept id: the object may have gone and come back with
    // another id, or the method itself answered so; a fresh lookup tells.
    if (!(r.fail == Fail::Status && r.status == kNotFound)) return finish(false);
    ids_.erase(kept);
    uint32_t was = id;
    Reply again;
    if (!lookup(object, id, deadline, again)) {
      r = std::move(again);
      return finish(true);
    }
    ids_.emplace_back(object, id);
    if (id == was) return finish(false);
    r = Reply{};
  } else {
    if (!lookup(object, id, deadline, r)) return finish(true);
    ids_.emplace_back(object, id);
  }
  invoke(id, method, data, deadline, r);
  return finish(false);
}

void Client::invoke(uint32_t id, std::string_view method, const std::string& data,
                    Clock::time_point deadline, Reply& r) {
  std::string body;
  untypedU32(body, kAttrObjId, id);
  untypedString(body, kAttrMethod, method);
  size_t a = openAttr(body);
  body += data;
  closeAttr(body, a, kAttrData << 24);
  const uint16_t seq = ++seq_;
  if (!send(kMsgInvoke, id, body, deadline, r)) return;
  for (Msg m;;) {
    if (!receive(m, deadline, r)) return;
    if (m.seq != seq || m.peer != id) continue;
    if (m.type == kMsgData) {
      Attr d;
      if (!m.find(kAttrData, d)) continue;
      Decoded dec = formatData(d.data, d.len, limits_);
      if (dec.fail == Fail::None && r.json.size() + dec.json.size() + 1 > limits_.replyBytes)
        dec.fail = Fail::TooLarge;
      if (dec.fail != Fail::None) {
        close();  // the rest of the answer would still come: drop it with the connection
        r.fail = dec.fail;
        r.status = kUnknownError;
        r.json.clear();
        return;
      }
      r.json += dec.json;
      r.json.push_back('\n');
    } else if (m.type == kMsgStatus) {
      uint32_t status = kUnknownError;
      m.u32(kAttrStatus, status);
      if (status != kOk) {
        r.fail = Fail::Status;
        r.status = int(status);
      }
      return;
    }
  }
}

}  // namespace orv::ubus
