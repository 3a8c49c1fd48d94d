/*
 * Turns a uci listing into a Config whose numbers are within bounds. Load runs uci and passes its
 * output to ApplyUCIShow, or returns the defaults when the run fails. ApplyUCIShow walks the
 * lines, holds numbers unbounded in locals, and remembers the last text given for the options it
 * reports on. Bounds are applied after the last line, and only then are given and used values
 * compared to word the notes that Load logs. isListenHost and isPushURL decide whether a text
 * value is accepted, and ListenAddr joins host and port for the listener.
 */
#include "config/config.h"

#include <arpa/inet.h>

#include <cstdint>
#include <optional>

#include "logging/logger.h"
#include "orv/text.h"
#include "paths.h"

namespace orvd::config {

namespace {

// The comparison is made in 64 bits before narrowing, so 5000000000 with an upper bound of 300
// gives 300 and not a wrapped number.
template <typename T>
T clampInt(int64_t v, T lo, T hi) {
  if (v < lo) return lo;
  if (v > hi) return hi;
  return static_cast<T>(v);
}

// The last value a listing gave for one option, as read.
struct Given {
  // Empty means the option never appeared, which calls for no note; an option given as "" does
  // hold a value.
  std::optional<std::string> value;
  bool used = false;  // it parsed (numbers) or was accepted (listen)
};

// lastAllDigits starts afresh with each label, so only the final one counts: "10.example" passes
// and "example.10" does not.
bool isHostName(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  bool lastAllDigits = false;
  for (std::string_view label : orv::text::split(s, '.')) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
    lastAllDigits = true;
    for (char c : label) {
      bool digit = c >= '0' && c <= '9';
      if (!digit && !(c >= 'a' && c <= 'z') && !(c >= 'A' && c <= 'Z') && c != '-') return false;
      lastAllDigits = lastAllDigits && digit;
    }
  }
  return !lastAllDigits;  // 192.168.1.300 is a mistyped address, not a name
}

// Values are quoted with escapes and cut, so a log line stays one line.
std::string shown(const std::string& v) {
  constexpr size_t kMaxShown = 64;
  // Cut before quoting, so an escape sequence is never split; the quoted text can therefore be
  // longer than 64 characters.
  return orv::text::quote(v.size() > kMaxShown ? v.substr(0, kMaxShown) : v) + (v.size() > kMaxShown ? "..." : "");
}

// Silent when the option was absent or used as given. For interval, "900" is reported as out of
// range 1..300 and using 300, while "abc" is reported as not a whole number with the value that
// stayed in force.
void noteNumber(std::vector<std::string>* out, const char* name, const Given& g, int64_t parsed, int used,
                const char* range) {
  if (!g.value) return;
  if (!g.used)
    out->push_back(std::string(name) + " " + shown(*g.value) + " is not a whole number: using " +
                   std::to_string(used));
  else if (parsed != used)
    out->push_back(std::string(name) + " " + shown(*g.value) + " is out of range " + range + ": using " +
                   std::to_string(used));
}

// A label name: letters, digits and '_', not starting with a digit.
bool isLabelName(std::string_view s) {
  if (s.empty() || (s[0] >= '0' && s[0] <= '9')) return false;
  for (char c : s)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  return true;
}

}  // namespace

bool isPushURL(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!url.starts_with(scheme)) continue;
    std::string_view rest = url.substr(scheme.size());
    std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    // The last '@' ends the user part, so "u:p@ss@host" leaves "host".
    if (size_t at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty() || authority.front() == ':') return false;
    // The whole URL is scanned, not just the host: a space or control character anywhere refuses
    // it. The cast keeps bytes from 0x80 up from turning negative and failing the test where char
    // is signed.
    for (char c : url)
      if (static_cast<unsigned char>(c) <= ' ' || c == 0x7f) return false;
    return true;
  }
  return false;
}

