/*
 * Asks the system bus for service states, the WAN protocol and the board model, and turns the JSON
 * replies into plain values. Each query goes through ubusCall and ubusCallTimeout to env.bus, and
 * the reply text then goes to a parser that needs no bus. busCall does the real socket work with
 * the same limit, object, method and message. Parsers reject a reply as a whole when a part they
 * check has the wrong shape, so callers get a complete answer or none. Service states report
 * failure as an error text, while the other two queries fold it into "".
 */
#include "collect/ubus.h"
#include "paths.h"

#include <orv/json.h>
#include <orv/ubus.h>

namespace orvd::collect {

std::expected<std::string, std::string> ubusCallTimeout(std::chrono::milliseconds limit,
                                                        const std::string& object,
                                                        const std::string& method,
                                                        const std::string& json,
                                                        const Env& env) {
  auto r = env.bus(limit, object, method, json);
  if (!r) return std::unexpected("ubus " + object + " " + method + ": " + r.error());
  return r;
}

// The client is built on a thread's first call and reused until that thread ends, so threads share
// no connection state and need no lock. The reply size and nesting limits are fixed at that first
// call.
std::expected<std::string, std::string> busCall(std::chrono::milliseconds limit,
                                                const std::string& object,
                                                const std::string& method,
                                                const std::string& json) {
  // The slow cycle and the cellular fetches call from their own threads.
  thread_local orv::ubus::Client client(orv::ubus::kDefaultSocket,
                                        {.replyBytes = paths::outputCap, .depth = 32});
  // The limit becomes an absolute deadline anew on each call, so the reused client carries no time
  // over from an earlier one.
  auto r = client.call(object, method, json, orv::ubus::Clock::now() + limit);
  if (r.ok()) return std::move(r.json);
  using orv::ubus::Fail;
  // These two kinds of failure are described by their status code; the rest bring their own error
  // text.
  if (r.fail == Fail::Status || r.fail == Fail::Timeout) return std::unexpected(orv::ubus::statusText(r.status));
  return std::unexpected(std::move(r.error));
}

std::expected<std::string, std::string> ubusCall(const std::string& object,
                                                 const std::string& method, const Env& env) {
  return ubusCallTimeout(paths::ubusTimeout, object, method, "", env);
}

std::optional<std::set<std::string>> parseServiceStates(std::string_view reply) {
  auto doc = orv::json::parse(reply);
  if (!doc || !doc->is_object()) return std::nullopt;
  std::set<std::string> running;
  for (const auto& [name, svc] : doc->items()) {
    orv::json::Record rs(svc, true);
    if (!rs.ok()) return std::nullopt;
    const orv::json::Value* inst = rs.member("instances");
    // A service without instances is valid and simply not running, so it is skipped rather than
    // failing the reply.
    if (!inst) continue;
    if (!inst->is_object()) return std::nullopt;
    bool any = false;
    for (const auto& [_, one] : inst->items()) {
      bool up = false;
      orv::json::Record ri(one, true);
      ri.get("running", up);
      if (!ri.ok()) return std::nullopt;
      // No early exit once an instance is up: the remaining ones must still be checked, since a
      // malformed one voids the whole reply.
      any = any || up;
    }
    if (any) running.insert(name);
  }
  return running;
}

std::expected<std::set<std::string>, std::string> ubusServiceStates(const Env& env) {
  auto reply = ubusCall("service", "list", env);
  // The cause from the bus is dropped here in favour of the fixed text.
  if (!reply) return std::unexpected(kErrServicesUbus);
  auto states = parseServiceStates(*reply);
  if (!states) return std::unexpected(kErrServicesParse);
  return std::move(*states);
}

// Entries are all read and checked before any is chosen, so a malformed one gives "" even when a
// good "wan" entry came before it.
std::string parseWANProto(std::string_view reply, std::string_view wanIface) {
  struct Entry {
    std::string iface, proto, l3;
  };
  auto doc = orv::json::parse(reply);
  if (!doc) return "";
  orv::json::Record top(*doc);
  const orv::json::Value* list = top.member("interface");
  if (!top.ok()) return "";
  std::vector<Entry> entries;
  if (list) {
    if (!list->is_array()) return "";
    for (const auto& v : *list) {
      Entry e;
      orv::json::Record r(v, true);
      r.get("interface", e.iface).get("proto", e.proto).get("l3_device", e.l3);
      if (!r.ok()) return "";
      entries.push_back(std::move(e));
    }
  }
  // The interface named "wan" wins wherever it stands in the list and whatever its device. Failing
  // that, the device decides: with wanIface "eth2", an entry "wwan" with proto "dhcp" on eth2
  // gives "dhcp". "none" is accepted in the first pass but not in the second.
  for (const auto& e : entries)
    if (e.iface == "wan" && !e.proto.empty()) return e.proto;
  if (!wanIface.empty())
    for (const auto& e : entries)
      if (e.l3 == wanIface && !e.proto.empty() && e.proto != "none") return e.proto;
  return "";
}

std::string ubusWANProto(std::string_view wanIface, const Env& env) {
  auto reply = ubusCall("network.interface", "dump", env);
  // "" covers a failed call, an unreadable reply and no matching interface alike.
  return reply ? parseWANProto(*reply, wanIface) : "";
}

std::string parseBoardModel(std::string_view reply) {
  auto doc = orv::json::parse(reply);
  if (!doc) return "";
  std::string model;
  orv::json::Record r(*doc);
  r.get("model", model);
  return r.ok() ? model : "";
}

std::string ubusBoardModel(const Env& env) {
  auto reply = ubusCall("system", "board", env);
  return reply ? parseBoardModel(*reply) : "";
}

}  // namespace orvd::collect
