/*
 * Reduces a request target to its path and maps method and path to a decision, keeping no state.
 */
#include "httpsrv/route.h"

#include <cctype>

#include "paths.h"

namespace orvd::httpsrv {

// The result is a view into `target`, which must outlive it. A target with no valid scheme comes
// back unchanged.
std::string_view requestPath(std::string_view target) {
  if (target.empty() || target.front() == '/') return target;
  size_t sep = target.find("://");
  if (sep == std::string_view::npos || sep == 0 || !std::isalpha(static_cast<unsigned char>(target[0])))
    return target;
  for (char c : target.substr(0, sep))
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return target;
  size_t slash = target.find('/', sep + 3);
  return slash == std::string_view::npos ? std::string_view() : target.substr(slash);
}

Route route(std::string_view method, std::string_view path, bool metrics) {
  if (path == paths::statusRoute) return method == "GET" ? Route::Status : Route::NotAllowed;
  // With metrics off, this path falls through to NotFound, whatever the method.
  if (metrics && path == paths::metricsRoute)
    return method == "GET" || method == "HEAD" ? Route::Metrics : Route::NotAllowed;
  return Route::NotFound;
}

}  // namespace orvd::httpsrv
