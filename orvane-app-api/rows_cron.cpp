// Handlers of the crontab methods: "cron.read" and "cron.write".
#include "audit/audit.h"
#include "call.h"
#include "cronfile/cronfile.h"
#include "paths.h"

namespace orvapi {

namespace env = envelope;

namespace {

std::string crontabPath(const Call& c) {
  return c.world.crontabPath.empty() ? paths::kCrontab : c.world.crontabPath;
}

}  // namespace

env::Reply rowCronRead(Call& c) {
  auto r = cronfile::Read(crontabPath(c));
  if (!r.ok()) return env::Err(*r.err);
  Value data = Value::object();
  data["path"] = r.value.Path;
  data["content"] = r.value.Text;
  data["exists"] = r.value.Exists;
  return env::OK(data);
}

env::Reply rowCronWrite(Call& c) {
  // A call without the content (or with another type in its place) is
  // refused: writing an empty crontab for it would lose every entry.
  const Value* content = c.in.value("content");
  if (!content || !content->is_string())
    return env::Err(env::E(env::kBadRequest, "content required"));
  const std::string path = crontabPath(c);
  auto r = cronfile::Write(path, content->get_ref<const std::string&>());
  if (!r.ok()) return env::Err(*r.err);
  audit::Logf("cron write bytes=%d lines=%d device=%s", r.value.Bytes, r.value.Lines, c.device.ID);
  Value data = Value::object();
  data["path"] = path;
  data["bytes"] = r.value.Bytes;
  data["lines"] = r.value.Lines;
  return env::OK(data);
}

}  // namespace orvapi
