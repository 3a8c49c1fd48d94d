// The Docker engine's container list reply.
#include "collect/docker_reply.h"

#include <algorithm>

#include <orv/json.h>

namespace orvd::collect {

containerDigest parseContainerDigest(std::string_view body) {
  containerDigest d;
  auto doc = orv::json::parse(body);
  if (!doc || !doc->is_array()) return d;
  struct entry {
    std::vector<std::string> names;
    std::string image, state, status;
  };
  // Everything is decoded before anything is counted, so one malformed entry yields an all-zero
  // digest instead of partial totals.
  std::vector<entry> entries;
  for (const auto& v : *doc) {
    entry e;
    orv::json::Record r(v, true);
    r.get("Names", e.names).get("Image", e.image).get("State", e.state).get("Status", e.status);
    if (!r.ok()) return containerDigest{};
    entries.push_back(std::move(e));
  }
  d.total = static_cast<int64_t>(entries.size());
  for (auto& e : entries) {
    std::string name = e.names.empty() ? "" : e.names.front();
    // The engine reports names with a leading slash: "/web" becomes "web".
    if (!name.empty() && name.front() == '/') name.erase(0, 1);
    if (e.state == "running") d.running++;
    if (e.status.find("(unhealthy)") != std::string::npos && !name.empty() &&
        d.unhealthy.size() < kDockerListMax)
      d.unhealthy.push_back(name);
    // The cap takes entries in reply order, and the sort below arranges just those kept. Nameless
    // entries still count in the totals. The status is moved out here, so the health check above
    // must come first.
    if (!name.empty() && d.containers.size() < kDockerListMax) {
      snapshot::DockerContainer c;
      c.name = name;
      c.image = std::move(e.image);
      c.state = std::move(e.state);
      c.status = std::move(e.status);
      d.containers.push_back(std::move(c));
    }
  }
  // An exited "db" with running "web" and "api" gives api, web, db.
  std::stable_sort(d.containers.begin(), d.containers.end(), [](const auto& a, const auto& b) {
    bool ra = a.state == "running", rb = b.state == "running";
    if (ra != rb) return ra;
    return a.name < b.name;
  });
  return d;
}

}  // namespace orvd::collect
