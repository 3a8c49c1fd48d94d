// The router's software packages through the package manager command
// `apk`: paged listings of four scopes and three operations (refresh,
// upgrade, remove), each operation recorded in the history and the audit log.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <orv/json.h>
#include <orv/proc.h>

#include "envelope/envelope.h"
#include "exec/run.h"
#include "history/history.h"

namespace orvapi::pkgs {

using Clock = std::chrono::steady_clock;
using exec::Deadline;

// The fields a listing asks for.
inline constexpr const char* kFields =
    "name,version,description,arch,license,origin,installed-size,file-size";


// Output kept from one run: a listing of every available package runs to a
// few MiB; an operation's log to a few KiB.
inline constexpr size_t kQueryOutputCap = 32u << 20;
inline constexpr size_t kActionOutputCap = 1u << 20;

inline constexpr int64_t kDefaultPerPage = 24;
inline constexpr int64_t kMaxPerPage = 100;
inline constexpr size_t kHistoryEntries = 30;

struct Item {
  std::string Name;
  std::string Version;
  std::string InstalledVersion;
  std::string TargetVersion;
  std::string Description;
  std::string Arch;
  std::string License;
  std::string Origin;
  int64_t InstalledSize = 0;
  int64_t FileSize = 0;
  bool Installed = false;
  bool Upgradable = false;
};

using Op = history::Record;

struct Page {
  std::string Scope;
  int64_t Page = 1;
  int64_t PerPage = 0;
  int64_t Total = 0;
  int64_t Pages = 0;
  std::vector<Item> Items;  // scopes available, installed, upgradable
  std::vector<Op> Ops;      // scope history
};

// The reply data of a listing: scope, page, per_page, total, pages, items
// (records in table order).
envelope::Reply pageData(const Page& p);

struct Manager {
  std::string Program;  // empty: "apk"
  // exec::execRun over the default runner, with the fallback directories,
  // when empty.
  exec::RunFn Run;
  history::Store History;

  envelope::Result<Page> List(Deadline ctx, const std::string& scope, const std::string& query,
                              int64_t page, int64_t perPage) const;
  // The data of a successful action: "action" and "result" {stdout,
  // duration_ms}.
  envelope::Result<orv::json::Value> Action(Deadline ctx, const std::string& action,
                                            const std::string& name) const;

  exec::RunOut run(Deadline ctx, const std::vector<std::string>& args, size_t cap) const;
};

// ---- pure parts -----------------------------------------------------------

// "^[A-Za-z0-9][A-Za-z0-9.+_-]{0,127}$"
bool validName(std::string_view s);
// "^[A-Za-z0-9._+@-]{1,64}$"
bool validQuery(std::string_view s);
// "*" alone, or "*" + the query in lower case + "*".
std::string pattern(const std::string& query);

// Decodes a listing's output: the JSON array from the first '['; entries
// with an empty name dropped. An error text when there is none or it does
// not decode.
struct Listing {
  std::vector<Item> value;
  std::optional<std::string> err;
  bool ok() const { return !err; }
};
Listing decodeListing(std::string_view output);

struct Window {
  int64_t page = 1, perPage = kDefaultPerPage, pages = 0;
  size_t from = 0, to = 0;  // item indices [from, to)
};
Window paginate(size_t total, int64_t page, int64_t perPage);

// The lines of a failed run worth showing: "ERROR:" or "UNTRUSTED" lines
// with their indented continuations (four at most), else the last three
// non-blank lines, joined by " | "; the error text when there are none; cut
// to 400 bytes.
std::string failureSummary(std::string_view output, const std::string& errText);

}  // namespace orvapi::pkgs
