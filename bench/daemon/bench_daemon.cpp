// Encoder, metrics and fast-cycle costs.
#include <sys/resource.h>

#include <benchmark/benchmark.h>

#include "tests/full_snapshot.h"
#include "collect/collect.h"
#include "metrics/metrics.h"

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
