// Listings: the four scopes, the version maps, sorting and pagination.
#include <algorithm>

#include <orv/text.h>

#include "pkgs/pkgs.h"

namespace orvapi::pkgs {

namespace env = envelope;

namespace {

// Compares plain ASCII ranges, so the result does not depend on the locale and negative char
// values are harmless.
bool alnum(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

using Versions = std::map<std::string, std::string>;

// The argument vector of a listing query of one scope.
std::vector<std::string> queryArgs(const std::string& scope, const std::string& pat) {
  std::vector<std::string> a{"query", "--fields", kFields, "--format", "json"};
  if (scope == "available") {
    a.push_back("--available");
  } else if (scope == "installed") {
    a.insert(a.end(), {"--installed", "--from", "system"});
  } else {
    // Everything else counts as upgradable; List has refused unknown scopes before this is
    // reached.
    a.push_back("--upgradable");
  }
  a.push_back(pat);
  return a;
}

// Runs one query and decodes it. A failed run and undecodable output both come back as `err`, so
// callers need a single check.
Listing listing(const Manager& m, Deadline ctx, const std::string& scope,
                const std::string& pat) {
  exec::RunOut r = m.run(ctx, queryArgs(scope, pat), kQueryOutputCap);
  if (r.err) return {{}, *r.err + ": " + failureSummary(r.output, *r.err)};
  return decodeListing(r.output);
}

// Name to version over every package of a scope; empty when the query fails.
Versions versions(const Manager& m, Deadline ctx, const std::string& scope) {
  // A failure is swallowed on purpose of the callers' result: List then still returns its items,
  // only without the details from the second scope. If a name occurs twice, the later version
  // wins.
  Versions v;
  auto l = listing(m, ctx, scope, "*");
  if (!l.ok()) return v;
  for (auto& it : l.value) v[it.Name] = it.Version;
  return v;
}

}  // namespace

bool validName(std::string_view s) {
  // The emptiness test must come first, since s[0] is read in the same condition.
  if (s.empty() || s.size() > 128 || !alnum(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), [](char c) {
    return alnum(c) || c == '.' || c == '+' || c == '_' || c == '-';
  });
}

// A '*' is refused, so the only wildcards in a query are the two that pattern adds. A leading '-'
// is acceptable because pattern puts '*' before it.
bool validQuery(std::string_view s) {
  if (s.empty() || s.size() > 64) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return alnum(c) || c == '.' || c == '_' || c == '+' || c == '@' || c == '-';
  });
}

// "Wget" becomes "*wget*". Only ASCII capitals are changed.
std::string pattern(const std::string& query) {
  if (query.empty()) return "*";
  std::string p = "*";
  for (char c : query) p += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return p + "*";
}

Listing decodeListing(std::string_view output) {
  // Text printed ahead of the array is skipped.
  size_t at = output.find('[');
  if (at == std::string_view::npos)
    return {{}, "apk query: no JSON output: " + orv::text::cut(output, 200)};
  auto v = orv::json::parse(output.substr(at));
  if (!v) return {{}, "apk query: bad JSON: invalid JSON text"};
  if (!v->is_array()) return {{}, "apk query: bad JSON: not an array"};
  std::vector<Item> items;
  size_t index = 0;
  for (const auto& e : *v) {
    Item it;
    orv::json::Record r(e);
    // The reads are chained and checked once by r.ok(), and a single bad entry fails the whole
    // listing instead of being left out.
    r.get("name", it.Name).get("version", it.Version).get("description", it.Description)
        .get("arch", it.Arch).get("license", it.License).get("origin", it.Origin)
        .get("installed-size", it.InstalledSize).get("file-size", it.FileSize);
    if (!r.ok())
      return {{}, "apk query: bad JSON: entry " + std::to_string(index) +
                     " is not a package record"};
    // Nameless entries are dropped but still counted in `index`, so the number in an error is the
    // position in the array.
    if (!it.Name.empty()) items.push_back(std::move(it));
    index++;
  }
  return {std::move(items), std::nullopt};
}

// Out-of-range requests are clamped, not refused. Total 50, page 9, perPage 24 gives pages = 73 /
// 24 = 3, page 3 and the range [48, 50).
Window paginate(size_t total, int64_t page, int64_t perPage) {
  Window w;
  // Must precede the division below, which needs a perPage of at least 1. 0 becomes 24 and 500
  // becomes 100.
  if (perPage < 1) perPage = kDefaultPerPage;
  if (perPage > kMaxPerPage) perPage = kMaxPerPage;
  const int64_t t = static_cast<int64_t>(total);
  w.perPage = perPage;
  w.pages = (t + perPage - 1) / perPage;
  if (page < 1) page = 1;
  if (page > w.pages) page = w.pages;
  // Needed again for an empty listing: pages is 0, the line above sets page to 0, and the offset
  // below would turn negative.
  if (page < 1) page = 1;
  w.page = page;
  w.from = static_cast<size_t>(std::min(t, (page - 1) * perPage));
  w.to = static_cast<size_t>(std::min(t, (page - 1) * perPage + perPage));
  return w;
}

