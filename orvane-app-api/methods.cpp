// The signature list of `list`.
#include "entry.h"

#include <initializer_list>
#include <utility>

namespace orvapi {

namespace {

struct Sig {
  const char* method;
  std::initializer_list<std::pair<const char*, const char*>> args;  // name, type word
};

// "{}" stands for an argument that carries a nested JSON value.
const Sig kSignatures[] = {
    {"info", {}},
    {"login", {{"username", "string"}, {"password", "string"}, {"device_name", "string"},
               {"client_ip", "string"}}},
    {"refresh", {{"device_id", "string"}, {"refresh_token", "string"}}},
    {"logout", {{"device_id", "string"}, {"refresh_token", "string"}}},
    {"status", {{"access_token", "string"}}},
    {"action", {{"access_token", "string"}, {"action", "string"}, {"args", "{}"}}},
    {"devices", {{"access_token", "string"}}},
    {"revoke", {{"access_token", "string"}, {"device_id", "string"}}},
    {"packages", {{"access_token", "string"}, {"scope", "string"}, {"query", "string"},
                  {"page", "Integer"}, {"per_page", "Integer"}}},
    {"config.read", {{"access_token", "string"}, {"config", "string"}, {"section", "string"},
                     {"option", "string"}}},
    {"config.write", {{"access_token", "string"}, {"config", "string"}, {"section", "string"},
                      {"option", "string"}, {"value", "{}"}}},
    {"config.changes", {{"access_token", "string"}, {"config", "string"}}},
    {"config.revert", {{"access_token", "string"}, {"config", "string"}}},
    {"config.apply", {{"access_token", "string"}, {"rollback", "Boolean"},
                      {"timeout", "Integer"}}},
    {"config.confirm", {{"access_token", "string"}}},
    {"config.rollback", {{"access_token", "string"}}},
    {"config.add", {{"access_token", "string"}, {"config", "string"},
                    {"section_type", "string"}, {"values", "{}"}}},
    {"config.delete", {{"access_token", "string"}, {"config", "string"}, {"section", "string"}}},
    {"cron.read", {{"access_token", "string"}}},
    {"cron.write", {{"access_token", "string"}, {"content", "string"}}},
};

}  // namespace

Value methodList() {
  Value all = Value::object();
  for (const auto& s : kSignatures) {
    Value a = Value::object();
    for (const auto& [name, type] : s.args) {
      if (std::string_view(type) == "{}") a[name] = Value::object();
      else a[name] = type;
    }
    all[s.method] = std::move(a);
  }
  return all;
}

}  // namespace orvapi
