// The slow cycle: everything that needs outside programs or is too costly
// for the fast cycle, gathered without the lock and published under it.
#include <memory>
#include <mutex>
#include <set>

#include <orv/fsx.h>

#include "collect/bandix.h"
#include "collect/cellular.h"
#include "collect/clients.h"
#include "collect/collect.h"
#include "collect/docker.h"
#include "collect/services.h"
#include "collect/ubus.h"
#include "collect/runner.h"
#include "paths.h"

namespace orvd::collect {

namespace {

// Descriptor files as last read, so unchanged files are neither decoded nor
// their patterns compiled again. Only the main loop runs Slow, and there is
// one collector per process.
DescriptorCache& descriptorCache() {
  static DescriptorCache cache;
  return cache;
}

template <typename T>
void publish(slowCache& slow, const char* key, std::expected<T, std::string>& got,
             std::shared_ptr<const T>& cached) {
  if (got) {
    slow.errs.erase(key);
    cached = std::make_shared<const T>(std::move(*got));
  } else {
    slow.errs[key] = got.error();
    cached.reset();
  }
}

}  // namespace

void Collector::Slow() {
  std::string routes;
  orv::fsx::readFile(env.at(paths::procNetRoute), routes);
  const std::string wan = parseDefaultRoute(routes);

  Descriptors descs = loadDescriptors(
      {env.at(paths::probesDist), env.at(paths::probesLocal)}, &descriptorCache());

  std::expected<snapshot::Services, std::string> services = std::unexpected(std::string());
  if (auto states = ubusServiceStates(env)) {
    serviceRunner runner;
    runner.procdRunning = &*states;
    runner.cache = &extraCache;
    runner.now = now;
    runner.env = env;
    services = buildServices(descs.byId, runner);
  } else {
    services = std::unexpected(states.error());
  }

  auto docker = collectDocker(env);
  // Clients and the traffic monitor are judged against the time they are
  // collected at: the probes and the engine before them may take seconds.
  auto clock = [this] { return now ? now() : std::chrono::system_clock::now(); };
  auto clients = collectClients(
      wan, std::chrono::duration_cast<std::chrono::seconds>(clock().time_since_epoch()).count(),
      env);
  auto bandix = collectBandix(clock(), uciShows, env);
  const auto t = clock();

  // ---- cellular summary ------------------------------------------------
  // The cellular collector fills `cellular` and `cellErrors` here; the
  // record carries its own error texts.
  auto cellular = std::make_shared<const snapshot::Cellular>(collectCellular(t, cellSeries, uciShows, env));
  std::vector<std::string> cellErrors = cellular->errors;
  // ---- end of cellular summary ----------------------------------------

  std::string proto = ubusWANProto(wan, env);

  // The board model is asked of the bus until it is found, and only while
  // the sysinfo file has none. Only this cycle writes `model`.
  std::string model;
  bool needModel;
  {
    std::lock_guard lock(mu);
    needModel = slow.model.empty();
  }
  if (needModel && orv::fsx::readTrimmed(env.at(paths::sysinfoModel)).empty())
    model = ubusBoardModel(env);

  std::lock_guard lock(mu);
  slow.probeWarns = std::move(descs.warnings);
  slow.wanProto = std::move(proto);

  slow.hasServices = services.has_value();
  publish(slow, "services", services, slow.services);
  publish(slow, "docker", docker, slow.docker);
  publish(slow, "clients", clients, slow.clients);
  publish(slow, "bandix", bandix, slow.bandix);

  // Cellular errors are keyed by their text: stale ones go, current ones stay.
  const std::string cellPrefix = "cellular:";
  std::set<std::string> current(cellErrors.begin(), cellErrors.end());
  for (auto it = slow.errs.begin(); it != slow.errs.end();) {
    if (it->first.starts_with(cellPrefix) && !current.count(it->second))
      it = slow.errs.erase(it);
    else
      ++it;
  }
  for (const auto& e : cellErrors) {
    if (e.empty())
      slow.errs.erase(cellPrefix + e);
    else
      slow.errs[cellPrefix + e] = e;
  }
  slow.cellular = std::move(cellular);

  if (needModel) slow.model = std::move(model);
}

}  // namespace orvd::collect
