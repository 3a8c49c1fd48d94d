// Request-target parsing and the route table of the endpoint.
#pragma once

#include <string_view>

namespace orvd::httpsrv {

// The router's decision for one request, before any document is looked at.
enum class Route { NotFound, NotAllowed, Status, Metrics };

// The path of a request target: as sent for the usual origin form
// ("/api/v1/status"), the part after the authority for the absolute form
// ("http://127.0.0.1:8899/api/v1/status"), which a server must accept too.
std::string_view requestPath(std::string_view target);

// The route table; `metrics` says whether the metrics route exists. Method
// names compare exactly (case-sensitive).
Route route(std::string_view method, std::string_view path, bool metrics);

}  // namespace orvd::httpsrv