std::string shownURL(std::string_view url) {
  size_t start = url.find("://");
  if (start == std::string_view::npos) return std::string(url);
  start += 3;
  size_t end = url.find_first_of("/?#", start);
  std::string_view authority = url.substr(start, end == std::string_view::npos ? end : end - start);
  size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

bool isListenHost(std::string_view host) {
  std::string h(host);
  unsigned char buf[16];
  if (inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1) return true;
  if (size_t pct = h.find('%'); pct != std::string::npos) {
    std::string zone = h.substr(pct + 1);
    h.resize(pct);
    return !zone.empty() && isHostName(zone) && inet_pton(AF_INET6, h.c_str(), buf) == 1;
  }
  return isHostName(h);
}

Config Load(const orv::proc::Runner& run) {
  Config cfg;
  orv::proc::Options opt;
  opt.timeout = paths::uciShowTimeout;
  // Only standard output is captured, so error messages cannot end up among the lines parsed as
  // settings.
  opt.capture = orv::proc::Capture::Stdout;
  orv::proc::Result r = run({paths::uciProgram, "-q", "show", paths::uciConfig}, opt);
  if (!r.ok()) {
    // A garbled or missing file: uci -q says nothing, so say it here.
    logging::Printf("settings: uci show %s failed (%s): using interval %d, listen %s, port %d",
                    paths::uciConfig, r.describe().c_str(), cfg.Interval, cfg.Listen.c_str(), cfg.Port);
    return cfg;
  }
  std::vector<std::string> replaced;
  ApplyUCIShow(r.output, cfg, &replaced);
  for (const std::string& line : replaced) logging::Printf("settings: %s", line.c_str());
  return cfg;
}

// Values already in cfg are the fallback for options that are missing or do not parse. When an
// option repeats, the last number that parsed is used but the last text is reported: interval 5
// followed by "x" keeps 5 and notes that "x" is not a whole number.
void ApplyUCIShow(std::string_view text, Config& cfg, std::vector<std::string>* replaced) {
  // Held in 64 bits until the bounds apply, so a huge value clamps rather
  // than wrapping.
  int64_t interval = cfg.Interval;
  int64_t port = cfg.Port;
  int64_t pushInterval = cfg.Push.interval;
  Given givenInterval, givenListen, givenPort, givenPushInterval, givenURL;
  std::vector<std::string> badLabels;
  auto take = [](Given& g, const std::string& value, bool used) {
    g.value = value;
    g.used = used;
  };
  for (const orv::text::UciLine& line : orv::text::parseUciShow(text)) {
    // An option line has at least package, section and option; shorter ones are skipped. The
    // section name is not compared, so options from any section of this package apply.
    if (line.parts.size() < 3 || line.parts.front() != paths::uciConfig) continue;
    const std::string& option = line.parts.back();
    if (option == "interval") {
      auto v = orv::text::parseInt(line.value);
      if (v) interval = *v;
      take(givenInterval, line.value, v.has_value());
    } else if (option == "listen") {
      bool ok = isListenHost(line.value);
      if (ok) cfg.Listen = line.value;
      take(givenListen, line.value, ok);
    } else if (option == "port") {
      auto v = orv::text::parseInt(line.value);
      if (v) port = *v;
      take(givenPort, line.value, v.has_value());
    } else if (option == "metrics") {
      // Any other text leaves the setting as it was.
      if (line.value == "1" || line.value == "0") cfg.Metrics = line.value == "1";
    } else if (option == "remote_write_url") {
      bool ok = line.value.empty() || isPushURL(line.value);
      // A refused URL clears the one held before, which turns pushing off instead of sending to an
      // older address.
      cfg.Push.url = ok ? line.value : "";
      take(givenURL, line.value, ok);
    } else if (option == "remote_write_interval") {
      auto v = orv::text::parseInt(line.value);
      if (v) pushInterval = *v;
      take(givenPushInterval, line.value, v.has_value());
    } else if (option == "remote_write_user") {
      cfg.Push.user = line.value;
    } else if (option == "remote_write_password") {
      cfg.Push.password = line.value;
    } else if (option == "remote_write_token") {
      cfg.Push.token = line.value;
    } else if (option == "remote_write_label") {
      // Each such line replaces the list, so labels and complaints from an earlier one are dropped
      // together.
      cfg.Push.labels.clear();
      badLabels.clear();
      for (const std::string& item : orv::text::uciListItems(line.rawValue)) {
        size_t eq = item.find('=');
        // The split is at the first '=', so "path=a=b" gives the name "path" and the value "a=b".
        // Without any '=' the name is the whole item, and the test below rejects it.
        std::string name = item.substr(0, eq);
        if (eq == std::string::npos || !isLabelName(name) || name.starts_with("__") || name == "instance")
          badLabels.push_back(item);
        else
          cfg.Push.labels.emplace_back(name, item.substr(eq + 1));
      }
    } else if (option == "instance") {
      cfg.Instance = line.value;
    }
  }
  cfg.Push.interval = clampInt<int>(pushInterval, 5, 3600);
  cfg.Interval = clampInt<int>(interval, 1, 300);
  // A port out of range falls back to the default rather than the nearest bound: 70000 gives 8899,
  // not 65535.
  cfg.Port = (port < 1 || port > 65535) ? defaultPort : static_cast<int>(port);
  clamp(cfg);
  if (!replaced) return;
  // The notes come after the bounds because they name the value finally in use, and the raw locals
  // are still needed for comparison.
  noteNumber(replaced, "interval", givenInterval, interval, cfg.Interval, "1..300");
  if (givenListen.value && !givenListen.used)
    replaced->push_back("listen " + shown(*givenListen.value) +
                        (givenListen.value->empty() ? " is empty" : " is not an address or host name") +
                        ": using " + cfg.Listen);
  noteNumber(replaced, "port", givenPort, port, cfg.Port, "1..65535");
  // The URL may carry a password: a refused one is not shown.
  if (givenURL.value && !givenURL.used)
    replaced->push_back("remote_write_url is not an http:// or https:// URL: remote write is off");
  noteNumber(replaced, "remote_write_interval", givenPushInterval, pushInterval, cfg.Push.interval, "5..3600");
  for (const std::string& item : badLabels)
    replaced->push_back("remote_write_label " + shown(item) +
                        " is not name=value with a label name of letters, digits and _ (not instance, not __...): "
                        "left out");
  if (!cfg.Push.token.empty() && (!cfg.Push.user.empty() || !cfg.Push.password.empty()))
    replaced->push_back("remote_write_token and remote_write_user/password are both set: using the token");
}

// Applying it again changes nothing, so it can follow the bounds set in ApplyUCIShow; what it adds
// there is the default for an empty Listen.
void clamp(Config& cfg) {
  cfg.Interval = clampInt<int>(cfg.Interval, 1, 300);
  if (cfg.Port < 1 || cfg.Port > 65535) cfg.Port = defaultPort;
  if (cfg.Listen.empty()) cfg.Listen = defaultListen;
  cfg.Push.interval = clampInt<int>(cfg.Push.interval, 5, 3600);
}

std::string ListenAddr(const Config& cfg) {
  std::string port = std::to_string(cfg.Port);
  // "::1" with port 8899 becomes "[::1]:8899". The brackets keep the address apart from the port,
  // and splitHostPort in the listener strips them after splitting at the last colon.
  if (cfg.Listen.find(':') != std::string::npos) return "[" + cfg.Listen + "]:" + port;
  return cfg.Listen + ":" + port;
}

}  // namespace orvd::config
