// Encoder, metrics and fast-cycle costs.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "tests/full_snapshot.h"
#include "collect/collect.h"
#include "metrics/metrics.h"
#include "metrics/remote_write.h"

namespace {

void BM_MarshalFullDocument(benchmark::State& state) {
  // Within the size limit, so Marshal leaves the record as it is and the
  // loop measures the encoding alone.
  orvd::snapshot::Snapshot s = orvd::testdata::fullSnapshot();
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = orvd::snapshot::Marshal(s);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["doc_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MarshalFullDocument);

// The metrics text of the same document, as the first scrape after each
// published cycle renders it (later scrapes of the cycle reuse the text).
void BM_RenderMetricsFullDocument(benchmark::State& state) {
  orvd::snapshot::Snapshot s = orvd::testdata::fullSnapshot();
  const std::string doc = *orvd::snapshot::Marshal(s);
  size_t bytes = 0;
  for (auto _ : state) {
    auto out = orvd::metrics::Render(doc);
    bytes = out->size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["metrics_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RenderMetricsFullDocument)->Unit(benchmark::kMicrosecond);

// One remote-write push of the same document, as the pusher's thread makes
// it: the families, the WriteRequest and its snappy block. The bytes are
// what goes on the wire per push (before HTTP's own headers).
void BM_RemoteWritePushFullDocument(benchmark::State& state) {
  orvd::snapshot::Snapshot s = orvd::testdata::fullSnapshot();
  const std::string doc = *orvd::snapshot::Marshal(s);
  const orvd::metrics::Counters counters{.wanIf = "wwan0", .wanRxBytes = 123456789012, .wanTxBytes = 9876543210,
                                         .cpuBusySeconds = 12345.67, .cpuIdleSeconds = 987654.32};
  const orvd::metrics::PushStats stats{};
  const orvd::metrics::ExtraLabels labels{{"instance", "router-0017"}, {"site", "north"}};
  size_t raw = 0, wire = 0, samples = 0;
  for (auto _ : state) {
    auto fams = orvd::metrics::Collect(doc, counters, &stats);
    std::string req = orvd::metrics::EncodeWriteRequest(*fams, 1700000000000, labels, &samples);
    std::string body = orvd::metrics::SnappyCompress(req);
    raw = req.size();
    wire = body.size();
    benchmark::DoNotOptimize(body);
  }
  state.counters["samples"] = static_cast<double>(samples);
  state.counters["request_bytes"] = static_cast<double>(raw);
  state.counters["wire_bytes"] = static_cast<double>(wire);
}
BENCHMARK(BM_RemoteWritePushFullDocument)->Unit(benchmark::kMicrosecond);

double childCPUSeconds() {
  rusage ru{};
  getrusage(RUSAGE_CHILDREN, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// One fast cycle on this machine's procfs and sysfs, slow cache empty. The
// daemon's own CPU time is the benchmark's CPU column; children (`ip`, only
// when the kernel's address list cannot be read) are reported apart.
void BM_FastCycle(benchmark::State& state) {
  auto c = orvd::collect::New(orvd::config::Config{});
  c->Slow();
  double child0 = childCPUSeconds();
  for (auto _ : state) {
    auto out = c->Fast();
    benchmark::DoNotOptimize(out);
  }
  state.counters["child_cpu_us"] =
      benchmark::Counter((childCPUSeconds() - child0) * 1e6 / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_FastCycle)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
