// Reading, appending and listing the operation history.
#include "history/history.h"

#include <algorithm>
#include <ctime>

#include <orv/fsx.h>
#include <orv/json.h>

#include "store/store.h"

namespace orvapi::history {

std::string Store::path(std::string_view name) const { return Dir + "/" + std::string(name); }

// Moves the cut forward past a split character. For "aéb" (61 C3 A9 62) and max 2, start is 2, on
// the continuation byte A9, so the result is "b". A cut inside the last character can give an
// empty view. The view points into s and is valid only as long as its bytes are.
std::string_view tailUTF8(std::string_view s, size_t max) {
  if (s.size() <= max) return s;
  size_t start = s.size() - max;
  // Skip continuation bytes (10xxxxxx) of a character that began before the cut.
  size_t limit = std::min(s.size(), start + 3);
  size_t i = start;
  while (i < limit && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i++;
  // A UTF-8 character has at most three continuation bytes; a fourth in a row means other data,
  // which is cut at the plain byte offset.
  if (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) i = start;  // not UTF-8
  return s.substr(i);
}

void writeRecord(orv::json::Writer& w, const Record& r) {
  w.beginObject().key("ts").value(r.TS).key("action").value(r.Action);
  if (!r.Target.empty()) w.key("target").value(r.Target);
  w.key("ok").value(r.OK);
  if (!r.Output.empty()) w.key("output").value(r.Output);
  w.key("duration_ms").value(r.DurationMS).endObject();
}

std::string encodeFile(const std::vector<Record>& items) {
  orv::json::Writer w;
  w.beginObject().key("items").beginArray();
  for (const auto& r : items) writeRecord(w, r);
  w.endArray().endObject();
  return store::indentJSON(w.str(), 1);
}

std::optional<std::vector<Record>> decodeFile(std::string_view text) {
  auto v = orv::json::parse(text);
  if (!v) return std::nullopt;
  orv::json::Record top(*v);
  if (!top.ok()) return std::nullopt;
  std::vector<Record> out;
  const orv::json::Value* list = top.member("items");
  // An object without "items" is a valid empty history, while "items" of another type rejects the
  // file.
  if (!list) return out;
  if (!list->is_array()) return std::nullopt;
  for (const auto& item : *list) {
    Record r;
    orv::json::Record rec(item);
    rec.get("ts", r.TS).get("action", r.Action).get("target", r.Target).get("ok", r.OK)
        .get("output", r.Output).get("duration_ms", r.DurationMS);
    // One bad record rejects the whole list, so no partly decoded history is returned.
    if (!rec.ok()) return std::nullopt;
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Record> Store::Load() const {
  std::string text;
  if (!orv::fsx::readFile(path(kFileName), text)) return {};
  auto items = decodeFile(text);
  return items ? std::move(*items) : std::vector<Record>{};
}

std::vector<Record> Store::List(int64_t n) const {
  // Both 0 and 31 become 30.
  if (n < 1 || n > static_cast<int64_t>(kMaxRecords)) n = kMaxRecords;
  std::vector<Record> all = Load();
  std::vector<Record> out;
  for (auto it = all.rbegin(); it != all.rend() && static_cast<int64_t>(out.size()) < n; ++it)
    out.push_back(std::move(*it));
  return out;
}

std::optional<std::string> Store::Add(int64_t ts, const std::string& action,
                                      const std::string& target, bool ok,
                                      std::string_view output, int64_t durationMS) const {
  // Without a Clock, zero is replaced by the system time.
  if (ts == 0) ts = Clock ? Clock() : static_cast<int64_t>(std::time(nullptr));
  std::string err;
  if (!orv::fsx::mkdirAll(Dir, 0700, &err)) return err;
  // The lock object lives until the function returns, so it is still held while the file is
  // replaced below.
  auto lock = orv::fsx::FileLock::acquire(path(kLockName), 0600, &err);
  if (!lock) return err;

  // The whole read-modify-write happens under the lock.
  std::vector<Record> items = Load();
  items.push_back(Record{.TS = ts, .Action = action, .Target = target, .OK = ok,
                         .Output = std::string(tailUTF8(output, kOutputTail)),
                         .DurationMS = durationMS});
  // With 31 records the first one, the oldest, is erased.
  if (items.size() > kMaxRecords) items.erase(items.begin(), items.end() - kMaxRecords);

  // The temporary's fixed name relies on the lock: two writers at once would share it.
  orv::fsx::AtomicOptions opt{.mode = 0600, .tempPath = path(kFileName) + ".tmp", .sync = true};
  if (!orv::fsx::writeAtomic(path(kFileName), encodeFile(items), opt, &err)) return err;
  return std::nullopt;
}

}  // namespace orvapi::history
