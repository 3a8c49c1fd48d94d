/*
 * Turns descriptor files into the list of services with their state and extra values.
 * loadDescriptors reads and checks the files, reusing earlier results for unchanged ones, and
 * hands back descriptors by id plus warnings. buildServices then walks those descriptors, asks
 * serviceRunner for the run state and, for listed services, for each extra. Extra values are kept
 * in a cache owned by the caller until they expire, so a probe program need not run every cycle.
 */
#include "collect/services.h"
#include "paths.h"

#include <glob.h>
#include <sys/stat.h>

#include <algorithm>

#include <orv/fsx.h>
#include <orv/json.h>
#include <orv/text.h>
#include <re2/re2.h>

namespace orvd::collect {

namespace {

std::vector<std::string> listJSON(const std::string& dir) {
  std::vector<std::string> files;
  glob_t g{};
  std::string pat = dir + "/*.json";
  // GLOB_PERIOD: a name that starts with a dot matches "*" like any other.
  if (::glob(pat.c_str(), GLOB_PERIOD, nullptr, &g) == 0)
    for (size_t i = 0; i < g.gl_pathc; i++) files.emplace_back(g.gl_pathv[i]);
  ::globfree(&g);
  // Order matters: when two files share an id, the later one wins in loadDescriptors.
  std::sort(files.begin(), files.end());
  return files;
}

descFile readDescriptorFile(const std::string& path, std::string content) {
  descFile f;
  f.content = std::move(content);
  auto d = decodeDescriptor(f.content);
  if (!d) {
    f.warning = "probes: invalid descriptor " + orv::fsx::baseName(path);
  } else if (auto err = validateDescriptor(*d)) {
    f.warning = "probes: invalid descriptor " + orv::fsx::baseName(path) + ": " + *err;
  } else {
    f.desc = std::make_shared<const svcDesc>(std::move(*d));
  }
  return f;
}

}  // namespace

Descriptors loadDescriptors(const std::vector<std::string>& dirs, DescriptorCache* cache) {
  Descriptors out;
  DescriptorCache seen;
  for (const auto& dir : dirs) {
    for (const auto& path : listJSON(dir)) {
      std::string content;
      if (!readSmallFile(path, content)) {
        out.warnings.push_back("probes: cannot read " + orv::fsx::baseName(path));
        continue;
      }
      descFile f;
      auto old = cache ? cache->find(path) : DescriptorCache::iterator{};
      // Files are compared by content, not by time stamp. Files that gave a warning are reused as
      // well, so the warning is repeated each time without decoding again.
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
  // Replacing the whole cache drops the entries of files that have disappeared or could not be
  // read.
  if (cache) *cache = std::move(seen);
  return out;
}

runState serviceRunner::runningState(const probeSpec& p) const {
  if (p.type == "exec") {
    CmdOut r = execTimeout(paths::probeTimeout, p.path, p.args, env);
    return {true, r.ok()};
  }
  if (p.type == "pidof") {
    CmdOut r = execTimeout(paths::probeTimeout, paths::pidofProgram, {p.pattern}, env);
    // Judged by whether any process id was printed, not by the exit status.
    return {true, !orv::text::trimSpace(r.output).empty()};
  }
  if (p.type == "procd") {
    struct stat st{};
    std::string script = env.at(initDir) + "/" + p.name;
    // Without an init script the service is not listed at all, which differs from listed but
    // stopped.
    if (::stat(script.c_str(), &st) != 0) return {false, false};
    return {true, procdRunning && procdRunning->count(p.name) > 0};
  }
  return {false, false};
}

std::string extractValue(std::string_view output, const probeSpec& p) {
  if (p.regex.empty()) return std::string(orv::text::trimSpace(firstLine(output)));
  std::shared_ptr<const re2::RE2> re = p.re ? p.re : compilePattern(p.regex);
  if (!re) return "";
  // Match fills m[0] with the whole match and m[1] with the first group. A pattern such as
  // "v([0-9]+)" on "v12" therefore gives "12", while "v[0-9]+" gives "v12".
  int groups = re->NumberOfCapturingGroups() > 0 ? 2 : 1;
  re2::StringPiece m[2];
  if (!re->Match(re2::StringPiece(output.data(), output.size()), 0, output.size(),
                 RE2::UNANCHORED, m, groups))
    return "";
  const re2::StringPiece& v = m[groups - 1];
  // An optional group that took no part in the match has a null data pointer.
  return std::string(v.data() ? v.data() : "", v.size());
}

std::pair<std::string, bool> serviceRunner::extraValue(const std::string& id,
                                                       const std::string& extra,
                                                       const probeSpec& p) const {
  if (p.type != "exec") return {"", false};
  std::string key = id;
  // The NUL keeps pairs apart that would otherwise join to the same text, such as "a" with "bc"
  // and "ab" with "c".
  key += '\0';
  key += extra;
  auto t = now ? now() : std::chrono::system_clock::now();
  if (cache) {
    auto it = cache->find(key);
    if (it != cache->end() && t < it->second.expiry) return {it->second.val, it->second.ok};
  }
  execResult res;
  CmdOut r = execTimeout(paths::probeTimeout, p.path, p.args, env);
  if (r.ok()) {
    res.val = extractValue(r.output, p);
    res.ok = !res.val.empty();
  }
  // Failures are stored too, so a broken probe is not retried until its entry expires. A cache
  // setting of 0 selects 300 seconds, counted from before the probe ran.
  res.expiry = t + std::chrono::seconds(p.cache == 0 ? 300 : p.cache);
  if (cache) (*cache)[key] = res;
  return {res.val, res.ok};
}

snapshot::Services buildServices(
    const std::map<std::string, std::shared_ptr<const svcDesc>>& descs,
    const serviceRunner& runner) {
  snapshot::Services out;
  for (const auto& [id, d] : descs) {
    // A descriptor without a running probe cannot be judged and is left out.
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
