/*
 * Turns an event into one line of text and hands it to a sink kept in a function-local static.
 * Logf runs the arguments through format, which calls quote for %q text, and then emitLine picks
 * the installed sink or, when that is empty, the syslog one. quote steps through its input with
 * utf8Len, so control characters and broken bytes come out as visible escapes and a newline in %q
 * text cannot start a second line.
 */
#include "audit/audit.h"

#include <syslog.h>

#include <mutex>

namespace orvapi::audit {

namespace {

const char kHex[] = "0123456789abcdef";

void hexByte(std::string& out, unsigned char c) {
  out += "\\x";
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

// Length of the valid UTF-8 sequence at s[i], or 0.
size_t utf8Len(std::string_view s, size_t i, uint32_t& cp) {
  unsigned char c = s[i];
  size_t n;
  if (c < 0x80) { cp = c; return 1; }
  if ((c & 0xE0) == 0xC0) { n = 2; cp = c & 0x1F; }
  else if ((c & 0xF0) == 0xE0) { n = 3; cp = c & 0x0F; }
  else if ((c & 0xF8) == 0xF0) { n = 4; cp = c & 0x07; }
  else return 0;
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    unsigned char d = s[i + k];
    if ((d & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (d & 0x3F);
  }
  // Smallest code point that needs n bytes, indexed by n, so that overlong forms are refused. The
  // bytes C0 AF decode to 0x2F, which is below 0x80, and the result is 0.
  static const uint32_t minOf[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < minOf[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

Sink& sinkRef() {
  static Sink sink;
  return sink;
}

}  // namespace

std::string quote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    uint32_t cp = 0;
    size_t n = utf8Len(s, i, cp);
    if (n == 0) {
      // Skips a single byte, so decoding resumes right after it and a valid character that follows
      // a broken byte survives.
      hexByte(out, c);
      i++;
      continue;
    }
    if (n == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (c < 0x20 || c == 0x7f) hexByte(out, c);
          else out += static_cast<char>(c);
      }
    } else if (cp >= 0x80 && cp <= 0x9F) {
      out += "\\u00";
      out += kHex[cp >> 4];
      out += kHex[cp & 15];
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
  return out;
}

std::string format(std::string_view fmt, const std::vector<Arg>& args) {
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < fmt.size(); i++) {
    char c = fmt[i];
    if (c != '%' || i + 1 == fmt.size()) {
      out += c;
      continue;
    }
    char verb = fmt[++i];
    if (verb == '%') {
      out += '%';
      continue;
    }
    // Too few arguments leave a mark in the line instead of failing: a second %d with one argument
    // prints %!d(MISSING). Surplus arguments are ignored.
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (verb == 'q' && !a.isInt) out += quote(a.s);
    else if (a.isInt) out += std::to_string(a.i);
    else out += a.s;
  }
  return out;
}

void setSink(Sink s) { sinkRef() = std::move(s); }

void syslogSink(const std::string& line) {
  // The C library keeps the logger connection and reconnects once when a
  // send fails; a logger that cannot be reached loses the line silently.
  static std::mutex mu;
  static bool opened = false;
  std::lock_guard<std::mutex> lock(mu);
  if (!opened) {
    openlog("orvane-app-api", LOG_PID, LOG_AUTH);
    opened = true;
  }
  syslog(LOG_AUTH | LOG_INFO, "%s", line.c_str());
}

void emitLine(const std::string& line) {
  const Sink& s = sinkRef();
  if (s) s(line);
  else syslogSink(line);
}

}  // namespace orvapi::audit
