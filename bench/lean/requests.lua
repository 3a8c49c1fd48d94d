-- Ends each wrk thread after a fixed number of replies, so that both daemons
-- serve the same count whatever their speed.
local limit = tonumber(os.getenv("ORV_BENCH_REQUESTS") or "1000")
local n = 0
function response()
  n = n + 1
  if n >= limit then wrk.thread:stop() end
end
