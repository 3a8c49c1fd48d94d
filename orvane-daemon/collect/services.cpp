#include "collect/services.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>

#include <orv/json.h>
#include <orv/text.h>
#include <re2/re2.h>

namespace orvd::collect {

namespace {

bool validId(std::string_view s) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

bool decodeProbe(const orv::json::Value& v, probeSpec& p) {
  orv::json::Record r(v, true);
  r.get("type", p.type)
      .get("name", p.name)
      .get("pattern", p.pattern)
      .get("path", p.path)
      .get("args", p.args)
      .get("regex", p.regex)
      .get("cache", p.cache);
  return r.ok();
}

std::shared_ptr<const re2::RE2> compile(const std::string& pattern) {
  RE2::Options opt;
  opt.set_log_errors(false);
  auto re = std::make_shared<const re2::RE2>(pattern, opt);
  if (!re->ok()) return nullptr;
  return re;
}

std::string baseName(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::vector<std::string> listJSON(const std::string& dir) {
  std::vector<std::string> files;
  glob_t g{};
  std::string pat = dir + "/*.json";
  // GLOB_PERIOD: a name that starts with a dot matches "*" like any other.
  if (::glob(pat.c_str(), GLOB_PERIOD, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++) files.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  std::sort(files.begin(), files.end());
  return files;
}

descFile readDescriptorFile(const std::string& path, std::string content) {
  descFile f;
  f.content = std::move(content);
  auto d = decodeDescriptor(f.content);
  if (!d) {
    f.warning = "probes: invalid descriptor " + baseName(path);
  } else if (auto err = validateDescriptor(*d)) {
    f.warning = "probes: invalid descriptor " + baseName(path) + ": " + *err;
  } else {
    f.desc = std::make_shared<const svcDesc>(std::move(*d));
  }
  return f;
}

}  // namespace

std::string quoteGo(std::string_view s) {
  static const char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    if (c >= 0x80) {
      // Copy a well-formed multi-byte sequence; escape a stray byte.
      size_t len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc2 ? 2 : 0;
      bool good = len > 0 && i + len <= s.size();
      for (size_t k = 1; good && k < len; k++)
        good = (static_cast<unsigned char>(s[i + k]) & 0xc0) == 0x80;
      if (good) {
        out.append(s.substr(i, len));
        i += len;
        continue;
      }
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
      i++;
      continue;
    }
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
        if (c < 0x20 || c == 0x7f) {
          out += "\\x";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
    i++;
  }
  out += '"';
  return out;
}

std::optional<svcDesc> decodeDescriptor(std::string_view text) {
  auto doc = orv::json::parse(text);
  if (!doc) return std::nullopt;
  svcDesc d;
  orv::json::Record r(*doc, true);
  r.get("id", d.id).get("title", d.title);
  if (!r.ok()) return std::nullopt;
  if (const auto* run = r.member("running")) {
    probeSpec p;
    if (!decodeProbe(*run, p)) return std::nullopt;
    d.running = std::move(p);
  }
  if (const auto* ex = r.member("extras")) {
    if (!ex->is_object()) return std::nullopt;
    for (const auto& [name, v] : ex->items()) {
      probeSpec p;
      if (!decodeProbe(v, p)) return std::nullopt;
      d.extras[name] = std::move(p);
    }
  }
  return d;
}

std::optional<std::string> validateProbe(probeSpec& p) {
  if (p.type == "exec") {
    if (p.path.empty() || p.path[0] != '/') return "exec probe needs absolute path";
    if (!p.regex.empty()) {
      p.re = compile(p.regex);
      if (!p.re) return "bad regex";
    }
    if (p.cache < 0 || p.cache > 86400) return "bad cache";
    return std::nullopt;
  }
  if (p.type == "pidof") {
    if (p.pattern.empty() || p.pattern.find_first_of(" \t/") != std::string::npos)
      return "pidof probe needs bare process name";
    return std::nullopt;
  }
  if (p.type == "procd") {
    if (!validId(p.name)) return "procd probe needs valid name";
    return std::nullopt;
  }
  return "unknown probe type " + quoteGo(p.type);
}

std::optional<std::string> validateDescriptor(svcDesc& d) {
  if (!validId(d.id)) return "bad id";
  if (!d.running) return "missing running probe";
  if (auto err = validateProbe(*d.running)) return err;
  for (auto& [name, p] : d.extras) {
    if (!validId(name)) return "bad extras key " + quoteGo(name);
    if (auto err = validateProbe(p)) return err;
  }
  return std::nullopt;
}

Descriptors loadDescriptors(const std::vector<std::string>& dirs, DescriptorCache* cache) {
  Descriptors out;
  DescriptorCache seen;
  for (const auto& dir : dirs) {
    for (const auto& path : listJSON(dir)) {
      std::string content;
      if (!readSmallFile(path, content)) {
        out.warnings.push_back("probes: cannot read " + baseName(path));
        continue;
      }
      descFile f;
      auto old = cache ? cache->find(path) : DescriptorCache::iterator{};
      if (cache && old != cache->end() && old->second.content == content)
        f = std::move(old->second);
      else
        f = readDescriptorFile(path, std::move(content));
      if (f.desc)
        out.byId[f.desc->id] = f.desc;
      else
        out.warnings.push_back(f.warning);
      if (cache) seen.emplace(path, std::move(f));
    }
  }
  if (cache) *cache = std::move(seen);
  return out;
}

runState serviceRunner::runningState(const probeSpec& p) const {
  if (p.type == "exec") {
    CmdOut r = execTimeout(kProbeLimit, p.path, p.args, env);
    return {true, r.ok()};
  }
  if (p.type == "pidof") {
    CmdOut r = execTimeout(kProbeLimit, slowpath::kPidof, {p.pattern}, env);
    return {true, !orv::text::trimSpace(r.output).empty()};
  }
  if (p.type == "procd") {
    struct stat st{};
    std::string script = env.at(initDir) + "/" + p.name;
    if (::stat(script.c_str(), &st) != 0) return {false, false};
    return {true, procdRunning && procdRunning->count(p.name) > 0};
  }
  return {false, false};
}

std::string extractValue(std::string_view output, const probeSpec& p) {
  if (p.regex.empty()) return std::string(orv::text::trimSpace(firstLine(output)));
  std::shared_ptr<const re2::RE2> re = p.re ? p.re : compile(p.regex);
  if (!re) return "";
  int groups = re->NumberOfCapturingGroups() > 0 ? 2 : 1;
  re2::StringPiece m[2];
  if (!re->Match(re2::StringPiece(output.data(), output.size()), 0, output.size(),
                 RE2::UNANCHORED, m, groups))
    return "";
  const re2::StringPiece& v = m[groups - 1];
  return std::string(v.data() ? v.data() : "", v.size());
}

std::pair<std::string, bool> serviceRunner::extraValue(const std::string& id,
                                                       const std::string& extra,
                                                       const probeSpec& p) const {
  if (p.type != "exec") return {"", false};
  std::string key = id;
  key += '\0';
  key += extra;
  auto t = now ? now() : std::chrono::system_clock::now();
  if (cache) {
    auto it = cache->find(key);
    if (it != cache->end() && t < it->second.expiry) return {it->second.val, it->second.ok};
  }
  execResult res;
  CmdOut r = execTimeout(kProbeLimit, p.path, p.args, env);
  if (r.ok()) {
    res.val = extractValue(r.output, p);
    res.ok = !res.val.empty();
  }
  res.expiry = t + std::chrono::seconds(p.cache == 0 ? 300 : p.cache);
  if (cache) (*cache)[key] = res;
  return {res.val, res.ok};
}

snapshot::Services buildServices(
    const std::map<std::string, std::shared_ptr<const svcDesc>>& descs,
    const serviceRunner& runner) {
  snapshot::Services out;
  for (const auto& [id, d] : descs) {
    if (!d->running) continue;
    runState st = runner.runningState(*d->running);
    if (!st.listed) continue;
    snapshot::Service svc;
    svc["running"] = st.running;
    if (!d->title.empty()) svc["title"] = d->title;
    for (const auto& [name, p] : d->extras) {
      auto [val, ok] = runner.extraValue(id, name, p);
      if (ok) svc[name] = std::move(val);
    }
    out.emplace(id, std::move(svc));
  }
  return out;
}

}  // namespace orvd::collect
