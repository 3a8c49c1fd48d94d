// Audit lines of the command: one printf-style line per event, handed to a
// replaceable sink that files it in the system log (auth.info). Nothing here
// ever fails a call; an unreachable logger only loses lines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace orvapi::audit {

// One formatting argument: text or an integer.
struct Arg {
  bool isInt = false;
  std::string s;
  int64_t i = 0;
  Arg(std::string_view v) : s(v) {}
  Arg(const char* v) : s(v) {}
  Arg(const std::string& v) : s(v) {}
  template <typename T>
    requires std::is_integral_v<T>
  Arg(T v) : isInt(true), i(static_cast<int64_t>(v)) {}
};

// %s text, %d integer, %q quoted text with escapes, %v the default form, %%.
std::string format(std::string_view fmt, const std::vector<Arg>& args);

// Go-style double-quoted literal of `s` ("a\nb" -> "\"a\\nb\"").
std::string quote(std::string_view s);

using Sink = std::function<void(const std::string& line)>;

// Replaces the sink (tests); an empty function restores the syslog sink.
void setSink(Sink s);

// Files `line` with the system logger: facility auth, severity info, tag
// "orvane-app-api", with the process id.
void syslogSink(const std::string& line);

void emitLine(const std::string& line);

template <typename... A>
void Logf(std::string_view fmt, const A&... a) {
  emitLine(format(fmt, std::vector<Arg>{Arg(a)...}));
}

}  // namespace orvapi::audit
