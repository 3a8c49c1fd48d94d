// The slow cycle. Until the slow collectors exist it publishes an empty
// cache: no services, docker or clients (null in the document), an empty
// cellular summary and no errors.
#include <memory>
#include <mutex>

#include "collect/collect.h"

namespace orvd::collect {

void Collector::Slow() {
  auto cellular = std::make_shared<const snapshot::Cellular>();
  std::lock_guard lock(mu);
  slow.docker.reset();
  slow.clients.reset();
  slow.services.reset();
  slow.hasServices = false;
  slow.bandix.reset();
  slow.cellular = std::move(cellular);
  slow.errs.clear();
  slow.probeWarns.clear();
}

}  // namespace orvd::collect