env::Result<Page> Manager::List(Deadline ctx, const std::string& scope, const std::string& query,
                                int64_t page, int64_t perPage) const {
  // History is returned as one page; query, page and perPage are ignored.
  if (scope == "history") {
    Page p;
    p.Scope = scope;
    p.Ops = History.List(kHistoryEntries);
    p.PerPage = p.Total = static_cast<int64_t>(p.Ops.size());
    p.Pages = p.Ops.empty() ? 0 : 1;
    return {std::move(p), std::nullopt};
  }
  if (scope != "available" && scope != "installed" && scope != "upgradable")
    return {{}, env::ED(env::kBadRequest, "unknown scope", scope)};
  if (!query.empty() && !validQuery(query))
    return {{}, env::ED(env::kBadRequest, "invalid query", query)};

  // The same deadline covers this query and the versions query after it, so the second gets only
  // the time the first leaves.
  auto l = listing(*this, ctx, scope, pattern(query));
  if (!l.ok())
    return {{}, env::ED(env::kDataUnavailable, "package query failed", orv::text::cut(*l.err, 400))};
  std::vector<Item> items = std::move(l.value);
  if (scope == "available") {
    // The lookup takes in the whole installed scope, not just names matching the query.
    Versions inst = versions(*this, ctx, "installed");
    for (auto& it : items) {
      auto f = inst.find(it.Name);
      if (f == inst.end()) continue;
      it.Installed = true;
      it.InstalledVersion = f->second;
      // Tests for a different version string, not for a higher one: installed 1.2 against
      // available 1.3 gives true.
      it.Upgradable = f->second != it.Version;
    }
  } else if (scope == "installed") {
    Versions up = versions(*this, ctx, "upgradable");
    for (auto& it : items) {
      it.Installed = true;
      auto f = up.find(it.Name);
      if (f == up.end()) continue;
      it.Upgradable = true;
      // `Version` stays the installed version here; the one on offer goes into TargetVersion.
      it.TargetVersion = f->second;
    }
  } else {
    // In this scope `Version` is already the one on offer, so the installed version is looked up
    // and TargetVersion stays empty.
    Versions inst = versions(*this, ctx, "installed");
    for (auto& it : items) {
      it.Installed = it.Upgradable = true;
      auto f = inst.find(it.Name);
      if (f != inst.end()) it.InstalledVersion = f->second;
    }
  }
  // Sorting has to come before the window is cut, or pages would follow the order of the command's
  // output.
  std::sort(items.begin(), items.end(),
            [](const Item& a, const Item& b) { return a.Name < b.Name; });

  Window w = paginate(items.size(), page, perPage);
  Page p;
  p.Scope = scope;
  p.Page = w.page;
  p.PerPage = w.perPage;
  p.Total = static_cast<int64_t>(items.size());
  p.Pages = w.pages;
  // Moves the window's items out of `items`, which must not be read afterwards. paginate keeps
  // both indices within the size.
  p.Items.assign(std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(w.from)),
                 std::make_move_iterator(items.begin() + static_cast<ptrdiff_t>(w.to)));
  return {std::move(p), std::nullopt};
}

// The items are written straight to JSON text and embedded as RawJSON, so the array must be closed
// before take().
env::Reply pageData(const Page& p) {
  orv::json::Writer w;
  w.beginArray();
  if (p.Scope == "history") {
    for (const auto& r : p.Ops) history::writeRecord(w, r);
  } else {
    for (const auto& it : p.Items) {
      w.beginObject().key("name").value(it.Name).key("version").value(it.Version);
      auto opt = [&](const char* k, const std::string& v) {
        // Empty strings and zero sizes are left out of a record, while name, version and the two
        // flags are present in every one.
        if (!v.empty()) w.key(k).value(v);
      };
      opt("installed_version", it.InstalledVersion);
      opt("target_version", it.TargetVersion);
      opt("description", it.Description);
      opt("arch", it.Arch);
      opt("license", it.License);
      opt("origin", it.Origin);
      if (it.InstalledSize != 0) w.key("installed_size").value(it.InstalledSize);
      if (it.FileSize != 0) w.key("file_size").value(it.FileSize);
      w.key("installed").value(it.Installed).key("upgradable").value(it.Upgradable);
      w.endObject();
    }
  }
  w.endArray();
  env::Reply d;
  d["scope"] = orv::json::Value(p.Scope);
  d["page"] = orv::json::Value(p.Page);
  d["per_page"] = orv::json::Value(p.PerPage);
  d["total"] = orv::json::Value(p.Total);
  d["pages"] = orv::json::Value(p.Pages);
  d["items"] = env::RawJSON{w.take()};
  return d;
}

}  // namespace orvapi::pkgs
