#include "audit/audit.h"

#include <syslog.h>

#include <mutex>

#include <orv/text.h>

namespace orvapi::audit {

namespace {

Sink& sinkRef() {
  static Sink sink;
  return sink;
}

}  // namespace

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
    if (next >= args.size()) {
      out += "%!";
      out += verb;
      out += "(MISSING)";
      continue;
    }
    const Arg& a = args[next++];
    if (verb == 'q' && !a.isInt) out += orv::text::quote(a.s);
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
