// The object's methods: one table for `list` and for the dispatcher.
#include <string_view>

#include "call.h"
#include "paths.h"

namespace orvapi {

namespace {

std::chrono::seconds standard(const ArgReader&) { return paths::kCallLimit; }
std::chrono::seconds packagesLimit(const ArgReader&) { return paths::kPackagesLimit; }
// Package actions run apk, which may take long; every other action is quick.
std::chrono::seconds actionLimit(const ArgReader& in) {
  // The dot is part of the prefix: "packages.x" gets the long limit, while plain "packages" or a
  // missing action gets the usual one.
  return in.text("action").starts_with("packages.") ? paths::kPackageActionLimit
                                                    : paths::kCallLimit;
}

constexpr auto S = "string";
constexpr auto I = "Integer";
constexpr auto B = "Boolean";
// A marker rather than a type word: methodList replaces it with an empty object.
constexpr auto J = "{}";
constexpr auto T = "access_token";

// Each row gives name, signature, gate, limit function and handler. A row with Gate::Token must
// also list access_token, because the dispatcher reads the token from that argument before running
// the handler. The signature only feeds the listing; the dispatcher does not check arguments
// against it.
const Method kMethods[] = {
    {"info", {}, Gate::Open, standard, rowInfo},
    {"login", {{"username", S}, {"password", S}, {"device_name", S}, {"client_ip", S}},
     Gate::Open, standard, rowLogin},
    {"refresh", {{"device_id", S}, {"refresh_token", S}}, Gate::Open, standard, rowRefresh},
    {"logout", {{"device_id", S}, {"refresh_token", S}}, Gate::Open, standard, rowLogout},
    {"status", {{T, S}}, Gate::Token, standard, rowStatus},
    {"action", {{T, S}, {"action", S}, {"args", J}}, Gate::Token, actionLimit, rowAction},
    {"devices", {{T, S}}, Gate::Token, standard, rowDevices},
    {"revoke", {{T, S}, {"device_id", S}}, Gate::Token, standard, rowRevoke},
    {"packages", {{T, S}, {"scope", S}, {"query", S}, {"page", I}, {"per_page", I}},
     Gate::Token, packagesLimit, rowPackages},
    {"config.read", {{T, S}, {"config", S}, {"section", S}, {"option", S}}, Gate::Token,
     standard, rowConfigRead},
    {"config.write", {{T, S}, {"config", S}, {"section", S}, {"option", S}, {"value", J}},
     Gate::Token, standard, rowConfigWrite},
    {"config.changes", {{T, S}, {"config", S}}, Gate::Token, standard, rowConfigChanges},
    {"config.revert", {{T, S}, {"config", S}}, Gate::Token, standard, rowConfigRevert},
    {"config.apply", {{T, S}, {"rollback", B}, {"timeout", I}}, Gate::Token, standard,
     rowConfigApply},
    {"config.confirm", {{T, S}}, Gate::Token, standard, rowConfigConfirm},
    {"config.rollback", {{T, S}}, Gate::Token, standard, rowConfigRollback},
    {"config.add", {{T, S}, {"config", S}, {"section_type", S}, {"values", J}}, Gate::Token,
     standard, rowConfigAdd},
    {"config.delete", {{T, S}, {"config", S}, {"section", S}}, Gate::Token, standard,
     rowConfigDelete},
    {"cron.read", {{T, S}}, Gate::Token, standard, rowCronRead},
    {"cron.write", {{T, S}, {"content", S}}, Gate::Token, standard, rowCronWrite},
};

}  // namespace

// Compares names exactly, case included, and returns a pointer into the static table, which stays
// valid for the whole process. Of two rows with the same name only the first would be found.
const Method* findMethod(std::string_view name) {
  for (const auto& m : kMethods)
    if (name == m.name) return &m;
  return nullptr;
}

Value methodList() {
  Value all = Value::object();
  for (const auto& m : kMethods) {
    Value a = Value::object();
    for (const auto& [name, type] : m.signature) {
      // Wrapped in a string_view to compare characters; two plain char pointers would be compared
      // by address.
      if (std::string_view(type) == J) a[name] = Value::object();
      else a[name] = type;
    }
    all[m.name] = std::move(a);
  }
  // The object sorts its keys, so the listing does not follow the table's order.
  return all;
}

// Runs before the token is checked, so a limit function sees unverified arguments and should only
// pick a duration. An unknown method still needs a value here, because the dispatcher computes the
// deadline before it rejects the name.
std::chrono::seconds callLimit(const std::string& method, const Args& args) {
  const Method* m = findMethod(method);
  return m ? m->limit(ArgReader(args)) : paths::kCallLimit;
}

}  // namespace orvapi
